/*
 * Reads a file's version resource and answers its version fields. Construction copies the bytes,
 * picks the first translation from the translation list, parses the fixed block and names the set
 * file flags, in that order, and throws when a step finds nothing. String lookups then go through
 * the string table of that one translation. The fixed version numbers are formatted as dotted
 * decimals that drop trailing zero parts.
 */
#include "fileinfo/VerInfo.h"

#include <array>
#include <climits>
#include <cstdint>
#include <span>

#include "fileinfo/MyFileInfo.h"
#include "platform/Text.h"

namespace tovalis {

namespace {

// Bytes of the fixed block; a shorter value under "\\" is refused before it is parsed.
constexpr std::size_t kFixedFileInfoSize = 52;

// The keys of the predefined kinds, indexed by the kind's ordinal.
constexpr std::array<const char*, 10> kPreDefKeys = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"};

struct OsName {
    std::uint32_t os;
    const char16_t* text;
};

// Only exact matches are looked up; a dwFileOS value not listed here gives "Unknown".
constexpr OsName kFileOsNames[] = {
    {0x1, u"Designed for 16-bit Windows"},
    {0x2, u"Designed for 16-bit PM"},
    {0x3, u"Designed for 32-bit PM"},
    {0x4, u"Designed for 32-bit Windows"},
    {0x10000, u"Designed for MS-DOS"},
    {0x10001, u"Designed for 16-bit Windows, running on MS-DOS"},
    {0x10004, u"Designed for Win32 API, running on MS-DOS"},
    {0x20000, u"Designed for 16-bit OS/2"},
    {0x20002, u"Designed for 16-bit PM, running on 16-bit OS/2"},
    {0x30000, u"Designed for 32-bit OS/2"},
    {0x30003, u"Designed for 32-bit PM, running on 32-bit OS/2"},
    {0x40000, u"Designed for Windows NT"},
    {0x40004, u"Designed for Win32 API, running on Windows/NT"},
};

std::u16string Decimal(std::uint32_t value) {
    return IntToText(value);
}

}  // namespace

TVerInfoRes::TVerInfoRes(const std::u16string& AFileName)
    : TVerInfoRes(AFileName, ReadVersionFile(AFileName).data) {}

TVerInfoRes::TVerInfoRes(const std::u16string& AFileName, std::span<const std::byte> versionData)
    : FFileName(AFileName) {
    // Order matters: LoadFixedFileInfo and later lookups read RezBuffer and TransTable, which
    // LoadVersionData fills, and LoadFileFlags reads FixedFileInfoBuf.
    LoadVersionData(versionData);
    LoadFixedFileInfo();
    LoadFileFlags();
}

void TVerInfoRes::LoadVersionData(std::span<const std::byte> versionData) {
    // The size as the system's size call answers it, held in a signed 32-bit count.
    if (versionData.empty() || versionData.size() > std::size_t{INT32_MAX})
        throw ENoVerInfoError(u"No Version Info Available.");
    // Size now fits, since zero and anything above INT32_MAX were refused just before.
    Size = static_cast<std::int32_t>(versionData.size());
    RezBuffer.assign(versionData.begin(), versionData.end());
    std::span<const std::byte> value;
    std::uint32_t length = 0;
    // Without a translation list no string table path can be built.
    if (!VerQueryValueW(RezBuffer, u"\\VarFileInfo\\Translation", value, length)) {
        throw EVerInfoError(u"No language info.");
    }
    // A list too short to hold one entry names no translation either.
    auto first = FirstTranslation(value);
    if (!first)
        throw EVerInfoError(u"No language info.");
    TransTable = *first;
}

void TVerInfoRes::LoadFixedFileInfo() {
    std::span<const std::byte> value;
    std::uint32_t length = 0;
    if (!VerQueryValueW(RezBuffer, u"\\", value, length) || length < kFixedFileInfoSize ||
        !ReadFixedFileInfo(value, FixedFileInfoBuf)) {
        throw eNoFixeVerInfo(u"No fixed file info");
    }
}

void TVerInfoRes::LoadFileFlags() {
    // A flag counts only when it is set and the mask marks it valid: flags 0x3 with mask 0x2 give
    // just "Pre-release". Names are pushed in this fixed order, whatever the bit values.
    const std::uint32_t m = FixedFileInfoBuf.dwFileFlagsMask & FixedFileInfoBuf.dwFileFlags;
    if (m & 0x2)
        FFileFlags.push_back(u"Pre-release");
    if (m & 0x8)
        FFileFlags.push_back(u"Private build");
    if (m & 0x20)
        FFileFlags.push_back(u"Special build");
    if (m & 0x1)
        FFileFlags.push_back(u"Debug");
}

std::u16string TVerInfoRes::GetPreDefKeyString(TVerInfoType AVerKind) const {
    const auto index = static_cast<std::size_t>(AVerKind);
    // A kind beyond the table gives an empty string, the same answer as a key the resource lacks.
    if (index >= kPreDefKeys.size())
        return {};
    std::u16string key;
    // The keys are plain ASCII, so widening each char to char16_t converts them.
    for (const char* p = kPreDefKeys[index]; *p != '\0'; ++p)
        key.push_back(char16_t(*p));
    return GetUserDefKeyString(key);
}

std::u16string TVerInfoRes::GetUserDefKeyString(std::u16string_view AKey) const {
    std::span<const std::byte> value;
    std::uint32_t length = 0;
    // Looks only in the table of TransTable; a missing key gives an empty string.
    if (!VerQueryValueW(RezBuffer, StringTablePath(TransTable, AKey), value, length))
        return {};
    return TextValue(value);
}

std::u16string TVerInfoRes::FileVersion() const {
    return FormatVersionNumber(FixedFileInfoBuf.dwFileVersionMS, FixedFileInfoBuf.dwFileVersionLS);
}

std::u16string TVerInfoRes::ProductVersion() const {
    return FormatVersionNumber(FixedFileInfoBuf.dwProductVersionMS,
                               FixedFileInfoBuf.dwProductVersionLS);
}

std::u16string TVerInfoRes::FileOS() const {
    for (const OsName& n : kFileOsNames) {
        if (n.os == FixedFileInfoBuf.dwFileOS)
            return n.text;
    }
    return u"Unknown";
}

std::u16string FormatVersionNumber(std::uint32_t ms, std::uint32_t ls) {
    std::u16string text = Decimal(ms >> 16) + u"." + Decimal(ms & 0xFFFF);
    if (ls == 0)
        return text;
    text += u"." + Decimal(ls >> 16);
    if ((ls & 0xFFFF) == 0)
        return text;
    return text + u"." + Decimal(ls & 0xFFFF);
}

std::u16string GetFileVersionString(const std::u16string& fileName) {
    const VersionFile file = ReadVersionFile(fileName);
    // No version data gives an empty string here, where the constructor throws for the same case.
    if (file.data.empty())
        return {};
    return QueryVersionString(file.data, u"FileVersion");
}

}  // namespace tovalis
