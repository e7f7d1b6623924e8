#include "app/Examine.h"

#include <exception>

#include "fileinfo/VerInfo.h"
#include "identify/InstallerLabels.h"
#include "identify/ScanWindows.h"
#include "identify/SignatureRules.h"
#include "identify/SilentKeys.h"
#include "platform/Exception.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "products/ProductRules.h"

#ifndef TOVALIS_PROJECT_VERSION
#define TOVALIS_PROJECT_VERSION ""
#endif

namespace tovalis {

namespace {

constexpr char16_t kReadingFile[] = u"Reading file ...";
constexpr char16_t kTrustStatus[] = u"Check if a file is Trusted ...";

// The Identify command as it goes: the Installer field's text moves through "Reading file ..."
// to the label, as the window shows it.
class IdentifyRun {
  public:
    IdentifyRun(const IdentifyTarget& target, TScanBuffer& scan, const VersionFields& rules,
                ExamineEvents& events)
        : m_target(target), m_scan(scan), m_rules(rules), m_events(events) {}

    IdentifyResult Run() {
        m_result.fileName = ExtractFileName(m_target.path);
        m_events.IdentifyBegins(m_result.fileName);
        try {
            const std::u16string extension = m_target.extension.empty()
                                                 ? NormalizedExtension(m_target.path)
                                                 : m_target.extension;
            if (extension == u".msi") {
                // A package is labelled by its name alone; nothing is read.
                Label(std::u16string(label::WindowsMsi), u"");
                return m_result;
            }

            Reading();
            // The file is opened only now, after the busy state shows.
            const std::int64_t size = Exam().Size();
            m_result.size = size;
            m_events.SizeKnown(size);

            m_scan.Clear();
            ReadWindow(kFirstWindow);
            const bool recognised = RunRules();
            if (recognised || size < static_cast<std::int64_t>(kFirstWindow)) {
                m_scan.Clear();
                RunProductRules();
                return m_result;
            }

            // Nothing in the first 10 MiB of a large file: widen the window to 200 MiB. The scan
            // goes on from where the first window ended; every rule is evaluated again.
            Reading();
            ReadWindow(kSecondWindow);
            RunRules();
            m_scan.Clear();
            RunProductRules();
        } catch (const std::exception& e) {
            Failed(ErrorMessage(e));
        }
        return m_result;
    }

  private:
    void Reading() {
        m_result.label = kReadingFile;
        m_result.status = kReadingFile;
        m_result.icon = -1;
        m_events.Reading();
    }

    // Widens the window to `limit` over the examination's one open file. The window continues
    // what the examination has scanned already (the trust check's digest pass may have scanned
    // it all); only bytes not scanned yet are read.
    void ReadWindow(std::uint64_t limit) {
        Examination& exam = Exam();
        if (exam.File() == nullptr)
            throw EInOutError(exam.OpenError(), InOutErrorMessage(exam.OpenError()));
        m_scan.UseRecord(exam.Scan());
        m_scan.ExtendTo(*exam.File(), limit);
    }

    // The signature rules over the window; true on a hit.
    bool RunRules() {
        auto hit = IdentifyInstaller([this](std::size_t pattern) { return m_scan.Occurs(pattern); },
                                     [this](std::u16string_view status) {
                                         m_result.status = status;
                                         m_events.Status(status);
                                     });
        Examination& exam = Exam();
        exam.hit = hit;
        exam.hitWindow = m_scan.Length();
        m_result.hit = hit;
        if (hit) {
            Label(hit->label, hit->hint);
            return true;
        }
        Label(std::u16string(label::Unknown), u"");
        return false;
    }

    // The label with its status text, then its row of the silent key table.
    void Label(const std::u16string& label, const std::u16string& status) {
        m_result.label = label;
        m_result.status = status;
        KeyOfLabel();
        m_events.Labelled(label, status);
    }

    void KeyOfLabel() {
        m_result.key.clear();
        if (const SilentKeyRow* row = FindSilentKey(m_result.label)) {
            m_result.icon = row->icon;
            if (row->key)
                m_result.key = *row->key;
        }
    }

    void RunProductRules() {
        const VersionFields& v = m_rules;
        const ProductRuleFields fields{m_result.label, m_result.fileName,
                                       m_result.size ? IntToText(*m_result.size) : u"",
                                       m_result.key};
        auto key =
            MatchProductRules(v.productName, v.companyName, v.legalCopyright, v.fileDescription,
                              v.comments, v.fileVersion, v.productVersion, fields);
        if (key) {
            m_result.key = *key;
            m_events.ProductKey(*key);
        }
    }

    void Failed(const std::u16string& message) {
        m_scan.Clear();
        m_result.failed = true;
        m_result.status = message;
        if (m_result.label == kReadingFile)
            m_result.label.clear();
        KeyOfLabel();
        m_events.IdentifyFailed(message);
    }

    Examination& Exam() { return m_target.examination(); }

