// Fuzzes the PE reader and the version resource queries from memory. The input is taken both
// as a whole file (headers, sections, resource tree, then the version resource found in it) and
// as version data by itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fileinfo/MyFileInfo.h"
#include "platform/PeReader.h"
#include "platform/VersionApi.h"

namespace {

using namespace tovalis;

constexpr const char16_t* kKeys[] = {u"CompanyName",    u"FileVersion", u"LegalCopyRight",
                                     u"ProductVersion", u"Comments",    u"PrivateBuild"};

void QueryVersionData(std::span<const std::byte> data) {
    // As the version data sits in the caller's buffer: the data, then room and the mark.
    std::vector<std::byte> buffer(data.size() * 2 + 4);
    if (!data.empty())
        std::memcpy(buffer.data(), data.data(), data.size());

    std::span<const std::byte> value;
    std::uint32_t length = 0;
    for (const char16_t* sub : {u"\\", u"", u"\\VarFileInfo\\Translation", u"\\StringFileInfo",
                                u"\\VarFileInfo\\", u"\\\\StringFileInfo\\\\040904b0"}) {
        if (VerQueryValueW(buffer, sub, value, length)) {
            VS_FIXEDFILEINFO info;
            if (ReadFixedFileInfo(value, info))
                (void)FileFunctionText(info);
            (void)TextValue(value);
            (void)FirstTranslation(value);
        }
    }
    for (const char16_t* key : kKeys)
        (void)QueryVersionString(buffer, key);
    if (VerQueryValueW(buffer, u"\\VarFileInfo\\Translation", value, length)) {
        if (auto t = FirstTranslation(value)) {
            (void)VerQueryValueW(buffer, StringTablePath(*t, u"FileDescription"), value, length);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    (void)pe::HasDosHeader(bytes);
    if (auto image = pe::ParsePe(bytes)) {
        (void)image->DirectoryEntryOffset(pe::kDirectorySecurity);
        (void)image->IsDll();
        for (const pe::Section& s : image->sections) {
            (void)image->RvaToOffset(s.virtualAddress, s.sizeOfRawData, size);
        }
        (void)pe::FindResource(bytes, *image, 24);
        if (auto version = pe::FindResource(bytes, *image, 16, 1))
            QueryVersionData(*version);
        if (auto first = pe::FindResource(bytes, *image, 16))
            (void)first->size();
    }
    QueryVersionData(bytes);
    return 0;
}
