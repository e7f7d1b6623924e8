// The manifest's schema as facts, for the tests: the required fields, enumerations, patterns and
// lengths of the Windows Package Manager's manifest version 1.10.0 (version, installer and
// defaultLocale), written from its published definition. A manifest read back with yaml-cpp is
// checked against them; every problem is named.
#pragma once

#include <yaml-cpp/yaml.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tovalis::test {

struct FieldRule {
    std::size_t minLength = 1, maxLength = 0;  // 0: no limit
    std::string pattern;                       // empty: none
    std::set<std::string> values;              // empty: any
};

inline const std::string kIdentifierPattern =
    R"(^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$)";
inline const std::string kVersionPattern = R"(^[^\\/:\*\?"<>\|\x01-\x1f]+$)";
inline const std::string kLocalePattern =
    R"(^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$)";
inline const std::string kManifestVersionPart =
    R"((0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]))";
inline const std::set<std::string> kInstallerTypes = {"msix", "msi",  "appx",     "exe",
                                                      "zip",  "inno", "nullsoft", "wix",
                                                      "burn", "pwa",  "portable", "font"};

// The rules of the fields by their path ("Installers.Architecture").
inline const std::map<std::string, FieldRule>& FieldRules() {
    static const std::map<std::string, FieldRule> rules = {
        {"PackageIdentifier", {1, 128, kIdentifierPattern, {}}},
        {"PackageVersion", {1, 128, kVersionPattern, {}}},
        {"DefaultLocale", {1, 20, kLocalePattern, {}}},
        {"PackageLocale", {1, 20, kLocalePattern, {}}},
        {"InstallerLocale", {1, 20, kLocalePattern, {}}},
        {"ManifestVersion",
         {1, 0, "^" + kManifestVersionPart + "(\\." + kManifestVersionPart + "){2}$", {}}},
        {"Publisher", {2, 256, "", {}}},
        {"PackageName", {2, 256, "", {}}},
        {"License", {3, 512, "", {}}},
        {"Copyright", {3, 512, "", {}}},
        {"ShortDescription", {3, 256, "", {}}},
        {"InstallerType", {1, 0, "", kInstallerTypes}},
        {"Scope", {1, 0, "", {"user", "machine"}}},
        {"UpgradeBehavior", {1, 0, "", {"install", "uninstallPrevious", "deny"}}},
        {"ElevationRequirement",
         {1, 0, "", {"elevationRequired", "elevationProhibited", "elevatesSelf"}}},
        {"ProductCode", {1, 255, "", {}}},
        {"InstallerSwitches.Silent", {1, 512, "", {}}},
        {"InstallerSwitches.SilentWithProgress", {1, 512, "", {}}},
        {"InstallerSwitches.InstallLocation", {1, 512, "", {}}},
        {"InstallerSwitches.Log", {1, 512, "", {}}},
        {"InstallerSwitches.Upgrade", {1, 512, "", {}}},
        {"InstallerSwitches.Custom", {1, 2048, "", {}}},
        {"AppsAndFeaturesEntries.DisplayName", {1, 256, "", {}}},
        {"AppsAndFeaturesEntries.Publisher", {1, 256, "", {}}},
        {"AppsAndFeaturesEntries.DisplayVersion", {1, 128, "", {}}},
        {"AppsAndFeaturesEntries.ProductCode", {1, 255, "", {}}},
        {"AppsAndFeaturesEntries.UpgradeCode", {1, 255, "", {}}},
        {"AppsAndFeaturesEntries.InstallerType", {1, 0, "", kInstallerTypes}},
        {"InstallationMetadata.DefaultInstallLocation", {1, 2048, "", {}}},
        {"Commands", {1, 40, "", {}}},
        {"Protocols", {1, 2048, "^[a-z][-a-z0-9\\.\\+]*$", {}}},
        {"FileExtensions", {1, 64, R"(^[^\\/:\*\?"<>\|\x01-\x1f]+$)", {}}},
        {"Installers.Architecture", {1, 0, "", {"x86", "x64", "arm", "arm64", "neutral"}}},
        {"Installers.InstallerUrl", {1, 2048, R"(^([Hh][Tt][Tt][Pp][Ss]?)://.+$)", {}}},
        {"Installers.InstallerSha256", {64, 64, "^[A-Fa-f0-9]{64}$", {}}},
        {"Installers.InstallerType", {1, 0, "", kInstallerTypes}},
        {"Installers.ProductCode", {1, 255, "", {}}},
        {"Installers.Scope", {1, 0, "", {"user", "machine"}}},
    };
    return rules;
}

