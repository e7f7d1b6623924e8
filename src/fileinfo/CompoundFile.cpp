/*
 * Reads a compound file: the sector-based container the signature code checks for Windows
 * Installer packages. Open runs five steps in order, each needing the one before: the header
 * fields, the allocation table (gathered from the header's list and the chain of list sectors),
 * the directory sectors and their 128-byte entries, the tree that gives each storage its children,
 * and the mini stream's sectors with the mini table. Every chain is bounded by the file's sector
 * count and rejected if it visits a sector twice. ReadStream then walks a stream's regular or
 * 64-byte mini sectors and hands the bytes, merged into runs by RunReader, to a callback. Errors
 * are ParseError values with a label and the file offset at fault.
 */
#include "fileinfo/CompoundFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ByteSource.h"
#include "platform/FileSystem.h"
#include "platform/LittleEndian.h"

namespace tovalis::cfb {

namespace {

// Sector numbers above this are markers, not places; mini sector numbers at or above it are
// rejected.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
// Ends a sector chain in the allocation tables.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Marks a free slot: no sibling or child in a directory entry, and the end of the allocation
// table's sector list.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint64_t kHeaderSize = 512;
// A 512-byte sector holds 4 directory entries, and a 4096-byte one holds 32.
constexpr std::uint64_t kEntrySize = 128;
constexpr std::uint64_t kMiniSectorSize = 64;
// Streams shorter than this live in the mini stream, and the header must state exactly this value.
constexpr std::uint64_t kMiniStreamCutoff = 4096;
// A stream is read in runs of neighbouring sectors of at most this many bytes.
constexpr std::size_t kRunSize = std::size_t{1} << 20;

// Fields at fixed places inside a header, sector or entry read whole; through the one bounded
// reader, so a place outside the bytes reads as 0 rather than past them.
std::uint16_t U16(std::span<const std::byte> b, std::uint64_t at) {
    return le::ReadU16(b, at).value_or(0);
}
std::uint32_t U32(std::span<const std::byte> b, std::uint64_t at) {
    return le::ReadU32(b, at).value_or(0);
}
std::uint64_t U64(std::span<const std::byte> b, std::uint64_t at) {
    return le::ReadU64(b, at).value_or(0);
}

// No bounds check: callers must make at + N fit in from. The directory code copies at fixed
// offsets out of a 128-byte entry, and each of those fits.
template <std::size_t N>
void Copy(std::array<std::byte, N>& to, std::span<const std::byte> from, std::size_t at) {
    std::memcpy(to.data(), from.data() + at, N);
}

// A short read counts as a failure as much as an error does.
bool ReadExactly(OpenFile& file, std::uint64_t offset, std::span<std::byte> out) {
    const std::int64_t got = ReadFully(file, offset, out);
    return got >= 0 && static_cast<std::uint64_t>(got) == out.size();
}

// Gathers neighbouring pieces of the file into one read before handing them on.
class RunReader {
  public:
    // Only a reference to consume is kept, so the callback must outlive the reader, as it does
    // within ReadStream's call.
    RunReader(OpenFile& file, std::uint64_t size,
              const std::function<void(std::span<const std::byte>)>& consume)
        : m_file(file), m_size(size), m_consume(consume) {}

