#include "platform/PeReader.h"

#include <algorithm>

#include "platform/ByteSource.h"
#include "platform/LittleEndian.h"

namespace tovalis::pe {

namespace {

template <typename T>
std::optional<T> ReadLe(ByteSource& file, std::uint64_t offset) {
    auto bytes = file.Slice(offset, sizeof(T));
    if (!bytes)
        return std::nullopt;
    return le::Read<T>(*bytes, 0);
}

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDataDirectorySize = 8;

// Offsets inside the optional header.
constexpr std::uint64_t kOptSizeOfHeaders = 60;
constexpr std::uint64_t kOptCheckSum = 64;
constexpr std::uint64_t kOptSubsystemVersion = 48;
constexpr std::uint64_t kOptSubsystem = 68;
constexpr std::uint64_t kOptRvaCountPe32 = 92;
constexpr std::uint64_t kOptRvaCountPe32Plus = 108;

// The resource tree.
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kResourceDirectorySize = 16;
constexpr std::size_t kResourceEntrySize = 8;
constexpr std::size_t kResourceDataEntrySize = 16;
// More entries than any real file holds in one directory; the rest are not looked at.
constexpr std::uint32_t kMaxResourceEntries = 4096;

struct ResourceDirectory {
    std::uint64_t entries = 0;  // file offset of the first entry
    std::uint16_t named = 0;
    std::uint16_t ids = 0;
};

struct ResourceEntry {
    std::uint32_t name = 0;    // an ID, or (high bit set) the offset of a name string
    std::uint32_t target = 0;  // (high bit set) a subdirectory, else a data entry
};

class ResourceWalker {
  public:
    ResourceWalker(ByteSource& file, const PeImage& image, std::uint32_t rootRva)
        : m_file(file), m_size(file.Size()), m_image(image), m_rootRva(rootRva) {}

    // The directory at `offset` from the root; none when it does not lie inside the file or
    // leads back to a directory already on the path (a cycle).
    std::optional<ResourceDirectory> Directory(std::uint32_t offset) {
        if (std::find(m_path.begin(), m_path.end(), offset) != m_path.end())
            return std::nullopt;
        m_path.push_back(offset);
        auto rva = Rva(offset);
        if (!rva)
            return std::nullopt;
        auto header = m_image.RvaToOffset(*rva, kResourceDirectorySize, m_size);
        if (!header)
            return std::nullopt;
        auto named = ReadU16(m_file, *header + 12);
        auto ids = ReadU16(m_file, *header + 14);
        if (!named || !ids)
            return std::nullopt;
        return ResourceDirectory{*header + kResourceDirectorySize, *named, *ids};
    }

    // Entry `index` of a directory (named entries first, then ID entries); none past the file.
    std::optional<ResourceEntry> Entry(const ResourceDirectory& dir, std::uint32_t index) const {
        const std::uint64_t at = dir.entries + std::uint64_t{index} * kResourceEntrySize;
        auto name = ReadU32(m_file, at);
        auto target = ReadU32(m_file, at + 4);
        if (!name || !target)
            return std::nullopt;
        return ResourceEntry{*name, *target};
    }

    std::optional<Bytes> Data(std::uint32_t offset) {
        auto rva = Rva(offset);
        if (!rva)
            return std::nullopt;
        auto at = m_image.RvaToOffset(*rva, kResourceDataEntrySize, m_size);
        if (!at)
            return std::nullopt;
        auto dataRva = ReadU32(m_file, *at);
        auto size = ReadU32(m_file, *at + 4);
        if (!dataRva || !size)
            return std::nullopt;
        auto dataAt = m_image.RvaToOffset(*dataRva, *size, m_size);
        if (!dataAt)
            return std::nullopt;
        return m_file.Slice(*dataAt, *size);
    }

  private:
    std::optional<std::uint32_t> Rva(std::uint32_t offset) const {
        std::uint64_t rva = std::uint64_t{m_rootRva} + offset;
        if (rva > 0xFFFFFFFFu)
            return std::nullopt;
        return static_cast<std::uint32_t>(rva);
    }

