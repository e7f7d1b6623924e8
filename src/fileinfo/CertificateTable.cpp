/*
 * Finds and checks the primary Authenticode signature of a PE file. FindPrimarySignature parses
 * the headers (unless an image is given), LocateCertificateTable bounds the security directory
 * against the file size and checks the order of the hashed-over fields, one bounded Slice reads
 * the table, PrimarySignature walks its entries and keeps the first payload, and
 * OtherEntriesAreSignatures requires every later entry to parse as a PKCS#7 SignedData. Each
 * failure comes back as a Verdict in the returned variant.
 */
#include "fileinfo/CertificateTable.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "fileinfo/Der.h"
#include "platform/ByteSource.h"

namespace tovalis::authenticode {

namespace {

// PrimarySignature counts entries and calls the 65th Malformed; without this cap, a 64 MiB table
// of 8-byte entries would hold millions of them.
constexpr int kMaxTableEntries = 64;
// The only revision and certificate type accepted in an entry's header, which hold the 16-bit
// fields at offsets 4 and 6 of the entry.
constexpr std::uint16_t kCertificateRevision = 0x0200;
constexpr std::uint16_t kCertificateTypePkcs7 = 0x0002;
// As large as the primary signature may be.
constexpr std::size_t kMaxEntrySignatureSize = 16u << 20;
// Checked by counting in the DER before OpenSSL parses the entry, so a huge certificate set is
// turned away cheaply.
constexpr std::size_t kMaxEntryCertificates = 1024;

// The PE headers: none of them is Unsigned, headers that cannot be read whole are Malformed.
std::variant<pe::PeImage, Verdict> ParseHeaders(ByteSource& source) {
    // No DOS header means a plain file, Unsigned, unless the source was cut short, because a short
    // read could have hidden the header.
    if (!pe::HasDosHeader(source))
        return source.CutShort() ? Verdict::Malformed : Verdict::Unsigned;
    // A parse that fails, or one that ran on a source cut short while reading, is Malformed.
    auto image = pe::ParsePe(source);
    if (!image || source.CutShort())
        return Verdict::Malformed;
    return *std::move(image);
}

// True when `der` is one PKCS#7 SignedData, followed by no more than alignment's zero padding.
bool IsSignedData(Bytes der) {
    if (der.empty() || der.size() > kMaxEntrySignatureSize)
        return false;
    // value_or(0) lets a count that cannot be taken pass this gate; d2i_PKCS7 below then decides.
    if (der::SignedDataCertificateCount(der, kMaxEntryCertificates).value_or(0) >
        kMaxEntryCertificates)
        return false;
    const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
    const auto* p = begin;
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
        d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), &PKCS7_free);
    // Drops whatever a failed parse left in OpenSSL's per-thread error queue, so it does not show
    // up in later OpenSSL calls.
    ERR_clear_error();
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr)
        return false;
    // d2i_PKCS7 moved p past the DER it parsed, so rest is what trails it. Example: a 1000-byte
    // payload whose DER takes 995 bytes leaves 5 bytes, which pass only if all are zero; 8 or more
    // trailing bytes fail.
    const Bytes rest = der.subspan(static_cast<std::size_t>(p - begin));
    return rest.size() < 8 &&
           std::all_of(rest.begin(), rest.end(), [](std::byte b) { return b == std::byte{0}; });
}

// Only the primary signature vouches for the file, but the table lies outside the image hash:
// an entry after it that is not a signature is data smuggled into a signed file.
bool OtherEntriesAreSignatures(Bytes table) {
    std::size_t position = 0;
    bool first = true;
    // PrimarySignature checked the entries' lengths and count.
    while (position + 8 <= table.size()) {
        // The loop stops once fewer than 8 bytes remain, so a short tail of padding is not read as
        // an entry.
        const std::uint32_t length = pe::ReadU32(table, position).value_or(0);
        if (length < 8 || length > table.size() - position)
            return false;
        if (!first && !IsSignedData(table.subspan(position + 8, length - 8)))
            return false;
        first = false;
        // Lengths round up to 8: a 13-byte entry advances 16. The min keeps position inside the
        // table when the last entry's padding runs past its end.
        const std::uint64_t advance = (static_cast<std::uint64_t>(length) + 7) / 8 * 8;
        position +=
            static_cast<std::size_t>(std::min<std::uint64_t>(advance, table.size() - position));
    }
    return true;
}

}  // namespace

std::variant<ImageLayout, Verdict> LocateCertificateTable(std::uint64_t fileSize,
                                                          const pe::PeImage& image) {
    // A directory array too short to reach the security index means there is no table: Unsigned.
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
    // Each bound is compared as a difference from the size, after checking the offset is within
    // it, so that offset + size cannot overflow.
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

// Only the length of the bytes matters for the layout.
std::variant<ImageLayout, Verdict> LocateCertificateTable(Bytes file, const pe::PeImage& image) {
    return LocateCertificateTable(file.size(), image);
}

std::variant<Bytes, Verdict> PrimarySignature(Bytes table) {
    std::optional<Bytes> primary;
    std::size_t position = 0;
    int entries = 0;
    // The loop runs while any byte remains, so a tail shorter than a header fails its reads and is
    // Malformed; that is how the entries must fill the table exactly.
    while (position < table.size()) {
        if (++entries > kMaxTableEntries)
            return Verdict::Malformed;
        auto length = pe::ReadU32(table, position);
        auto revision = pe::ReadU16(table, position + 4);
        auto type = pe::ReadU16(table, position + 6);
        // The length is bounded by the table's rest before subspan uses it, and a length under 8
        // could not hold its own header.
        if (!length || !revision || !type || *length < 8 || *length > table.size() - position ||
            *revision != kCertificateRevision || *type != kCertificateTypePkcs7) {
            return Verdict::Malformed;
        }
        // Only the first entry's payload is kept, but every later entry still has its header
        // checked.
        if (!primary)
            primary = table.subspan(position + 8, *length - 8);
        // Entries start on 8-byte boundaries; the last one's padding may end the table.
        const std::uint64_t advance = (static_cast<std::uint64_t>(*length) + 7) / 8 * 8;
        position +=
            static_cast<std::size_t>(std::min<std::uint64_t>(advance, table.size() - position));
    }
    // Reached only when the table is empty.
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
    // Holds the parsed image for the rest of the call when the caller gave none.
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
    // Checked before reading, so a huge directory size never allocates.
    if (found.tableSize > kMaxTableSize)
        return Verdict::Malformed;
    // A slice the source cannot give (past its end or a failed read) is Malformed.
    auto table = source.Slice(found.tableOffset, found.tableSize);
    if (!table)
        return Verdict::Malformed;
    auto signature = PrimarySignature(*table);
    if (auto* verdict = std::get_if<Verdict>(&signature))
        return *verdict;
    if (!OtherEntriesAreSignatures(*table))
        return Verdict::Malformed;
    return SignedImage{found, std::get<Bytes>(signature)};
}

}  // namespace tovalis::authenticode
