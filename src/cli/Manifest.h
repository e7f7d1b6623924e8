// `tovalis-cli manifest [options] FILE`: a Windows Package Manager manifest for an installer,
// from its examination and, with --sandbox, from a run that proved its silent switches.
#pragma once

#include <string>

#include "cli/Options.h"
#include "cli/Report.h"
#include "manifest/WingetManifest.h"

namespace tovalis::cli {

// Exit statuses of the manifest command beyond the common ones (0, 1 a file that cannot be
// examined, 2 usage).
inline constexpr int kManifestIncomplete = 6;  // inputs missing (named on stderr), no --partial
inline constexpr int kManifestNotProven = 7;   // --sandbox: the run did not prove the switches

// The facts a manifest is made from, merged from one examined file's report (with its facts).
manifest::InstallerFacts InstallerFactsOf(const FileReport& report);

// Why a sandboxed run proves nothing (it did not end by itself, ended with a code outside
// `successCodes`, showed a window, or its display could not be watched); empty when it proves
// the switches.
std::string WhyNotProven(const SandboxReport& report,
                         const std::vector<std::uint32_t>& successCodes);

// The whole command over parsed options; the exit status.
int ManifestCommand(const Options& options);

}  // namespace tovalis::cli