    ByteSource& m_file;
    std::uint64_t m_size;
    const PeImage& m_image;
    std::uint32_t m_rootRva;
    std::vector<std::uint32_t> m_path;
};

}  // namespace

std::optional<std::uint16_t> ReadU16(ByteSource& file, std::uint64_t offset) {
    return ReadLe<std::uint16_t>(file, offset);
}
std::optional<std::uint32_t> ReadU32(ByteSource& file, std::uint64_t offset) {
    return ReadLe<std::uint32_t>(file, offset);
}

std::optional<std::uint64_t> PeImage::DirectoryEntryOffset(std::size_t index) const {
    if (index >= directories.size())
        return std::nullopt;
    return dataDirectoryOffset + index * kDataDirectorySize;
}

std::optional<std::uint64_t> PeImage::RvaToOffset(std::uint32_t rva, std::uint32_t length,
                                                  std::uint64_t fileSize) const {
    auto inFile = [&](std::uint64_t off) -> std::optional<std::uint64_t> {
        if (off > fileSize || length > fileSize - off)
            return std::nullopt;
        return off;
    };
    for (const Section& s : sections) {
        if (rva < s.virtualAddress)
            continue;
        const std::uint32_t delta = rva - s.virtualAddress;
        if (delta >= s.sizeOfRawData)
            continue;
        if (length > s.sizeOfRawData - delta)
            return std::nullopt;
        return inFile(std::uint64_t{s.pointerToRawData} + delta);
    }
    if (rva < sizeOfHeaders && length <= sizeOfHeaders - rva)
        return inFile(rva);
    return std::nullopt;
}

bool HasDosHeader(Bytes data) {
    return data.size() >= 2 && data[0] == std::byte{'M'} && data[1] == std::byte{'Z'};
}

bool HasDosHeader(ByteSource& file) {
    auto start = file.Slice(0, 2);
    return start && HasDosHeader(*start);
}

Parsed<PeImage> ParsePe(Bytes data) {
    MemorySource source(data);
    return ParsePe(source);
}

Parsed<PeImage> ParsePe(ByteSource& file) {
    if (!HasDosHeader(file))
        return ParseError{"DOS header", 0};
    auto lfanew = ReadU32(file, 0x3C);
    if (!lfanew)
        return ParseError{"PE header offset", 0x3C};
    auto signature = ReadU32(file, *lfanew);
    if (!signature || *signature != kPeSignature)
        return ParseError{"PE signature", *lfanew};

    PeImage image;
    image.peOffset = *lfanew;
    const std::uint64_t fileHeader = std::uint64_t{*lfanew} + 4;
    auto machine = ReadU16(file, fileHeader);
    auto sectionCount = ReadU16(file, fileHeader + 2);
    auto optionalSize = ReadU16(file, fileHeader + 16);
    auto characteristics = ReadU16(file, fileHeader + 18);
    if (!machine || !sectionCount || !optionalSize || !characteristics)
        return ParseError{"file header", fileHeader};
    image.machine = *machine;
    image.characteristics = *characteristics;

    const std::uint64_t optional = fileHeader + kFileHeaderSize;
    auto magic = ReadU16(file, optional);
    if (!magic)
        return ParseError{"optional header", optional};
    if (*magic == kMagicPe32) {
        image.pe32Plus = false;
    } else if (*magic == kMagicPe32Plus) {
        image.pe32Plus = true;
    } else {
        return ParseError{"optional header magic", optional};
    }
    const std::uint64_t rvaCountAt =
        optional + (image.pe32Plus ? kOptRvaCountPe32Plus : kOptRvaCountPe32);
    auto sizeOfHeaders = ReadU32(file, optional + kOptSizeOfHeaders);
    auto checksum = ReadU32(file, optional + kOptCheckSum);
    auto subsystem = ReadU16(file, optional + kOptSubsystem);
    auto rvaCount = ReadU32(file, rvaCountAt);
    if (!sizeOfHeaders || !checksum || !subsystem || !rvaCount)
        return ParseError{"optional header", optional};
    image.sizeOfHeaders = *sizeOfHeaders;
    image.subsystem = *subsystem;
    image.majorSubsystemVersion = ReadU16(file, optional + kOptSubsystemVersion).value_or(0);
    image.minorSubsystemVersion = ReadU16(file, optional + kOptSubsystemVersion + 2).value_or(0);
    image.checksumOffset = optional + kOptCheckSum;
    image.dataDirectoryOffset = rvaCountAt + 4;

    // The directories the header announces, as far as they lie inside the file.
    const std::uint32_t dirCount = std::min(*rvaCount, kMaxDataDirectories);
    for (std::uint32_t i = 0; i < dirCount; ++i) {
        const std::uint64_t at = image.dataDirectoryOffset + std::uint64_t{i} * kDataDirectorySize;
        auto va = ReadU32(file, at);
        auto size = ReadU32(file, at + 4);
        if (!va || !size)
            break;
        image.directories.push_back({*va, *size});
    }

    // The section table follows the optional header; sections past the end of the file or
    // beyond the limit are left out.
    const std::uint64_t table = optional + *optionalSize;
    const std::uint32_t count = std::min<std::uint32_t>(*sectionCount, kMaxSections);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = table + std::uint64_t{i} * kSectionHeaderSize;
        auto raw = file.Slice(at, kSectionHeaderSize);
        if (!raw)
            break;
        Section s;
        for (std::size_t k = 0; k < 8; ++k) {
            char c = static_cast<char>((*raw)[k]);
            if (c != '\0')
                s.name.push_back(c);
        }
        s.virtualSize = *ReadU32(*raw, 8);
        s.virtualAddress = *ReadU32(*raw, 12);
        s.sizeOfRawData = *ReadU32(*raw, 16);
        s.pointerToRawData = *ReadU32(*raw, 20);
        image.sections.push_back(std::move(s));
    }
    return image;
}

