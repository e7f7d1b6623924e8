// What a file is, beyond the window's fields: the PE header facts (machine, subsystem, DLL,
// .NET), the version texts the window does not show, a package's summary information and
// Property table, and the file's hashes. Read from the examination's one open file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/Examination.h"
#include "sandbox/Footprint.h"

namespace tovalis {

struct PeFacts {
    std::string peFormat;   // "pe32" or "pe32+"
    std::string machine;    // "x86", "x64", "arm64", "arm", "ia64", ...; else "0x%04x"
    std::string subsystem;  // "gui", "console", "native", "efi-application", ...; else "unknown"
    bool dll = false;       // IMAGE_FILE_DLL
    bool dotnet = false;    // the CLR runtime header directory is present
};

struct VersionTexts {
    // Every standard text of the first translation, UTF-8, empty when absent.
    std::string originalFilename;
    std::string internalName;
    std::string privateBuild;
    std::string specialBuild;
    std::string legalTrademarks;
    std::optional<std::uint16_t> language;  // the first translation's language id
    std::optional<std::uint16_t> codePage;  // and its code page
};

struct MsiFacts {
    // From the Property table; none when the table lacks the property.
    std::optional<std::string> productName, productVersion, manufacturer, productCode, upgradeCode,
        productLanguage;
    // From the summary information: Template split at ';' ("Intel;1033" -> "Intel", "1033"),
    // and the revision number (the package code).
    std::optional<std::string> platform, languages, packageCode;
    // For the package manager's manifest: the summary's Subject, and the Property table's
    // ALLUSERS and MSIINSTALLPERUSER (the scope).
    std::optional<std::string> subject, allUsers, installPerUser;
};

struct FileFacts {
    FileKind kind = FileKind::Unreadable;
    std::optional<PeFacts> pe;            // PE32 / PE32+ only
    std::optional<VersionTexts> version;  // when the file has version data
    std::optional<MsiFacts> msi;          // packages only, when anything could be read
    // The embedded application manifest's requestedExecutionLevel ("asInvoker",
    // "highestAvailable", "requireAdministrator"); programs only.
    std::optional<std::string> requestedExecutionLevel;
    // In the package managers' words: "x86", "x64", "arm64", "arm"; from the PE machine, or a
    // package's platform. None for anything else.
    std::optional<std::string> architecture;
    // The version resource's or the package's language as a BCP 47 tag ("en-US").
    std::optional<std::string> locale;
};

namespace msi {
struct PackageInfo;
}

// A package's facts from what was read of it.
MsiFacts ToMsiFacts(const msi::PackageInfo& info);

// A Windows language id (LCID) as a BCP 47 tag, through ICU; none for an id ICU does not know
// or the neutral ones.
std::optional<std::string> LocaleOfLanguageId(std::uint32_t languageId);

// The package managers' architecture of a PE machine name ("x86", "x64", "arm64", "arm") or a
// package's platform ("Intel", "x64", "AMD64", "Arm64", "Arm"); none for the others.
std::optional<std::string> ArchitectureOfMachine(std::string_view machine);
std::optional<std::string> ArchitectureOfPlatform(std::string_view platform);

// A package's language: ProductLanguage, else the first of the summary's languages.
std::optional<std::string> LocaleOfPackage(const MsiFacts& facts);

// The facts of the examined file. Never throws; what cannot be read stays none.
FileFacts ReadFileFacts(Examination& exam);

// SHA-256 of the whole file, lower-case hex; none when it cannot be read to its end.
std::optional<std::string> FileSha256(Examination& exam);

// The PE image hash as Authenticode computes it (checksum, certificate directory and the
// certificate table left out), SHA-256, lower-case hex; none for anything but a PE whose
// headers can be used.
std::optional<std::string> AuthenticodeSha256(Examination& exam);

// A file's SHA-256 and, for a program, its machine and file version, as the examination reads
// them, for what a sandboxed run wrote; none when the file at `path` (UTF-8) cannot be opened.
std::optional<ProgramFacts> DescribeProgram(FileSystem& files, const std::string& path);

}  // namespace tovalis
