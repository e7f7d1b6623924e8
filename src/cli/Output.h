// The command line's batch output forms: one object per file (schema version 1) printed as
// JSON, NDJSON, CSV, TSV or text lines. The earlier `--json` form stays in Format.h.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Batch.h"

namespace tovalis::cli {

inline constexpr int kSchemaVersion = 1;

// The object of one outcome. A file not examined has `path`, `fileType`, `fileSize` and
// `error` ({code, message}) only. `successCodes` decide a run's `success`.
nlohmann::ordered_json ToObject(const Outcome& outcome,
                                const std::vector<std::uint32_t>& successCodes);

// Every top-level key an examined file's object has, in order.
const std::vector<std::string_view>& ObjectKeys();
// The columns of CSV and TSV when --fields is not given.
std::vector<std::string> DefaultColumns();
// Whether `field` names a key (or, with dots, a key inside one: "msi.productCode").
bool IsKnownField(std::string_view field);

// The text of `field` in `object`: strings as they are, numbers and booleans as JSON writes
// them, null or absent as "", objects and arrays as compact JSON.
std::string CellOf(const nlohmann::ordered_json& object, std::string_view field);

// One CSV row (RFC 4180: a cell with a comma, quote or line break in double quotes, quotes
// doubled) or TSV row (backslash, tab, line feed and carriage return as \\, \t, \n, \r).
void WriteCsvRow(std::ostream& out, const std::vector<std::string>& cells);
void WriteTsvRow(std::ostream& out, const std::vector<std::string>& cells);

// Text lines: the earlier lines of an examined file and then the new facts; for a file not
// examined, its path, type and error. With `fields`, a `key: value` line for each instead.
void WriteTextOutcome(std::ostream& out, const Outcome& outcome,
                      const nlohmann::ordered_json& object, const std::vector<std::string>& fields);

}  // namespace tovalis::cli
