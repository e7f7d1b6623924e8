#include "sandbox/ShellLink.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/LittleEndian.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

using le::Bytes;

// The fixed header: its size and the class identifier every shortcut carries.
constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClass[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The header's link flags: which parts follow it.
constexpr std::uint32_t kHasItemList = 1u << 0;
constexpr std::uint32_t kHasLinkInfo = 1u << 1;
constexpr std::uint32_t kHasName = 1u << 2;
constexpr std::uint32_t kHasRelativePath = 1u << 3;
constexpr std::uint32_t kHasWorkingDir = 1u << 4;
constexpr std::uint32_t kHasArguments = 1u << 5;
constexpr std::uint32_t kHasIconLocation = 1u << 6;
constexpr std::uint32_t kIsUnicode = 1u << 7;
constexpr std::uint32_t kForceNoLinkInfo = 1u << 8;

// The location information's flags and its header sizes.
constexpr std::uint32_t kLocalBasePath = 1u << 0;
constexpr std::uint32_t kNetworkPath = 1u << 1;
constexpr std::uint32_t kLinkInfoShortHeader = 0x1C;
// The network share's part: its short header, and the longer one with Unicode offsets.
constexpr std::uint32_t kNetworkShortHeader = 0x14;

// The extra data block that holds the target with environment variables.
constexpr std::uint32_t kEnvironmentBlock = 0xA0000001;
constexpr std::uint32_t kEnvironmentBlockSize = 0x314;
constexpr std::uint32_t kEnvironmentAnsiOffset = 8;
constexpr std::uint32_t kEnvironmentUnicodeOffset = 8 + 260;
constexpr std::size_t kMaxExtraBlocks = 256;

// The item list: a path's items are one per folder, so a sane list is short.
constexpr std::size_t kMaxItems = 512;
// Item kinds (the type byte's class) that make up a file system path.
constexpr std::uint8_t kRootItem = 0x1F;
constexpr std::uint8_t kVolumeClass = 0x20;
constexpr std::uint8_t kFileEntryClass = 0x30;
constexpr std::uint8_t kFileEntryUnicodeName = 0x04;
// The root item of "This PC": {20D04FE0-3AEA-1069-A2D8-08002B30309D} as stored.
constexpr unsigned char kComputerClass[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                              0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
// A file entry's primary name starts after its size, type, a spare byte, the file's size, its
// time and its attributes.
constexpr std::uint64_t kFileEntryNameOffset = 14;
// The signature of the extension block that holds a file entry's long name.
constexpr std::uint32_t kNameExtension = 0xBEEF0004;

// Windows-1252's 0x80..0x9F; the rest of its upper half is Latin-1. Unassigned bytes are U+FFFD.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Bytes in the ANSI code page (taken as Windows-1252) as UTF-8.
std::string AnsiText(Bytes bytes) {
    std::string out;
    for (std::byte b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kHigh1252[c - 0x80] : static_cast<char32_t>(c));
    }
    return out;
}

// UTF-16LE bytes as UTF-8 (an odd last byte is dropped).
std::string UnicodeText(Bytes bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned>(bytes[i]) |
                                              static_cast<unsigned>(bytes[i + 1]) << 8));
    return ToUtf8(units);
}

// The NUL-terminated string at `offset` of `area`, in UTF-16 or the ANSI code page; none when
// it starts outside the area or has no terminator inside it.
std::optional<std::string> TerminatedText(Bytes area, std::uint64_t offset, bool unicode) {
    if (offset > area.size())
        return std::nullopt;
    const Bytes rest = area.subspan(static_cast<std::size_t>(offset));
    const std::size_t unit = unicode ? 2 : 1;
    for (std::size_t at = 0; at + unit <= rest.size(); at += unit) {
        const bool end = unicode ? rest[at] == std::byte{0} && rest[at + 1] == std::byte{0}
                                 : rest[at] == std::byte{0};
        if (end)
            return unicode ? UnicodeText(rest.first(at)) : AnsiText(rest.first(at));
    }
    return std::nullopt;
}

