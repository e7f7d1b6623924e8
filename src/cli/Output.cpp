/*
 * Turns each file's Outcome into one ordered JSON object and prints it in the chosen form.
 * kOutputFields is the single table of keys: each row has a reader over a FieldSource, whether it
 * is written for a file without a report, its rank among the default table columns, and how and
 * where text output shows it. ToObject writes the top-level keys in table order; a key with a dot
 * is filled only through ObjectOf, when its parent is present. Text, CSV and TSV reach into that
 * object by dotted key (At, CellOf), and each Printer is driven as Begin, one Print per file, then
 * End.
 */
#include "cli/Output.h"

#include <algorithm>

#include "cli/Escape.h"
#include "cli/Format.h"
#include "cli/SandboxFormat.h"
#include "identify/InstallerLabels.h"
#include "launch/ExitMeaning.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace {

using Json = nlohmann::ordered_json;

// Unknown is null: an empty text is no text.
Json TextOrNull(const std::u16string& text) {
    return text.empty() ? Json(nullptr) : Json(ToUtf8(text));
}
Json TextOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}
template <typename T>
Json OrNull(const std::optional<T>& value) {
    // An empty optional becomes null. A present value is written as its own JSON value, so false
    // and 0 stay values.
    return value ? Json(*value) : Json(nullptr);
}

// Searches kFields by JSON key; kFields and report.fields share positions. An unknown key returns
// a static empty string, so the returned reference stays valid either way.
const std::u16string& Field(const FileReport& r, std::string_view key) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].jsonKey == key)
            return r.fields[i];
    }
    static const std::u16string none;
    return none;
}

Json SignatureObject(const std::optional<SignerDetails>& details) {
    // The same object as the earlier form gives.
    FileReport only;
    // Only the signature is set in an otherwise empty report, and the "signature" member of
    // ToJson's result is taken, so both forms describe a signer alike.
    only.signature = details;
    return ToJson(only)["signature"];
}

// Each pattern becomes {pattern, offset}, in the evidence's order. No patterns give an empty
// array, not null.
Json EvidenceObject(const InstallerEvidence& e) {
    Json patterns = Json::array();
    for (const PatternEvidence& p : e.patterns)
        patterns.push_back({{"pattern", p.pattern}, {"offset", p.offset}});
    return {{"rule", e.rule}, {"window", e.window}, {"patterns", std::move(patterns)}};
}

// Why a run did not start or how it was ended, as {code, message}; null when neither.
Json RunError(const RunReport& run) {
    if (run.error.empty() && run.errorCode.empty())
        return nullptr;
    // The code comes from RunErrorCode, so an empty errorCode still gets a derived code. An empty
    // message becomes null.
    return {{"code", RunErrorCode(run)}, {"message", TextOrNull(run.error)}};
}

// Follows a dotted key one part at a time: "msi.productCode" takes "msi" and then "productCode". A
// missing part, or a part reached through a value that is not an object, gives a static null, so
// callers can test the type of the result. A key without a dot is a plain member lookup.
const Json& At(const Json& object, std::string_view field) {
    static const Json null;
    const Json* at = &object;
    while (true) {
        const std::size_t dot = field.find('.');
        const std::string key(field.substr(0, dot));
        if (!at->is_object())
            return null;
        const auto it = at->find(key);
        if (it == at->end())
            return null;
        at = &*it;
        if (dot == std::string_view::npos)
            return *at;
        field.remove_prefix(dot + 1);
    }
}

std::string YesNo(bool value) {
    return value ? "yes" : "no";
}

}  // namespace

