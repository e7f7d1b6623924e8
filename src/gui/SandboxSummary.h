// The sandbox's report in one line for the window's status bar.
#pragma once

#include <string>

#include "sandbox/Sandbox.h"

namespace tovalis {

// The report in one line, e.g. "Sandbox: exit code 0, silent: yes, 1 new folder".
std::u16string SandboxSummary(const SandboxReport& report);

}  // namespace tovalis