bool SameBytes(Bytes bytes, std::uint64_t offset, const unsigned char (&expected)[16]) {
    const auto slice = le::Slice(bytes, offset, 16);
    if (!slice)
        return false;
    for (std::size_t i = 0; i < 16; ++i) {
        if (static_cast<unsigned char>((*slice)[i]) != expected[i])
            return false;
    }
    return true;
}

// Appends one name to a Windows path, with one backslash between.
void AppendPart(std::string& path, const std::string& part) {
    if (!path.empty() && path.back() != '\\')
        path.push_back('\\');
    path += part;
}

// Where the long name starts in a name extension block of `version`: after the size, version,
// signature, creation and access times and an identifier; from version 7 a spare word, the
// file reference and a spare quad; from version 3 the localized name's size; from version 9
// and from version 8 a spare double word each.
std::uint64_t LongNameOffset(std::uint16_t version) {
    std::uint64_t name = 18;
    if (version >= 7)
        name += 18;
    if (version >= 3)
        name += 2;
    if (version >= 9)
        name += 4;
    if (version >= 8)
        name += 4;
    return name;
}

// The long name of a file entry item from its name extension block, when it has one.
std::optional<std::string> LongName(Bytes item) {
    // The item's last word is where its first extension block starts. Wine writes that block
    // with its version and signature left zero, laid out as version 3.
    if (const auto first = le::ReadU16(item, item.size() - 2);
        first && *first >= kFileEntryNameOffset) {
        const auto size = le::ReadU16(item, *first);
        const auto block = size ? le::Slice(item, *first, *size) : std::nullopt;
        if (block && le::ReadU16(*block, 2) == 0 && le::ReadU32(*block, 4) == 0) {
            if (auto text = TerminatedText(*block, LongNameOffset(3), true); text && !text->empty())
                return text;
        }
    }
    // Else the block with its signature, which follows its size and version.
    for (std::uint64_t at = kFileEntryNameOffset; at + 8 <= item.size(); at += 2) {
        if (le::ReadU32(item, at + 4) != kNameExtension)
            continue;
        const auto block = le::Slice(item, at, *le::ReadU16(item, at));
        if (!block)
            continue;
        const std::uint16_t version = *le::ReadU16(item, at + 2);
        if (auto text = TerminatedText(*block, LongNameOffset(version), true);
            text && !text->empty())
            return text;
    }
    return std::nullopt;
}

// The target rebuilt from the item list: the drive item, then each file entry's name (its long
// name; `allLong` is false when an item had only its primary name, which is ANSI or short).
// None, with the reason in `why`, when an item is not part of a file system path.
std::optional<std::string> PathFromItems(Bytes list, std::string& why, bool& allLong) {
    allLong = true;
    std::string path;
    std::uint64_t at = 0;
    for (std::size_t count = 0;; ++count) {
        const auto size = le::ReadU16(list, at);
        if (!size || *size == 0)
            break;
        if (count >= kMaxItems) {
            why = "the item list has more than " + std::to_string(kMaxItems) + " items";
            return std::nullopt;
        }
        const auto item = le::Slice(list, at, *size);
        if (*size < 3 || !item) {
            why = "the item list is damaged";
            return std::nullopt;
        }
        at += *size;
        const auto type = static_cast<std::uint8_t>((*item)[2]);
        if (type == kRootItem) {
            if (!path.empty() || !SameBytes(*item, 4, kComputerClass)) {
                why = "the item list names a shell folder, not a file system path";
                return std::nullopt;
            }
        } else if ((type & 0x70) == kVolumeClass) {
            auto drive = TerminatedText(*item, 3, false);
            if (!path.empty() || !drive || drive->empty()) {
                why = "the item list's drive item cannot be read";
                return std::nullopt;
            }
            path = std::move(*drive);
        } else if ((type & 0x70) == kFileEntryClass) {
            auto name = LongName(*item);
            if (!name) {
                allLong = false;
                name = TerminatedText(*item, kFileEntryNameOffset,
                                      (type & kFileEntryUnicodeName) != 0);
            }
            if (path.empty() || !name || name->empty()) {
                why = path.empty() ? "the item list names no drive"
                                   : "a file item of the item list has no readable name";
                return std::nullopt;
            }
            AppendPart(path, *name);
        } else {
            why = "the item list holds an item of kind 0x";
            AppendHexByte(why, type);
            why += ", not part of a file system path";
            return std::nullopt;
        }
    }
    if (path.empty()) {
        why = "the item list names no path";
        return std::nullopt;
    }
    return path;
}

