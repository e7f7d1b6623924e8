// The shortcut reader: shortcuts Wine wrote (kept in tests/data/shelllink, made by its script),
// hand-built ones for each way a target is named, and damaged bytes that must be told, not
// crash.
#include "sandbox/ShellLink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovalis {
namespace {

using Bytes = std::vector<std::byte>;

// Hands ReadShellLink a span over the vector's own storage; nothing is copied, so each caller
// keeps the vector in a named local for as long as the read lasts.
std::span<const std::byte> View(const Bytes& bytes) {
    return bytes;
}

// Writes the low 16 bits little-endian, low byte first; higher bits are dropped, so Put16(out,
// 0x12345) appends 0x45, 0x23.
void Put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::byte>(value & 0xff));
    out.push_back(static_cast<std::byte>(value >> 8 & 0xff));
}
// Two Put16 halves, low half first, give four little-endian bytes: 0x4C becomes 4C 00 00 00.
void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}
// Overwrites four bytes in place and never grows the vector, so at + 4 must not exceed out.size();
// used to patch offsets and sizes once they are known, and to plant bad values in the damage
// tests.
void Put32At(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::byte>(value >> (8 * i) & 0xff);
}
// Appends each char as one byte with no terminator; embedded zero bytes survive only when the
// string was built with an explicit length.
void PutBytes(Bytes& out, std::string_view bytes) {
    for (char c : bytes)
        out.push_back(static_cast<std::byte>(c));
}
// UTF-16LE of ASCII or of the code units given, with or without a terminator.
void PutUnits(Bytes& out, std::u16string_view text, bool terminated) {
    // One little-endian unit per char16_t; a surrogate pair passes through as its two units.
    for (char16_t c : text)
        Put16(out, c);
    // Strings in the string data section are written unterminated because their count gives the
    // length; location information strings need the zero unit.
    if (terminated)
        Put16(out, 0);
}

// Bits of the header's flags word; Build sets all but the last from which parts of a Link are
// non-empty.
constexpr std::uint32_t kHasItemList = 1u << 0;
constexpr std::uint32_t kHasLinkInfo = 1u << 1;
constexpr std::uint32_t kHasName = 1u << 2;
constexpr std::uint32_t kHasWorkingDir = 1u << 4;
constexpr std::uint32_t kHasArguments = 1u << 5;
constexpr std::uint32_t kIsUnicode = 1u << 7;
// Bit 8 lies in the flags word's second byte, and the flags start at 0x14 (4-byte size plus 16
// fixed bytes), which is why the Wine test ORs kForceNoLinkInfo >> 8 into byte 0x15.
constexpr std::uint32_t kForceNoLinkInfo = 1u << 8;

// The parts of a shortcut the builder writes; empty parts are left out.
struct Link {
    // Picks which string pair Build writes: workingDir and arguments when true, ansiWorkingDir and
    // ansiArguments when false; either pair being non-empty still sets the flag.
    bool unicode = true;
    Bytes items;       // the item list's items, without the terminator
    Bytes info;        // the whole location information
    std::string name;  // strings in the file's encoding (UTF-16 for unicode links: ASCII only)
    std::u16string workingDir;
    std::u16string arguments;
    std::string ansiWorkingDir, ansiArguments;  // for ANSI links
    Bytes extra;                                // extra data blocks, without the terminal block
    // ORed into the flags before the presence bits, so a case can set bits that no part implies.
    std::uint32_t moreFlags = 0;
};

