/*
 * Fills a TFileVersionInfo from a file's version resource. The one-argument ReadFileVersionInfo
 * reads the file and passes its PE headers and version data to the full overload. That overload
 * clears the record and sets the shell's type name. It stops unless there is version data and
 * ExeTypeOf judges the file a program. Otherwise it reads twelve strings of the first translation
 * through QueryVersionString, then six flags and FileFunctionText's text from the fixed record. A
 * step that fails leaves its fields empty or false.
 */
#include "fileinfo/MyFileInfo.h"

#include <cstddef>

#include "platform/ShellInfo.h"

namespace tovalis {

namespace {

// Always eight uppercase digits, zero-padded, most significant first: 0x2A gives "0000002A".
std::u16string Hex8(std::uint32_t value) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (int shift = 28; shift >= 0; shift -= 4)
        text.push_back(kDigits[(value >> shift) & 0xF]);
    return text;
}

// A bit counts only when set in both the flags and the mask: flags 0x1 with mask 0x3E leaves bit
// 0x1 unset.
bool FlagSet(const VS_FIXEDFILEINFO& f, std::uint32_t bit) {
    return (f.dwFileFlagsMask & f.dwFileFlags & bit) == bit;
}

}  // namespace

// Any failing step returns empty, so a missing translation and a missing key look the same to the
// caller.
std::u16string QueryVersionString(std::span<const std::byte> buffer, std::u16string_view key) {
    std::span<const std::byte> value;
    std::uint32_t length = 0;
    if (!VerQueryValueW(buffer, u"\\VarFileInfo\\Translation", value, length))
        return {};
    auto translation = FirstTranslation(value);
    if (!translation)
        return {};
    if (!VerQueryValueW(buffer, StringTablePath(*translation, key), value, length))
        return {};
    return TextValue(value);
}

std::u16string FileFunctionText(const VS_FIXEDFILEINFO& info) {
    static constexpr const char16_t* kDrivers[] = {
        u"Unknown Driver",    u"Printer Driver", u"Keyboard Driver",      u"Language Driver",
        u"Display Driver",    u"Mouse Driver",   u"Network Driver",       u"System Driver",
        u"InstallableDriver", u"Sound Driver",   u"Communications Driver"};
    static constexpr const char16_t* kFonts[] = {u"Unknown Font", u"Raster Font", u"Vector Font",
                                                 u"Truetype Font"};
    // Types 3 and 4 index their tables by subtype: type 3, subtype 2 gives "Keyboard Driver", and
    // a subtype past the table's end gives empty. Type 5 appends the subtype as Hex8; type 6 and
    // unlisted types give empty.
    switch (info.dwFileType) {
        case 0:
            return u"Unknown";
        case 1:
            return u"Application";
        case 2:
            return u"DLL";
        case 3:
            return info.dwFileSubtype < std::size(kDrivers) ? kDrivers[info.dwFileSubtype] : u"";
        case 4:
            return info.dwFileSubtype < std::size(kFonts) ? kFonts[info.dwFileSubtype] : u"";
        case 5:
            return u"Virtual Defice Identifier = " + Hex8(info.dwFileSubtype);
        case 7:
            return u"Static-link Library";
        default:
            return {};
    }
}

void ReadFileVersionInfo(const std::u16string& fileName, TFileVersionInfo& info) {
    const VersionFile file = ReadVersionFile(fileName);
    // A file without PE headers passes null, and a file without version data passes an empty span.
    ReadFileVersionInfo(fileName, file.image ? &*file.image : nullptr, file.data, info);
}

void ReadFileVersionInfo(const std::u16string& fileName, const pe::PeImage* image,
                         std::span<const std::byte> versionData, TFileVersionInfo& info,
                         std::u16string_view typeExtension) {
    // Cleared first so that a reused record keeps nothing from an earlier file, also on the early
    // returns below.
    info = TFileVersionInfo{};

    SHFILEINFOW shell;
    // FileType is set only when the call returns nonzero; it stays empty otherwise.
    if (SHGetFileInfoW(fileName, 0, shell, SHGFI_TYPENAME) != 0)
        info.FileType = shell.szTypeName;
    // Version data means the file opened and is a PE file: it starts with "MZ".
    const std::u16string typeName =
        typeExtension.empty() ? fileName : u"file" + std::u16string(typeExtension);
    // Returning here leaves only FileType filled.
    if (versionData.empty() || ExeTypeOf(typeName, true, image) == 0)
        return;
    const std::span<const std::byte> buffer = versionData;

    info.CompanyName = QueryVersionString(buffer, u"CompanyName");
    info.FileDescription = QueryVersionString(buffer, u"FileDescription");
    info.FileVersion = QueryVersionString(buffer, u"FileVersion");
    info.InternalName = QueryVersionString(buffer, u"InternalName");
    info.LegalCopyRight = QueryVersionString(buffer, u"LegalCopyRight");
    info.LegalTradeMarks = QueryVersionString(buffer, u"LegalTradeMarks");
    info.OriginalFileName = QueryVersionString(buffer, u"OriginalFileName");
    info.ProductName = QueryVersionString(buffer, u"ProductName");
    info.ProductVersion = QueryVersionString(buffer, u"ProductVersion");
    info.Comments = QueryVersionString(buffer, u"Comments");
    info.SpecialBuildStr = QueryVersionString(buffer, u"SpecialBuild");
    info.PrivateBuildStr = QueryVersionString(buffer, u"PrivateBuild");

    // The flags and the function text need the whole fixed record; without it they stay cleared.
    std::span<const std::byte> value;
    std::uint32_t length = 0;
    VS_FIXEDFILEINFO fixed;
    if (!VerQueryValueW(buffer, u"", value, length) || !ReadFixedFileInfo(value, fixed))
        return;
    // Each flag tests one bit through FlagSet, so a bit left out of the mask reads false even when
    // dwFileFlags has it.
    info.DebugBuild = FlagSet(fixed, 0x1);
    info.PreRelease = FlagSet(fixed, 0x2);
    info.PrivateBuild = FlagSet(fixed, 0x8);
    info.SpecialBuild = FlagSet(fixed, 0x20);
    info.Patched = FlagSet(fixed, 0x4);
    info.InfoInferred = FlagSet(fixed, 0x10);
    info.FileFunction = FileFunctionText(fixed);
}

}  // namespace tovalis