namespace {

// The ID entry `id` of a directory; none when it is absent (ID entries follow the named ones).
std::optional<ResourceEntry> FindId(const ResourceWalker& walker, const ResourceDirectory& dir,
                                    std::uint32_t id) {
    const std::uint32_t count = std::min<std::uint32_t>(dir.ids, kMaxResourceEntries);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto e = walker.Entry(dir, std::uint32_t{dir.named} + i);
        if (!e)
            return std::nullopt;
        if (e->name == id)
            return e;
    }
    return std::nullopt;
}

std::optional<Bytes> FindResourceIn(ByteSource& file, const PeImage& image, std::uint32_t type,
                                    std::optional<std::uint32_t> name) {
    if (image.directories.size() <= kDirectoryResource)
        return std::nullopt;
    const DataDirectory& dir = image.directories[kDirectoryResource];
    if (dir.virtualAddress == 0)
        return std::nullopt;

    ResourceWalker walker(file, image, dir.virtualAddress);
    // Type level: the ID entry with the type's number.
    auto root = walker.Directory(0);
    if (!root)
        return std::nullopt;
    auto typeEntry = FindId(walker, *root, type);
    if (!typeEntry || (typeEntry->target & kHighBit) == 0)
        return std::nullopt;
    // Name level: the given ID, or the first resource of that type.
    auto nameDir = walker.Directory(typeEntry->target & ~kHighBit);
    if (!nameDir)
        return std::nullopt;
    auto nameEntry =
        name ? FindId(walker, *nameDir, *name)
             : (nameDir->named + nameDir->ids > 0 ? walker.Entry(*nameDir, 0) : std::nullopt);
    if (!nameEntry || (nameEntry->target & kHighBit) == 0)
        return std::nullopt;
    // Language level: as the system picks for a neutral request, with US English as the user's
    // language: neutral, US English, English, else the first. It must lead to a data entry.
    auto langDir = walker.Directory(nameEntry->target & ~kHighBit);
    if (!langDir)
        return std::nullopt;
    std::optional<ResourceEntry> lang;
    for (std::uint32_t preferred : {0x0000u, 0x0409u, 0x0009u}) {
        if ((lang = FindId(walker, *langDir, preferred)))
            break;
    }
    if (!lang && langDir->named + langDir->ids > 0)
        lang = walker.Entry(*langDir, 0);
    if (!lang || (lang->target & kHighBit) != 0)
        return std::nullopt;
    return walker.Data(lang->target);
}

}  // namespace

std::optional<Bytes> FindResource(ByteSource& file, const PeImage& image, std::uint32_t type) {
    return FindResourceIn(file, image, type, std::nullopt);
}

std::optional<Bytes> FindResource(ByteSource& file, const PeImage& image, std::uint32_t type,
                                  std::uint32_t name) {
    return FindResourceIn(file, image, type, name);
}

std::optional<Bytes> FindResource(Bytes file, const PeImage& image, std::uint32_t type) {
    MemorySource source(file);
    return FindResourceIn(source, image, type, std::nullopt);
}

std::optional<Bytes> FindResource(Bytes file, const PeImage& image, std::uint32_t type,
                                  std::uint32_t name) {
    MemorySource source(file);
    return FindResourceIn(source, image, type, name);
}

}  // namespace tovalis::pe
