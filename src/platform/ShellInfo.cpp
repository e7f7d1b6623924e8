#include "platform/ShellInfo.h"

#include <memory>
#include <string_view>
#include <variant>

#include "platform/ByteSource.h"
#include "platform/FileSystem.h"
#include "platform/PeReader.h"
#include "platform/Text.h"

namespace tovalis {

namespace {

constexpr std::size_t kMaxTypeName = 79;  // the record's field holds 80 units with the NUL
constexpr std::uint16_t kSignatureMz = 0x5A4D;
constexpr std::uint16_t kSignaturePe = 0x4550;
constexpr std::uint16_t kSubsystemConsole = 3;

struct TypeName {
    std::u16string_view extension;
    std::u16string_view name;
};

// The shell's names of the file types this tool meets.
constexpr TypeName kTypeNames[] = {
    {u".exe", u"Application"},
    {u".dll", u"Application extension"},
    {u".msi", u"Windows Installer Package"},
    {u".msu", u"Microsoft Update Standalone Package"},
    {u".msp", u"Windows Installer Patch"},
    {u".com", u"MS-DOS Application"},
    {u".bat", u"Windows Batch File"},
    {u".cmd", u"Windows Command Script"},
    {u".reg", u"Registration Entries"},
    {u".txt", u"Text Document"},
    {u".zip", u"Compressed (zipped) Folder"},
    {u".cab", u"Cabinet File"},
    {u".sys", u"System file"},
    {u".ocx", u"ActiveX control"},
};

// The extension from the last "." after the last "/", dot included; empty when there is none.
std::u16string_view Extension(std::u16string_view path) {
    const std::size_t slash = path.rfind(u'/');
    const std::size_t name = slash == std::u16string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind(u'.');
    if (dot == std::u16string_view::npos || dot < name)
        return {};
    return path.substr(dot);
}

std::u16string TypeNameFor(std::u16string_view path, bool directory) {
    if (directory)
        return u"File folder";
    const std::u16string ext = AsciiLower(Extension(path));
    for (const TypeName& t : kTypeNames) {
        if (t.extension == ext)
            return std::u16string(t.name);
    }
    if (ext.size() <= 1)
        return u"File";
    // As the shell names an unregistered type: the extension in capitals and " File".
    std::u16string name;
    for (char16_t c : std::u16string_view(ext).substr(1)) {
        name.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c);
    }
    name += u" File";
    if (name.size() > kMaxTypeName)
        name.resize(kMaxTypeName);
    return name;
}

bool IsBatch(std::u16string_view ext) {
    return ext == u".bat" || ext == u".cmd";
}

bool IsProgram(std::u16string_view ext) {
    return ext == u".exe" || ext == u".com";
}

// What the shell answers for the executable-program question, reading the file's headers.
std::uintptr_t ExeType(const std::u16string& path) {
    const std::u16string ext = AsciiLower(Extension(path));
    if (!IsProgram(ext) && !IsBatch(ext))
        return 0;
    auto opened = RealFileSystem().Open(ToUtf8(path));
    auto* file = std::get_if<std::unique_ptr<OpenFile>>(&opened);
    if (file == nullptr || !*file || (*file)->Info().kind != EntryKind::Regular)
        return 0;
    if (IsBatch(ext))
        return ExeTypeOf(path, false, nullptr);
    FileSource source(**file);
    const bool dosHeader = pe::HasDosHeader(source);
    std::optional<pe::PeImage> image;
    if (dosHeader)
        image = pe::ParsePe(source);
    return ExeTypeOf(path, dosHeader, image ? &*image : nullptr);
}

}  // namespace

std::uintptr_t SHGetFileInfoW(const std::u16string& path, std::uint32_t /*attributes*/,
                              SHFILEINFOW& info, std::uint32_t flags) {
    if ((flags & SHGFI_EXETYPE) != 0)
        return ExeType(path);
    if ((flags & SHGFI_TYPENAME) != 0) {
        const EntryInfo entry = RealFileSystem().Stat(ToUtf8(path));
        if (path.empty() || entry.kind == EntryKind::None)
            return 0;
        info.szTypeName = TypeNameFor(path, entry.kind == EntryKind::Directory);
        return 1;
    }
    return 0;
}

// The low word names the header ("MZ" or "PE"), the high word of a Windows program is its
// subsystem version; 0 for what is no program.
std::uintptr_t ExeTypeOf(std::u16string_view path, bool dosHeader, const pe::PeImage* image) {
    const std::u16string ext = AsciiLower(Extension(path));
    if (IsBatch(ext))
        return kSignatureMz;
    if (!IsProgram(ext) || !dosHeader)
        return 0;
    if (image == nullptr)
        return kSignatureMz;  // an MS-DOS program
    if (image->IsDll())
        return 0;
    if (image->subsystem == kSubsystemConsole)
        return kSignaturePe;
    const std::uint32_t version =
        (std::uint32_t{image->majorSubsystemVersion} << 8) | (image->minorSubsystemVersion & 0xFF);
    return (std::uintptr_t{version & 0xFFFF} << 16) | kSignaturePe;
}

}  // namespace tovalis
