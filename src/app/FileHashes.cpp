#include "app/FileHashes.h"

#include <limits>
#include <variant>
#include <vector>

#include "fileinfo/CertificateTable.h"
#include "fileinfo/ImageDigest.h"
#include "platform/PeReader.h"
#include "platform/Text.h"

namespace tovalis {

namespace {

std::string Hex(const std::vector<std::uint8_t>& digest) {
    std::string text;
    text.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest)
        AppendHexByte(text, byte);
    return text;
}

// What the Authenticode hash leaves out of this image: none when its headers cannot be used
// (no certificate directory entry, or a certificate table that lies where none may).
std::optional<authenticode::ImageLayout> AuthenticodeLayout(const pe::PeImage& image,
                                                            std::uint64_t size) {
    auto located = authenticode::LocateCertificateTable(size, image);
    if (auto* layout = std::get_if<authenticode::ImageLayout>(&located))
        return *layout;
    if (std::get<authenticode::Verdict>(located) != authenticode::Verdict::Unsigned)
        return std::nullopt;
    // Unsigned: the table would be appended at the end; only the checksum and the directory
    // entry are left out.
    auto entry = image.DirectoryEntryOffset(pe::kDirectorySecurity);
    if (!entry || image.checksumOffset > size || 4 > size - image.checksumOffset ||
        image.checksumOffset + 4 > *entry || *entry > size || 8 > size - *entry)
        return std::nullopt;
    authenticode::ImageLayout layout;
    layout.checksumOffset = image.checksumOffset;
    layout.directoryEntryOffset = *entry;
    layout.tableOffset = size;
    layout.tableSize = 0;
    return layout;
}

constexpr std::uint64_t kNowhere = std::numeric_limits<std::uint64_t>::max();

}  // namespace

struct HashSinks::Impl {
    std::uint64_t size;
    // Nothing left out: the sink hashes every byte.
    authenticode::DigestSink whole{{kNowhere, kNowhere, kNowhere, 0},
                                   authenticode::DigestKind::Sha256};
    std::optional<authenticode::ImageLayout> layout;
    std::optional<authenticode::DigestSink> image;
    std::vector<std::uint8_t> madeImage;  // taken from another pass
};

HashSinks::HashSinks(const pe::PeImage* image, std::uint64_t size)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->size = size;
    if (image)
        m_impl->layout = AuthenticodeLayout(*image, size);
    if (m_impl->layout)
        m_impl->image.emplace(*m_impl->layout, authenticode::DigestKind::Sha256);
}

HashSinks::~HashSinks() = default;

ChunkSink& HashSinks::Whole() {
    return m_impl->whole;
}

ChunkSink* HashSinks::Image() {
    return m_impl->image ? &*m_impl->image : nullptr;
}

void HashSinks::TakeImageDigest(std::vector<std::uint8_t> sha256) {
    m_impl->madeImage = std::move(sha256);
}

FileHashes HashSinks::Finish() {
    FileHashes hashes;
    const std::uint64_t size = m_impl->size;
    if (m_impl->whole.End() == size) {
        if (auto digest = m_impl->whole.Finish(); !digest.empty())
            hashes.sha256 = Hex(digest);
    }
    if (m_impl->image && !m_impl->madeImage.empty()) {
        hashes.authenticodeSha256 = Hex(m_impl->madeImage);
    } else if (m_impl->image && m_impl->image->End() == size) {
        // Signing pads an unsigned image to a multiple of 8 bytes before it appends the table,
        // and hashes the padding.
        if (m_impl->layout->tableSize == 0 && size % 8 != 0) {
            const std::byte zeros[8] = {};
            m_impl->image->Consume(size, std::span(zeros, static_cast<std::size_t>(8 - size % 8)));
        }
        if (auto digest = m_impl->image->Finish(); !digest.empty())
            hashes.authenticodeSha256 = Hex(digest);
    }
    return hashes;
}

}  // namespace tovalis
