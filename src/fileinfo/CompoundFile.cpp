#include "fileinfo/CompoundFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ByteSource.h"
#include "platform/FileSystem.h"

namespace tovalis::cfb {

namespace {

constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint64_t kHeaderSize = 512;
constexpr std::uint64_t kEntrySize = 128;
constexpr std::uint64_t kMiniSectorSize = 64;
constexpr std::uint64_t kMiniStreamCutoff = 4096;
// A stream is read in runs of neighbouring sectors of at most this many bytes.
constexpr std::size_t kRunSize = std::size_t{1} << 20;

std::uint16_t U16(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) |
                                      std::to_integer<unsigned>(b[at + 1]) << 8);
}

std::uint32_t U32(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2))
                                                        << 16;
}

std::uint64_t U64(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint64_t>(U32(b, at)) | static_cast<std::uint64_t>(U32(b, at + 4))
                                                        << 32;
}

template <std::size_t N>
void Copy(std::array<std::byte, N>& to, std::span<const std::byte> from, std::size_t at) {
    std::memcpy(to.data(), from.data() + at, N);
}

bool ReadExactly(OpenFile& file, std::uint64_t offset, std::span<std::byte> out) {
    const std::int64_t got = ReadFully(file, offset, out);
    return got >= 0 && static_cast<std::uint64_t>(got) == out.size();
}

// Gathers neighbouring pieces of the file into one read before handing them on.
class RunReader {
  public:
    RunReader(OpenFile& file, std::uint64_t size,
              const std::function<void(std::span<const std::byte>)>& consume)
        : m_file(file), m_size(size), m_consume(consume) {}

    bool Add(std::uint64_t offset, std::uint64_t length) {
        if (offset > m_size || length > m_size - offset)
            return false;
        if (m_length != 0 && offset == m_start + m_length && m_length + length <= kRunSize) {
            m_length += length;
            return true;
        }
        if (!Flush())
            return false;
        m_start = offset;
        m_length = length;
        return true;
    }

    bool Flush() {
        if (m_length == 0)
            return true;
        if (m_buffer.size() < m_length)
            m_buffer.resize(std::max<std::size_t>(m_length, std::min(kRunSize, m_length * 4)));
        const auto out = std::span(m_buffer).first(static_cast<std::size_t>(m_length));
        if (!ReadExactly(m_file, m_start, out))
            return false;
        m_length = 0;
        m_consume(out);
        return true;
    }

  private:
    OpenFile& m_file;
    std::uint64_t m_size;
    const std::function<void(std::span<const std::byte>)>& m_consume;
    std::vector<std::byte> m_buffer;
    std::uint64_t m_start = 0;
    std::uint64_t m_length = 0;
};

// A chain that visits a sector twice loops.
bool HasRepeats(std::vector<std::uint32_t> chain) {
    std::sort(chain.begin(), chain.end());
    return std::adjacent_find(chain.begin(), chain.end()) != chain.end();
}

}  // namespace

bool HasSignature(ByteSource& source) {
    auto head = source.Slice(0, sizeof kSignature);
    return head && std::memcmp(head->data(), kSignature, sizeof kSignature) == 0;
}

bool Entry::NameIs(std::u16string_view utf16) const {
    if (nameLength != (utf16.size() + 1) * 2)
        return false;
    for (std::size_t i = 0; i <= utf16.size(); ++i) {
        const char16_t want = i < utf16.size() ? utf16[i] : u'\0';
        if (U16(name, i * 2) != want)
            return false;
    }
    return true;
}

std::optional<CompoundFile> CompoundFile::Open(OpenFile& file, std::uint64_t size) {
    CompoundFile cf(file, size);
    if (!cf.ReadHeader() || !cf.ReadFat() || !cf.ReadDirectory() || !cf.LinkTree() ||
        !cf.ReadMiniTables()) {
        return std::nullopt;
    }
    return cf;
}

bool CompoundFile::ReadHeader() {
    std::array<std::byte, kHeaderSize> header;
    if (m_size < kHeaderSize || !ReadExactly(*m_file, 0, header) ||
        std::memcmp(header.data(), kSignature, sizeof kSignature) != 0) {
        return false;
    }
    m_major = U16(header, 26);
    const std::uint16_t byteOrder = U16(header, 28);
    m_sectorShift = U16(header, 30);
    if (byteOrder != 0xFFFE ||
        !((m_major == 3 && m_sectorShift == 9) || (m_major == 4 && m_sectorShift == 12))) {
        return false;
    }
    if (U16(header, 32) != 6 || U32(header, 56) != kMiniStreamCutoff)
        return false;
    const std::uint64_t sectorSize = std::uint64_t{1} << m_sectorShift;
    // The header fills the first sector; at least the header sector and two more.
    if (m_size < sectorSize * 3)
        return false;
    m_sectorCount = (m_size - sectorSize + sectorSize - 1) / sectorSize;
    m_fatSectors = U32(header, 44);
    m_firstDirectory = U32(header, 48);
    m_firstMiniFat = U32(header, 60);
    m_miniFatSectors = U32(header, 64);
    m_firstDifat = U32(header, 68);
    m_difatSectors = U32(header, 72);
    for (std::size_t i = 0; i < m_headerDifat.size(); ++i)
        m_headerDifat[i] = U32(header, 76 + i * 4);
    return true;
}

