/*
 * Extracts metadata from a Windows Installer package: the summary-information property set and the
 * Property table. ReadPackageInfo opens the compound file, finds the streams, and reads each one
 * whole under a size cap. It hands the bytes to ReadSummaryInformation and ReadPropertyTable,
 * which parse spans with bounded reads. Property cells are string ids that ReadPool turns into
 * offset and length pairs in the string data. Text that is valid UTF-8 is kept as it is; other
 * text is read as Windows-1252. Any exception, such as a failed allocation, becomes a ParseError.
 */
#include "fileinfo/MsiProperties.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "fileinfo/CompoundFile.h"
#include "platform/FileSystem.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"

namespace tovalis::msi {

namespace {

using cfb::CompoundFile;
using cfb::Entry;
using cfb::EntryType;
using Bytes = std::span<const std::byte>;

// Found through FindChild by its stored name. The three streams below are matched by decoded name
// instead.
constexpr std::u16string_view kSummaryStream =
    u"\x05"
    u"SummaryInformation";
constexpr std::u16string_view kPoolStream = u"!_StringPool";
constexpr std::u16string_view kDataStream = u"!_StringData";
constexpr std::u16string_view kPropertyStream = u"!Property";

// The characters a packed stream name is made of, by their 6-bit number.
constexpr char kNameChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
// In stored names, units 0x3800..0x47FF pack two name characters, 0x4800..0x483F pack one, and
// 0x4840 stands for '!'.
constexpr char16_t kPairBase = 0x3800;
constexpr char16_t kSingleBase = 0x4800;
constexpr char16_t kTableMarker = 0x4840;

// VT_LPSTR's type number; a value's type is compared by its low 16 bits.
constexpr std::uint16_t kLpstr = 30;
// Flag in the pool header; when set, string ids in the table are 3 bytes wide instead of 2.
constexpr std::uint32_t kLongReferences = 0x80000000u;

struct SummaryName {
    std::uint32_t id;
    const char* name;
};
constexpr SummaryName kSummaryNames[] = {
    {2, "Title"},       {3, "Subject"},        {4, "Author"},
    {5, "Keywords"},    {6, "Comments"},       {7, "Template"},
    {8, "LastSavedBy"}, {9, "RevisionNumber"}, {18, "CreatingApplication"},
};

// Widened to uint32 so it yields the same optional type as ReadU24 in the ternaries below.
std::optional<std::uint32_t> U16(Bytes b, std::uint64_t at) {
    return le::ReadU16(b, at);
}
using le::ReadU24;
using le::ReadU32;

// Returns an empty view when the range leaves the span; callers compare its size with the
// requested length to tell.
std::string_view Chars(Bytes b, std::uint64_t offset, std::uint64_t length) {
    const auto bytes = le::Slice(b, offset, length);
    if (!bytes)
        return {};
    return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

// The stream's bytes; none when it is larger than `limit` or cannot be read whole.
std::optional<std::vector<std::byte>> ReadWhole(const CompoundFile& package, const Entry& entry,
                                                std::uint64_t limit) {
    // The size is checked against the limit before reserving, so the reservation never exceeds
    // `limit`.
    if (entry.type != EntryType::Stream || entry.size > limit)
        return std::nullopt;
    std::vector<std::byte> bytes;
    bytes.reserve(static_cast<std::size_t>(entry.size));
    const bool read = package.ReadStream(entry, [&](Bytes piece) {
        // Bytes in a piece beyond the stream's size are dropped, so the vector never outgrows
        // entry.size.
        const std::size_t room = static_cast<std::size_t>(entry.size) - bytes.size();
        const std::size_t take = std::min(room, piece.size());
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    });
    if (!read || bytes.size() != entry.size)
        return std::nullopt;
    return bytes;
}

std::u16string StoredName(const Entry& entry) {
    std::u16string name;
    // Clamped to the 64-byte array and halved into units; the loop leaves out the last unit, the
    // NUL. For example nameLength 10 gives 5 units and 4 characters.
    const std::size_t units = std::min<std::size_t>(entry.nameLength, entry.name.size()) / 2;
    for (std::size_t i = 0; i + 1 < units; ++i)
        name.push_back(
            static_cast<char16_t>(std::to_integer<unsigned>(entry.name[2 * i]) |
                                  std::to_integer<unsigned>(entry.name[2 * i + 1]) << 8));
    return name;
}

// The root's stream whose decoded name is `name`; none when there is none.
const Entry* FindStream(const CompoundFile& package, std::u16string_view name) {
    // Only the root's direct children are searched.
    for (std::uint32_t id : package.Root().children) {
        const Entry& child = package.Entries()[id];
        if (child.type == EntryType::Stream && DecodeStreamName(StoredName(child)) == name)
            return &child;
    }
    return nullptr;
}

}  // namespace

std::map<std::string, std::string> ReadSummaryInformation(std::span<const std::byte> stream) {
    std::map<std::string, std::string> summary;
    // Byte order, version, system, class id, section count, then the first section's format id
    // and offset.
    const auto order = U16(stream, 0);
    // The header fields before it take 2+2+4+16+4+16 bytes, so the first section's offset lies at
    // byte 44.
    const auto sectionAt = ReadU32(stream, 44);
    if (!order || *order != 0xFFFE || !sectionAt)
        return summary;
    const std::uint64_t section = *sectionAt;
    // A section opens with its size, then the property count; id and offset pairs of 8 bytes each
    // follow from section + 8.
    const auto count = ReadU32(stream, section + 4);
    if (!count)
        return summary;
    const std::uint32_t shown = std::min(*count, kMaxSummaryProperties);
    for (std::uint32_t i = 0; i < shown; ++i) {
        const std::uint64_t pair = section + 8 + std::uint64_t{8} * i;
        const auto id = ReadU32(stream, pair);
        const auto offset = ReadU32(stream, pair + 4);
        // Running off the stream stops parsing, but the names found so far are kept.
        if (!id || !offset)
            return summary;
        const auto* known = std::find_if(std::begin(kSummaryNames), std::end(kSummaryNames),
                                         [&](const SummaryName& n) { return n.id == *id; });
        if (known == std::end(kSummaryNames))
            continue;
        // Value offsets are relative to the section. A value holds a 4-byte type and a 4-byte
        // length, and the text starts at +8.
        const std::uint64_t at = section + *offset;
        const auto type = ReadU32(stream, at);
        const auto length = ReadU32(stream, at + 4);
        if (!type || (*type & 0xFFFF) != kLpstr || !length)
            continue;
        std::string_view text = Chars(stream, at + 8, *length);
        // A shorter slice means the text runs past the stream, so the property is skipped.
        if (text.size() != *length)
            continue;
        while (!text.empty() && text.back() == '\0')
            text.remove_suffix(1);
        summary[known->name] = TextToUtf8(text);
    }
    return summary;
}

namespace {

// The strings of a package by id (0: none), as places in the string data.
struct StringPool {
    // Slot 0 is reserved so that id 0 means the null string; each entry is an offset and a length
    // in the string data.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> strings{{0, 0}};
    bool longReferences = false;
};

std::optional<StringPool> ReadPool(Bytes pool, std::uint64_t dataSize) {
    const auto header = ReadU32(pool, 0);
    if (!header)
        return std::nullopt;
    StringPool result;
    result.longReferences = (*header & kLongReferences) != 0;
    std::uint64_t offset = 0;
    // Offsets are not stored: each string starts where the previous one ended, so records must be
    // read in order.
    for (std::uint64_t at = 4; at + 4 <= pool.size();) {
        std::uint64_t length = *U16(pool, at);
        const std::uint32_t references = *U16(pool, at + 2);
        at += 4;
        // Example: a low half of 0x0000 and a high half of 0x0001 give a length of 65536.
        if (length == 0 && references != 0) {
            // A string of 64 KiB or more: the next pair holds its length, low half first.
            const auto low = U16(pool, at);
            const auto high = U16(pool, at + 2);
            if (!low || !high)
                break;
            length = *low | std::uint64_t{*high} << 16;
            at += 4;
        }
        // Stops at the first string that overruns the data; the higher ids then do not exist, and
        // table lookups reject them.
        if (offset > dataSize || length > dataSize - offset)
            break;  // the later strings are not there
        result.strings.emplace_back(offset, length);
        offset += length;
    }
    return result;
}

// Windows-1252's 0x80..0x9F; the rest of its upper half is Latin-1. Unassigned bytes map to
// U+FFFD.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

}  // namespace

std::u16string DecodeStreamName(std::u16string_view stored) {
    std::u16string name;
    for (char16_t c : stored) {
        // Example: 0x3881 gives packed 0x81; its low six bits (1) yield '1' and its next six (2)
        // yield '2', so the unit decodes to "12". Units outside these ranges pass through
        // unchanged.
        if (c >= kPairBase && c < kSingleBase) {
            const unsigned packed = c - kPairBase;
            name.push_back(static_cast<char16_t>(kNameChars[packed & 0x3F]));
            name.push_back(static_cast<char16_t>(kNameChars[packed >> 6 & 0x3F]));
        } else if (c >= kSingleBase && c < kTableMarker) {
            name.push_back(static_cast<char16_t>(kNameChars[c - kSingleBase]));
        } else if (c == kTableMarker) {
            name.push_back(u'!');
        } else {
            name.push_back(c);
        }
    }
    return name;
}

std::string TextToUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Each byte becomes one character. 0x80..0x9F go through kHigh1252 (0x80 is kHigh1252[0]);
        // other bytes keep their value as a code point, so 0xE9 becomes U+00E9.
        AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kHigh1252[c - 0x80] : static_cast<char16_t>(c));
    }
    return out;
}