namespace {

using Source = FieldSource;

const ExtraFacts* Facts(const Source& s) {
    return s.facts;
}
// Version and PE facts are null pointers when the facts or those parts are absent, so their
// readers give null for such files.
const VersionTexts* Version(const Source& s) {
    return s.facts && s.facts->file.version ? &*s.facts->file.version : nullptr;
}
const PeFacts* Pe(const Source& s) {
    return s.facts && s.facts->file.pe ? &*s.facts->file.pe : nullptr;
}
const MsiFacts& Msi(const Source& s) {
    return *s.facts->file.msi;  // read only inside a present `msi`
}
const RunReport& Run(const Source& s) {
    return *s.report->run;  // read only inside a present `run`
}
// A run counts as exited only when it started and was not stopped; the exit code is used only
// then.
bool Exited(const RunReport& run) {
    return run.started && run.stopped == RunStop::None;
}
// Why the file was not examined, or why its examination failed.
std::optional<Failure> ErrorOf(const Source& s) {
    // Without a report, the outcome's own failure is used, or a "not-examined" failure when it has
    // none. With a report, only a non-empty error text counts.
    if (!s.report)
        return s.outcome.failure.value_or(Failure{"not-examined", "not examined"});
    if (s.report->error.empty())
        return std::nullopt;
    return Failure{"examination-failed", ToUtf8(s.report->error)};
}
// A report field by JSON key. No report gives null, and so does an empty field, through
// TextOrNull.
Json Text(const Source& s, std::string_view key) {
    return s.report ? TextOrNull(Field(*s.report, key)) : Json(nullptr);
}
template <typename F>
Json VersionText(const Source& s, F get) {
    const VersionTexts* v = Version(s);
    return v ? get(*v) : Json(nullptr);
}
template <typename F>
Json PeValue(const Source& s, F get) {
    const PeFacts* pe = Pe(s);
    return pe ? Json(get(*pe)) : Json(nullptr);
}
Json ObjectOf(std::string_view key, const Source& s);
Json PackageObject(const Source& s, const msi::PackageInfo& info);

// The keys in the objects' order. A reader is called only where its object is present. A row
// names what it has; the rest keeps the defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
constexpr OutputField kOutputFields[] = {
    {"schemaVersion", [](const Source&) { return Json(kSchemaVersion); }, true},
    {"path", [](const Source& s) { return Json(s.outcome.path); }, true, 1},
    {"fullPath", [](const Source& s) { return Json(ToUtf8(s.report->fullPath)); }},
    {"fileType",
     [](const Source& s) {
         // The facts' kind wins over the kind in the outcome. When neither is known, or
         // FileTypeName gives no name, the value is null.
         const std::optional<FileKind> kind =
             s.facts ? std::optional(s.facts->file.kind) : s.outcome.kind;
         return kind ? OrNull(FileTypeName(*kind)) : Json(nullptr);
     },
     true, 2, "File type", TextShown::Known, 1},
    {"fileSize",
     [](const Source& s) {
         // A negative size means unknown. The facts' size is used when it is 0 or more, otherwise
         // the outcome's size, and a negative result becomes null.
         const std::int64_t size = s.facts && s.facts->size >= 0 ? s.facts->size : s.outcome.size;
         return size >= 0 ? Json(size) : Json(nullptr);
     },
     true, 3},
    {"error", [](const Source& s) { return ErrorOf(s) ? ObjectOf("error", s) : Json(nullptr); },
     true},
    {"error.code", [](const Source& s) { return Json(ErrorOf(s)->code); }, true, 15},
    {"error.message", [](const Source& s) { return Json(ErrorOf(s)->message); }, true},
    {"file", [](const Source& s) { return Text(s, "file"); }},
    {"installer", [](const Source& s) { return TextOrNull(std::u16string(s.installerLabel)); },
     false, 4},
    {"installerId",
     [](const Source& s) {
         // The id is derived from the installer label; no label, or a label with no id, gives
         // null.
         const std::string_view id = InstallerId(s.installerLabel);
         return id.empty() ? Json(nullptr) : Json(std::string(id));
     },
     false, 5, "Installer id", TextShown::Known, 2},
    {"key", [](const Source& s) { return Text(s, "key"); }, false, 6},
    {"status", [](const Source& s) { return TextOrNull(s.report->status); }},
    {"fileVersion", [](const Source& s) { return Text(s, "fileVersion"); }, false, 7},
    {"productVersion", [](const Source& s) { return Text(s, "productVersion"); }, false, 8},
    {"productName", [](const Source& s) { return Text(s, "productName"); }, false, 9},
    {"companyName", [](const Source& s) { return Text(s, "companyName"); }, false, 10},
    {"legalCopyright", [](const Source& s) { return Text(s, "legalCopyright"); }},
    {"fileDescription", [](const Source& s) { return Text(s, "fileDescription"); }},
    {"comments", [](const Source& s) { return Text(s, "comments"); }},
    {"originalFilename",
     [](const Source& s) {
         return VersionText(s,
                            [](const VersionTexts& v) { return TextOrNull(v.originalFilename); });
     },
     false, 0, "Original filename", TextShown::Known, 8},
    {"internalName",
     [](const Source& s) {
         return VersionText(s, [](const VersionTexts& v) { return TextOrNull(v.internalName); });
     },
     false, 0, "Internal name", TextShown::Known, 9},
    {"privateBuild",
     [](const Source& s) {
         return VersionText(s, [](const VersionTexts& v) { return TextOrNull(v.privateBuild); });
     }},
    {"specialBuild",
     [](const Source& s) {
         return VersionText(s, [](const VersionTexts& v) { return TextOrNull(v.specialBuild); });
     }},
    {"legalTrademarks",
     [](const Source& s) {
         return VersionText(s, [](const VersionTexts& v) { return TextOrNull(v.legalTrademarks); });
     }},
    {"language",
     [](const Source& s) {
         // OrNull writes the language and code page as their own JSON type, or null when absent.
         return VersionText(s, [](const VersionTexts& v) { return OrNull(v.language); });
     },
     false, 0, "Language", TextShown::Known, 10},
    {"codePage",
     [](const Source& s) {
         return VersionText(s, [](const VersionTexts& v) { return OrNull(v.codePage); });
     },
     false, 0, "Code page", TextShown::Known, 11},
    {"peFormat",
     [](const Source& s) { return PeValue(s, [](const PeFacts& pe) { return pe.peFormat; }); },
     false, 0, "PE format", TextShown::Known, 4},
    {"machine",
     [](const Source& s) { return PeValue(s, [](const PeFacts& pe) { return pe.machine; }); },
     false, 11, "Machine", TextShown::Known, 3},
    {"subsystem",
     [](const Source& s) { return PeValue(s, [](const PeFacts& pe) { return pe.subsystem; }); },
     false, 0, "Subsystem", TextShown::Known, 5},
    {"dll", [](const Source& s) { return PeValue(s, [](const PeFacts& pe) { return pe.dll; }); },
     false, 0, "DLL", TextShown::Flag, 6},
    {"dotnet",
     [](const Source& s) { return PeValue(s, [](const PeFacts& pe) { return pe.dotnet; }); }, false,
     0, ".NET", TextShown::Flag, 7},
    {"sha256", [](const Source& s) { return Facts(s) ? OrNull(s.facts->sha256) : Json(nullptr); },
     false, 14, "SHA-256", TextShown::Known, 12},
    {"authenticodeSha256",
     [](const Source& s) { return Facts(s) ? OrNull(s.facts->authenticodeSha256) : Json(nullptr); },
     false, 0, "Authenticode SHA-256", TextShown::Known, 13},
    {"msi",
     [](const Source& s) {
         // The msi object is built from its dotted rows only when the file's facts include package
         // facts. Otherwise msi is null and those rows are never read.
         return s.facts && s.facts->file.msi ? ObjectOf("msi", s) : Json(nullptr);
     }},
    {"msi.productName", [](const Source& s) { return OrNull(Msi(s).productName); }, false, 0,
     "Package product name", TextShown::Known, 14},
    {"msi.productVersion", [](const Source& s) { return OrNull(Msi(s).productVersion); }, false, 0,
     "Package product version", TextShown::Known, 15},
    {"msi.manufacturer", [](const Source& s) { return OrNull(Msi(s).manufacturer); }, false, 0,
     "Manufacturer", TextShown::Known, 16},
    {"msi.productCode", [](const Source& s) { return OrNull(Msi(s).productCode); }, false, 0,
     "Product code", TextShown::Known, 17},
    {"msi.upgradeCode", [](const Source& s) { return OrNull(Msi(s).upgradeCode); }, false, 0,
     "Upgrade code", TextShown::Known, 18},
    {"msi.productLanguage", [](const Source& s) { return OrNull(Msi(s).productLanguage); }, false,
     0, "Product language", TextShown::Known, 19},
    {"msi.platform", [](const Source& s) { return OrNull(Msi(s).platform); }, false, 0, "Platform",
     TextShown::Known, 20},
    {"msi.languages", [](const Source& s) { return OrNull(Msi(s).languages); }, false, 0,
     "Languages", TextShown::Known, 21},
    {"msi.packageCode", [](const Source& s) { return OrNull(Msi(s).packageCode); }, false, 0,
     "Package code", TextShown::Known, 22},
    {"trusted", [](const Source& s) { return Json(s.report->trusted); }, false, 12},
    {"trustReason",
     [](const Source& s) {
         // A trusted file's reason is null. An untrusted file's reason is its text, or null when
         // that text is empty.
         return s.report->trusted ? Json(nullptr) : TextOrNull(s.report->trustReason);
     },
     false, 13},
    {"signature", [](const Source& s) { return SignatureObject(s.report->signature); }},
    {"installerEvidence",
     [](const Source& s) {
         return s.facts && s.facts->evidence ? EvidenceObject(*s.facts->evidence) : Json(nullptr);
     },
     false, 0, "Evidence", TextShown::Evidence, 23},
    {"installerStructure",
     [](const Source& s) {
         // Each structure gives {kind, offset, builderVersion}, plus an msi object when a package
         // was found inside it. No facts give null; facts with no structures give an empty array.
         if (!s.facts)
             return Json(nullptr);
         Json structures = Json::array();
         for (const InstallerStructure& one : s.facts->structures) {
             structures.push_back({{"kind", one.kind},
                                   {"offset", one.offset},
                                   {"builderVersion", OrNull(one.builderVersion)}});
             // A package inside a program: its object as a package's own.
             if (one.package)
                 structures.back()["msi"] = PackageObject(s, *one.package);
         }
         return structures;
     },
     false, 0, "Structure", TextShown::Structures, 24},
    {"builderVersion",
     [](const Source& s) {
         // The first structure that has a builder version supplies it, in the order of the
         // structures.
         if (s.facts) {
             for (const InstallerStructure& one : s.facts->structures) {
                 if (one.builderVersion)
                     return Json(*one.builderVersion);
             }
         }
         return Json(nullptr);
     }},
    {"installerConfirmed",
     [](const Source& s) {
         // Null without facts. Otherwise the value is InstallerConfirmed's answer for the label's
         // id, which may itself be unknown and so null.
         if (!s.facts)
             return Json(nullptr);
         return OrNull(InstallerConfirmed(InstallerId(s.installerLabel), s.facts->structures));
     }},
    {"requestedExecutionLevel",
     [](const Source& s) {
         return Facts(s) ? OrNull(s.facts->file.requestedExecutionLevel) : Json(nullptr);
     },
     false, 0, "Execution level", TextShown::Known, 28},
    {"architecture",
     [](const Source& s) { return Facts(s) ? OrNull(s.facts->file.architecture) : Json(nullptr); },
     false, 0, "Architecture", TextShown::Known, 29},
    {"locale",
     [](const Source& s) { return Facts(s) ? OrNull(s.facts->file.locale) : Json(nullptr); }, false,
     0, "Locale", TextShown::Known, 30},
    {"run", [](const Source& s) { return s.report->run ? ObjectOf("run", s) : Json(nullptr); }},
    {"run.key", [](const Source& s) { return Json(ToUtf8(Run(s).key)); }},
    {"run.started", [](const Source& s) { return Json(Run(s).started); }},
    {"run.stopped",
     [](const Source& s) {
         // RunStop::None, and any stop not named here, gives null.
         const RunStop stopped = Run(s).stopped;
         return stopped == RunStop::TimeLimit     ? Json("time-limit")
                : stopped == RunStop::Cancel      ? Json("cancel")
                : stopped == RunStop::DiskLimit   ? Json("disk-limit")
                : stopped == RunStop::AfterWindow ? Json("after-window")
                                                  : Json(nullptr);
     }},
    {"run.exitCode",
     [](const Source& s) { return Exited(Run(s)) ? Json(Run(s).exitCode) : Json(nullptr); }},
    {"run.exitMeaning",
     [](const Source& s) {
         // Exit codes are read as unsigned 32-bit values, so -1 is looked up as 4294967295
         // (0xFFFFFFFF). A code with no known meaning for this installer gives null.
         if (!Exited(Run(s)))
             return Json(nullptr);
         const auto meaning =
             MeaningOfExitCode(static_cast<std::uint32_t>(Run(s).exitCode), s.installerLabel);
         return meaning ? Json{{"name", meaning->name}, {"text", meaning->text}} : Json(nullptr);
     },
     false, 0, "Exit meaning", TextShown::ExitMeaning, 25},
    {"run.rebootRequired",
     [](const Source& s) {
         if (!Exited(Run(s)))
             return Json(nullptr);
         const auto meaning =
             MeaningOfExitCode(static_cast<std::uint32_t>(Run(s).exitCode), s.installerLabel);
         // An exited run with no known meaning counts as needing no reboot (false), whereas
         // exitMeaning is null in that case.
         return Json(meaning ? meaning->rebootRequired : false);
     },
     false, 0, "Reboot required", TextShown::Flag, 26},
    {"run.success",
     [](const Source& s) {
         // Success needs an exited run whose unsigned code is among the chosen success codes. A
         // run that did not exit gives false, not null.
         const auto code = static_cast<std::uint32_t>(Run(s).exitCode);
         return Json(Exited(Run(s)) && std::find(s.successCodes.begin(), s.successCodes.end(),
                                                 code) != s.successCodes.end());
     },
     false, 0, "Success", TextShown::Flag, 27},
    {"run.error",
     [](const Source& s) { return Exited(Run(s)) ? Json(nullptr) : RunError(Run(s)); }},
    {"run.status", [](const Source& s) { return TextOrNull(Run(s).status); }},
    {"run.sandbox",
     [](const Source& s) {
         // The sandbox report is written in its batch form, with the installer label, or null when
         // the run has none.
         return Run(s).sandbox
                    ? SandboxToJson(*Run(s).sandbox, s.installerLabel, SandboxForm::Batch)
                    : Json(nullptr);
     }},
};

#pragma GCC diagnostic pop

// An object made of the values of the keys directly inside `key`.
Json ObjectOf(std::string_view key, const Source& s) {
    // Takes each row exactly one level below key. For "msi", "msi.productCode" becomes the member
    // "productCode", while "msi" itself, "msiX.y" and "msi.a.b" are passed over. Because the
    // object is ordered, members follow the table's order.
    Json object = Json::object();
    for (const OutputField& field : kOutputFields) {
        const std::string_view name = field.key;
        if (name.size() > key.size() + 1 && name.substr(0, key.size()) == key &&
            name[key.size()] == '.' && name.find('.', key.size() + 1) == std::string_view::npos)
            object[std::string(name.substr(key.size() + 1))] = field.read(s);
    }
    return object;
}

// A package's object (the keys inside `msi`) for the package read from `info`.
Json PackageObject(const Source& s, const msi::PackageInfo& info) {
    // Facts holding only this package replace the file's facts for this one call, so the same msi
    // rows read it; the rest of the source is shared. The readers return Json values, so nothing
    // refers to these facts after the return.
    ExtraFacts facts;
    facts.file.msi = ToMsiFacts(info);
    const Source inner{s.outcome, s.report, &facts, s.installerLabel, s.successCodes};
    return ObjectOf("msi", inner);
}

// A key without a dot is written directly into a file's object.
bool TopLevel(const OutputField& field) {
    return field.key.find('.') == std::string_view::npos;
}

}  // namespace