// Lays the parts out in the order the format fixes: header, item list, location information, name,
// working directory, arguments, extra blocks, terminal block; each optional part appears only when
// its field is non-empty, with its flag set to match.
Bytes Build(const Link& link) {
    Bytes out;
    // The header's first field is its own size, followed by 16 fixed bytes; a 0x4C with zeros in
    // place of those bytes is refused in DamagedBytesAreToldNeverFatal.
    Put32(out, 0x4C);
    PutBytes(out,
             std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16));
    std::uint32_t flags = link.moreFlags;
    if (!link.items.empty())
        flags |= kHasItemList;
    if (!link.info.empty())
        flags |= kHasLinkInfo;
    if (!link.name.empty())
        flags |= kHasName;
    if (!link.workingDir.empty() || !link.ansiWorkingDir.empty())
        flags |= kHasWorkingDir;
    if (!link.arguments.empty() || !link.ansiArguments.empty())
        flags |= kHasArguments;
    if (link.unicode)
        flags |= kIsUnicode;
    Put32(out, flags);
    // Pads with zeros after the 24 bytes written so far, so the item list, or else the location
    // information, always starts at 0x4C.
    out.resize(0x4C);  // attributes, times, size, icon, show command, hot key, reserved
    if (!link.items.empty()) {
        // The list's size counts its items and the two-byte zero terminator but not this field:
        // one RootItem is 20 bytes, so the list's size is 22.
        Put16(out, static_cast<std::uint32_t>(link.items.size() + 2));
        out.insert(out.end(), link.items.begin(), link.items.end());
        Put16(out, 0);
    }
    // Empty info adds nothing; otherwise the block carries its own total size in its first field.
    out.insert(out.end(), link.info.begin(), link.info.end());
    // The count is in characters, UTF-16 units or ANSI bytes, with no terminator: "ab" in a
    // Unicode link is 02 00 61 00 62 00.
    auto putString = [&](std::u16string_view wide, std::string_view narrow) {
        if (link.unicode) {
            Put16(out, static_cast<std::uint32_t>(wide.size()));
            PutUnits(out, wide, false);
        } else {
            Put16(out, static_cast<std::uint32_t>(narrow.size()));
            PutBytes(out, narrow);
        }
    };
    if (!link.name.empty())
        putString(std::u16string(link.name.begin(), link.name.end()), link.name);
    // Tests the flag rather than the field, so the encoding's string is written, possibly with a
    // count of 0, whenever either pair set the flag.
    if (flags & kHasWorkingDir)
        putString(link.workingDir, link.ansiWorkingDir);
    if (flags & kHasArguments)
        putString(link.arguments, link.ansiArguments);
    out.insert(out.end(), link.extra.begin(), link.extra.end());
    // Build writes this zero size unconditionally, so every built link ends in four zero bytes.
    Put32(out, 0);  // the terminal block
    return out;
}

// The location information: a local base path (ANSI, and Unicode when given), a common
// suffix, or a network share.
Bytes LinkInfo(std::string_view ansiBase, std::u16string_view unicodeBase, std::string_view suffix,
               std::string_view share = {}) {
    // A Unicode base adds two offset fields at 0x1C and 0x20, growing the header from 0x1C to
    // 0x24.
    const bool unicode = !unicodeBase.empty();
    const std::uint32_t header = unicode ? 0x24 : 0x1C;
    // A zeroed header whose fields are patched as each part's offset becomes known; offsets count
    // from the start of the location information.
    Bytes out(header);
    std::uint32_t flags = 0;
    Put32At(out, 4, header);
    if (!ansiBase.empty()) {
        // Bit 1 marks the volume id and local base path, bit 2 below the network share; both are
        // unset for the suffix-only case.
        flags |= 1;
        // The volume id comes first, so its offset equals the header's size.
        Put32At(out, 0xC, static_cast<std::uint32_t>(out.size()));  // a volume id of its own size
        // The volume id's first field, 0x10, counts its four fields but not the zero byte pushed
        // after them.
        Put32(out, 0x10);
        Put32(out, 3);  // a fixed disk
        Put32(out, 0x1234);
        Put32(out, 0x10);
        out.push_back(std::byte{0});
        // The local base path follows the volume id, ANSI and zero-terminated.
        Put32At(out, 0x10, static_cast<std::uint32_t>(out.size()));
        PutBytes(out, ansiBase);
        out.push_back(std::byte{0});
    }
    if (!share.empty()) {
        flags |= 2;
        // start is kept so the share's size can be patched once its name is written.
        Put32At(out, 0x14, static_cast<std::uint32_t>(out.size()));
        const std::size_t start = out.size();
        Put32(out, 0);  // its size, set below
        Put32(out, 0);
        Put32(out, 0x14);  // the net name right after the short header
        Put32(out, 0);
        Put32(out, 0x20000);
        PutBytes(out, share);
        out.push_back(std::byte{0});
        // From the share's start through its terminator: for "\\server\\share", 14 characters, 20
        // + 14 + 1 = 35.
        Put32At(out, start, static_cast<std::uint32_t>(out.size() - start));
    }
    // The common suffix is written even when empty, as a lone zero byte, so its offset is always
    // set.
    Put32At(out, 0x18, static_cast<std::uint32_t>(out.size()));
    PutBytes(out, suffix);
    out.push_back(std::byte{0});
    if (unicode) {
        // The Unicode suffix is the ANSI suffix widened byte by byte, so it holds for ASCII only.
        Put32At(out, 0x1C, static_cast<std::uint32_t>(out.size()));
        PutUnits(out, unicodeBase, true);
        Put32At(out, 0x20, static_cast<std::uint32_t>(out.size()));
        PutUnits(out, std::u16string(suffix.begin(), suffix.end()), true);
    }
    // Flags and total size go in last, when every part is known; the total at 0 differs from the
    // header size at 4.
    Put32At(out, 8, flags);
    Put32At(out, 0, static_cast<std::uint32_t>(out.size()));
    return out;
}

