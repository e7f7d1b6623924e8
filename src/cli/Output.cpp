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
    return value ? Json(*value) : Json(nullptr);
}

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
    only.signature = details;
    return ToJson(only)["signature"];
}

Json MsiObject(const MsiFacts& m) {
    return {
        {"productName", OrNull(m.productName)},   {"productVersion", OrNull(m.productVersion)},
        {"manufacturer", OrNull(m.manufacturer)}, {"productCode", OrNull(m.productCode)},
        {"upgradeCode", OrNull(m.upgradeCode)},   {"productLanguage", OrNull(m.productLanguage)},
        {"platform", OrNull(m.platform)},         {"languages", OrNull(m.languages)},
        {"packageCode", OrNull(m.packageCode)}};
}

Json EvidenceObject(const InstallerEvidence& e) {
    Json patterns = Json::array();
    for (const PatternEvidence& p : e.patterns)
        patterns.push_back({{"pattern", p.pattern}, {"offset", p.offset}});
    return {{"rule", e.rule}, {"window", e.window}, {"patterns", std::move(patterns)}};
}

Json RunObject(const RunReport& run, std::u16string_view label,
               const std::vector<std::uint32_t>& successCodes) {
    Json j;
    j["key"] = ToUtf8(run.key);
    j["started"] = run.started;
    j["stopped"] = run.stopped == RunStop::TimeLimit ? Json("time-limit")
                   : run.stopped == RunStop::Cancel  ? Json("cancel")
                                                     : Json(nullptr);
    if (run.started && run.stopped == RunStop::None) {
        const auto code = static_cast<std::uint32_t>(run.exitCode);
        const auto meaning = MeaningOfExitCode(code, label);
        j["exitCode"] = run.exitCode;
        j["exitMeaning"] =
            meaning ? Json{{"name", meaning->name}, {"text", meaning->text}} : Json(nullptr);
        j["rebootRequired"] = meaning ? meaning->rebootRequired : false;
        j["success"] =
            std::find(successCodes.begin(), successCodes.end(), code) != successCodes.end();
        j["error"] = nullptr;
    } else {
        j["exitCode"] = nullptr;
        j["exitMeaning"] = nullptr;
        j["rebootRequired"] = nullptr;
        j["success"] = false;
        j["error"] = TextOrNull(run.error);
    }
    j["status"] = TextOrNull(run.status);
    j["sandbox"] = run.sandbox ? SandboxToJson(*run.sandbox, label) : Json(nullptr);
    return j;
}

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

const std::vector<std::string_view>& ObjectKeys() {
    static const std::vector<std::string_view> keys = {
        "schemaVersion",
        "path",
        "fullPath",
        "fileType",
        "fileSize",
        "error",
        "file",
        "installer",
        "installerId",
        "key",
        "status",
        "fileVersion",
        "productVersion",
        "productName",
        "companyName",
        "legalCopyright",
        "fileDescription",
        "comments",
        "originalFilename",
        "internalName",
        "privateBuild",
        "specialBuild",
        "legalTrademarks",
        "language",
        "codePage",
        "peFormat",
        "machine",
        "subsystem",
        "dll",
        "dotnet",
        "sha256",
        "authenticodeSha256",
        "msi",
        "trusted",
        "trustReason",
        "signature",
        "installerEvidence",
        "installerStructure",
        "builderVersion",
        "run",
    };
    return keys;
}

std::vector<std::string> DefaultColumns() {
    return {"path",    "fileType",    "fileSize",       "installer",   "installerId",
            "key",     "fileVersion", "productVersion", "productName", "companyName",
            "machine", "trusted",     "trustReason",    "sha256",      "error.code"};
}

bool IsKnownField(std::string_view field) {
    const std::string_view top = field.substr(0, field.find('.'));
    const auto& keys = ObjectKeys();
    return std::find(keys.begin(), keys.end(), top) != keys.end();
}

