/*
 * Gathers facts about an examined file into plain structs. For a PE program these are the header
 * facts, version texts, architecture, locale and the manifest's execution level; for an Installer
 * package they are Property table and summary values, from which architecture and locale are
 * derived. ReadFileFacts picks the branch by the examination's kind and catches exceptions, so
 * facts read before a failure are still returned. FileSha256 and AuthenticodeSha256 share one
 * result cached on the examination, made by a single read pass that feeds HashSinks.
 * DescribeProgram opens its own examination for a UTF-8 path and reports hash, machine and file
 * version.
 */
#include "app/FileFacts.h"

#include <cstdio>
#include <exception>
#include <map>
#include <variant>

#include <unicode/uloc.h>

#include "fileinfo/MsiProperties.h"
#include "fileinfo/MyFileInfo.h"
#include "identify/AppManifest.h"
#include "platform/ByteSource.h"
#include "platform/ReadPass.h"
#include "platform/Text.h"
#include "platform/VersionApi.h"

namespace tovalis {

namespace {

// Index into the data directory array; ReadPeFacts checks the array is longer than this before
// indexing, so images with fewer directories leave dotnet false.
constexpr std::size_t kDirectoryClr = 14;  // the CLR runtime header

// Unknown machine values fall back to hex, e.g. 0x1234 gives "0x1234"; a uint16 never needs more
// than four hex digits, so "0x", four digits and the terminator fit the 8-byte buffer.
std::string MachineName(std::uint16_t machine) {
    switch (machine) {
        case 0x014c:
            return "x86";
        case 0x8664:
            return "x64";
        case 0xaa64:
            return "arm64";
        case 0xa641:
            return "arm64ec";
        case 0x01c0:  // ARM
        case 0x01c4:  // ARMNT (Thumb-2)
            return "arm";
        case 0x01c2:
            return "thumb";
        case 0x0200:
            return "ia64";
        case 0x0ebc:
            return "ebc";
        case 0x5032:
            return "riscv32";
        case 0x5064:
            return "riscv64";
        case 0x5128:
            return "riscv128";
        case 0x6232:
            return "loongarch32";
        case 0x6264:
            return "loongarch64";
        case 0x0166:
        case 0x0169:
            return "mips";
        case 0x0266:
            return "mips16";
        case 0x0366:
            return "mipsfpu";
        case 0x0466:
            return "mipsfpu16";
        case 0x01f0:
        case 0x01f1:
            return "powerpc";
        case 0x01a2:
            return "sh3";
        case 0x01a6:
            return "sh4";
        case 0x01a8:
            return "sh5";
        case 0x0184:
            return "alpha";
        case 0x0284:
            return "alpha64";
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "0x%04x", machine);
            return text;
        }
    }
}

// Every value not listed, including 0, maps to "unknown".
std::string SubsystemName(std::uint16_t subsystem) {
    switch (subsystem) {
        case 1:
            return "native";
        case 2:
            return "gui";
        case 3:
            return "console";
        case 7:
            return "posix";
        case 9:
            return "windows-ce";
        case 10:
            return "efi-application";
        case 11:
            return "efi-boot-driver";
        case 12:
            return "efi-runtime-driver";
        case 13:
            return "efi-rom";
        case 14:
            return "xbox";
        case 16:
            return "windows-boot";
        default:
            return "unknown";
    }
}

// The .NET flag needs a nonzero CLR address and size and an RVA range that RvaToOffset can map
// within fileSize; a directory that points outside the file counts as no .NET.
PeFacts ReadPeFacts(const pe::PeImage& image, std::uint64_t fileSize) {
    PeFacts facts;
    facts.peFormat = image.pe32Plus ? "pe32+" : "pe32";
    facts.machine = MachineName(image.machine);
    facts.subsystem = SubsystemName(image.subsystem);
    facts.dll = image.IsDll();
    if (image.directories.size() > kDirectoryClr) {
        const pe::DataDirectory& clr = image.directories[kDirectoryClr];
        facts.dotnet = clr.virtualAddress != 0 && clr.size != 0 &&
                       image.RvaToOffset(clr.virtualAddress, clr.size, fileSize).has_value();
    }
    return facts;
}

// Empty version data gives none rather than an all-empty VersionTexts, so a caller can tell a
// missing resource from a resource without texts.
std::optional<VersionTexts> ReadVersionTexts(std::span<const std::byte> data) {
    if (data.empty())
        return std::nullopt;
    VersionTexts texts;
    texts.originalFilename = ToUtf8(QueryVersionString(data, u"OriginalFilename"));
    texts.internalName = ToUtf8(QueryVersionString(data, u"InternalName"));
    texts.privateBuild = ToUtf8(QueryVersionString(data, u"PrivateBuild"));
    texts.specialBuild = ToUtf8(QueryVersionString(data, u"SpecialBuild"));
    texts.legalTrademarks = ToUtf8(QueryVersionString(data, u"LegalTrademarks"));
    std::span<const std::byte> value;
    std::uint32_t length = 0;
    // FirstTranslation packs the language id in the low 16 bits and the code page in the high 16:
    // 0x04B00409 gives language 0x0409 and code page 0x04B0; with no translation both stay none.
    if (VerQueryValueW(data, u"\\VarFileInfo\\Translation", value, length)) {
        if (auto translation = FirstTranslation(value)) {
            texts.language = static_cast<std::uint16_t>(*translation & 0xFFFF);
            texts.codePage = static_cast<std::uint16_t>(*translation >> 16);
        }
    }
    return texts;
}