// Items of the item list.
void RootItem(Bytes& out, std::string_view classBytes) {
    // 0x14 is the whole item: the 2-byte size, two bytes and 16 class bytes, so classBytes must be
    // 16 bytes long; the byte after the size is the item's kind, as the 0x71 case's message shows.
    Put16(out, 0x14);
    out.push_back(std::byte{0x1F});
    out.push_back(std::byte{0x50});
    PutBytes(out, classBytes);
}
// Class bytes for RootItem: a kComputer root leads into the drive path, while a kControlPanel root
// alone yields no file system target in the cases below.
constexpr std::string_view kComputer(
    "\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D", 16);
constexpr std::string_view kControlPanel(
    "\xEC\x21\xEA\x26\x3A\x69\x10\x1A\xA2\xDD\x08\x00\x2B\x30\x30\x9D", 16);

// Kind byte, drive text, zeros up to 0x17 bytes, so the item's size field reads 0x19.
void DriveItem(Bytes& out, std::string_view drive) {
    Bytes item;
    item.push_back(std::byte{0x2F});
    PutBytes(item, drive);
    item.resize(0x17, std::byte{0});
    Put16(out, static_cast<std::uint32_t>(item.size() + 2));
    out.insert(out.end(), item.begin(), item.end());
}

// A file entry: its primary (short, ANSI) name, and a name extension block of `version`
// holding the long name (none when `version` is 0).
void FileItem(Bytes& out, std::string_view shortName, std::u16string_view longName,
              std::uint16_t version, bool folder) {
    Bytes item;
    // Kind 0x31 for folders and 0x32 for files, with the directory (0x10) or archive (0x20)
    // attribute below.
    item.push_back(std::byte{folder ? std::uint8_t{0x31} : std::uint8_t{0x32}});
    item.push_back(std::byte{0});
    Put32(item, 1234);        // size
    Put32(item, 0x815D0291);  // time
    Put16(item, folder ? 0x10 : 0x20);
    PutBytes(item, shortName);
    item.push_back(std::byte{0});
    // Evens the item's length, size field included: "PROGRA~1" makes 21 bytes, 23 with the field,
    // so one zero byte is added.
    if ((item.size() + 2) % 2)
        item.push_back(std::byte{0});
    // With version 0 there is no extension block, and the reader must fall back to the short name.
    if (version != 0) {
        const std::size_t block = item.size();
        Put16(item, 0);  // its size, set below
        Put16(item, version);
        Put32(item, 0xBEEF0004);
        Put32(item, 0);  // creation
        Put32(item, 0);  // access
        Put16(item, version >= 8 ? 0x2E : 0x14);
        // The version-gated fields move the long name: it starts 20 bytes into the block for
        // version 3, 42 for version 8 and 46 for version 9, which is why the long-names case mixes
        // all three.
        if (version >= 7) {
            Put16(item, 0);
            Put32(item, 7);
            Put32(item, 0);
            Put32(item, 0);
            Put32(item, 0);
        }
        if (version >= 3)
            Put16(item, 0);
        if (version >= 9)
            Put32(item, 0);
        if (version >= 8)
            Put32(item, 0);
        PutUnits(item, longName, true);
        // The block ends with its own start within the item, counting the item's size field, hence
        // block + 2.
        Put16(item, static_cast<std::uint32_t>(block + 2));
        // The block's size, from its size field through that trailing offset, is patched into its
        // first two bytes.
        const auto size = static_cast<std::uint16_t>(item.size() - block);
        item[block] = static_cast<std::byte>(size & 0xff);
        item[block + 1] = static_cast<std::byte>(size >> 8);
    }
    Put16(out, static_cast<std::uint32_t>(item.size() + 2));
    out.insert(out.end(), item.begin(), item.end());
}