std::span<const OutputField> OutputFields() {
    return kOutputFields;
}

// Looks the name up in kOutputFormats; an unknown name gives nullopt.
std::optional<OutputFormat> OutputFormatNamed(std::string_view name) {
    for (const OutputFormatName& one : kOutputFormats) {
        if (one.name == name)
            return one.format;
    }
    return std::nullopt;
}

// An explicit error code wins. Otherwise a time limit or a cancellation names itself, and any
// other case gives "run-failed" if the run started and "not-started" if it did not. Disk-limit and
// after-window stops therefore fall to that last test.
std::string RunErrorCode(const RunReport& run) {
    if (!run.errorCode.empty())
        return run.errorCode;
    if (run.stopped == RunStop::TimeLimit)
        return "time-limit";
    if (run.stopped == RunStop::Cancel)
        return "cancelled";
    return run.started ? "run-failed" : "not-started";
}

const std::vector<std::string_view>& ObjectKeys() {
    // Built once, on first use. The views point into the table's string literals, which live for
    // the whole program.
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> top;
        for (const OutputField& field : kOutputFields) {
            if (TopLevel(field))
                top.push_back(field.key);
        }
        return top;
    }();
    return keys;
}

// Rows with a positive columnRank, sorted by it: path, fileType, fileSize, installer, installerId,
// key, fileVersion, productVersion, productName, companyName, machine, trusted, trustReason,
// sha256, error.code. These ranks are distinct, so the order does not depend on the sort's
// stability.
std::vector<std::string> DefaultColumns() {
    std::vector<const OutputField*> columns;
    for (const OutputField& field : kOutputFields) {
        if (field.columnRank > 0)
            columns.push_back(&field);
    }
    std::sort(columns.begin(), columns.end(),
              [](const auto* a, const auto* b) { return a->columnRank < b->columnRank; });
    std::vector<std::string> keys;
    for (const OutputField* field : columns)
        keys.emplace_back(field->key);
    return keys;
}

