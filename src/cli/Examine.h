// Drives the window model's start-up sequence without a window for one file, and optionally
// presses Install afterwards; gathers what the window would show into a report.
#pragma once

#include <optional>
#include <string>

#include "cli/Report.h"

namespace tovalis::cli {

// Examines `path` (already checked). With `run`, presses Install afterwards, with the Key field
// set to `runKey` first when one is given.
FileReport Examine(const std::string& path, bool run, const std::optional<std::u16string>& runKey);

}  // namespace tovalis::cli