// A text of the location information: the Unicode one at `unicodeField` when the header has
// it and it is set, else the ANSI one at `ansiField` (then `ansi` is set); none when neither
// can be read.
std::optional<std::string> InfoText(Bytes info, std::uint32_t headerSize, std::uint64_t ansiField,
                                    std::uint64_t unicodeField, bool& ansi) {
    if (headerSize >= unicodeField + 4) {
        const auto offset = le::ReadU32(info, unicodeField);
        if (offset && *offset != 0) {
            if (auto text = TerminatedText(info, *offset, true))
                return text;
        }
    }
    const auto offset = le::ReadU32(info, ansiField);
    if (!offset || *offset == 0)
        return std::nullopt;
    ansi = true;
    return TerminatedText(info, *offset, false);
}

// The target named by the location information: the local path, or the network share, with
// the common suffix after it (`ansi`: some of it only in the ANSI code page, which loses the
// characters outside it). None, with the reason in `why`, when it names none.
std::optional<std::string> PathFromLinkInfo(Bytes info, std::string& why, bool& ansi) {
    const auto headerSize = le::ReadU32(info, 4);
    const auto flags = le::ReadU32(info, 8);
    if (!headerSize || !flags || *headerSize < kLinkInfoShortHeader || *headerSize > info.size()) {
        why = "the location information is damaged";
        return std::nullopt;
    }
    const std::string suffix = InfoText(info, *headerSize, 0x18, 0x20, ansi).value_or("");
    if (*flags & kLocalBasePath) {
        if (auto base = InfoText(info, *headerSize, 0x10, 0x1C, ansi)) {
            if (!base->empty())
                return *base + suffix;
        }
        why = "the location information's local path cannot be read";
    }
    if (*flags & kNetworkPath) {
        const auto offset = le::ReadU32(info, 0x14);
        const auto size = offset && *offset != 0 ? le::ReadU32(info, *offset) : std::nullopt;
        const auto share = size ? le::Slice(info, *offset, *size) : std::nullopt;
        if (share && *size >= kNetworkShortHeader) {
            std::optional<std::string> name;
            const auto ansiName = le::ReadU32(*share, 8);
            if (ansiName && *ansiName > kNetworkShortHeader) {
                if (const auto unicode = le::ReadU32(*share, 0x14))
                    name = TerminatedText(*share, *unicode, true);
            }
            if (!name && ansiName) {
                ansi = true;
                name = TerminatedText(*share, *ansiName, false);
            }
            if (name && !name->empty()) {
                std::string path = *name;
                if (!suffix.empty())
                    AppendPart(path, suffix);
                return path;
            }
        }
        why = "the location information's network share cannot be read";
    }
    if (why.empty())
        why = "the location information names no path";
    return std::nullopt;
}

// The environment-variable block's target among the extra data blocks at `at`; `why` says
// when the blocks are damaged.
std::optional<std::string> PathFromExtraData(Bytes bytes, std::uint64_t at, std::string& why) {
    std::optional<std::string> target;
    for (std::size_t count = 0; count < kMaxExtraBlocks; ++count) {
        const auto size = le::ReadU32(bytes, at);
        // The terminal block is a size below 4; a file may also simply end.
        if (!size || *size < 4)
            return target;
        const auto block = le::Slice(bytes, at, *size);
        if (!block || *size < 8) {
            why = "an extra data block runs past the end of the file";
            return target;
        }
        if (le::ReadU32(*block, 4) == kEnvironmentBlock && *size >= kEnvironmentBlockSize &&
            !target) {
            auto unicode = TerminatedText(block->subspan(kEnvironmentUnicodeOffset, 520), 0, true);
            auto ansi = TerminatedText(block->subspan(kEnvironmentAnsiOffset, 260), 0, false);
            if (unicode && !unicode->empty())
                target = std::move(unicode);
            else if (ansi && !ansi->empty())
                target = std::move(ansi);
        }
        at += *size;
    }
    why = "more than " + std::to_string(kMaxExtraBlocks) + " extra data blocks";
    return target;
}

