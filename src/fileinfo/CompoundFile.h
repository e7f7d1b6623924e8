// A bounds-checked reader of compound files (the container of Windows Installer packages):
// the header, the sector allocation table, the directory and the mini stream. It reads an open
// file with bounded positioned reads and hands a stream's bytes over piece by piece, so memory
// stays bounded whatever the file's size. Counts and chains from the file are held to hard
// limits and every directory entry is reached at most once, so a crafted file cannot loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/Parsed.h"

namespace tovalis {
class ByteSource;
class OpenFile;
}  // namespace tovalis

namespace tovalis::cfb {

// The first 8 bytes of every compound file: the one place they are written.
inline constexpr std::byte kSignature[8] = {std::byte{0xD0}, std::byte{0xCF}, std::byte{0x11},
                                            std::byte{0xE0}, std::byte{0xA1}, std::byte{0xB1},
                                            std::byte{0x1A}, std::byte{0xE1}};

// Hard limits on what the file may make us hold.
inline constexpr std::size_t kMaxEntries = std::size_t{1} << 17;
inline constexpr std::size_t kMaxFatEntries = std::size_t{1} << 23;  // 4 GiB of 512-byte sectors
inline constexpr int kMaxDepth = 64;                                 // storages inside storages

// True when the compound-file signature lies at `offset` of the source (a package appended to
// a program lies at its overlay).
bool HasSignature(ByteSource& source, std::uint64_t offset = 0);

enum class EntryType : std::uint8_t { Unused = 0, Storage = 1, Stream = 2, Root = 5 };

struct Entry {
    std::array<std::byte, 64> name{};  // UTF-16LE with its terminating NUL
    std::uint16_t nameLength = 0;      // in bytes, the NUL included
    EntryType type = EntryType::Unused;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t child = 0;
    std::array<std::byte, 16> clsid{};
    std::array<std::byte, 4> stateBits{};
    std::array<std::byte, 8> created{};
    std::array<std::byte, 8> modified{};
    std::uint32_t start = 0;
    std::array<std::byte, 8> rawSize{};   // as stored
    std::uint64_t size = 0;               // the stream's length (low half only in version 3)
    std::vector<std::uint32_t> children;  // of a storage: the entries below it, unordered

    std::span<const std::byte> Name() const { return std::span(name).first(nameLength); }
    // True when the name (its NUL included) is `utf16` followed by a NUL.
    bool NameIs(std::u16string_view utf16) const;
};

class CompoundFile {
  public:
    // Reads the header, the allocation tables and the directory of a file of `size` bytes;
    // what failed and where when any of it is malformed, lies outside the file or cannot be
    // read.
    static Parsed<CompoundFile> Open(OpenFile& file, std::uint64_t size);

    const std::vector<Entry>& Entries() const { return m_entries; }
    const Entry& Root() const { return m_entries.front(); }
    // The child of `storage` with that name; none when there is none.
    const Entry* FindChild(const Entry& storage, std::u16string_view name) const;

    // Hands the stream's bytes to `consume` in file order, in pieces of bounded size; false
    // when its chain leaves the file or a read fails. `consume` may throw; it passes.
    bool ReadStream(const Entry& stream,
                    const std::function<void(std::span<const std::byte>)>& consume) const;

  private:
    CompoundFile(OpenFile& file, std::uint64_t size) : m_file(&file), m_size(size) {}
    // Each step: none when it worked, else what failed and where.
    std::optional<ParseError> ReadHeader();
    std::optional<ParseError> ReadFat();
    std::optional<ParseError> ReadDirectory();
    std::optional<ParseError> ReadMiniTables();
    std::optional<ParseError> LinkTree();
    // The file offset of sector `sector` and of directory entry `id`.
    std::uint64_t SectorOffset(std::uint32_t sector) const {
        return (std::uint64_t{sector} + 1) << m_sectorShift;
    }
    std::uint64_t EntryOffset(std::uint32_t id) const;
    // The first `count` sectors of the chain at `start` (all of it, up to `count`, when
    // `toEnd`); none when it leaves the file or the table.
    std::optional<std::vector<std::uint32_t>> Chain(std::uint32_t start, std::uint64_t count,
                                                    bool toEnd) const;
    bool ReadSector(std::uint32_t sector, std::span<std::byte> out) const;

    OpenFile* m_file;
    std::uint64_t m_size;
    std::uint16_t m_major = 0;
    std::uint32_t m_sectorShift = 9;
    std::uint64_t m_sectorCount = 0;  // whole or partial sectors after the header
    std::uint32_t m_firstDirectory = 0;
    std::uint32_t m_firstMiniFat = 0;
    std::uint32_t m_miniFatSectors = 0;
    std::uint32_t m_fatSectors = 0;
    std::uint32_t m_firstDifat = 0;
    std::uint32_t m_difatSectors = 0;
    std::array<std::uint32_t, 109> m_headerDifat{};
    std::vector<std::uint32_t> m_fat;
    std::vector<std::uint32_t> m_miniFat;
    std::vector<std::uint32_t> m_miniStream;  // the sectors of the root's mini stream
    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_directory;  // the directory's sectors
};

}  // namespace tovalis::cfb