// Returns a copy of the value, so an absent key (none) is kept apart from a present but empty
// value.
std::optional<std::string> Find(const std::map<std::string, std::string>& map,
                                const std::string& key) {
    auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

}  // namespace

// Template "Intel;1033" gives platform "Intel" and languages "1033"; with no ';' the whole text is
// the platform and languages stays none; "x64;" gives an empty languages string, not none. The
// package code is read from the summary's RevisionNumber.
MsiFacts ToMsiFacts(const msi::PackageInfo& info) {
    MsiFacts facts;
    const auto& p = info.properties;
    facts.productName = Find(p, "ProductName");
    facts.productVersion = Find(p, "ProductVersion");
    facts.manufacturer = Find(p, "Manufacturer");
    facts.productCode = Find(p, "ProductCode");
    facts.upgradeCode = Find(p, "UpgradeCode");
    facts.productLanguage = Find(p, "ProductLanguage");
    if (auto templ = Find(info.summary, "Template")) {
        const std::size_t semicolon = templ->find(';');
        if (semicolon == std::string::npos) {
            facts.platform = *templ;
        } else {
            facts.platform = templ->substr(0, semicolon);
            facts.languages = templ->substr(semicolon + 1);
        }
    }
    facts.packageCode = Find(info.summary, "RevisionNumber");
    facts.subject = Find(info.summary, "Subject");
    facts.allUsers = Find(p, "ALLUSERS");
    facts.installPerUser = Find(p, "MSIINSTALLPERUSER");
    return facts;
}

// The low 10 bits of an LCID hold the primary language, so 0 there is rejected; ids above 20 bits
// are rejected before ICU sees them. ICU first maps the id to its own locale id, then that to a
// BCP 47 tag.
std::optional<std::string> LocaleOfLanguageId(std::uint32_t languageId) {
    // The neutral, system and user defaults name no language.
    if ((languageId & 0x3FF) == 0 || languageId > 0xFFFFF)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    const int32_t length = uloc_getLocaleForLCID(languageId, locale, sizeof locale, &status);
    // A length equal to the buffer size leaves no room for the terminator, so it is treated as
    // failure like a short or failed call.
    if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof locale))
        return std::nullopt;
    char tag[ULOC_FULLNAME_CAPACITY] = {};
    status = U_ZERO_ERROR;
    // The strict flag makes ICU report an error instead of dropping parts it cannot convert.
    const int32_t tagLength = uloc_toLanguageTag(locale, tag, sizeof tag, true, &status);
    if (U_FAILURE(status) || tagLength <= 0 || tagLength >= static_cast<int32_t>(sizeof tag))
        return std::nullopt;
    std::string text(tag, static_cast<std::size_t>(tagLength));
    // ICU's tag for an undetermined language is treated as no locale.
    if (text == "und")
        return std::nullopt;
    return text;
}

// Only these four names pass, so "arm64ec", "ia64" or a hex fallback give none.
std::optional<std::string> ArchitectureOfMachine(std::string_view machine) {
    for (std::string_view known : {"x86", "x64", "arm64", "arm"}) {
        if (machine == known)
            return std::string(known);
    }
    return std::nullopt;
}

