#include "platform/ByteSource.h"

#include <algorithm>
#include <new>

#include "platform/FileSystem.h"

namespace tovalis {

std::optional<std::span<const std::byte>> MemorySource::Slice(std::uint64_t offset,
                                                              std::uint64_t length) {
    if (offset > m_bytes.size() || length > m_bytes.size() - offset)
        return std::nullopt;
    return m_bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// A run of the file read in one go; parsers read many small neighbouring values, so reads are
// widened to aligned blocks and each block is read once.
struct FileSource::Piece {
    std::uint64_t offset = 0;
    std::vector<std::byte> bytes;
    bool Holds(std::uint64_t at, std::uint64_t length) const {
        return at >= offset && at - offset <= bytes.size() &&
               length <= bytes.size() - (at - offset);
    }
};

namespace {
constexpr std::uint64_t kBlock = 64 * 1024;
}

FileSource::FileSource(OpenFile& file, std::uint64_t memoryBound)
    : m_file(file), m_bound(memoryBound) {}

FileSource::~FileSource() = default;

std::uint64_t FileSource::Size() const {
    const std::int64_t size = m_file.Info().size;
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

std::optional<std::span<const std::byte>> FileSource::Slice(std::uint64_t offset,
                                                            std::uint64_t length) {
    const std::uint64_t size = Size();
    if (offset > size || length > size - offset)
        return std::nullopt;
    if (length == 0)
        return std::span<const std::byte>();
    for (const auto& piece : m_pieces) {
        if (piece->Holds(offset, length))
            return std::span<const std::byte>(piece->bytes)
                .subspan(static_cast<std::size_t>(offset - piece->offset),
                         static_cast<std::size_t>(length));
    }
    if (m_cutShort)
        return std::nullopt;

    const std::uint64_t begin = offset / kBlock * kBlock;
    // offset + length <= size, so neither sum can overflow.
    const std::uint64_t roundedEnd = (offset + length + kBlock - 1) / kBlock * kBlock;
    const std::uint64_t end = std::min(std::max(roundedEnd, begin + kBlock), size);
    const std::uint64_t want = end - begin;
    if (want > m_bound || m_held > m_bound - want)
        return std::nullopt;

    auto piece = std::make_unique<Piece>();
    piece->offset = begin;
    try {
        piece->bytes.resize(static_cast<std::size_t>(want));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const std::int64_t got = ReadFully(m_file, begin, piece->bytes);
    if (got < 0 || static_cast<std::uint64_t>(got) != want) {
        // The file ended before the size it had when opened, or cannot be read.
        m_cutShort = true;
        return std::nullopt;
    }
    m_held += want;
    m_pieces.push_back(std::move(piece));
    return std::span<const std::byte>(m_pieces.back()->bytes)
        .subspan(static_cast<std::size_t>(offset - begin), static_cast<std::size_t>(length));
}

}  // namespace tovalis
