// The command line's two output forms of a report: JSON and `Field: value` text lines.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "cli/Report.h"

namespace tovalis::cli {

nlohmann::ordered_json ToJson(const FileReport& report);
void WriteText(std::ostream& out, const FileReport& report);

}  // namespace tovalis::cli