bool IsKnownField(std::string_view field) {
    // Only the part before the first dot is checked against the top-level keys. "msi.anything"
    // passes even when msi has no such member, and its cell is then empty.
    const std::string_view top = field.substr(0, field.find('.'));
    const auto& keys = ObjectKeys();
    return std::find(keys.begin(), keys.end(), top) != keys.end();
}

Json ToObject(const Outcome& o, const std::vector<std::uint32_t>& successCodes) {
    // Pointers mark which parts are present. The installer label is read from the report's
    // "installer" field and is empty without a report.
    const FileReport* report = o.report ? &*o.report : nullptr;
    const ExtraFacts* facts = report && report->facts ? &*report->facts : nullptr;
    const std::u16string_view label =
        report ? std::u16string_view(Field(*report, "installer")) : std::u16string_view();
    const Source source{o, report, facts, label, successCodes};
    Json j;
    // Without a report, only rows with the no-report flag are written (schemaVersion, path,
    // fileType, fileSize and error), so an unexamined file still gives those keys.
    for (const OutputField& field : kOutputFields) {
        if (TopLevel(field) && (report || field.notExamined))
            j[std::string(field.key)] = field.read(source);
    }
    return j;
}

// A null or missing key gives an empty cell, and a string gives its text. Anything else gives
// compact JSON, with invalid UTF-8 replaced: true gives "true", and an array gives its compact
// JSON text.
std::string CellOf(const Json& object, std::string_view field) {
    const Json& value = At(object, field);
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A cell that starts with =, +, -, @, a tab or a carriage return gets a leading apostrophe, so
// "=1+1" becomes "'=1+1". An empty cell stays empty.
std::string InertCell(std::string cell) {
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
        cell.insert(cell.begin(), '\'');
    return cell;
}

// A cell is quoted only when it holds a comma, a quote, CR or LF. Inside the quotes each quote is
// doubled, so a"b becomes "a""b". Rows end with CRLF.
void WriteCsvRow(std::ostream& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out << ',';
        const std::string& cell = cells[i];
        if (cell.find_first_of(",\"\r\n") == std::string::npos) {
            out << cell;
            continue;
        }
        out << '"';
        for (char c : cell) {
            if (c == '"')
                out << '"';
            out << c;
        }
        out << '"';
    }
    out << "\r\n";
}