// The keys each file may have at its top level, and which it must have.
struct FileRule {
    std::set<std::string> required;
    std::set<std::string> allowed;  // besides the required
};
inline const std::map<std::string, FileRule>& FileRules() {
    static const std::map<std::string, FileRule> rules = {
        {"version",
         {{"PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
           "ManifestVersion"},
          {}}},
        {"defaultLocale",
         {{"PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
           "License", "ShortDescription", "ManifestType", "ManifestVersion"},
          {"PublisherUrl", "PublisherSupportUrl", "PrivacyUrl", "Author", "PackageUrl",
           "LicenseUrl", "Copyright", "CopyrightUrl", "Description", "Moniker", "Tags",
           "Agreements", "ReleaseNotes", "ReleaseNotesUrl", "PurchaseUrl", "InstallationNotes",
           "Documentations", "Icons"}}},
        {"installer",
         {{"PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"},
          {"Channel",
           "InstallerLocale",
           "Platform",
           "MinimumOSVersion",
           "InstallerType",
           "NestedInstallerType",
           "NestedInstallerFiles",
           "Scope",
           "InstallModes",
           "InstallerSwitches",
           "InstallerSuccessCodes",
           "ExpectedReturnCodes",
           "UpgradeBehavior",
           "Commands",
           "Protocols",
           "FileExtensions",
           "Dependencies",
           "PackageFamilyName",
           "ProductCode",
           "Capabilities",
           "RestrictedCapabilities",
           "Markets",
           "InstallerAbortsTerminal",
           "ReleaseDate",
           "InstallLocationRequired",
           "RequireExplicitUpgrade",
           "DisplayInstallWarnings",
           "UnsupportedOSArchitectures",
           "UnsupportedArguments",
           "AppsAndFeaturesEntries",
           "ElevationRequirement",
           "InstallationMetadata",
           "DownloadCommandProhibited",
           "RepairBehavior",
           "ArchiveBinariesDependOnPath",
           "Authentication"}}},
    };
    return rules;
}
inline const std::set<std::string> kInstallerItemRequired = {"Architecture", "InstallerUrl",
                                                             "InstallerSha256"};

inline void CheckValue(const std::string& path, const YAML::Node& node,
                       std::vector<std::string>& problems) {
    const auto rule = FieldRules().find(path);
    if (rule == FieldRules().end())
        return;
    if (!node.IsScalar()) {
        problems.push_back(path + ": not a text");
        return;
    }
    const std::string text = node.Scalar();
    const FieldRule& r = rule->second;
    if (text.size() < r.minLength || (r.maxLength > 0 && text.size() > r.maxLength))
        problems.push_back(path + ": length " + std::to_string(text.size()));
    if (!r.pattern.empty() && !std::regex_search(text, std::regex(r.pattern)))
        problems.push_back(path + ": \"" + text + "\" does not match " + r.pattern);
    if (!r.values.empty() && r.values.count(text) == 0)
        problems.push_back(path + ": \"" + text + "\" is not one of the values");
}

// Every way the manifest `document` of `type` breaks the rules; empty when it keeps them.
inline std::vector<std::string> SchemaProblems(const YAML::Node& document,
                                               const std::string& type) {
    std::vector<std::string> problems;
    if (!document.IsMap())
        return {"not a mapping"};
    const FileRule& file = FileRules().at(type);
    for (const std::string& key : file.required) {
        if (!document[key])
            problems.push_back("missing " + key);
    }
    if (!document["ManifestType"] || document["ManifestType"].Scalar() != type)
        problems.push_back("ManifestType is not " + type);
    if (!document["ManifestVersion"] || document["ManifestVersion"].Scalar() != "1.10.0")
        problems.push_back("ManifestVersion is not 1.10.0");
    for (const auto& entry : document) {
        const std::string key = entry.first.Scalar();
        if (file.required.count(key) == 0 && file.allowed.count(key) == 0)
            problems.push_back("unknown key " + key);
        const YAML::Node& value = entry.second;
        if (value.IsMap()) {
            for (const auto& inner : value)
                CheckValue(key + "." + inner.first.Scalar(), inner.second, problems);
        } else if (value.IsSequence()) {
            if (value.size() == 0)
                problems.push_back(key + ": empty list");
            for (const auto& item : value) {
                if (key == "Installers") {
                    for (const std::string& need : kInstallerItemRequired) {
                        if (!item[need])
                            problems.push_back("Installers: missing " + need);
                    }
                }
                if (item.IsMap()) {
                    for (const auto& inner : item)
                        CheckValue(key + "." + inner.first.Scalar(), inner.second, problems);
                } else {
                    CheckValue(key, item, problems);
                }
            }
        } else {
            CheckValue(key, value, problems);
        }
    }
    if (type == "installer") {
        // The type is required at the top or in every installer.
        bool typed = static_cast<bool>(document["InstallerType"]);
        if (!typed && document["Installers"].IsSequence()) {
            typed = true;
            for (const auto& item : document["Installers"])
                typed = typed && static_cast<bool>(item["InstallerType"]);
        }
        if (!typed)
            problems.push_back("no InstallerType");
    }
    return problems;
}

}  // namespace tovalis::test
