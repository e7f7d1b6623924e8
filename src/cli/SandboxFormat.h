// The sandboxed run's report in the command line's two forms: a JSON object and text lines.
#pragma once

#include <ostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sandbox/Sandbox.h"

namespace tovalis::cli {

// `installerLabel` (the Installer field's text) chooses the builder's own exit-code meanings.
nlohmann::ordered_json SandboxToJson(const SandboxReport& report,
                                     std::u16string_view installerLabel = {});
void WriteSandboxText(std::ostream& out, const SandboxReport& report);

}  // namespace tovalis::cli
