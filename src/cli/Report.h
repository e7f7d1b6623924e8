// One examined file as the command line reports it: the examination's fields in the window's
// order, the trust answer, and the outcome of a run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Examine.h"
#include "app/Fields.h"
#include "fileinfo/SignerDetails.h"
#include "identify/Evidence.h"
#include "launch/Launcher.h"
#include "sandbox/Sandbox.h"

namespace tovalis::cli {

struct RunReport {
    std::u16string key;                    // the parameters the file was started with
    bool started = false;                  // the process was created or the open action accepted
    std::int32_t exitCode = 0;             // as the window shows it (signed)
    std::u16string error;                  // why it did not start; empty when it started
    std::string errorCode;                 // the same for scripts ("wine-missing", ...)
    std::u16string status;                 // the status line after the run
    RunStop stopped = RunStop::None;       // ended by the time limit or a cancel
    std::optional<SandboxReport> sandbox;  // the sandbox's report, for a sandboxed run
};

// What the command line tells beyond the window's fields, read from the same examination.
using ExtraFacts = tovalis::ExtraFacts;

struct FileReport {
    std::string path;                                   // as given on the command line
    std::u16string fullPath;                            // the examined file (TargetFileName)
    std::array<std::u16string, kFields.size()> fields;  // texts, in the order of kFields
    std::u16string status;                              // status line
    int installerIcon = -1;   // image index on the Installer field, -1 for none
    bool trusted = false;     // the File field shows the certificate badge
    std::string trustReason;  // one word when not trusted
    std::u16string caption;   // window caption
    std::u16string error;     // an error the window would have shown; empty when none
    std::optional<RunReport> run;
    // Who signed and how, when the trust check could read a signature (also when not trusted).
    std::optional<SignerDetails> signature;
    // The facts beyond the fields, when asked for.
    std::optional<ExtraFacts> facts;
};

}  // namespace tovalis::cli
