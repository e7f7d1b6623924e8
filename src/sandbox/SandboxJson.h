// The sandboxed run's report as a JSON object, for the command line's forms and the window's
// "Copy as JSON".
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sandbox/Sandbox.h"

namespace tovalis {

// How many new folders and Uninstall entries are printed; the count of the rest is given.
inline constexpr std::size_t kPrintedListCap = 1000;

// The earlier `--json` form, kept byte for byte; the batch forms' object has `exitMeaning` as
// {name, text} like `run.exitMeaning`, null for an Uninstall value that is not there, and its
// lists capped at kPrintedListCap with `newFoldersLeftOut` and `uninstallEntriesLeftOut`; each
// new folder's `link` (the target's text of a link the run put there, never followed, or null),
// `incomplete`: the parts a bound cut short, each as {part, reason}; `footprint`: what the
// install wrote and hooked into; `uninstall`: how the uninstall went and its `leftovers` (null
// when none was asked for).
enum class SandboxForm { Earlier, Batch };

// `installerLabel` (the Installer field's text) chooses the builder's own exit-code meanings.
nlohmann::ordered_json SandboxToJson(const SandboxReport& report,
                                     std::u16string_view installerLabel = {},
                                     SandboxForm form = SandboxForm::Earlier);

}  // namespace tovalis
