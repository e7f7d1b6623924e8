/*
 * Builds the three YAML texts of a Windows Package Manager manifest (version, installer and
 * default-locale files) from an installer's facts and the packager's choices. It also shapes a
 * run's footprint into command, extension and scheme lists and finds a single new install folder.
 * MakeManifest picks each field from a fixed priority of sources. It records each pick in
 * `sources` and each gap in `missing`, then emits each file through yaml-cpp. Yaml wraps every
 * file with a schema line and the same comment lines. The identifier, installer-type, switch-table
 * and folder-token helpers all feed MakeManifest.
 */
#include "manifest/WingetManifest.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "platform/Text.h"

namespace tovalis::manifest {

namespace {

// The builders' documented switches. NSIS: /S, and /D= must come last and takes the path
// without quotes; it has no log switch. Inno Setup: /VERYSILENT /SUPPRESSMSGBOXES, /SILENT,
// /DIR=, /LOG=, /NORESTART. Packages through msiexec: /qn, /qb, a directory property, /l*v,
// /norestart. Burn bundles: /quiet, /passive, /log, /norestart.
constexpr SwitchSet kSwitchSets[] = {
    {"nullsoft", "/S", "/S", "/D=<INSTALLPATH>", "", ""},
    {"inno", "/VERYSILENT /SUPPRESSMSGBOXES", "/SILENT", "/DIR=\"<INSTALLPATH>\"",
     "/LOG=\"<LOGPATH>\"", "/NORESTART"},
    {"msi", "/qn", "/qb", "INSTALLDIR=\"<INSTALLPATH>\"", "/l*v \"<LOGPATH>\"", "/norestart"},
    {"wix", "/qn", "/qb", "INSTALLDIR=\"<INSTALLPATH>\"", "/l*v \"<LOGPATH>\"", "/norestart"},
    {"burn", "/quiet", "/passive", "", "/log \"<LOGPATH>\"", "/norestart"},
};

// Linear search by exact, case-sensitive type name; nullptr for "exe", an empty type or any type
// without a row, which leaves MakeManifest to fall back to the key table.
const SwitchSet* SwitchSetOf(std::string_view type) {
    for (const SwitchSet& set : kSwitchSets) {
        if (set.installerType == type)
            return &set;
    }
    return nullptr;
}

// True for control characters (below 0x20, and 0x7f) and the nine listed characters; shared by
// identifier parts and the version folder name.
bool Banned(unsigned char c) {
    return c < 0x20 || c == 0x7f ||
           std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

// One part of an identifier: without blanks, dots and the banned characters, at most 32
// characters (UTF-8 sequences kept whole).
std::string IdentifierPart(std::string_view text) {
    std::string part;
    std::size_t characters = 0;
    // The limit counts characters, not bytes: a multi-byte sequence counts once, so a 32-character
    // part can be longer than 32 bytes.
    for (std::size_t i = 0; i < text.size() && characters < 32;) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Sequence length from the lead byte: 0xF0 and up four, 0xE0 and up three, 0xC0 and up
        // two; ASCII and stray continuation bytes take one, so only single bytes can ever be
        // dropped.
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Clamps a sequence cut off at the end of the text so `i` lands exactly on the end.
        length = std::min(length, text.size() - i);
        // Example: "Contoso Ltd." gives "ContosoLtd".
        if (length == 1 && (Banned(c) || c == '.' || std::isspace(c))) {
            ++i;
            continue;
        }
        part.append(text.substr(i, length));
        i += length;
        ++characters;
    }
    return part;
}

// A text that a YAML reader would take for a number, a boolean or null is quoted, so that
// every value reads back as the text it is.
bool NeedsQuotes(const std::string& text) {
    // Compiled once; matches whole texts that are decimal or exponent numbers, 0x or 0o numbers,
    // infinities, NaN, and the boolean and null words in their listed spellings.
    static const std::regex kNonText(
        R"(^([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|0x[0-9a-fA-F]+|0o[0-7]+|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN)|true|True|TRUE|false|False|FALSE|yes|Yes|YES|no|No|NO|on|On|ON|off|Off|OFF|y|Y|n|N|null|Null|NULL|~|)$)");
    // Also quotes text that starts with a bracket or brace, e.g. "[beta]", which a reader would
    // take for a sequence or map.
    return std::regex_match(text, kNonText) || text.find_first_of("{}[]") == 0;
}

// Writes one key/value pair into the map that is open; only values that need it are single-quoted,
// e.g. version "1.10" is written as '1.10' so it reads back as text, not the number 1.1.
void Text(YAML::Emitter& out, const std::string& key, const std::string& value) {
    out << YAML::Key << key << YAML::Value;
    if (NeedsQuotes(value))
        out << YAML::SingleQuoted;
    out << value;
}

// Assembles a file: a schema comment naming the manifest type and kManifestVersion, one "# " line
// per comment, a blank line, then the body. The emitter's root map must already be closed.
std::string Yaml(std::string_view type, const std::vector<std::string>& comments,
                 const YAML::Emitter& body) {
    std::string text = "# yaml-language-server: $schema=https://aka.ms/winget-manifest." +
                       std::string(type) + "." + std::string(kManifestVersion) + ".schema.json\n";
    for (const std::string& line : comments)
        text += "# " + line + "\n";
    text += "\n";
    text += body.c_str();
    text += "\n";
    return text;
}

// The last part of a registry key's path.
std::string LastPart(const std::string& key) {
    // Example: "HKLM\...\Uninstall\Name" gives "Name"; a key with no backslash comes back whole.
    const std::size_t slash = key.rfind('\\');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

// The span views the static array, so it stays valid for the program's whole run.
std::span<const SwitchSet> SwitchSets() {
    return kSwitchSets;
}

// wix-toolset maps to "burn" only when a bundle section was found, otherwise to "exe". Any other
// id gives an empty view, which MakeManifest treats as an unknown type.
std::string_view InstallerTypeOf(std::string_view installerId, bool burn) {
    if (installerId == "nsis")
        return "nullsoft";
    if (installerId == "inno-setup")
        return "inno";
    if (installerId == "windows-msi")
        return "msi";
    if (installerId == "wix-toolset")
        return burn ? "burn" : "exe";
    return {};
}

// Example: publisher "Contoso, Inc." and name "My App 2.0" give "Contoso,Inc.MyApp20". If cleaning
// leaves either part empty, the result is empty.
std::string MakeIdentifier(std::string_view publisher, std::string_view name) {
    const std::string first = IdentifierPart(publisher);
    const std::string second = IdentifierPart(name);
    if (first.empty() || second.empty())
        return {};
    return first + "." + second;
}

// Checks the 128-byte total first, then splits on dots. A part is valid when IdentifierPart leaves
// it unchanged: it has no blank, dot or banned character and at most 32 characters.
bool IsValidIdentifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > 128)
        return false;
    std::size_t parts = 0;
    while (true) {
        const std::size_t dot = identifier.find('.');
        const std::string_view part = identifier.substr(0, dot);
        // Empty parts fail, so a leading, trailing or doubled dot fails, e.g. "Contoso..App".
        if (part.empty() || IdentifierPart(part) != part)
            return false;
        ++parts;
        // The last part has no dot after it, so the loop ends here after counting it.
        if (dot == std::string_view::npos)
            break;
        identifier.remove_prefix(dot + 1);
    }
    // Example: "Contoso.App" has 2 parts and passes; "App" alone has 1 and fails.
    return parts >= 2 && parts <= 8;
}

std::string WithFolderTokens(std::string_view path) {
    // The longest folders first, so that "Program Files (x86)" is not read as "Program Files".
    static constexpr std::pair<std::string_view, std::string_view> kFolders[] = {
        {"C:\\Program Files (x86)", "%ProgramFiles(x86)%"},
        {"C:\\Program Files\\Common Files", "%CommonProgramFiles%"},
        {"C:\\Program Files", "%ProgramFiles%"},
        {"C:\\ProgramData", "%ProgramData%"},
        {"C:\\windows", "%WinDir%"},
    };
    // Under the user's folder, whatever the user's name.
    static constexpr std::pair<std::string_view, std::string_view> kUserFolders[] = {
        {"AppData\\Local\\Programs", "%LocalAppData%\\Programs"},
        {"AppData\\Local", "%LocalAppData%"},
        {"AppData\\Roaming", "%AppData%"},
        {"Temp", "%Temp%"},
        {"", "%UserProfile%"},
    };
    // ASCII lower-casing makes the comparisons ignore case, e.g. "c:\PROGRAM FILES\x" still
    // matches.
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    // A prefix matches only when it ends the text or a backslash follows it, so "C:\Program
    // Files2" is not taken for "C:\Program Files". The empty prefix matches anything.
    auto under = [&](std::string_view text, std::string_view folder) {
        const std::string folded = lower(text);
        const std::string prefix = lower(folder);
        return folded.rfind(prefix, 0) == 0 &&
               (folded.size() == prefix.size() || prefix.empty() || folded[prefix.size()] == '\\');
    };
    for (const auto& [folder, token] : kFolders) {
        // The cut length is the folder's own, since the match compared text of the same length;
        // e.g. "C:\Program Files (x86)\X" gives "%ProgramFiles(x86)%\X".
        if (under(path, folder))
            return std::string(token) + std::string(path.substr(folder.size()));
    }
    static constexpr std::string_view kUsers = "C:\\users\\";
    if (under(path, kUsers.substr(0, kUsers.size() - 1)) && path.size() > kUsers.size()) {
        // The user's name runs to the next backslash; `rest` is what follows it, and is empty when
        // the path ends with the name.
        const std::size_t nameEnd = path.find('\\', kUsers.size());
        const std::string_view rest =
            nameEnd == std::string_view::npos ? std::string_view() : path.substr(nameEnd + 1);
        for (const auto& [folder, token] : kUserFolders) {
            if (folder.empty())
                return std::string(token) + (rest.empty() ? "" : "\\" + std::string(rest));
            if (under(rest, folder))
                return std::string(token) + std::string(rest.substr(folder.size()));
        }
    }
    return std::string(path);
}

// Resolves every field in a fixed priority and notes each source through `from` and each gap
// through `need`, then emits all three files. A gap does not stop the files; it only leaves keys
// out.
ManifestFiles MakeManifest(const InstallerFacts& f, const ManifestChoices& c) {
    ManifestFiles m;
    // `sources` keeps the order of the calls. The run's lists, entries and install location are
    // added while the installer file is emitted, after the other fields.
    auto from = [&m](std::string field, std::string source) {
        m.sources.push_back({std::move(field), std::move(source)});
    };
    // Null when absent. Only the first registered entry feeds publisher, name, version, scope and
    // product code.
    const MsiFacts* package = f.package ? &*f.package : nullptr;
    const RegisteredEntry* entry =
        f.run && !f.run->entries.empty() ? &f.run->entries.front() : nullptr;
    // The wording of a source changes when the package sits inside a program rather than being the
    // file itself.
    const std::string packageText =
        f.packageInside ? "the package inside the program's " : "the package's ";

    // Publisher and name: the package's properties, the version resource, the Uninstall entry.
    std::string publisher, name, version, description;
    // Publisher priority: the package's non-empty Manufacturer, then CompanyName, then the entry's
    // Publisher. With none of these it stays empty and is reported missing.
    if (package && package->manufacturer && !package->manufacturer->empty()) {
        publisher = *package->manufacturer;
        from("Publisher", packageText + "Manufacturer property");
    } else if (!f.companyName.empty()) {
        publisher = f.companyName;
        from("Publisher", "the version resource's CompanyName");
    } else if (entry && !entry->publisher.empty()) {
        publisher = entry->publisher;
        from("Publisher", "the Uninstall entry's Publisher");
    }
    if (package && package->productName && !package->productName->empty()) {
        name = *package->productName;
        from("PackageName", packageText + "ProductName property");
    } else if (!f.productName.empty()) {
        name = f.productName;
        from("PackageName", "the version resource's ProductName");
    } else if (entry && !entry->displayName.empty()) {
        name = entry->displayName;
        from("PackageName", "the Uninstall entry's DisplayName");
    }
    // --version overrides every file source. Otherwise: package ProductVersion, then the
    // resource's ProductVersion, then the entry's DisplayVersion, and FileVersion last.
    if (c.version) {
        version = *c.version;
        from("PackageVersion", "--version");
    } else if (package && package->productVersion && !package->productVersion->empty()) {
        version = *package->productVersion;
        from("PackageVersion", packageText + "ProductVersion property");
    } else if (!f.productVersion.empty()) {
        version = f.productVersion;
        from("PackageVersion", "the version resource's ProductVersion");
    } else if (entry && !entry->displayVersion.empty()) {
        version = entry->displayVersion;
        from("PackageVersion", "the Uninstall entry's DisplayVersion");
    } else if (!f.fileVersion.empty()) {
        version = f.fileVersion;
        from("PackageVersion", "the version resource's FileVersion");
    }
    // The description prefers the version resource over the package, the reverse of publisher and
    // name.
    if (!f.fileDescription.empty()) {
        description = f.fileDescription;
        from("ShortDescription", "the version resource's FileDescription");
    } else if (package && package->subject && !package->subject->empty()) {
        description = *package->subject;
        from("ShortDescription", packageText + "summary Subject");
    }
    // A given --id is taken as it stands and checked only by `need` below. A made identifier gets
    // a source only when both parts survive cleaning.
    if (c.id) {
        m.identifier = *c.id;
        from("PackageIdentifier", "--id");
    } else {
        m.identifier = MakeIdentifier(publisher, name);
        if (!m.identifier.empty())
            from("PackageIdentifier", "Publisher.PackageName, made valid");
    }
    if (c.locale) {
        m.locale = *c.locale;
        from("PackageLocale", "--locale");
    } else if (f.locale) {
        m.locale = *f.locale;
        from("PackageLocale", package ? packageText + "ProductLanguage, through ICU"
                                      : "the version resource's language, through ICU");
    }
    m.version = version;

    // The installer's type and switches.
    std::string type(InstallerTypeOf(f.installerId, f.burn));
    // An absent confirmation counts as confirmed; only an explicit false clears the type.
    const bool confirmed = f.installerConfirmed.value_or(true);
    // A package that is the file itself is msi even when the label is unconfirmed. Otherwise an
    // unconfirmed label leaves the type unknown. A label with a key, or an embedded package, falls
    // back to exe when no type was mapped.
    if (package && !f.packageInside) {
        type = "msi";
    } else if (!confirmed) {
        type.clear();
    } else if (type.empty() && !f.key.empty()) {
        type = "exe";  // a builder without a type of its own: its key from the key table
    } else if (type.empty() && f.packageInside) {
        type = "exe";
    }
    if (!type.empty())
        from("InstallerType", f.packageInside && type == "exe"
                                  ? "a program with a package inside: exe"
                                  : "the installer label (" + f.installerId + ")");
    std::string silent, withProgress, location, log, custom;
    // Types with a table row take all five switches from it. exe has no row, so it takes Silent
    // and SilentWithProgress from the key table, both set to the same key.
    if (const SwitchSet* set = SwitchSetOf(type)) {
        silent = set->silent;
        withProgress = set->silentWithProgress;
        location = set->installLocation;
        log = set->log;
        custom = set->custom;
        from("InstallerSwitches", "the builder's public documentation (" + type + ")");
    } else if (type == "exe" && !f.key.empty()) {
        silent = withProgress = f.key;
        from("InstallerSwitches", "the silent key table (Silent, SilentWithProgress)");
    }
    // Command-line switches are applied after the table or key, so they override them.
    if (c.silent) {
        silent = *c.silent;
        from("InstallerSwitches.Silent", "--silent");
    }
    if (c.silentWithProgress) {
        withProgress = *c.silentWithProgress;
        from("InstallerSwitches.SilentWithProgress", "--silent-with-progress");
    }

    std::optional<std::string> architecture;
    // The package's platform is tried first; when ArchitectureOfPlatform yields nothing, the PE
    // header's machine is used.
    if (package && package->platform)
        architecture = ArchitectureOfPlatform(*package->platform);
    if (architecture) {
        from("Architecture", packageText + "Template platform");
    } else if (f.architecture) {
        architecture = f.architecture;
        from("Architecture", "the PE header's machine");
    }

    std::optional<std::string> scope;
    if (entry) {
        // Any view but "user", i.e. "64-bit" or "32-bit", means machine scope.
        scope = entry->view == "user" ? "user" : "machine";
        from("Scope", "the hive of the Uninstall entry the run registered");
    } else if (package && !f.packageInside) {
        const std::string allUsers = package->allUsers.value_or("");
        // ALLUSERS "1" means machine, and wins over MSIINSTALLPERUSER. An absent ALLUSERS, or
        // MSIINSTALLPERUSER "1", means user. Any other value, e.g. "2" with no per-user flag,
        // leaves scope unset.
        if (allUsers == "1") {
            scope = "machine";
            from("Scope", "the package's ALLUSERS property (1)");
        } else if (allUsers.empty() || package->installPerUser.value_or("") == "1") {
            scope = "user";
            from("Scope", "the package's ALLUSERS property (absent) or MSIINSTALLPERUSER (1)");
        }
    } else if (f.requestedExecutionLevel == "requireAdministrator") {
        // Reached only with no entry and no standalone package: an installer that requires
        // administrator rights is taken to install machine-wide.
        scope = "machine";
        from("Scope", "the application manifest's requestedExecutionLevel");
    }
    std::optional<std::string> elevation;
    if (f.requestedExecutionLevel == "requireAdministrator") {
        elevation = "elevatesSelf";
        from("ElevationRequirement", "the application manifest's requestedExecutionLevel");
    }
    std::optional<std::string> upgrade;
    // msi or wix claims in-place upgrade only with an UpgradeCode; inno, nullsoft and burn claim
    // it always; exe gets none.
    if ((type == "msi" || type == "wix") && package && package->upgradeCode) {
        upgrade = "install";
        from("UpgradeBehavior", "a package with an UpgradeCode upgrades in place");
    } else if (type == "inno" || type == "nullsoft" || type == "burn") {
        upgrade = "install";
        from("UpgradeBehavior", "the installer type installs over an earlier version");
    }
    std::optional<std::string> productCode;
    if (package && package->productCode) {
        productCode = *package->productCode;
        from("ProductCode", packageText + "ProductCode property");
    } else if (entry) {
        productCode = LastPart(entry->key);
        from("ProductCode", "the Uninstall entry's key name");
    }
    // These lines only record sources; the values themselves are written when the installer and
    // locale files are emitted.
    if (f.sha256)
        from("InstallerSha256", "the file's SHA-256");
    if (c.url)
        from("InstallerUrl", "--url");
    if (c.license)
        from("License", "--license");
    if (!f.legalCopyright.empty())
        from("Copyright", "the version resource's LegalCopyright");

    // What is missing, each with where it could come from.
    auto need = [&m](bool have, std::string what) {
        if (!have)
            m.missing.push_back(std::move(what));
    };
    // Each missing entry starts with the field's name and a space, which the Partial comment
    // relies on. A given --id that fails IsValidIdentifier is reported with its text.
    need(!m.identifier.empty() && IsValidIdentifier(m.identifier),
         m.identifier.empty()
             ? "PackageIdentifier (no publisher and name to make it from: --id)"
             : "PackageIdentifier (\"" + m.identifier + "\" is not a valid identifier: --id)");
    need(!version.empty(), "PackageVersion (no version in the file: --version)");
    need(!publisher.empty(), "Publisher (no company name or manufacturer in the file)");
    need(!name.empty(), "PackageName (no product name in the file)");
    need(!m.locale.empty(), "PackageLocale (no language in the file: --locale)");
    need(c.license.has_value(), "License (--license)");
    need(!description.empty(), "ShortDescription (no file description in the file)");
    need(c.url.has_value(), "InstallerUrl (--url)");
    need(f.sha256.has_value(), "InstallerSha256 (the file could not be read to its end)");
    need(architecture.has_value(), "Architecture (no machine or platform the manager knows)");
    // When the type was cleared because the label was unconfirmed, the message names the label
    // instead.
    need(!type.empty(), confirmed ? "InstallerType (no installer the manager knows)"
                                  : "InstallerType (the label \"" + f.installerId +
                                        "\" is not backed by its structure)");
    // Only exe needs switches from outside; every row of the switch table has non-empty Silent and
    // SilentWithProgress.
    if (type == "exe") {
        need(!silent.empty(), "InstallerSwitches.Silent (--silent)");
        need(!withProgress.empty(),
             "InstallerSwitches.SilentWithProgress (--silent-with-progress)");
    }

    // Only the type, Silent and Custom switches are copied out; the other switches live only in
    // the emitted text.
    m.installerType = type;
    m.silent = silent;
    m.custom = custom;

    // The folder and the names.
    std::string folder = "manifests/";
    // The first folder level is the identifier's first byte in lower case, or "_" with no
    // identifier; e.g. "Contoso.App" at "1.0" gives "manifests/c/Contoso/App/1.0".
    folder +=
        m.identifier.empty()
            ? std::string("_")
            : std::string(
                  1, static_cast<char>(std::tolower(static_cast<unsigned char>(m.identifier[0]))));
    std::string rest = m.identifier.empty() ? std::string("_") : m.identifier;
    std::replace(rest.begin(), rest.end(), '.', '/');
    // Banned characters in the version become underscores, so it stays one folder name; e.g.
    // "1.0/beta" gives "1.0_beta".
    std::string versionFolder = version.empty() ? std::string("_") : version;
    for (char& ch : versionFolder) {
        if (Banned(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    folder += "/" + rest + "/" + versionFolder;
    m.folder = folder;
    // File names use the identifier as it stands, or "manifest" when there is none. The locale
    // file uses "und" when no locale is known, e.g. "Contoso.App.locale.und.yaml".
    const std::string base = m.identifier.empty() ? std::string("manifest") : m.identifier;
    m.versionFile = base + ".yaml";
    m.installerFile = base + ".installer.yaml";
    m.localeFile = base + ".locale." + (m.locale.empty() ? std::string("und") : m.locale) + ".yaml";

    std::vector<std::string> comments;
    // The same comment lines head all three files. They give either the proving run's parameters,
    // exit code, date and Wine version, or a note that the switches are unproven.
    if (f.run) {
        comments.push_back("Proven by tovalis-cli: a sandboxed run with \"" + f.run->parameters +
                           "\" ended by itself with exit code " + std::to_string(f.run->exitCode) +
                           " and showed no window (silent)");
        comments.push_back(
            "Run on " + f.run->date +
            (f.run->wineVersion.empty() ? std::string() : " with " + f.run->wineVersion));
    } else {
        comments.push_back(
            "The installer switches come from the builder's public documentation only: no run "
            "proved them (tovalis-cli manifest --sandbox)");
    }
    if (!m.missing.empty()) {
        std::string list;
        // Keeps only the text before the first space, e.g. "InstallerUrl (--url)" becomes
        // "InstallerUrl".
        for (const std::string& one : m.missing)
            list += (list.empty() ? "" : ", ") + one.substr(0, one.find(' '));
        comments.push_back("Partial: missing " + list);
    }

    // header opens the root map and footer closes it; each file's block must call both, in that
    // order, with its own keys between them.
    auto header = [&](YAML::Emitter& out) {
        out << YAML::BeginMap;
        if (!m.identifier.empty())
            Text(out, "PackageIdentifier", m.identifier);
        if (!version.empty())
            Text(out, "PackageVersion", version);
    };
    auto footer = [&](YAML::Emitter& out, std::string_view type) {
        Text(out, "ManifestType", std::string(type));
        Text(out, "ManifestVersion", std::string(kManifestVersion));
        out << YAML::EndMap;
    };

    {
        // Each file gets a fresh emitter, so the three documents are independent.
        YAML::Emitter out;
        header(out);
        if (!m.locale.empty())
            Text(out, "DefaultLocale", m.locale);
        footer(out, "version");
        m.versionYaml = Yaml("version", comments, out);
    }
    {
        YAML::Emitter out;
        header(out);
        if (!m.locale.empty())
            Text(out, "InstallerLocale", m.locale);
        if (!type.empty())
            Text(out, "InstallerType", type);
        if (scope)
            Text(out, "Scope", *scope);
        // The switches map is written only when at least one switch is non-empty; inside it only
        // the non-empty ones appear, in this fixed order.
        if (!silent.empty() || !withProgress.empty() || !location.empty() || !log.empty() ||
            !custom.empty()) {
            out << YAML::Key << "InstallerSwitches" << YAML::Value << YAML::BeginMap;
            const std::pair<const char*, const std::string*> switches[] = {
                {"Silent", &silent},
                {"SilentWithProgress", &withProgress},
                {"InstallLocation", &location},
                {"Log", &log},
                {"Custom", &custom}};
            for (const auto& [key, value] : switches) {
                if (!value->empty())
                    Text(out, key, *value);
            }
            out << YAML::EndMap;
        }
        if (upgrade)
            Text(out, "UpgradeBehavior", *upgrade);
        // These lists come only from a proving run, and their items are written without Text's
        // quoting check.
        if (f.run) {
            const std::pair<const char*, const std::vector<std::string>*> lists[] = {
                {"Commands", &f.run->commands},
                {"Protocols", &f.run->protocols},
                {"FileExtensions", &f.run->fileExtensions}};
            for (const auto& [key, list] : lists) {
                if (list->empty())
                    continue;
                out << YAML::Key << key << YAML::Value << YAML::BeginSeq;
                for (const std::string& item : *list)
                    out << item;
                out << YAML::EndSeq;
                from(key, "what the sandboxed run registered");
            }
        }
        if (elevation)
            Text(out, "ElevationRequirement", *elevation);
        if (productCode)
            Text(out, "ProductCode", *productCode);
        // Every registered entry is listed, not just the first, each with the product code taken
        // from its own key.
        if (f.run && !f.run->entries.empty()) {
            out << YAML::Key << "AppsAndFeaturesEntries" << YAML::Value << YAML::BeginSeq;
            for (const RegisteredEntry& one : f.run->entries) {
                out << YAML::BeginMap;
                if (!one.displayName.empty())
                    Text(out, "DisplayName", one.displayName);
                if (!one.publisher.empty())
                    Text(out, "Publisher", one.publisher);
                if (!one.displayVersion.empty())
                    Text(out, "DisplayVersion", one.displayVersion);
                Text(out, "ProductCode", LastPart(one.key));
                if (package && package->upgradeCode)
                    Text(out, "UpgradeCode", *package->upgradeCode);
                // Burn entries get no InstallerType, and wix entries are written as msi.
                if (!type.empty() && type != "burn")
                    Text(out, "InstallerType", type == "wix" ? "msi" : type);
                out << YAML::EndMap;
            }
            out << YAML::EndSeq;
            from("AppsAndFeaturesEntries", "the Uninstall entries the run registered");
        }
        // The install folder: the entry's InstallLocation, else the one folder the run made
        // under Program Files.
        if (f.run) {
            // The first entry's InstallLocation wins, then the run's installFolder; with neither,
            // InstallationMetadata is left out.
            const bool stated =
                !f.run->entries.empty() && !f.run->entries.front().installLocation.empty();
            const std::string folder =
                stated ? f.run->entries.front().installLocation : f.run->installFolder;
            if (!folder.empty()) {
                out << YAML::Key << "InstallationMetadata" << YAML::Value << YAML::BeginMap;
                Text(out, "DefaultInstallLocation", WithFolderTokens(folder));
                out << YAML::EndMap;
                from("InstallationMetadata.DefaultInstallLocation",
                     stated ? "the Uninstall entry's InstallLocation, with folder tokens"
                            : "the one folder the run made under Program Files, with folder "
                              "tokens");
            }
        }
        // A single installer in the Installers sequence. Its map and the sequence are both closed
        // before footer closes the root map.
        out << YAML::Key << "Installers" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
        if (architecture)
            Text(out, "Architecture", *architecture);
        if (c.url)
            Text(out, "InstallerUrl", *c.url);
        if (f.sha256) {
            // The hash is upper-cased before it is written, e.g. "ab12" becomes "AB12".
            std::string upper = *f.sha256;
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            Text(out, "InstallerSha256", upper);
        }
        out << YAML::EndMap << YAML::EndSeq;
        footer(out, "installer");
        m.installerYaml = Yaml("installer", comments, out);
    }
    {
        // The default-locale file carries the package's texts; a key with an empty value is left
        // out rather than written empty.
        YAML::Emitter out;
        header(out);
        if (!m.locale.empty())
            Text(out, "PackageLocale", m.locale);
        if (!publisher.empty())
            Text(out, "Publisher", publisher);
        if (!name.empty())
            Text(out, "PackageName", name);
        if (c.license)
            Text(out, "License", *c.license);
        if (!f.legalCopyright.empty())
            Text(out, "Copyright", f.legalCopyright);
        if (!description.empty())
            Text(out, "ShortDescription", description);
        footer(out, "defaultLocale");
        m.localeYaml = Yaml("defaultLocale", comments, out);
    }
    return m;
}

namespace {

// `text` added to `list` unless there or invalid, while the list has room.
void AddUnique(std::vector<std::string>& list, std::string text, std::size_t maxItems,
               std::size_t maxLength, bool (*valid)(std::string_view)) {
    // Empty or too long text, a full list and invalid text are rejected before the duplicate scan.
    // Later duplicates are dropped, and first occurrences keep their order.
    if (text.empty() || text.size() > maxLength || list.size() >= maxItems || !valid(text))
        return;
    for (const std::string& there : list) {
        // Both sides pass through AsciiLower before comparing, so whichever spelling came first is
        // kept.
        if (AsciiLower(there) == AsciiLower(text))
            return;
    }
    list.push_back(std::move(text));
}

// No path separators, wildcards, quotes or control characters.
bool PlainName(std::string_view text) {
    // Unlike Banned, 0x7f passes here; only bytes below 0x20 and the listed characters fail.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// A URL scheme: a letter, then letters, digits, '-', '.' and '+'.
bool Scheme(std::string_view text) {
    // The first character must be a lowercase ASCII letter, and any uppercase letter fails, so
    // callers lower-case schemes first.
    if (text.empty() || text[0] < 'a' || text[0] > 'z')
        return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '+'))
            return false;
    }
    return true;
}

std::string WithoutExe(std::string name) {
    // Removes a ".exe" suffix in any case, only when something comes before it; e.g. "Tool.EXE"
    // gives "Tool", while ".exe" stays as it is.
    if (name.size() > 4 && AsciiLower(std::string_view(name).substr(name.size() - 4)) == ".exe")
        name.resize(name.size() - 4);
    return name;
}

}  // namespace

// A folder counts only under either prefix with its trailing backslash, so the Program Files
// folder itself never counts.
std::string InstallFolderOf(const std::vector<std::string>& newFolders) {
    std::string found;
    for (const std::string& folder : newFolders) {
        const std::string lower = AsciiLower(folder);
        if (!lower.starts_with("c:\\program files\\") &&
            !lower.starts_with("c:\\program files (x86)\\"))
            continue;
        // A second match means the install folder is ambiguous, so the result is empty at once.
        if (!found.empty())
            return {};
        found = folder;
    }
    return found;
}

// App Paths names are added before PATH executables and share the 16-name limit, so they take
// precedence when the limit is reached.
FootprintLists ListsOfFootprint(const Footprint& footprint) {
    FootprintLists lists;
    for (const AppPath& command : footprint.appPaths)
        AddUnique(lists.commands, WithoutExe(command.name), 16, 40, PlainName);
    // The programs directly in a folder the run added to PATH.
    for (const PathChange& change : footprint.pathChanges) {
        for (std::string folder : change.added) {
            // Trailing backslashes are stripped and one is added back, so "C:\Tools\" and
            // "C:\Tools" both match files under "c:\tools\".
            while (!folder.empty() && folder.back() == '\\')
                folder.pop_back();
            const std::string lowerFolder = AsciiLower(folder) + "\\";
            for (const FootprintFile& file : footprint.files) {
                const std::string lower = AsciiLower(file.path);
                // Only .exe files directly in the folder count: "C:\Tools\Run.exe" gives "Run",
                // while "C:\Tools\bin\x.exe" is skipped because another backslash follows the
                // prefix.
                if (lower.starts_with(lowerFolder) && lower.ends_with(".exe") &&
                    lower.find('\\', lowerFolder.size()) == std::string::npos)
                    AddUnique(lists.commands, WithoutExe(file.path.substr(lowerFolder.size())), 16,
                              40, PlainName);
            }
        }
    }
    for (const FileAssociation& association : footprint.fileAssociations) {
        std::string extension = AsciiLower(association.extension);
        // A leading dot is removed, so ".txt" becomes "txt".
        if (!extension.empty() && extension[0] == '.')
            extension.erase(0, 1);
        AddUnique(lists.fileExtensions, extension, 512, 64, PlainName);
    }
    // Schemes are lowered before the Scheme check, which accepts only lowercase letters.
    for (const UrlProtocol& protocol : footprint.urlProtocols)
        AddUnique(lists.protocols, AsciiLower(protocol.scheme), 64, 2048, Scheme);
    return lists;
}

}  // namespace tovalis::manifest
