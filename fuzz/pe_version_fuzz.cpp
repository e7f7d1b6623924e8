// Fuzzes the PE reader and the version resource queries. The input is taken as a whole file
// (headers, sections, resource tree, then the version resource found in it), read from memory
// and through the bounded reader of an open file (with a small memory bound, short reads and a
// cut chosen by the input), and as version data by itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fileinfo/MyFileInfo.h"
#include "fileinfo/VerInfo.h"
#include "platform/ByteSource.h"
#include "platform/FileSystem.h"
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

// An open file over the input: it may claim to be larger than the input, end early, and give
// short reads, as the last bytes of the input choose.
class InputFile final : public OpenFile {
  public:
    InputFile(std::span<const std::byte> bytes, std::uint64_t claimed, std::uint64_t endAt,
              std::size_t maxRead)
        : m_bytes(bytes), m_claimed(claimed), m_endAt(endAt), m_maxRead(maxRead) {}
    EntryInfo Info() const override {
        return {EntryKind::Regular, static_cast<std::int64_t>(m_claimed)};
    }
    std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        const std::uint64_t end = std::min<std::uint64_t>(m_endAt, m_claimed);
        if (offset >= end)
            return 0;
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({out.size(), end - offset, m_maxRead}));
        const std::size_t held =
            offset < m_bytes.size()
                ? static_cast<std::size_t>(std::min<std::uint64_t>(n, m_bytes.size() - offset))
                : 0;
        if (held > 0)
            std::memcpy(out.data(), m_bytes.data() + offset, held);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(held),
                  out.begin() + static_cast<std::ptrdiff_t>(n), std::byte{0});
        return static_cast<std::int64_t>(n);
    }

  private:
    std::span<const std::byte> m_bytes;
    std::uint64_t m_claimed;
    std::uint64_t m_endAt;
    std::size_t m_maxRead;
};

void ReadThroughFile(std::span<const std::byte> bytes, std::span<const std::byte> memoryData) {
    const std::uint8_t mode = bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes.back());
    // Mostly an honest file, so that the comparison with memory below runs often.
    const bool honest = (mode & 0xC0) != 0xC0;
    const std::uint64_t claimed = honest || (mode & 1) == 0 ? bytes.size() : bytes.size() + 65536;
    const std::uint64_t endAt = honest || (mode & 2) == 0 ? claimed : bytes.size() * (mode & 7) / 8;
    const std::size_t maxRead = (mode & 8) != 0 ? 509 + (mode & 0x30) * 64 : SIZE_MAX;
    const std::uint64_t bound = (mode & 4) != 0 ? 64 * 1024 : FileSource::kDefaultMemoryBound;
    InputFile file(bytes, claimed, endAt, maxRead);
    FileSource source(file, bound);
    (void)pe::HasDosHeader(source);
    auto image = pe::ParsePe(source);
    auto data = ReadVersionData(source, image ? &*image : nullptr);
    if (data) {
        TFileVersionInfo info;
        ReadFileVersionInfo(u"/nonexistent/fuzz.exe", image ? &*image : nullptr, *data, info);
        try {
            TVerInfoRes res(u"fuzz.exe", *data);
            (void)res.FileVersion();
            (void)res.GetPreDefKeyString(TVerInfoType::viProductName);
        } catch (const Exception&) {
        }
    }
    // An honest file within the memory bound reads as memory does.
    if (honest && bound == FileSource::kDefaultMemoryBound && !source.CutShort()) {
        const bool same =
            data ? std::equal(data->begin(), data->end(), memoryData.begin(), memoryData.end())
                 : memoryData.empty();
        if (!same)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    (void)pe::HasDosHeader(bytes);
    MemorySource memory(bytes);
    auto memoryData = ReadVersionData(memory, nullptr);
    ReadThroughFile(
        bytes, memoryData ? std::span<const std::byte>(*memoryData) : std::span<const std::byte>());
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
