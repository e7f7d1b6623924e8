#include "fileinfo/CertificateTable.h"

#include <algorithm>
#include <optional>

#include "platform/ByteSource.h"

namespace tovalis::authenticode {

namespace {

constexpr int kMaxTableEntries = 64;
constexpr std::uint16_t kCertificateRevision = 0x0200;
constexpr std::uint16_t kCertificateTypePkcs7 = 0x0002;

// PE header sizes that tell how far the headers reach.
constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint64_t kPeSignatureAndFileHeader = 4 + 20;
constexpr std::uint64_t kOptionalHeaderThroughDirectories = 112 + 16 * 8;  // PE32+, the larger
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kFirstHeaderRead = 4096;

// How many bytes from the start of the file ParsePe looks at, as far as `prefix` tells: more
// than the prefix holds when the headers reach further.
std::uint64_t HeaderExtent(Bytes prefix) {
    auto lfanew = pe::ReadU32(prefix, 0x3C);
    if (!lfanew)
        return kDosHeaderSize;
    const std::uint64_t fileHeaderEnd = std::uint64_t{*lfanew} + kPeSignatureAndFileHeader;
    auto sectionCount = pe::ReadU16(prefix, *lfanew + 4 + 2);
    auto optionalSize = pe::ReadU16(prefix, *lfanew + 4 + 16);
    if (!sectionCount || !optionalSize)
        return fileHeaderEnd;
    const std::uint64_t sections =
        std::min<std::uint64_t>(*sectionCount, pe::kMaxSections) * kSectionHeaderSize;
    return fileHeaderEnd +
           std::max<std::uint64_t>(kOptionalHeaderThroughDirectories, *optionalSize + sections);
}

// The PE headers read from the front of the source, re-read larger while they reach further
// than what was read. The parse sees the same bytes as a parse of the whole file would.
std::variant<pe::PeImage, Verdict> ParseHeaders(ByteSource& source) {
    const std::uint64_t size = source.Size();
    std::uint64_t length = std::min(size, kFirstHeaderRead);
    for (;;) {
        auto prefix = source.Slice(0, length);
        if (!prefix)
            return Verdict::Malformed;
        if (!pe::HasDosHeader(*prefix))
            return Verdict::Unsigned;
        const std::uint64_t needed = std::min(size, HeaderExtent(*prefix));
        if (needed > length) {
            length = needed;
            continue;
        }
        auto image = pe::ParsePe(*prefix);
        if (!image)
            return Verdict::Malformed;
        return *image;
    }
}

}  // namespace

std::variant<ImageLayout, Verdict> LocateCertificateTable(std::uint64_t fileSize,
                                                          const pe::PeImage& image) {
    if (image.directories.size() <= pe::kDirectorySecurity)
        return Verdict::Unsigned;
    auto entryOffset = image.DirectoryEntryOffset(pe::kDirectorySecurity);
    if (!entryOffset)
        return Verdict::Unsigned;
    const pe::DataDirectory& directory = image.directories[pe::kDirectorySecurity];
    if (directory.size == 0)
        return Verdict::Unsigned;
    const std::uint64_t size = fileSize;
    ImageLayout layout;
    layout.checksumOffset = image.checksumOffset;
    layout.directoryEntryOffset = *entryOffset;
    layout.tableOffset = directory.virtualAddress;  // a file offset for this directory
    layout.tableSize = directory.size;
    if (layout.tableOffset % 8 != 0 || layout.tableOffset > size ||
        layout.tableSize > size - layout.tableOffset) {
        return Verdict::Malformed;
    }
    // The hashed parts must come in file order: checksum, directory entry, table.
    if (layout.checksumOffset > size || 4 > size - layout.checksumOffset ||
        layout.checksumOffset + 4 > layout.directoryEntryOffset ||
        layout.directoryEntryOffset > size || 8 > size - layout.directoryEntryOffset ||
        layout.directoryEntryOffset + 8 > layout.tableOffset) {
        return Verdict::Malformed;
    }
    return layout;
}

std::variant<ImageLayout, Verdict> LocateCertificateTable(Bytes file, const pe::PeImage& image) {
    return LocateCertificateTable(file.size(), image);
}

std::variant<Bytes, Verdict> PrimarySignature(Bytes table) {
    std::optional<Bytes> primary;
    std::size_t position = 0;
    int entries = 0;
    while (position < table.size()) {
        if (++entries > kMaxTableEntries)
            return Verdict::Malformed;
        auto length = pe::ReadU32(table, position);
        auto revision = pe::ReadU16(table, position + 4);
        auto type = pe::ReadU16(table, position + 6);
        if (!length || !revision || !type || *length < 8 || *length > table.size() - position ||
            *revision != kCertificateRevision || *type != kCertificateTypePkcs7) {
            return Verdict::Malformed;
        }
        if (!primary)
            primary = table.subspan(position + 8, *length - 8);
        // Entries start on 8-byte boundaries; the last one's padding may end the table.
        const std::uint64_t advance = (static_cast<std::uint64_t>(*length) + 7) / 8 * 8;
        position +=
            static_cast<std::size_t>(std::min<std::uint64_t>(advance, table.size() - position));
    }
    if (!primary)
        return Verdict::Unsigned;
    return *primary;
}

std::variant<SignedImage, Verdict> FindPrimarySignature(Bytes file) {
    MemorySource source(file);
    return FindPrimarySignature(source, nullptr);
}

std::variant<SignedImage, Verdict> FindPrimarySignature(ByteSource& source,
                                                        const pe::PeImage* image) {
    std::optional<pe::PeImage> parsed;
    if (image == nullptr) {
        auto headers = ParseHeaders(source);
        if (auto* verdict = std::get_if<Verdict>(&headers))
            return *verdict;
        parsed = std::move(std::get<pe::PeImage>(headers));
        image = &*parsed;
    }
    auto layout = LocateCertificateTable(source.Size(), *image);
    if (auto* verdict = std::get_if<Verdict>(&layout))
        return *verdict;
    const ImageLayout& found = std::get<ImageLayout>(layout);
    if (found.tableSize > kMaxTableSize)
        return Verdict::Malformed;
    auto table = source.Slice(found.tableOffset, found.tableSize);
    if (!table)
        return Verdict::Malformed;
    auto signature = PrimarySignature(*table);
    if (auto* verdict = std::get_if<Verdict>(&signature))
        return *verdict;
    return SignedImage{found, std::get<Bytes>(signature)};
}

}  // namespace tovalis::authenticode
