// The command line's two output forms of a report: JSON and `Field: value` text lines.
#pragma once

#include <ostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/Report.h"

namespace tovalis::cli {

nlohmann::ordered_json ToJson(const FileReport& report);
// `installerConfirmed`: the text of an "Installer confirmed" line under the Installer line;
// empty: no such line.
void WriteText(std::ostream& out, const FileReport& report,
               std::string_view installerConfirmed = {});

}  // namespace tovalis::cli