    // Extends the pending run when the piece starts where it ends and the total stays within 1
    // MiB; otherwise the pending run is read and consumed first. Example: Add(1024, 512) then
    // Add(1536, 512) make one 1024-byte read at 1024.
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
        // Grows to four times the run, up to 1 MiB, so runs of slowly rising length do not
        // reallocate each time. Example: a first 512-byte run makes a 2048-byte buffer.
        if (m_buffer.size() < m_length)
            m_buffer.resize(std::max<std::size_t>(m_length, std::min(kRunSize, m_length * 4)));
        const auto out = std::span(m_buffer).first(static_cast<std::size_t>(m_length));
        if (!ReadExactly(m_file, m_start, out))
            return false;
        // The run is cleared before it is handed on, so the same bytes are never consumed twice.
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

bool HasSignature(ByteSource& source, std::uint64_t offset) {
    auto head = source.Slice(offset, sizeof kSignature);
    return head && std::memcmp(head->data(), kSignature, sizeof kSignature) == 0;
}

// nameLength counts bytes including the terminating UTF-16 NUL: "Root Entry" (10 units) must have
// 22, and the NUL is compared too.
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

Parsed<CompoundFile> CompoundFile::Open(OpenFile& file, std::uint64_t size) {
    CompoundFile cf(file, size);
    // The order matters: each step uses fields the one before filled. The first error ends the
    // open.
    for (auto step :
         {&CompoundFile::ReadHeader, &CompoundFile::ReadFat, &CompoundFile::ReadDirectory,
          &CompoundFile::LinkTree, &CompoundFile::ReadMiniTables}) {
        if (const std::optional<ParseError> failed = (cf.*step)())
            return *failed;
    }
    return cf;
}

std::optional<ParseError> CompoundFile::ReadHeader() {
    std::array<std::byte, kHeaderSize> header;
    if (m_size < kHeaderSize || !ReadExactly(*m_file, 0, header))
        return ParseError{"header", 0};
    if (std::memcmp(header.data(), kSignature, sizeof kSignature) != 0)
        return ParseError{"signature", 0};
    // Fixed header offsets: the major version at 26, the byte order at 28, the sector shift at 30,
    // the mini sector shift at 32 (6 gives 64 bytes).
    m_major = U16(header, 26);
    const std::uint16_t byteOrder = U16(header, 28);
    m_sectorShift = U16(header, 30);
    if (byteOrder != 0xFFFE)
        return ParseError{"byte order", 28};
    // Version 3 uses 512-byte sectors and version 4 uses 4096-byte ones; no other pairing is read.
    if (!((m_major == 3 && m_sectorShift == 9) || (m_major == 4 && m_sectorShift == 12)))
        return ParseError{"version and sector size", 26};
    if (U16(header, 32) != 6)
        return ParseError{"mini sector size", 32};
    if (U32(header, 56) != kMiniStreamCutoff)
        return ParseError{"mini stream cutoff", 56};
    const std::uint64_t sectorSize = std::uint64_t{1} << m_sectorShift;
    // The header fills the first sector; at least the header sector and two more.
    if (m_size < sectorSize * 3)
        return ParseError{"file shorter than three sectors", m_size};
    // Sectors after the header sector, with a partial last one counted. Example: 1600 bytes with
    // 512-byte sectors gives (1600 − 512 + 511) / 512 = 3.
    m_sectorCount = (m_size - sectorSize + sectorSize - 1) / sectorSize;
    m_fatSectors = U32(header, 44);
    m_firstDirectory = U32(header, 48);
    m_firstMiniFat = U32(header, 60);
    m_miniFatSectors = U32(header, 64);
    m_firstDifat = U32(header, 68);
    m_difatSectors = U32(header, 72);
    for (std::size_t i = 0; i < m_headerDifat.size(); ++i)
        m_headerDifat[i] = U32(header, 76 + i * 4);
    return std::nullopt;
}

// The whole sector is requested, so a partial last sector cannot be read this way.
bool CompoundFile::ReadSector(std::uint32_t sector, std::span<std::byte> out) const {
    if (sector >= m_sectorCount)
        return false;
    return ReadExactly(*m_file, SectorOffset(sector), out);
}

std::optional<ParseError> CompoundFile::ReadFat() {
    // Each sector of the table holds this many 32-bit links: 128 for 512-byte sectors.
    const std::size_t perSector = (std::size_t{1} << m_sectorShift) / 4;
    // The header's count bounds the table's sectors: its list may end early with free entries,
    // as when a writer states a larger count than it used. Free entries point nowhere, so the
    // file still reads one way only. The sectors the list names must lie in the file.
    const std::size_t limit =
        std::min<std::uint64_t>({m_fatSectors, m_sectorCount, kMaxFatEntries / perSector});
    if (m_fatSectors == 0)
        return ParseError{"allocation table sector count", 44};
    // Where the table's sectors lie: the header's list, then the chain of list sectors, up to
    // the count or the first free entry.
    std::vector<std::uint32_t> locations;
    locations.reserve(limit);
    std::uint64_t listed = 0;
    bool ended = false;
    // Every listed slot counts toward the header's count, the free one included; the first free
    // slot ends the list.
    const auto take = [&](std::uint32_t entry) {
        ++listed;
        if (entry == kNoStream)
            ended = true;
        else
            locations.push_back(entry);
    };
    for (std::uint32_t i = 0; i < m_headerDifat.size() && listed < m_fatSectors && !ended; ++i)
        take(m_headerDifat[i]);
    std::vector<std::byte> sector(std::size_t{1} << m_sectorShift);
    std::uint32_t next = m_firstDifat;
    // Each list sector holds perSector − 1 locations and the next list sector's number in its last
    // slot. The walk is bounded by the header's list-sector count and the sector count, so a
    // looping list ends.
    for (std::uint64_t steps = 0; listed < m_fatSectors && !ended; ++steps) {
        if (steps >= m_difatSectors || steps >= m_sectorCount || locations.size() > limit)
            return ParseError{"allocation table list", 68};
        if (!ReadSector(next, sector))
            return ParseError{"allocation table list sector", SectorOffset(next)};
        for (std::size_t i = 0; i + 1 < perSector && listed < m_fatSectors && !ended; ++i)
            take(U32(sector, i * 4));
        next = U32(sector, (perSector - 1) * 4);
    }
    if (locations.empty() || locations.size() > limit)
        return ParseError{"allocation table sector count", 44};
    // The count is replaced with the sectors actually listed, so later sizing uses the real table.
    m_fatSectors = static_cast<std::uint32_t>(locations.size());
    m_fat.resize(std::size_t{m_fatSectors} * perSector);
    for (std::size_t i = 0; i < locations.size(); ++i) {
        if (!ReadSector(locations[i], sector))
            return ParseError{"allocation table sector", SectorOffset(locations[i])};
        for (std::size_t j = 0; j < perSector; ++j)
            m_fat[i * perSector + j] = U32(sector, j * 4);
    }
    return std::nullopt;
}

// With toEnd, the chain follows links to the end marker, taking at most count sectors. Without it,
// the chain takes exactly count sectors and does not look at the link after the last one. Example:
// count 3, start 5, links 5→9→2 give {5, 9, 2}.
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
    // When toEnd has reached the cap, the next link must still be the end marker, or the chain is
    // longer than allowed.
    if (toEnd && !ended && sector != kEndOfChain)
        return std::nullopt;
    if (HasRepeats(chain))
        return std::nullopt;
    return chain;
}

// Used only for error offsets; an id past the directory chain gives 0.
std::uint64_t CompoundFile::EntryOffset(std::uint32_t id) const {
    const std::uint64_t perSector = (std::uint64_t{1} << m_sectorShift) / kEntrySize;
    if (id / perSector >= m_directory.size())
        return 0;
    return SectorOffset(m_directory[id / perSector]) + id % perSector * kEntrySize;
}

std::optional<ParseError> CompoundFile::ReadDirectory() {
    const std::uint64_t sectorSize = std::uint64_t{1} << m_sectorShift;
    const std::uint64_t perSector = sectorSize / kEntrySize;
    const std::uint64_t maxSectors =
        std::min<std::uint64_t>(m_sectorCount, (kMaxEntries + perSector - 1) / perSector);
    auto chain = Chain(m_firstDirectory, maxSectors, true);
    if (!chain || chain->empty())
        return ParseError{"directory chain", 48};
    m_directory = std::move(*chain);
    std::vector<std::byte> sector(sectorSize);
    m_entries.reserve(m_directory.size() * perSector);
    for (std::uint32_t at : m_directory) {
        if (!ReadSector(at, sector))
            return ParseError{"directory sector", SectorOffset(at)};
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
    return std::nullopt;
}

// Entry 0 must be the root. The tree is walked depth-first with a stack, and the reached flags
// turn cycles or shared entries into errors. Left and right siblings keep their parent; a
// storage's child gets that storage as its parent. Each storage's children list is in visit order.
std::optional<ParseError> CompoundFile::LinkTree() {
    const Entry& root = m_entries.front();
    if (root.type != EntryType::Root || !root.NameIs(u"Root Entry"))
        return ParseError{"root entry", EntryOffset(0)};
    std::vector<bool> reached(m_entries.size(), false);
    reached[0] = true;
    // (entry, its storage, the entry that leads to it) still to visit; each entry is reached
    // at most once.
    struct Pending {
        std::uint32_t id, parent, from;
    };
    std::vector<Pending> pending{{root.child, 0, 0}};
    std::uint64_t streamBytes = 0;
    while (!pending.empty()) {
        const auto [id, parent, from] = pending.back();
        pending.pop_back();
        if (id == kNoStream)
            continue;
        if (id >= m_entries.size())
            return ParseError{"directory link", EntryOffset(from)};
        if (reached[id])
            return ParseError{"directory entry reached twice", EntryOffset(id)};
        reached[id] = true;
        Entry& entry = m_entries[id];
        if (entry.nameLength < 2 || entry.nameLength > 64 || entry.nameLength % 2 != 0)
            return ParseError{"entry name length", EntryOffset(id) + 64};
        if (entry.type == EntryType::Stream) {
            // Streams of a well-formed file share no bytes: together they fit in the file.
            if (entry.size >= m_size || streamBytes > m_size - entry.size)
                return ParseError{"stream size", EntryOffset(id) + 120};
            streamBytes += entry.size;
        }
        m_entries[parent].children.push_back(id);
        pending.push_back({entry.left, parent, id});
        pending.push_back({entry.right, parent, id});
        if (entry.type == EntryType::Storage)
            pending.push_back({entry.child, id, id});
    }
    return std::nullopt;
}

std::optional<ParseError> CompoundFile::ReadMiniTables() {
    const Entry& root = m_entries.front();
    // The root entry's size is the mini stream's length, read as regular sectors. Example: 5000
    // bytes in 512-byte sectors is a chain of 10.
    if (root.size >= m_size)
        return ParseError{"mini stream size", EntryOffset(0) + 120};
    const std::uint64_t sectorSize = std::uint64_t{1} << m_sectorShift;
    if (root.size > 0) {
        auto stream = Chain(root.start, (root.size + sectorSize - 1) / sectorSize, false);
        if (!stream)
            return ParseError{"mini stream chain", EntryOffset(0) + 116};
        m_miniStream = std::move(*stream);
    }
    // With no mini table, m_miniFat stays empty and any stream under the cutoff fails to read.
    if (m_firstMiniFat == kEndOfChain || m_miniFatSectors == 0)
        return std::nullopt;
    auto chain = Chain(m_firstMiniFat, m_miniFatSectors, false);
    if (!chain)
        return ParseError{"mini allocation table chain", 60};
    const std::size_t perSector = sectorSize / 4;
    std::vector<std::byte> sector(sectorSize);
    m_miniFat.reserve(chain->size() * perSector);
    for (std::uint32_t at : *chain) {
        if (!ReadSector(at, sector))
            return ParseError{"mini allocation table sector", SectorOffset(at)};
        for (std::size_t j = 0; j < perSector; ++j)
            m_miniFat.push_back(U32(sector, j * 4));
    }
    return std::nullopt;
}

// Linear search; the first child with the name wins.
const Entry* CompoundFile::FindChild(const Entry& storage, std::u16string_view name) const {
    for (std::uint32_t id : storage.children) {
        if (m_entries[id].NameIs(name))
            return &m_entries[id];
    }
    return nullptr;
}

// Returns false on any bad link, bound or read. Runs flushed before the failure have already
// reached consume.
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
            // Mini sector m starts at byte m × 64 of the mini stream. index picks the mini
            // stream's regular sector, and the +1 skips the header sector. Example: with 512-byte
            // sectors, m = 10 gives at = 640, index 1 and 128 bytes in; if m_miniStream[1] is 7,
            // the offset is (8 << 9) + 128 = 4224.
            const std::uint64_t index = at >> m_sectorShift;
            // A mini sector that runs past the root's stated length is rejected even if its sector
            // exists.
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
    // Exactly ceil(size / sectorSize) sectors, with the last one read only in part. Example: 5000
    // bytes in 4096-byte sectors reads 4096 then 904.
    auto chain = Chain(stream.start, (left + sectorSize - 1) / sectorSize, false);
    if (!chain)
        return false;
    for (std::uint32_t sector : *chain) {
        const std::uint64_t length = std::min(left, sectorSize);
        if (!reader.Add(SectorOffset(sector), length))
            return false;
        left -= length;
    }
    return reader.Flush();
}

}  // namespace tovalis::cfb