// Inside a cell, tab, CR and LF are written as \t, \r and \n, and a backslash as \\. A cell
// therefore never splits a row or a column, and the escapes can be read back without ambiguity.
// Rows end with a bare LF.
void WriteTsvRow(std::ostream& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out << '\t';
        for (char c : cells[i]) {
            switch (c) {
                case '\\':
                    out << "\\\\";
                    break;
                case '\t':
                    out << "\\t";
                    break;
                case '\n':
                    out << "\\n";
                    break;
                case '\r':
                    out << "\\r";
                    break;
                default:
                    out << c;
            }
        }
    }
    out << '\n';
}

// With --fields, each key is its own label and the output is exactly those lines. An empty value
// prints "key:" with no trailing space.
void WriteTextOutcome(std::ostream& out, const Outcome& o, const Json& object,
                      const std::vector<std::string>& fields) {
    auto line = [&](std::string_view label, const std::string& value) {
        out << label << ':' << (value.empty() ? "" : " ") << EscapeLine(value) << '\n';
    };
    if (!fields.empty()) {
        for (const std::string& field : fields)
            line(field, CellOf(object, field));
        return;
    }
    // A file without a report shows only its path, its type and its error.
    if (!o.report) {
        out << "Path:" << (o.path.empty() ? "" : " ") << EscapeName(o.path) << '\n';
        line("File type", CellOf(object, "fileType"));
        line("Error", CellOf(object, "error.message"));
        return;
    }
    // Whether a structure backs the label, under the Installer line.
    const Json& confirmed = At(object, "installerConfirmed");
    // When installerConfirmed is null (no facts), an empty text is passed instead of a yes or no.
    WriteText(out, *o.report,
              confirmed.is_boolean()
                  ? (confirmed.get<bool>() ? "yes" : "no (nothing in the file backs the label)")
                  : "");
    // The new facts, each only when known, in the captions' order.
    std::vector<const OutputField*> shown;
    for (const OutputField& field : kOutputFields) {
        if (field.shown != TextShown::None)
            shown.push_back(&field);
    }
    // Captioned rows are shown in textRank order, not table order. The shown ranks, 1 to 30, are
    // distinct.
    std::sort(shown.begin(), shown.end(),
              [](const auto* a, const auto* b) { return a->textRank < b->textRank; });
    for (const OutputField* field : shown) {
        const Json& value = At(object, field->key);
        switch (field->shown) {
            case TextShown::None:
                break;
            case TextShown::Known:
                if (std::string text = CellOf(object, field->key); !text.empty())
                    line(field->caption, text);
                break;
            case TextShown::Flag:
                if (value.is_boolean())
                    line(field->caption, YesNo(value.get<bool>()));
                break;
            case TextShown::Evidence:
                if (value.is_object()) {
                    // A rule "R", a window of 1024 and one pattern "P" at 10 give: rule "R" in the
                    // first 1024 bytes, "P" at 10. The rule keeps its JSON quotes because it is
                    // dumped.
                    std::string text = "rule " + value["rule"].dump() + " in the first " +
                                       value["window"].dump() + " bytes";
                    for (const Json& p : value["patterns"]) {
                        text += ", \"" + p["pattern"].get<std::string>() + "\" at " +
                                p["offset"].dump();
                    }
                    line(field->caption, text);
                }
                break;
            case TextShown::Structures:
                // Each structure gets its own line, all under the same caption.
                if (value.is_array()) {
                    for (const Json& one : value) {
                        std::string text =
                            one["kind"].get<std::string>() + " at " + one["offset"].dump();
                        if (one["builderVersion"].is_string())
                            text += ", version " + one["builderVersion"].get<std::string>();
                        line(field->caption, text);
                    }
                }
                break;
            case TextShown::ExitMeaning:
                if (value.is_object()) {
                    line(field->caption, value["name"].get<std::string>() + " (" +
                                             value["text"].get<std::string>() + ")");
                }
                break;
        }
    }
}