Json ToObject(const Outcome& o, const std::vector<std::uint32_t>& successCodes) {
    Json j;
    j["schemaVersion"] = kSchemaVersion;
    j["path"] = o.path;
    if (!o.report) {
        j["fileType"] = o.kind ? OrNull(FileTypeName(*o.kind)) : Json(nullptr);
        j["fileSize"] = o.size >= 0 ? Json(o.size) : Json(nullptr);
        const Failure failure = o.failure.value_or(Failure{"not-examined", "not examined"});
        j["error"] = {{"code", failure.code}, {"message", failure.message}};
        return j;
    }
    const FileReport& r = *o.report;
    const ExtraFacts* f = r.facts ? &*r.facts : nullptr;
    j["fullPath"] = ToUtf8(r.fullPath);
    const FileKind kind = f ? f->file.kind : o.kind.value_or(FileKind::Unreadable);
    j["fileType"] = OrNull(FileTypeName(kind));
    const std::int64_t size = f && f->size >= 0 ? f->size : o.size;
    j["fileSize"] = size >= 0 ? Json(size) : Json(nullptr);
    j["error"] = r.error.empty()
                     ? Json(nullptr)
                     : Json{{"code", "examination-failed"}, {"message", ToUtf8(r.error)}};
    j["file"] = TextOrNull(Field(r, "file"));
    const std::u16string& label = Field(r, "installer");
    j["installer"] = TextOrNull(label);
    const std::string_view id = InstallerId(label);
    j["installerId"] = id.empty() ? Json(nullptr) : Json(std::string(id));
    j["key"] = TextOrNull(Field(r, "key"));
    j["status"] = TextOrNull(r.status);
    for (const char* key : {"fileVersion", "productVersion", "productName", "companyName",
                            "legalCopyright", "fileDescription", "comments"})
        j[key] = TextOrNull(Field(r, key));
    const VersionTexts* v = f && f->file.version ? &*f->file.version : nullptr;
    j["originalFilename"] = v ? TextOrNull(v->originalFilename) : Json(nullptr);
    j["internalName"] = v ? TextOrNull(v->internalName) : Json(nullptr);
    j["privateBuild"] = v ? TextOrNull(v->privateBuild) : Json(nullptr);
    j["specialBuild"] = v ? TextOrNull(v->specialBuild) : Json(nullptr);
    j["legalTrademarks"] = v ? TextOrNull(v->legalTrademarks) : Json(nullptr);
    j["language"] = v ? OrNull(v->language) : Json(nullptr);
    j["codePage"] = v ? OrNull(v->codePage) : Json(nullptr);
    const PeFacts* pe = f && f->file.pe ? &*f->file.pe : nullptr;
    j["peFormat"] = pe ? Json(pe->peFormat) : Json(nullptr);
    j["machine"] = pe ? Json(pe->machine) : Json(nullptr);
    j["subsystem"] = pe ? Json(pe->subsystem) : Json(nullptr);
    j["dll"] = pe ? Json(pe->dll) : Json(nullptr);
    j["dotnet"] = pe ? Json(pe->dotnet) : Json(nullptr);
    j["sha256"] = f ? OrNull(f->sha256) : Json(nullptr);
    j["authenticodeSha256"] = f ? OrNull(f->authenticodeSha256) : Json(nullptr);
    j["msi"] = f && f->file.msi ? MsiObject(*f->file.msi) : Json(nullptr);
    j["trusted"] = r.trusted;
    j["trustReason"] = r.trusted ? Json(nullptr) : TextOrNull(r.trustReason);
    j["signature"] = SignatureObject(r.signature);
    j["installerEvidence"] = f && f->evidence ? EvidenceObject(*f->evidence) : Json(nullptr);
    Json structures = Json::array();
    Json builderVersion = nullptr;
    if (f) {
        for (const InstallerStructure& s : f->structures) {
            structures.push_back({{"kind", s.kind},
                                  {"offset", s.offset},
                                  {"builderVersion", OrNull(s.builderVersion)}});
            if (builderVersion.is_null() && s.builderVersion)
                builderVersion = *s.builderVersion;
        }
    }
    j["installerStructure"] = f ? std::move(structures) : Json(nullptr);
    j["builderVersion"] = std::move(builderVersion);
    j["run"] = r.run ? RunObject(*r.run, label, successCodes) : Json(nullptr);
    return j;
}

std::string CellOf(const Json& object, std::string_view field) {
    const Json& value = At(object, field);
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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
    if (!o.report) {
        line("Path", o.path);
        line("File type", CellOf(object, "fileType"));
        line("Error", CellOf(object, "error.message"));
        return;
    }
    WriteText(out, *o.report);
    // The new facts, each only when known.
    auto known = [&](std::string_view label, std::string_view field) {
        const std::string value = CellOf(object, field);
        if (!value.empty())
            line(label, value);
    };
    auto flag = [&](std::string_view label, std::string_view field) {
        const Json& value = At(object, field);
        if (value.is_boolean())
            line(label, YesNo(value.get<bool>()));
    };
    known("File type", "fileType");
    known("Installer id", "installerId");
    known("Machine", "machine");
    known("PE format", "peFormat");
    known("Subsystem", "subsystem");
    flag("DLL", "dll");
    flag(".NET", "dotnet");
    known("Original filename", "originalFilename");
    known("Internal name", "internalName");
    known("Language", "language");
    known("Code page", "codePage");
    known("SHA-256", "sha256");
    known("Authenticode SHA-256", "authenticodeSha256");
    known("Package product name", "msi.productName");
    known("Package product version", "msi.productVersion");
    known("Manufacturer", "msi.manufacturer");
    known("Product code", "msi.productCode");
    known("Upgrade code", "msi.upgradeCode");
    known("Product language", "msi.productLanguage");
    known("Platform", "msi.platform");
    known("Languages", "msi.languages");
    known("Package code", "msi.packageCode");
    if (const Json& e = At(object, "installerEvidence"); e.is_object()) {
        std::string text =
            "rule " + e["rule"].dump() + " in the first " + e["window"].dump() + " bytes";
        for (const Json& p : e["patterns"])
            text += ", \"" + p["pattern"].get<std::string>() + "\" at " + p["offset"].dump();
        line("Evidence", text);
    }
    if (const Json& s = At(object, "installerStructure"); s.is_array()) {
        for (const Json& one : s) {
            std::string text = one["kind"].get<std::string>() + " at " + one["offset"].dump();
            if (one["builderVersion"].is_string())
                text += ", version " + one["builderVersion"].get<std::string>();
            line("Structure", text);
        }
    }
    if (const Json& run = At(object, "run"); run.is_object()) {
        if (run["exitMeaning"].is_object())
            line("Exit meaning", run["exitMeaning"]["name"].get<std::string>() + " (" +
                                     run["exitMeaning"]["text"].get<std::string>() + ")");
        flag("Reboot required", "run.rebootRequired");
        flag("Success", "run.success");
    }
}

}  // namespace tovalis::cli