    const IdentifyTarget& m_target;
    TScanBuffer& m_scan;
    const VersionFields& m_rules;
    ExamineEvents& m_events;
    IdentifyResult m_result;
};

}  // namespace

VersionFields ReadVersionFields(Examination& exam) {
    const TFileVersionInfo& info = exam.VersionInfo();
    VersionFields fields;
    fields.fileVersion = Trim(info.FileVersion);
    fields.productVersion = Trim(info.ProductVersion);
    fields.productName = Trim(info.ProductName);
    fields.companyName = Trim(info.CompanyName);
    fields.legalCopyright = Trim(info.LegalCopyRight);
    fields.fileDescription = Trim(info.FileDescription);
    fields.comments = Trim(info.Comments);
    return fields;
}

IdentifyResult Identify(const IdentifyTarget& target, TScanBuffer& scan, const VersionFields& rules,
                        ExamineEvents& events) {
    return IdentifyRun(target, scan, rules, events).Run();
}

void ReadFieldsAndTrust(Examination& exam, const ExaminationOptions& options,
                        ExaminationResult& result, ExamineEvents& events) {
    result.version = ReadVersionFields(exam);
    events.VersionRead(result.version);

    try {
        result.status = kTrustStatus;
        events.Status(kTrustStatus);
        // A store the user named that cannot be used is said; the check goes on and finds no
        // trusted root.
        if (options.checkTrustStore) {
            if (auto problem = TrustStoreProblem()) {
                result.trustStoreProblem = FromUtf8(*problem);
                events.TrustStoreUnusable(*result.trustStoreProblem);
            }
        }
        result.trust = exam.Trust();
        events.TrustChecked(*result.trust);
    } catch (...) {
        // The file is shown without the trust mark.
        events.StepFailed();
    }

    VersionFields& v = result.version;
    if (v.fileVersion.empty() || v.productVersion.empty()) {
        // The fallback reader, for the fields the record left empty; the product's own name,
        // as the company's name belongs to its own field.
        VersionFields filled;
        // Without version data the fallback has nothing to read either: it would raise
        // ENoVerInfoError, which is told without raising (raising costs more than the rest).
        bool read = !exam.VersionData().empty();
        if (read) {
            try {
                TVerInfoRes verInfo(exam.Path(), exam.VersionData());
                if (v.fileVersion.empty())
                    filled.fileVersion = verInfo.FileVersion();
                if (v.productVersion.empty())
                    filled.productVersion = verInfo.ProductVersion();
                if (v.productName.empty())
                    filled.productName = Trim(verInfo.GetUserDefKeyString(u"ProductName"));
            } catch (...) {
                read = false;
            }
        }
        for (auto field : {&VersionFields::fileVersion, &VersionFields::productVersion,
                           &VersionFields::productName}) {
            if (!(filled.*field).empty())
                v.*field = filled.*field;
        }
        events.VersionFallback(filled);
        // No version resource the fallback can read: the fields stay as they are.
        if (!read)
            events.StepFailed();
    }
}

ExaminationResult Examine(Examination& exam, const ExaminationOptions& options,
                          ExamineEvents& events) {
    ExaminationResult result;
    result.path = exam.Path();
    try {
        ReadFieldsAndTrust(exam, options, result, events);
        if (options.ownExecutable.empty() || exam.Path() != options.ownExecutable) {
            TScanBuffer scan;
            const IdentifyTarget target{exam.Path(), exam.typeExtension,
                                        [&exam]() -> Examination& { return exam; }};
            result.identify = Identify(target, scan, result.version, events);
            result.status = result.identify->status;
        }
    } catch (const std::exception& e) {
        result.error = ErrorMessage(e);
    }
    if (options.facts)
        result.facts = GatherFacts(exam, options.hashes);
    return result;
}

ExaminationResult Examine(Examination& exam, const ExaminationOptions& options) {
    ExamineEvents none;
    return Examine(exam, options, none);
}

ExtraFacts GatherFacts(Examination& exam, bool hashes) {
    ExtraFacts facts;
    facts.file = ReadFileFacts(exam);
    facts.size = exam.Size();
    if (hashes) {
        facts.sha256 = FileSha256(exam);
        facts.authenticodeSha256 = AuthenticodeSha256(exam);
    }
    if (exam.hit && exam.Scan())
        facts.evidence = EvidenceOf(*exam.hit, *exam.Scan(), exam.hitWindow);
    if (OpenFile* file = exam.File(); file != nullptr && exam.Size() > 0)
        facts.structures =
            FindInstallerStructures(*file, static_cast<std::uint64_t>(exam.Size()), exam.Image());
    return facts;
}

std::u16string RunStatusLine(const RunOutcome& outcome) {
    const auto exitCode = static_cast<std::int32_t>(outcome.exitCode);
    if (exitCode != 0)
        return u"Exit code: " + IntToText(exitCode);
    const std::u16string detail = DetailOf(outcome.failure);
    if (outcome.stopped != RunStop::None) {
        // Cancelled or stopped at the time limit: the reason, never an empty line.
        return detail.empty() ? u"Cancelled" : detail;
    }
    if (!outcome.started) {
        // An empty status line would read as success.
        return detail.empty() ? u"Cannot start"
                              : u"Cannot start: " + std::u16string(RefusalReason(*outcome.failure));
    }
    return u"";
}

std::u16string ToolCaption(const std::u16string& exeName) {
    // A Linux executable carries no version resource; the build's own version stands in.
    std::u16string version = GetFileVersionString(exeName);
    if (version.empty())
        version = u"" TOVALIS_PROJECT_VERSION;
    return u"Tovalis " + version;
}

}  // namespace tovalis