bool CompoundFile::ReadSector(std::uint32_t sector, std::span<std::byte> out) const {
    if (sector >= m_sectorCount)
        return false;
    return ReadExactly(*m_file, (std::uint64_t{sector} + 1) << m_sectorShift, out);
}

bool CompoundFile::ReadFat() {
    const std::size_t perSector = (std::size_t{1} << m_sectorShift) / 4;
    if (m_fatSectors == 0 || m_fatSectors > m_sectorCount ||
        m_fatSectors > kMaxFatEntries / perSector) {
        return false;
    }
    // Where the table's sectors lie: the header's list, then the chain of list sectors.
    std::vector<std::uint32_t> locations;
    locations.reserve(m_fatSectors);
    for (std::uint32_t i = 0; i < m_headerDifat.size() && locations.size() < m_fatSectors; ++i)
        locations.push_back(m_headerDifat[i]);
    std::vector<std::byte> sector(std::size_t{1} << m_sectorShift);
    std::uint32_t next = m_firstDifat;
    for (std::uint64_t steps = 0; locations.size() < m_fatSectors; ++steps) {
        if (steps >= m_difatSectors || steps >= m_sectorCount || !ReadSector(next, sector))
            return false;
        for (std::size_t i = 0; i + 1 < perSector && locations.size() < m_fatSectors; ++i)
            locations.push_back(U32(sector, i * 4));
        next = U32(sector, (perSector - 1) * 4);
    }
    m_fat.resize(std::size_t{m_fatSectors} * perSector);
    for (std::size_t i = 0; i < locations.size(); ++i) {
        if (!ReadSector(locations[i], sector))
            return false;
        for (std::size_t j = 0; j < perSector; ++j)
            m_fat[i * perSector + j] = U32(sector, j * 4);
    }
    return true;
}

std::optional<std::vector<std::uint32_t>> CompoundFile::Chain(std::uint32_t start,
                                                              std::uint64_t count,
                                                              bool toEnd) const {
    std::vector<std::uint32_t> chain;
    // No chain is longer than the file has sectors; a longer one loops.
    if (count > m_sectorCount)
        return std::nullopt;
    chain.reserve(static_cast<std::size_t>(toEnd ? std::min<std::uint64_t>(count, 1024) : count));
    std::uint32_t sector = start;
    bool ended = false;
    while (chain.size() < count) {
        if (toEnd && sector == kEndOfChain) {
            ended = true;
            break;
        }
        if (sector >= m_sectorCount || sector >= m_fat.size())
            return std::nullopt;
        chain.push_back(sector);
        sector = m_fat[sector];
    }
    if (toEnd && !ended && sector != kEndOfChain)
        return std::nullopt;
    if (HasRepeats(chain))
        return std::nullopt;
    return chain;
}

bool CompoundFile::ReadDirectory() {
    const std::uint64_t sectorSize = std::uint64_t{1} << m_sectorShift;
    const std::uint64_t perSector = sectorSize / kEntrySize;
    const std::uint64_t maxSectors =
        std::min<std::uint64_t>(m_sectorCount, (kMaxEntries + perSector - 1) / perSector);
    auto chain = Chain(m_firstDirectory, maxSectors, true);
    if (!chain || chain->empty())
        return false;
    std::vector<std::byte> sector(sectorSize);
    m_entries.reserve(chain->size() * perSector);
    for (std::uint32_t at : *chain) {
        if (!ReadSector(at, sector))
            return false;
        for (std::uint64_t i = 0; i < perSector; ++i) {
            const auto raw = std::span<const std::byte>(sector).subspan(i * kEntrySize, kEntrySize);
            Entry entry;
            Copy(entry.name, raw, 0);
            entry.nameLength = U16(raw, 64);
            entry.type = static_cast<EntryType>(std::to_integer<std::uint8_t>(raw[66]));
            entry.left = U32(raw, 68);
            entry.right = U32(raw, 72);
            entry.child = U32(raw, 76);
            Copy(entry.clsid, raw, 80);
            Copy(entry.stateBits, raw, 96);
            Copy(entry.created, raw, 100);
            Copy(entry.modified, raw, 108);
            entry.start = U32(raw, 116);
            Copy(entry.rawSize, raw, 120);
            // Version 3 files may leave garbage in the high half.
            entry.size = m_major == 3 ? U32(raw, 120) : U64(raw, 120);
            m_entries.push_back(std::move(entry));
        }
    }
    return true;
}

