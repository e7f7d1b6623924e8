// The command line's batch output forms: one object per file (schema version 2) printed as
// text lines, JSON, NDJSON, CSV or TSV. The objects' keys are one table (OutputFields); the
// forms are printers over it, chosen once. The earlier `--json` form stays in Format.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Batch.h"

namespace tovalis::cli {

// 2: `run.error` became an object {code, message} like `error`.
inline constexpr int kSchemaVersion = 2;

// The batch output forms, by the names --format takes.
enum class OutputFormat { Text, Json, Ndjson, Csv, Tsv };
struct OutputFormatName {
    std::string_view name;
    OutputFormat format;
};
inline constexpr OutputFormatName kOutputFormats[] = {{"text", OutputFormat::Text},
                                                      {"json", OutputFormat::Json},
                                                      {"ndjson", OutputFormat::Ndjson},
                                                      {"csv", OutputFormat::Csv},
                                                      {"tsv", OutputFormat::Tsv}};
std::optional<OutputFormat> OutputFormatNamed(std::string_view name);

// What one key is read from.
struct FieldSource {
    const Outcome& outcome;
    const FileReport* report;  // null for a file not examined
    const ExtraFacts* facts;   // null when not gathered
    std::u16string_view installerLabel;
    const std::vector<std::uint32_t>& successCodes;
};

// How a key shows in the text form, after the earlier lines.
enum class TextShown : std::uint8_t {
    None,        // not shown
    Known,       // "Caption: value" when the value is known
    Flag,        // "Caption: yes|no" when the value is a boolean
    Evidence,    // the rule, its window and the patterns
    Structures,  // one line per structure
    ExitMeaning  // "name (text)"
};

// One key of the batch objects. A key with a dot is a key inside an object; the object's own
// value is made of its inner keys' values (when it is not null).
struct OutputField {
    std::string_view key;
    nlohmann::ordered_json (*read)(const FieldSource&);
    bool notExamined = false;  // also in the object of a file that was not examined
    int columnRank = 0;        // the place among CSV and TSV's default columns; 0: not one
    std::string_view caption;  // the text form's caption
    TextShown shown = TextShown::None;
    int textRank = 0;  // the caption's place among the text lines
};
std::span<const OutputField> OutputFields();

// The object of one outcome. A file not examined has `schemaVersion`, `path`, `fileType`,
// `fileSize` and `error` ({code, message}) only. `successCodes` decide a run's `success`.
nlohmann::ordered_json ToObject(const Outcome& outcome,
                                const std::vector<std::uint32_t>& successCodes);

// The code of a run's error: the one the run gave, else one from how it ended ("time-limit",
// "cancelled", "not-started"; "run-failed" for an error reported by a run that started).
std::string RunErrorCode(const RunReport& run);

// Every top-level key an examined file's object has, in order.
const std::vector<std::string_view>& ObjectKeys();
// The columns of CSV and TSV when --fields is not given.
std::vector<std::string> DefaultColumns();
// Whether `field` names a key (or, with dots, a key inside one: "msi.productCode").
bool IsKnownField(std::string_view field);

// The text of `field` in `object`: strings as they are, numbers and booleans as JSON writes
// them, null or absent as "", objects and arrays as compact JSON.
std::string CellOf(const nlohmann::ordered_json& object, std::string_view field);

// A text cell that a spreadsheet would run as a formula (it begins with '=', '+', '-', '@', a tab
// or a carriage return) with a leading single quote, so that it is shown as text; any other cell
// as it is.
std::string InertCell(std::string cell);

// One CSV row (RFC 4180: a cell with a comma, quote or line break in double quotes, quotes
// doubled) or TSV row (backslash, tab, line feed and carriage return as \\, \t, \n, \r).
void WriteCsvRow(std::ostream& out, const std::vector<std::string>& cells);
void WriteTsvRow(std::ostream& out, const std::vector<std::string>& cells);

// Text lines: the earlier lines of an examined file and then the new facts; for a file not
// examined, its path, type and error. With `fields`, a `key: value` line for each instead.
void WriteTextOutcome(std::ostream& out, const Outcome& outcome,
                      const nlohmann::ordered_json& object, const std::vector<std::string>& fields);

// Whether --fields applies to a form (text, CSV and TSV).
bool TakesFields(OutputFormat format);
// Whether a report in `format` with `fields` (empty: the default) shows a file hash.
bool ShowsHashes(OutputFormat format, const std::vector<std::string>& fields);

// One output form: Begin before the first outcome, Print for each in order (flushed), End after
// the last.
class Printer {
  public:
    virtual ~Printer() = default;
    virtual void Begin() {}
    virtual void Print(const Outcome& outcome, const nlohmann::ordered_json& object) = 0;
    virtual void End() {}
};
struct PrinterOptions {
    std::vector<std::string> fields;  // empty: the form's default
    bool header = true;               // CSV and TSV's header row
    bool rawCells = false;            // CSV and TSV's text cells as they are (no InertCell)
};
std::unique_ptr<Printer> MakePrinter(OutputFormat format, std::ostream& out,
                                     const PrinterOptions& options);

}  // namespace tovalis::cli
