// Test fixtures: writes small PE files with a chosen version resource, and records where each
// structure landed so that a test can break one field at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/VersionApi.h"

namespace tovalis::test {

using ByteVector = std::vector<std::byte>;

// One block of a version resource: header, key, value, children.
struct VerBlock {
    std::u16string key;
    std::uint16_t type = 1;  // 1 text, 0 binary
    ByteVector value;
    std::uint16_t valueLength = 0;                // characters for text, bytes for binary
    std::optional<std::uint16_t> lengthOverride;  // replaces the computed wLength
    std::vector<VerBlock> children;

    static VerBlock Text(std::u16string key, std::u16string_view text, bool withNul = true);
    static VerBlock Binary(std::u16string key, ByteVector bytes);
    static VerBlock Node(std::u16string key, std::vector<VerBlock> children);
};

// Serialises a block tree. `offsets` receives the offset of every block by its path of keys
// joined with "/" (the root's key first), e.g. "VS_VERSION_INFO/StringFileInfo/040904B0".
ByteVector Serialize(const VerBlock& block, std::map<std::string, std::size_t>* offsets = nullptr);

struct StringTable {
    std::u16string name;  // e.g. u"040904B0"
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

struct VersionLayout {
    VS_FIXEDFILEINFO fixed = DefaultFixed();
    bool withFixed = true;
    std::optional<std::size_t> fixedLength;  // bytes of the fixed record kept (default 52)
    bool withTranslation = true;
    std::vector<std::uint32_t> translations = {0x04B00409};
    std::vector<StringTable> tables;

    static VS_FIXEDFILEINFO DefaultFixed();
};

// The usual VS_VERSION_INFO tree: fixed record, StringFileInfo tables, VarFileInfo.
VerBlock MakeVersionInfo(const VersionLayout& layout);
// A complete US English table (040904B0) with the twelve standard keys.
StringTable FullEnglishTable();

struct Resource {
    std::uint32_t type = 16;
    std::uint32_t name = 1;
    std::uint16_t language = 0x409;
    ByteVector data;
};

struct PeLayout {
    bool pe32Plus = true;
    bool dll = false;
    std::uint32_t numberOfRvaAndSizes = 16;
    std::vector<Resource> resources;
};

struct BuiltPe {
    ByteVector bytes;
    // Offsets of fields and structures: "e_lfanew", "FileHeader", "NumberOfSections",
    // "SizeOfOptionalHeader", "Characteristics", "OptionalHeader", "CheckSum",
    // "NumberOfRvaAndSizes", "DataDirectories", "ResourceDirectory" (its entry),
    // "SectionTable", "rsrc" (start of the resource section), "root", "types", "names",
    // "languages", "dataEntry", "data" (for the first resource), "end".
    std::map<std::string, std::size_t> at;
};

BuiltPe BuildPe(const PeLayout& layout);
// A PE file with one version resource.
BuiltPe BuildPeWithVersion(const VersionLayout& version, bool pe32Plus = true, bool dll = false);

void PutU16(ByteVector& bytes, std::size_t offset, std::uint16_t value);
void PutU32(ByteVector& bytes, std::size_t offset, std::uint32_t value);
ByteVector ToBytes(std::string_view text);
void WriteFile(const std::string& path, const ByteVector& bytes);

}  // namespace tovalis::test
