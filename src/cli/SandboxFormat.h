// The sandboxed run's report in the command line's two forms: a JSON object and text lines.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sandbox/Sandbox.h"
#include "sandbox/SandboxJson.h"

namespace tovalis::cli {

// The JSON object is the sandbox's own (the window copies it too).
using tovalis::kPrintedListCap;
using tovalis::SandboxForm;
using tovalis::SandboxToJson;

// The lists capped at kPrintedListCap, each followed by a line with the count left out.
// The footprint and the uninstall follow the run's own lines; `installerLabel` chooses the
// uninstall's exit-code meanings.
void WriteSandboxText(std::ostream& out, const SandboxReport& report,
                      std::u16string_view installerLabel = {});

// A size as --disk-limit takes it: bytes, or a number with K, M, G or T (powers of 1024, a
// trailing "iB" or "B" allowed): "500M", "2G", "1048576". Nothing when it is none, 0 or too large.
std::optional<std::uint64_t> ParseSize(std::string_view text);

}  // namespace tovalis::cli