// The environment variable block with its ANSI and Unicode targets.
Bytes EnvironmentBlock(std::string_view ansi, std::u16string_view unicode) {
    // 0x314 is 788 bytes: two 4-byte fields, a 260-byte ANSI target and a 520-byte Unicode one,
    // each zero-padded.
    Bytes out;
    Put32(out, 0x314);
    Put32(out, 0xA0000001);
    Bytes a(260);
    for (std::size_t i = 0; i < ansi.size(); ++i)
        a[i] = static_cast<std::byte>(ansi[i]);
    out.insert(out.end(), a.begin(), a.end());
    Bytes w;
    PutUnits(w, unicode, false);
    w.resize(520);
    out.insert(out.end(), w.begin(), w.end());
    return out;
}

// Another extra data block, which the reader passes over.
Bytes OtherBlock() {
    // 16 bytes matching its stated size, so a reader that skips blocks by size lands on whatever
    // follows.
    Bytes out;
    Put32(out, 0x10);
    Put32(out, 0xA0000003);
    Put32(out, 1);
    Put32(out, 2);
    return out;
}

// The expected reading of link; an empty incomplete means nothing was missing.
struct Case {
    const char* what;
    Link link;
    std::string target, arguments, workingDirectory, incomplete;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    {
        Case c{"the location information in Unicode",    {},
               "C:\\Program Files\\Приложение\\app.exe", "--go \"x y\"",
               "C:\\Program Files\\Приложение",          ""};
        c.link.info = LinkInfo("C:\\Program Files\\??????????\\app.exe",
                               u"C:\\Program Files\\Приложение\\app.exe", "");
        // The expected arguments lack the zero unit, so the reader stops at a terminator inside
        // the counted string.
        c.link.arguments = std::u16string(u"--go \"x y\"\0", 11);  // a terminator counted in
        c.link.workingDir = u"C:\\Program Files\\Приложение";
        c.link.name = "A comment";
        cases.push_back(c);
    }
    {
        // ANSI strings: Windows-1252's euro sign and Latin-1's e acute.
        Case c{"the location information in ANSI, with its suffix",
               {},
               "C:\\Apps\\Caf\xc3\xa9\\run.exe",
               "\xe2\x82\xac 5",
               "C:\\Apps",
               ""};
        c.link.unicode = false;
        // The target joins base and suffix; the expected UTF-8 é and € show the ANSI bytes 0xE9
        // and 0x80 decoded as Windows-1252.
        c.link.info = LinkInfo("C:\\Apps\\Caf\xe9\\", {}, "run.exe");
        c.link.ansiArguments = "\x80 5";
        c.link.ansiWorkingDir = "C:\\Apps";
        cases.push_back(c);
    }
    {
        Case c{"a network share", {}, "\\\\server\\share\\tools\\t.exe", "", "", ""};
        // With no local base there is no volume id, and the target is the share joined to the
        // suffix by a backslash.
        c.link.info = LinkInfo({}, {}, "tools\\t.exe", "\\\\server\\share");
        cases.push_back(c);
    }
    {
        Case c{"the item list's long names, versions 3, 8 and 9",
               {},
               "C:\\Program Files\\Long Folder Name\\Ärger.exe",
               "",
               "",
               ""};
        RootItem(c.link.items, kComputer);
        DriveItem(c.link.items, "C:\\");
        FileItem(c.link.items, "PROGRA~1", u"Program Files", 3, true);
        FileItem(c.link.items, "LONGFO~1", u"Long Folder Name", 8, true);
        FileItem(c.link.items, "RGER~1.EXE", u"\u00c4rger.exe", 9, false);
        cases.push_back(c);
    }
    {
        Case c{"the item list's short names when no block has a long one",
               {},
               "C:\\PROGRA~1\\APP.EXE",
               "",
               "",
               ""};
        DriveItem(c.link.items, "C:\\");
        FileItem(c.link.items, "PROGRA~1", {}, 0, true);
        FileItem(c.link.items, "APP.EXE", {}, 0, false);
        cases.push_back(c);
    }
    {
        // The ANSI location lost a character; the item list has it.
        Case c{"the item list before a lossy ANSI location", {}, "C:\\Д.exe", "", "", ""};
        c.link.info = LinkInfo("C:\\?.exe", {}, "");
        DriveItem(c.link.items, "C:\\");
        // The short name differs from the long one, so only the version 9 block's name gives the
        // expected target.
        FileItem(c.link.items, "_.EXE", u"Д.exe", 9, false);
        cases.push_back(c);
    }
    {
        Case c{"the location information ignored when it is forced off",
               {},
               "C:\\From\\Items.exe",
               "",
               "",
               ""};
        c.link.info = LinkInfo("C:\\From\\Info.exe", u"C:\\From\\Info.exe", "");
        // The location names Info.exe but the expected target is Items.exe: with this bit set the
        // reader uses only the item list.
        c.link.moreFlags = kForceNoLinkInfo;
        DriveItem(c.link.items, "C:\\");
        FileItem(c.link.items, "FROM", u"From", 9, true);
        FileItem(c.link.items, "ITEMS.EXE", u"Items.exe", 9, false);
        cases.push_back(c);
    }
    {
        Case c{"the environment block after a shell folder item",
               {},
               "%windir%\\system32\\control.exe",
               "",
               "",
               ""};
        RootItem(c.link.items, kControlPanel);
        // OtherBlock comes first, so the environment block is reached only by skipping by size;
        // its ANSI and Unicode targets differ, and the expected one is the Unicode target.
        c.link.extra = OtherBlock();
        const Bytes env =
            EnvironmentBlock("%windir%\\ansi.exe", u"%windir%\\system32\\control.exe");
        c.link.extra.insert(c.link.extra.end(), env.begin(), env.end());
        cases.push_back(c);
    }
    {
        Case c{"the environment block's ANSI target when its Unicode one is empty",
               {},
               "%ProgramFiles%\\a.exe",
               "",
               "",
               ""};
        // An empty Unicode target leaves 520 zero bytes, so the reader falls back to the ANSI one.
        c.link.extra = EnvironmentBlock("%ProgramFiles%\\a.exe", {});
        cases.push_back(c);
    }
    {
        Case c{"a shell folder and nothing else",
               {},
               "",
               "",
               "",
               "the item list names a shell folder, not a file system path"};
        RootItem(c.link.items, kControlPanel);
        cases.push_back(c);
    }
    {
        Case c{"no target anywhere", {}, "", "-x", "", ""};
        c.link.arguments = u"-x";
        c.incomplete = "the shortcut has no location information, item list or environment target";
        cases.push_back(c);
    }
    {
        Case c{"an item that is no part of a path", {}, "", "", "", ""};
        DriveItem(c.link.items, "C:\\");
        // A raw 4-byte item: its size, kind 0x71 and one zero byte.
        c.link.items.insert(c.link.items.end(),
                            {std::byte{4}, std::byte{0}, std::byte{0x71}, std::byte{0}});
        c.incomplete = "the item list holds an item of kind 0x71, not part of a file system path";
        cases.push_back(c);
    }
    {
        Case c{"a location whose path offset points past it",         {}, "", "", "",
               "the location information's local path cannot be read"};
        c.link.info = LinkInfo("C:\\x.exe", {}, "");
        // Offset 0x10 holds the local base path's offset, here planted past the block's end.
        Put32At(c.link.info, 0x10, 0x7fffffff);
        cases.push_back(c);
    }
    return cases;
}