// Lengths must match first, so "Arm" does not match a prefix of "Arm64". Letters are compared
// after OR-ing 0x20, which folds ASCII case: "INTEL" and "amd64" match and give "x86" and "x64".
std::optional<std::string> ArchitectureOfPlatform(std::string_view platform) {
    // The Template summary property's platforms, as Windows Installer writes them.
    static constexpr std::pair<std::string_view, std::string_view> kPlatforms[] = {
        {"Intel", "x86"}, {"x64", "x64"}, {"AMD64", "x64"}, {"Arm64", "arm64"}, {"Arm", "arm"}};
    for (const auto& [name, architecture] : kPlatforms) {
        if (platform.size() == name.size() &&
            std::equal(platform.begin(), platform.end(), name.begin(),
                       [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
            return std::string(architecture);
    }
    return std::nullopt;
}

// When ProductLanguage is missing or empty, the first comma-separated entry of the Template
// languages is used: "1033,1031" gives "1033"; find returning npos makes substr take the whole
// string.
std::optional<std::string> LocaleOfPackage(const MsiFacts& facts) {
    std::optional<std::string> language = facts.productLanguage;
    if ((!language || language->empty()) && facts.languages)
        language = facts.languages->substr(0, facts.languages->find(','));
    // Only 1 to 6 decimal digits pass, so stoul below neither throws nor overflows; "1033" becomes
    // 1033 and goes to LocaleOfLanguageId.
    if (!language || language->empty() || language->size() > 6 ||
        language->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return LocaleOfLanguageId(static_cast<std::uint32_t>(std::stoul(*language)));
}

namespace {

// Both hashes from one read pass over the whole file, for an examination that did not ask for
// them up front.
Examination::Hashes MakeHashes(Examination& exam) {
    // No open file, an unreadable kind or a negative size gives empty hashes. Only PE32 and PE32+
    // get an image sink, so a Truncated program has no Authenticode hash.
    OpenFile* file = exam.File();
    if (!file || exam.Kind() == FileKind::Unreadable || exam.Size() < 0)
        return {};
    const auto size = static_cast<std::uint64_t>(exam.Size());
    const FileKind kind = exam.Kind();
    HashSinks sinks(kind == FileKind::Pe32 || kind == FileKind::Pe32Plus ? exam.Image() : nullptr,
                    size);
    ChunkSink* const passSinks[] = {&sinks.Whole(), sinks.Image()};
    const PassResult pass = ReadPass(*file, 0, size, passSinks);
    // A read error, or a pass that stops before the file's size, yields empty hashes rather than
    // digests of part of the file.
    if (pass.error != 0 || pass.end != size)
        return {};
    return sinks.Finish();
}

// The result is computed at most once per examination; an exception is stored as empty hashes, so
// later calls do not retry the read.
const Examination::Hashes& HashesOf(Examination& exam) {
    if (!exam.hashes) {
        try {
            exam.hashes = MakeHashes(exam);
        } catch (const std::exception&) {
            exam.hashes = Examination::Hashes{};
        }
    }
    return *exam.hashes;
}

}  // namespace

// Steps run in order inside one try, so an exception keeps the fields already set, e.g. pe and
// version stay when the manifest read throws.
FileFacts ReadFileFacts(Examination& exam) {
    FileFacts facts;
    try {
        facts.kind = exam.Kind();
        // A negative size, which marks an unknown size, is clamped to 0 before it reaches
        // RvaToOffset and the package reader.
        const std::uint64_t size = exam.Size() > 0 ? static_cast<std::uint64_t>(exam.Size()) : 0;
        if (facts.kind == FileKind::Pe32 || facts.kind == FileKind::Pe32Plus) {
            if (const pe::PeImage* image = exam.Image())
                facts.pe = ReadPeFacts(*image, size);
            facts.version = ReadVersionTexts(exam.VersionData());
            if (facts.pe)
                facts.architecture = ArchitectureOfMachine(facts.pe->machine);
            if (facts.version && facts.version->language)
                facts.locale = LocaleOfLanguageId(*facts.version->language);
            // The manifest is read only when both the parsed headers and the open file exist,
            // through a byte source over that same file.
            if (const pe::PeImage* image = exam.Image(); image && exam.File()) {
                FileSource source(*exam.File());
                if (auto manifest = ReadAppManifest(source, *image))
                    facts.requestedExecutionLevel = manifest->requestedExecutionLevel;
            }
        } else if (facts.kind == FileKind::Msi && exam.File()) {
            if (auto info = msi::ReadPackageInfo(*exam.File(), size))
                facts.msi = ToMsiFacts(*info);
            // Architecture comes from the Template platform when present; the locale is tried even
            // without one.
            if (facts.msi) {
                if (facts.msi->platform)
                    facts.architecture = ArchitectureOfPlatform(*facts.msi->platform);
                facts.locale = LocaleOfPackage(*facts.msi);
            }
        }
    } catch (const std::exception&) {
        // What was read so far stays; the rest stays none.
    }
    return facts;
}

// Both hash accessors go through HashesOf, so whichever is called second reuses the first call's
// pass.
std::optional<std::string> FileSha256(Examination& exam) {
    return HashesOf(exam).sha256;
}

std::optional<std::string> AuthenticodeSha256(Examination& exam) {
    return HashesOf(exam).authenticodeSha256;
}

// A failed hash gives an empty sha256 string, not none. A non-PE file returns with only the hash,
// and a PE whose headers did not parse also leaves machine and version empty. Any exception gives
// none.
std::optional<ProgramFacts> DescribeProgram(FileSystem& files, const std::string& path) {
    try {
        Examination exam(files, FromUtf8(path));
        if (exam.File() == nullptr)
            return std::nullopt;
        ProgramFacts facts;
        facts.sha256 = FileSha256(exam).value_or(std::string());
        const FileKind kind = exam.Kind();
        if (kind != FileKind::Pe32 && kind != FileKind::Pe32Plus)
            return facts;
        if (const pe::PeImage* image = exam.Image()) {
            facts.machine = MachineName(image->machine);
            facts.version = ToUtf8(exam.VersionInfo().FileVersion);
        }
        return facts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tovalis