// Only text, CSV and TSV take a --fields list; the JSON forms print the object as ToObject builds
// it.
bool TakesFields(OutputFormat format) {
    return format == OutputFormat::Text || format == OutputFormat::Csv ||
           format == OutputFormat::Tsv;
}

// Tells whether any key that will be shown needs the hashes. Text and JSON without --fields show
// every key. Tables without --fields use DefaultColumns, which include sha256. A key counts when
// it begins with "sha256" or "authenticodeSha256", so a longer key with either start counts too.
bool ShowsHashes(OutputFormat format, const std::vector<std::string>& fields) {
    const bool table = format == OutputFormat::Csv || format == OutputFormat::Tsv;
    if (fields.empty() && !table)
        return true;  // every key
    for (const std::string& column : fields.empty() ? DefaultColumns() : fields) {
        if (column.rfind("sha256", 0) == 0 || column.rfind("authenticodeSha256", 0) == 0)
            return true;
    }
    return false;
}

namespace {

class TextPrinter : public Printer {
  public:
    TextPrinter(std::ostream& out, std::vector<std::string> fields)
        : m_out(out), m_fields(std::move(fields)) {}
    void Print(const Outcome& outcome, const Json& object) override {
        // A blank line separates files, and none comes before the first. Each file is flushed at
        // once, so output appears as files finish.
        if (m_printed++ > 0)
            m_out << '\n';
        WriteTextOutcome(m_out, outcome, object, m_fields);
        m_out.flush();
    }