std::map<std::string, std::string> ReadPropertyTable(std::span<const std::byte> poolBytes,
                                                     std::span<const std::byte> data,
                                                     std::span<const std::byte> table) {
    std::map<std::string, std::string> properties;
    const auto pool = ReadPool(poolBytes, data.size());
    if (!pool)
        return properties;
    const std::uint64_t idSize = pool->longReferences ? 3 : 2;
    const std::uint64_t rowSize = 2 * idSize;
    // The table is stored column by column: all name ids, then all value ids. With 2-byte ids and
    // 3 rows it is 12 bytes, names at 0, 2 and 4 and values at 6, 8 and 10.
    if (table.size() % rowSize != 0 || table.size() / rowSize > kMaxPropertyRows)
        return properties;
    const std::uint64_t rows = table.size() / rowSize;
    const auto text = [&](std::uint64_t at) -> std::optional<std::string_view> {
        const auto id = idSize == 3 ? ReadU24(table, at) : U16(table, at);
        // Id 0 (null) and ids past the pool give none.
        if (!id || *id == 0 || *id >= pool->strings.size())
            return std::nullopt;
        const auto [offset, length] = pool->strings[*id];
        return Chars(data, offset, length);
    };
    std::uint64_t kept = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
        const auto name = text(row * idSize);
        const std::uint64_t valueAt = (rows + row) * idSize;
        const auto value = text(valueAt);
        const auto valueId = idSize == 3 ? ReadU24(table, valueAt) : U16(table, valueAt);
        // A row is left out when its name is null or either string cannot be found.
        if (!name || name->empty() || (!value && valueId.value_or(1) != 0))
            continue;
        const std::string_view shown = value.value_or(std::string_view());
        // Tested against kMaxPropertyBytes - kept so the sum cannot overflow; the first row that
        // does not fit ends the table.
        if (name->size() + shown.size() > kMaxPropertyBytes - kept)
            break;
        kept += name->size() + shown.size();
        // When a name repeats, the later row overwrites the earlier one.
        properties[TextToUtf8(*name)] = TextToUtf8(shown);
    }
    return properties;
}

