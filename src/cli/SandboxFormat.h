// The sandboxed run's report in the command line's two forms: a JSON object and text lines.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sandbox/Sandbox.h"

namespace tovalis::cli {

// How many new folders and Uninstall entries are printed; the count of the rest is given.
inline constexpr std::size_t kPrintedListCap = 1000;

// The earlier `--json` form, kept byte for byte; the batch forms' object has `exitMeaning` as
// {name, text} like `run.exitMeaning`, null for an Uninstall value that is not there, and its
// lists capped at kPrintedListCap with `newFoldersLeftOut` and `uninstallEntriesLeftOut`; each
// new folder's `link` (the target's text of a link the run put there, never followed, or null),
// and `incomplete`: the parts a bound cut short, each as {part, reason}.
enum class SandboxForm { Earlier, Batch };

// `installerLabel` (the Installer field's text) chooses the builder's own exit-code meanings.
nlohmann::ordered_json SandboxToJson(const SandboxReport& report,
                                     std::u16string_view installerLabel = {},
                                     SandboxForm form = SandboxForm::Earlier);
// The lists capped at kPrintedListCap, each followed by a line with the count left out.
void WriteSandboxText(std::ostream& out, const SandboxReport& report);

// A size as --disk-limit takes it: bytes, or a number with K, M, G or T (powers of 1024, a
// trailing "iB" or "B" allowed): "500M", "2G", "1048576". Nothing when it is none, 0 or too large.
std::optional<std::uint64_t> ParseSize(std::string_view text);

}  // namespace tovalis::cli