// Each case is built, read and compared on all four facts, its what labelling any failure.
TEST(ShellLink, ReadsEachWayOfNamingTheTarget) {
    for (const Case& c : Cases()) {
        const Bytes bytes = Build(c.link);
        const ShellLinkFacts facts = ReadShellLink(View(bytes));
        EXPECT_EQ(facts.target, c.target) << c.what;
        EXPECT_EQ(facts.arguments, c.arguments) << c.what;
        EXPECT_EQ(facts.workingDirectory, c.workingDirectory) << c.what;
        EXPECT_EQ(facts.incomplete, c.incomplete) << c.what;
    }
}

// Every shortened copy and every single changed byte of each case: never a crash, never a read
// outside the bytes (the sanitizer builds and the fuzzer check that), and a target left empty
// always says why.
TEST(ShellLink, DamagedBytesAreToldNeverFatal) {
    for (const Case& c : Cases()) {
        const Bytes whole = Build(c.link);
        // Every prefix from empty up to one byte short of the whole, which the case itself already
        // covers.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            const ShellLinkFacts facts = ReadShellLink(View(cut));
            if (facts.target.empty()) {
                EXPECT_FALSE(facts.incomplete.empty()) << c.what << " cut at " << size;
            }
        }
        for (std::size_t at = 0; at < whole.size(); ++at) {
            Bytes changed = whole;
            // Inverts every bit of one byte, at each position in turn.
            changed[at] = ~changed[at];
            const ShellLinkFacts facts = ReadShellLink(View(changed));
            if (facts.target.empty()) {
                EXPECT_FALSE(facts.incomplete.empty()) << c.what << " changed at " << at;
            }
        }
    }
    // Inputs refused at the header, before any part is read: empty, a different file's start, and
    // a zeroed header.
    const struct {
        std::string bytes;
        const char* incomplete;
    } refused[] = {
        {"", "not a shortcut: the header is not a shell link's"},
        {"MZ\x90\x00", "not a shortcut: the header is not a shell link's"},
        {std::string("\x4c\0\0\0", 4) + std::string(0x48, '\0'),
         "not a shortcut: the header is not a shell link's"},
    };
    for (const auto& r : refused) {
        Bytes bytes;
        PutBytes(bytes, r.bytes);
        EXPECT_EQ(ReadShellLink(View(bytes)).incomplete, r.incomplete);
    }
    // Parts that claim more than the file holds.
    Link link;
    link.info = LinkInfo("C:\\x.exe", {}, "");
    link.arguments = u"args";
    Bytes bytes = Build(link);
    // With no item list the location information starts at 0x4C, and its first field is its size.
    Put32At(bytes, 0x4C, 0xfffffff0);
    EXPECT_EQ(ReadShellLink(View(bytes)).incomplete,
              "the location information runs past the end of the file");
    bytes = Build(link);
    bytes.resize(bytes.size() - 8);  // the terminal block and the arguments' last characters
    const ShellLinkFacts cut = ReadShellLink(View(bytes));
    // The target still comes from the intact location information, while the arguments are dropped
    // whole rather than cut short.
    EXPECT_EQ(cut.target, "C:\\x.exe");
    EXPECT_EQ(cut.arguments, "");
    EXPECT_EQ(cut.incomplete, "the string data runs past the end of the file");
}