  private:
    std::ostream& m_out;
    std::vector<std::string> m_fields;
    // Counts the files printed, so the separating blank line is skipped before the first.
    std::size_t m_printed = 0;
};

Json::string_t Dump(const Json& object, int indent) {
    return object.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// One array, each object written as soon as it is done.
class JsonPrinter : public Printer {
  public:
    explicit JsonPrinter(std::ostream& out) : m_out(out) {}
    // With two objects the output is "[", a newline, the first object, "," and a newline, the
    // second object, then a newline and "]". With none it is "[]" and a newline.
    void Begin() override { m_out << '['; }
    void Print(const Outcome&, const Json& object) override {
        m_out << (m_printed++ > 0 ? ",\n" : "\n") << Dump(object, 2);
        m_out.flush();
    }
    void End() override { m_out << (m_printed > 0 ? "\n]\n" : "]\n"); }

  private:
    std::ostream& m_out;
    std::size_t m_printed = 0;
};

class NdjsonPrinter : public Printer {
  public:
    explicit NdjsonPrinter(std::ostream& out) : m_out(out) {}
    // One compact object per line, flushed at once.
    void Print(const Outcome&, const Json& object) override {
        m_out << Dump(object, -1) << '\n';
        m_out.flush();
    }

  private:
    std::ostream& m_out;
};

// CSV and TSV: the same cells, each with its own row writer.
class TablePrinter : public Printer {
  public:
    using RowWriter = void (*)(std::ostream&, const std::vector<std::string>&);
    // The columns are the --fields list, or DefaultColumns when it is empty. The header row holds
    // those keys and is written on Begin by the same row writer.
    TablePrinter(std::ostream& out, RowWriter row, const PrinterOptions& options)
        : m_out(out),
          m_row(row),
          m_columns(options.fields.empty() ? DefaultColumns() : options.fields),
          m_header(options.header),
          m_raw(options.rawCells) {}
    void Begin() override {
        if (m_header)
            m_row(m_out, m_columns);
    }
    void Print(const Outcome&, const Json& object) override {
        std::vector<std::string> cells;
        cells.reserve(m_columns.size());
        // Text from files (names, version texts) cannot be run by a spreadsheet; numbers,
        // booleans and compact JSON cannot begin like a formula's text.
        for (const std::string& column : m_columns) {
            // Only string values are made inert, and only without --raw-cells.
            std::string cell = CellOf(object, column);
            cells.push_back(m_raw || !At(object, column).is_string() ? std::move(cell)
                                                                     : InertCell(std::move(cell)));
        }
        m_row(m_out, cells);
        m_out.flush();
    }

  private:
    std::ostream& m_out;
    RowWriter m_row;
    std::vector<std::string> m_columns;
    bool m_header;
    bool m_raw;
};

}  // namespace

std::unique_ptr<Printer> MakePrinter(OutputFormat format, std::ostream& out,
                                     const PrinterOptions& options) {
    // Each OutputFormat gets its own printer. The return after the switch gives NDJSON for any
    // value outside the enumerators.
    switch (format) {
        case OutputFormat::Text:
            return std::make_unique<TextPrinter>(out, options.fields);
        case OutputFormat::Json:
            return std::make_unique<JsonPrinter>(out);
        case OutputFormat::Ndjson:
            return std::make_unique<NdjsonPrinter>(out);
        case OutputFormat::Csv:
            return std::make_unique<TablePrinter>(out, WriteCsvRow, options);
        case OutputFormat::Tsv:
            return std::make_unique<TablePrinter>(out, WriteTsvRow, options);
    }
    return std::make_unique<NdjsonPrinter>(out);
}

}  // namespace tovalis::cli
