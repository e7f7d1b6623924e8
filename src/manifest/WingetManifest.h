// A Windows Package Manager manifest for one installer, in the multi-file form of manifest
// version 1.10.0: a version file, an installer file and a default-locale file. Every field comes
// from the examined file's facts, a proven run, or the options; what none of them gives is
// named in `missing`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/FileFacts.h"

namespace tovalis::manifest {

inline constexpr std::string_view kManifestVersion = "1.10.0";

// An Uninstall entry that a run registered.
struct RegisteredEntry {
    std::string key;   // "HKLM\...\Uninstall\Name"; its last part is the product code
    std::string view;  // "64-bit", "32-bit" or "user"
    std::string displayName, displayVersion, publisher, installLocation;
};

// A sandboxed run that proved the silent switches: it ended by itself with a success code and
// showed no window.
struct ProvenRun {
    std::string parameters;  // what it was started with
    std::uint32_t exitCode = 0;
    std::string wineVersion;  // "wine-8.0"; empty when unknown
    std::string date;         // UTC, ISO 8601
    std::vector<RegisteredEntry> entries;
    // From what the run hooked into: the commands it made reachable by name (App Paths, the
    // programs in folders it added to PATH), the extensions it associated (without the dot)
    // and the URL schemes it registered.
    std::vector<std::string> commands, fileExtensions, protocols;
    // The folder it installed to when the Uninstall entry does not say ("C:\Program Files\X").
    std::string installFolder;
};

struct FootprintLists {
    std::vector<std::string> commands, fileExtensions, protocols;
};

// What the file says, merged from its version resource, its package and its structures.
struct InstallerFacts {
    std::string fileName;
    std::string installerId;  // our id: "nsis", "inno-setup", "windows-msi", ...
    std::optional<bool> installerConfirmed;
    std::string key;  // the silent key table's key for the label
    // The version resource's texts (empty when absent).
    std::string productName, companyName, productVersion, fileVersion, fileDescription,
        legalCopyright;
    std::optional<std::string> architecture, locale, requestedExecutionLevel, sha256;
    // The package itself, or the package inside the program ("msi-in-exe").
    std::optional<MsiFacts> package;
    bool packageInside = false;
    bool burn = false;  // a WiX bundle's section was found
    std::optional<ProvenRun> run;
};

// What only the packager can say, and what the packager chooses.
struct ManifestChoices {
    std::optional<std::string> url, license, id, version, locale, silent, silentWithProgress;
    bool partial = false;  // write what is known when something is missing
};

// One field of the manifest and where its value came from, for the README's table and the
// command's --verbose listing.
struct FieldSource {
    std::string field;
    std::string source;
};

struct ManifestFiles {
    std::string identifier;
    std::string version;
    std::string locale;
    std::string installerType;   // empty when unknown
    std::string silent, custom;  // the Silent switch and the no-restart switch written
    std::string folder;          // manifests/<first letter>/<Publisher>/<Package>/<Version>
    std::string versionFile, installerFile, localeFile;  // the files' names
    std::string versionYaml, installerYaml, localeYaml;  // their texts
    // The inputs that nothing gave: "InstallerUrl (--url)", ...; the files are only complete
    // when this is empty.
    std::vector<std::string> missing;
    std::vector<FieldSource> sources;
};

// The package manager's installer type of our installer id; empty for none.
std::string_view InstallerTypeOf(std::string_view installerId, bool burn);

// A builder's switches from its public documentation.
struct SwitchSet {
    std::string_view installerType;  // "nullsoft", "inno", "msi", "wix", "burn"
    std::string_view silent, silentWithProgress, installLocation, log, custom;
};
std::span<const SwitchSet> SwitchSets();

// A package identifier made valid from a publisher and a name: each part without blanks, dots
// and `\/:*?"<>|` or control characters, at most 32 characters; empty when a part is empty.
std::string MakeIdentifier(std::string_view publisher, std::string_view name);
// Whether an identifier is valid: 2 to 8 parts of 1 to 32 characters, at most 128 in all.
bool IsValidIdentifier(std::string_view identifier);

// The Windows path with the prefix's folders as the package manager's tokens
// ("C:\Program Files\X" -> "%ProgramFiles%\X").
std::string WithFolderTokens(std::string_view path);

// The manifest's lists from a footprint, each made valid for the schema (Commands: names
// without ".exe", at most 16 of at most 40 characters; FileExtensions: lower case without the dot,
// at most 512; Protocols: lower case schemes, at most 64), unique, in the footprint's order.
FootprintLists ListsOfFootprint(const Footprint& footprint);

// The one folder made under Program Files or Program Files (x86) among a run's new folders
// (Windows paths); empty when there is none or more than one.
std::string InstallFolderOf(const std::vector<std::string>& newFolders);

// The three files. `comment` lines (without "# ") go after each file's schema line.
ManifestFiles MakeManifest(const InstallerFacts& facts, const ManifestChoices& choices);

}  // namespace tovalis::manifest