// A missing fixture gives no bytes, which the ASSERT_GT in the caller reports.
Bytes ReadFixture(const std::string& name) {
    std::ifstream in(std::string(TOVALIS_SOURCE_DIR) + "/tests/data/shelllink/" + name,
                     std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    Bytes bytes;
    PutBytes(bytes, text);
    return bytes;
}

// Shortcuts that Wine wrote through NSIS's CreateShortcut (tests/sandbox/programs/shortcuts.nsi,
// tests/data/shelllink/make-fixtures.sh). Wine writes the location in ANSI only, so the
// non-ASCII name comes from the item list; with the location forced off, the item list alone
// names the same target.
TEST(ShellLink, ReadsShortcutsWineWrote) {
    const struct {
        const char* file;
        std::string target, arguments, workingDirectory;
    } cases[] = {
        {"wine-program.lnk", "C:\\Tovalis Links\\App Folder\\app.exe", "--flag \"quoted arg\"",
         "C:\\Tovalis Links\\App Folder"},
        {"wine-unicode.lnk", "C:\\Tovalis Links\\App Folder\\\u00dcn\u00efc\u00f6d\u00e9 файл.exe",
         "-\u00e9", "C:\\Tovalis Links\\App Folder"},
        {"wine-folder.lnk", "C:\\Tovalis Links\\App Folder", "", "C:\\Tovalis Links"},
        {"wine-missing.lnk", "C:\\Tovalis Links\\Not There\\ghost.exe", "/x", "C:\\Tovalis Links"},
    };
    for (const auto& c : cases) {
        Bytes bytes = ReadFixture(c.file);
        // Also guarantees that byte 0x15 exists before it is patched below.
        ASSERT_GT(bytes.size(), 0x4Cu) << c.file;
        ShellLinkFacts facts = ReadShellLink(View(bytes));
        EXPECT_EQ(facts.target, c.target) << c.file;
        EXPECT_EQ(facts.arguments, c.arguments) << c.file;
        EXPECT_EQ(facts.workingDirectory, c.workingDirectory) << c.file;
        EXPECT_EQ(facts.incomplete, "") << c.file;

        // Sets kForceNoLinkInfo in the flags' second byte, so the same target must now come from
        // the item list alone.
        bytes[0x15] |= std::byte{kForceNoLinkInfo >> 8};
        facts = ReadShellLink(View(bytes));
        EXPECT_EQ(facts.target, c.target) << c.file << " from its item list";
    }
}

}  // namespace
}  // namespace tovalis