Parsed<PackageInfo> ReadPackageInfo(OpenFile& file, std::uint64_t size) {
    try {
        const auto package = CompoundFile::Open(file, size);
        if (!package)
            return package.error();
        PackageInfo info;
        if (const Entry* summary = package->FindChild(package->Root(), kSummaryStream)) {
            if (const auto bytes = ReadWhole(*package, *summary, kMaxSummarySize))
                info.summary = ReadSummaryInformation(*bytes);
        }
        const Entry* pool = FindStream(*package, kPoolStream);
        const Entry* data = FindStream(*package, kDataStream);
        const Entry* table = FindStream(*package, kPropertyStream);
        // The table needs all three streams; if any is missing, properties stay empty.
        if (pool && data && table) {
            const auto poolBytes = ReadWhole(*package, *pool, kMaxPoolSize);
            const auto dataBytes = ReadWhole(*package, *data, kMaxStringDataSize);
            // 6 bytes is the widest row: two 3-byte ids.
            const auto tableBytes = ReadWhole(*package, *table, kMaxPropertyRows * 6);
            if (poolBytes && dataBytes && tableBytes)
                info.properties = ReadPropertyTable(*poolBytes, *dataBytes, *tableBytes);
        }
        // It fails only when neither part yielded anything.
        if (info.summary.empty() && info.properties.empty())
            return ParseError{"summary information and Property table", 0};
        return info;
    } catch (const std::exception&) {
        return ParseError{"out of memory", 0};
    }
}

}  // namespace tovalis::msi
