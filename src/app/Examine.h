// The examination of one file as one procedure: the version fields, the trust check, the
// version fallback and the Identify command (the read windows, the signature rules, the silent
// key table, the product rules), in that order, returning one value. Progress is told as events
// in the order the window shows them; the window model is one listener, the command line reads
// the value. Nothing here knows a window or a widget.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Examination.h"
#include "app/FileFacts.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "identify/Evidence.h"
#include "identify/Scanner.h"
#include "launch/Launcher.h"

namespace tovalis {

// The fields of the version resource, trimmed, as the window shows them.
struct VersionFields {
    std::u16string fileVersion;
    std::u16string productVersion;
    std::u16string productName;
    std::u16string companyName;
    std::u16string legalCopyright;
    std::u16string fileDescription;
    std::u16string comments;
};

// The version fields and the Identify command's texts that the product rules compare.
struct ProductRuleInput {
    VersionFields version;
    std::u16string fileName;  // the File field
    std::u16string fileSize;  // the File Size field
};

// The Identify command's answer.
struct IdentifyResult {
    std::u16string fileName;           // the name without its folder; empty: not reached
    std::optional<std::int64_t> size;  // as the one open file gave it, once read
    std::u16string label;              // the installer's label ("Unknown" for none)
    std::u16string key;                // the silent key, after the product rules
    int icon = -1;                     // the label's image index; -1 for none
    std::u16string status;             // the status line at its end
    std::optional<SignatureHit> hit;   // the rule that named the installer
    bool failed = false;               // a read failed; `status` says why
};

// What the procedure tells while it works. Every event is a step the window shows, in order;
// the defaults ignore them.
class ExamineEvents {
  public:
    virtual ~ExamineEvents() = default;
    // The version resource's fields were read.
    virtual void VersionRead(const VersionFields& /*fields*/) {}
    // The status line's text changes (the trust check's notice, each rule group's status).
    virtual void Status(std::u16string_view /*text*/) {}
    // A trust store the user named cannot be used; the check goes on without a trusted root.
    virtual void TrustStoreUnusable(std::u16string_view /*message*/) {}
    // The trust check answered.
    virtual void TrustChecked(const TrustReport& /*report*/) {}
    // The fallback reader filled fields that the version record left empty (only those).
    virtual void VersionFallback(const VersionFields& /*filled*/) {}
    // The Identify command begins on the named file: busy until Labelled or Failed.
    virtual void IdentifyBegins(std::u16string_view /*fileName*/) {}
    // A read window is about to be read.
    virtual void Reading() {}
    // The file's size is known.
    virtual void SizeKnown(std::int64_t /*size*/) {}
    // The installer is named: `label` ("Unknown" when no rule matched) with the status line's
    // text; its silent key follows from the label.
    virtual void Labelled(std::u16string_view /*label*/, std::u16string_view /*status*/) {}
    // A step that may fail without ending the procedure failed (the trust check, the version
    // fallback); what it found is not shown.
    virtual void StepFailed() {}
    // A product rule gave the key.
    virtual void ProductKey(std::u16string_view /*key*/) {}
    // A read failed: the Identify command ends with `message` on the status line.
    virtual void IdentifyFailed(std::u16string_view /*message*/) {}
};

struct ExaminationOptions {
    // The running tool's own executable: it is not identified (empty: none).
    std::u16string ownExecutable;
    // Report a trust store the user named that cannot be used.
    bool checkTrustStore = true;
    // The facts beyond the fields (headers, version texts, package properties, evidence).
    bool facts = false;
    // With the facts, the file's hashes too.
    bool hashes = true;
};

// What the command line tells beyond the window's fields, read from the same examination.
struct ExtraFacts {
    FileFacts file;  // kind, PE header facts, version texts, package properties
    std::int64_t size = -1;
    std::optional<std::string> sha256;
    std::optional<std::string> authenticodeSha256;
    std::optional<InstallerEvidence> evidence;   // why the rule named the installer
    std::vector<InstallerStructure> structures;  // the builders' structures found
};

// One examined file.
struct ExaminationResult {
    std::u16string path;  // the examined file, as opened
    VersionFields version;
    // The trust check's answer; none when the check could not run to its end.
    std::optional<TrustReport> trust;
    // A trust store the user named that cannot be used.
    std::optional<std::u16string> trustStoreProblem;
    // The Identify command's answer; none when it did not run (the tool's own file).
    std::optional<IdentifyResult> identify;
    // The status line as the procedure leaves it.
    std::u16string status;
    // An error that ended the procedure early (the values above hold what was found before).
    std::optional<std::u16string> error;
    std::optional<ExtraFacts> facts;

    bool Trusted() const { return trust && trust->trusted; }
};

// The version fields of the examination's record, trimmed.
VersionFields ReadVersionFields(Examination& exam);

// The file the Identify command looks at.
struct IdentifyTarget {
    std::u16string path;
    std::u16string extension;  // the extension it is taken to have; empty: its name's
    // The examination, opened on first use: the command opens the file only once it shows
    // that it is busy.
    std::function<Examination&()> examination;
};

// The Identify command, scanning through `scan` (the caller's window, so that it can watch the
// reads). `rules` are the version fields the product rules compare; the file name and size are
// the command's own. Never raises: a failed read is the answer's `failed`.
IdentifyResult Identify(const IdentifyTarget& target, TScanBuffer& scan, const VersionFields& rules,
                        ExamineEvents& events);

// The steps before Identify: the version fields, the trust check, the version fallback.
void ReadFieldsAndTrust(Examination& exam, const ExaminationOptions& options,
                        ExaminationResult& result, ExamineEvents& events);

// The whole procedure over one examination.
ExaminationResult Examine(Examination& exam, const ExaminationOptions& options,
                          ExamineEvents& events);
ExaminationResult Examine(Examination& exam, const ExaminationOptions& options);

// The facts beyond the fields, read from the examination (after the procedure, so that the
// scan record holds the evidence).
ExtraFacts GatherFacts(Examination& exam, bool hashes);

// The status line after a run: the exit code when not 0, the reason when it was stopped or did
// not start, else empty.
std::u16string RunStatusLine(const RunOutcome& outcome);

// The window's caption for the tool whose executable is `exeName`.
std::u16string ToolCaption(const std::u16string& exeName);

}  // namespace tovalis