ShellLinkFacts Read(Bytes bytes) {
    ShellLinkFacts facts;
    if (bytes.size() < kHeaderSize || le::ReadU32(bytes, 0) != kHeaderSize ||
        !SameBytes(bytes, 4, kLinkClass)) {
        facts.incomplete = "not a shortcut: the header is not a shell link's";
        return facts;
    }
    const std::uint32_t flags = *le::ReadU32(bytes, 0x14);
    std::uint64_t at = kHeaderSize;
    std::optional<Bytes> items;
    if (flags & kHasItemList) {
        const auto size = le::ReadU16(bytes, at);
        items = size ? le::Slice(bytes, at + 2, *size) : std::nullopt;
        if (!items) {
            facts.incomplete = "the item list runs past the end of the file";
            return facts;
        }
        at += 2 + items->size();
    }
    std::optional<Bytes> info;
    if (flags & kHasLinkInfo) {
        const auto size = le::ReadU32(bytes, at);
        info = size ? le::Slice(bytes, at, *size) : std::nullopt;
        if (!info || *size < kLinkInfoShortHeader) {
            facts.incomplete = "the location information runs past the end of the file";
            return facts;
        }
        at += info->size();
    }

    // The strings, each a count of characters and the characters, in this order.
    std::string damaged;
    const bool unicode = (flags & kIsUnicode) != 0;
    const std::uint32_t strings[] = {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments,
                                     kHasIconLocation};
    for (const std::uint32_t flag : strings) {
        if (!(flags & flag))
            continue;
        const auto count = le::ReadU16(bytes, at);
        const auto text = count
                              ? le::Slice(bytes, at + 2, std::uint64_t{*count} * (unicode ? 2 : 1))
                              : std::nullopt;
        if (!text) {
            damaged = "the string data runs past the end of the file";
            break;
        }
        at += 2 + text->size();
        // Wine counts a terminator in; the string ends at the first one.
        std::string decoded = unicode ? UnicodeText(*text) : AnsiText(*text);
        decoded.resize(std::min(decoded.size(), decoded.find('\0')));
        if (flag == kHasWorkingDir)
            facts.workingDirectory = std::move(decoded);
        else if (flag == kHasArguments)
            facts.arguments = std::move(decoded);
    }
    std::optional<std::string> environment;
    if (damaged.empty())
        environment = PathFromExtraData(bytes, at, damaged);

    // The target, from the most exact source that names one: the location information in
    // Unicode, the item list with every long name, the location information in ANSI (which has
    // '?' for what its code page lacks), the item list with short names, the environment block.
    std::string why;
    bool ansi = false;
    std::optional<std::string> located;
    if (info && !(flags & kForceNoLinkInfo))
        located = PathFromLinkInfo(*info, why, ansi);
    std::string itemsWhy;
    bool allLong = false;
    std::optional<std::string> listed;
    if (items)
        listed = PathFromItems(*items, itemsWhy, allLong);
    if (why.empty())
        why = itemsWhy;
    std::optional<std::string> target;
    if (located && !ansi)
        target = std::move(located);
    else if (listed && allLong)
        target = std::move(listed);
    else if (located)
        target = std::move(located);
    else if (listed)
        target = std::move(listed);
    else
        target = std::move(environment);
    if (target) {
        facts.target = std::move(*target);
    } else if (why.empty()) {
        why = "the shortcut has no location information, item list or environment target";
    }
    if (!facts.target.empty())
        facts.incomplete = damaged;
    else
        facts.incomplete = damaged.empty() ? why : damaged + "; " + why;
    return facts;
}

}  // namespace

ShellLinkFacts ReadShellLink(std::span<const std::byte> bytes) {
    try {
        return Read(bytes);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    ShellLinkFacts facts;
    facts.incomplete = "the memory ran out";
    return facts;
}

}  // namespace tovalis