bool CompoundFile::LinkTree() {
    const Entry& root = m_entries.front();
    if (root.type != EntryType::Root || !root.NameIs(u"Root Entry"))
        return false;
    std::vector<bool> reached(m_entries.size(), false);
    reached[0] = true;
    // (entry, its storage) pairs still to visit; each entry is reached at most once.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{{root.child, 0}};
    std::uint64_t streamBytes = 0;
    while (!pending.empty()) {
        const auto [id, parent] = pending.back();
        pending.pop_back();
        if (id == kNoStream)
            continue;
        if (id >= m_entries.size() || reached[id])
            return false;
        reached[id] = true;
        Entry& entry = m_entries[id];
        if (entry.nameLength < 2 || entry.nameLength > 64 || entry.nameLength % 2 != 0)
            return false;
        if (entry.type == EntryType::Stream) {
            // Streams of a well-formed file share no bytes: together they fit in the file.
            if (entry.size >= m_size || streamBytes > m_size - entry.size)
                return false;
            streamBytes += entry.size;
        }
        m_entries[parent].children.push_back(id);
        pending.emplace_back(entry.left, parent);
        pending.emplace_back(entry.right, parent);
        if (entry.type == EntryType::Storage)
            pending.emplace_back(entry.child, id);
    }
    return true;
}

bool CompoundFile::ReadMiniTables() {
    const Entry& root = m_entries.front();
    if (root.size >= m_size)
        return false;
    const std::uint64_t sectorSize = std::uint64_t{1} << m_sectorShift;
    if (root.size > 0) {
        auto stream = Chain(root.start, (root.size + sectorSize - 1) / sectorSize, false);
        if (!stream)
            return false;
        m_miniStream = std::move(*stream);
    }
    if (m_firstMiniFat == kEndOfChain || m_miniFatSectors == 0)
        return true;
    auto chain = Chain(m_firstMiniFat, m_miniFatSectors, false);
    if (!chain)
        return false;
    const std::size_t perSector = sectorSize / 4;
    std::vector<std::byte> sector(sectorSize);
    m_miniFat.reserve(chain->size() * perSector);
    for (std::uint32_t at : *chain) {
        if (!ReadSector(at, sector))
            return false;
        for (std::size_t j = 0; j < perSector; ++j)
            m_miniFat.push_back(U32(sector, j * 4));
    }
    return true;
}

const Entry* CompoundFile::FindChild(const Entry& storage, std::u16string_view name) const {
    for (std::uint32_t id : storage.children) {
        if (m_entries[id].NameIs(name))
            return &m_entries[id];
    }
    return nullptr;
}

bool CompoundFile::ReadStream(
    const Entry& stream, const std::function<void(std::span<const std::byte>)>& consume) const {
    RunReader reader(*m_file, m_size, consume);
    const std::uint64_t sectorSize = std::uint64_t{1} << m_sectorShift;
    std::uint64_t left = stream.size;
    if (left == 0)
        return true;
    if (left < kMiniStreamCutoff) {
        // In the mini stream: 64-byte sectors chained by the mini table, inside the root's
        // stream. `left` < 4096, so the chain has at most 64 links.
        std::uint32_t mini = stream.start;
        std::vector<std::uint32_t> visited;
        while (left > 0) {
            visited.push_back(mini);
            if (mini >= m_miniFat.size() || mini >= kMaxRegularSector)
                return false;
            const std::uint64_t at = std::uint64_t{mini} * kMiniSectorSize;
            const std::uint64_t index = at >> m_sectorShift;
            if (index >= m_miniStream.size() || at + kMiniSectorSize > Root().size)
                return false;
            const std::uint64_t length = std::min(left, kMiniSectorSize);
            const std::uint64_t offset =
                ((std::uint64_t{m_miniStream[index]} + 1) << m_sectorShift) +
                (at & (sectorSize - 1));
            if (!reader.Add(offset, length))
                return false;
            left -= length;
            mini = m_miniFat[mini];
        }
        return !HasRepeats(std::move(visited)) && reader.Flush();
    }
    auto chain = Chain(stream.start, (left + sectorSize - 1) / sectorSize, false);
    if (!chain)
        return false;
    for (std::uint32_t sector : *chain) {
        const std::uint64_t length = std::min(left, sectorSize);
        if (!reader.Add((std::uint64_t{sector} + 1) << m_sectorShift, length))
            return false;
        left -= length;
    }
    return reader.Flush();
}

}  // namespace tovalis::cfb
