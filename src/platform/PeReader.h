// A bounds-checked reader of Portable Executable files (PE32 and PE32+). Reads through a
// ByteSource, so over an open file only the bytes it looks at are read. Never trusts an offset,
// size or count from the file: every read is checked in the overflow-safe form, counts are held
// to hard limits, and malformed input gives none rather than a crash. Over an open file that was
// cut short while it was read, the answers are incomplete: callers check the source's CutShort().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/LittleEndian.h"
#include "platform/Parsed.h"

namespace tovalis {
class ByteSource;
}

namespace tovalis::pe {

using Bytes = std::span<const std::byte>;

// Little-endian reads at `offset`; none when the value does not fit inside `data`.
using le::ReadU16;
using le::ReadU32;
using le::ReadU64;
using le::Slice;
// The same reads from a source; none also when the bytes cannot be read.
std::optional<std::uint16_t> ReadU16(ByteSource& file, std::uint64_t offset);
std::optional<std::uint32_t> ReadU32(ByteSource& file, std::uint64_t offset);

inline constexpr std::uint32_t kMaxSections = 96;
inline constexpr std::uint32_t kMaxDataDirectories = 16;
inline constexpr std::size_t kDirectoryResource = 2;
inline constexpr std::size_t kDirectorySecurity = 4;
inline constexpr std::uint16_t kCharacteristicDll = 0x2000;

struct Section {
    std::string name;  // up to 8 bytes, NULs dropped
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t pointerToRawData = 0;
};

struct DataDirectory {
    std::uint32_t virtualAddress = 0;  // an RVA; for the security directory a file offset
    std::uint32_t size = 0;
};

struct PeImage {
    std::uint32_t peOffset = 0;  // file offset of "PE\0\0"
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;  // file header characteristics
    bool pe32Plus = false;
    std::uint16_t subsystem = 0;
    std::uint16_t majorSubsystemVersion = 0;
    std::uint16_t minorSubsystemVersion = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint64_t checksumOffset = 0;        // file offset of the optional header's CheckSum
    std::uint64_t dataDirectoryOffset = 0;   // file offset of data directory entry 0
    std::vector<DataDirectory> directories;  // at most kMaxDataDirectories
    std::vector<Section> sections;           // at most kMaxSections

    bool IsDll() const { return (characteristics & kCharacteristicDll) != 0; }
    // File offset of the entry of directory `index` in the optional header, if present.
    std::optional<std::uint64_t> DirectoryEntryOffset(std::size_t index) const;
    // File offset of `length` bytes at `rva`, when they lie in one section's raw data
    // (or in the headers) and inside a file of `fileSize` bytes.
    std::optional<std::uint64_t> RvaToOffset(std::uint32_t rva, std::uint32_t length,
                                             std::uint64_t fileSize) const;
};

// True when the file starts with an "MZ" DOS header.
bool HasDosHeader(ByteSource& file);
bool HasDosHeader(Bytes data);
// Parses the headers; what failed and where when the file is not a well-formed PE file:
// "DOS header", "PE header offset", "PE signature", "file header", "optional header",
// "optional header magic".
Parsed<PeImage> ParsePe(ByteSource& file);
Parsed<PeImage> ParsePe(Bytes data);

// The data of the first resource of the given type (e.g. 16, RT_VERSION) in the resource tree,
// viewed in the source (valid as long as it lives). Walks type -> name -> language with a guard
// against cycles. Of several languages it takes neutral, else US English, else English, else the
// first listed.
std::optional<Bytes> FindResource(ByteSource& file, const PeImage& image, std::uint32_t type);
// The same for the resource with ID `name` of that type (e.g. 1, the version resource).
std::optional<Bytes> FindResource(ByteSource& file, const PeImage& image, std::uint32_t type,
                                  std::uint32_t name);
// The same over bytes in memory; the view lies inside `file`.
std::optional<Bytes> FindResource(Bytes file, const PeImage& image, std::uint32_t type);
std::optional<Bytes> FindResource(Bytes file, const PeImage& image, std::uint32_t type,
                                  std::uint32_t name);

}  // namespace tovalis::pe
