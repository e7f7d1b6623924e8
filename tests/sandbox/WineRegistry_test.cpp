// The reader of Wine's registry files: keys, value types, escapes, continued hex lines, and
// damaged text that must be skipped without harm.
#include "sandbox/WineRegistry.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sandbox/Sandbox.h"

namespace tovalis {
namespace {

// The lines Wine writes before the first key (version, comment, blank lines, #arch); the parser
// must pass over them.
constexpr const char* kHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";

TEST(WineRegistry, ReadsKeysAndTheirValues) {
    // In the file each backslash of a key path is doubled, so the C++ text "\\\\" is two
    // backslashes in the file and one once read; the number after the key and the #time line are
    // not values.
    const std::string text = std::string(kHeader) +
                             "[Software\\\\Example\\\\Sub] 1797407248\n"
                             "#time=1dd8d31b2f532dc\n"
                             "@=\"default\"\n"
                             "\"Name\"=\"Value\"\n"
                             "\"Count\"=dword:0000002a\n"
                             "\n"
                             "[Software\\\\Other] 1797407248\n"
                             "\"Path\"=str(2):\"%ProgramFiles%\\\\App\"\n";
    const WineRegistry registry = ParseWineRegistry(text);
    ASSERT_EQ(registry.keys.size(), 2u);
    EXPECT_TRUE(registry.complete);
    // Lookups ignore case: the file has Software\Example\Sub, and "name" finds the value Name.
    const RegistryKey* key = registry.Find("software\\example\\SUB");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values.size(), 3u);
    // The @ value is kept with an empty name, first of three in file order.
    EXPECT_EQ(key->values[0].name, "");
    EXPECT_EQ(key->values[0].text, "default");
    EXPECT_EQ(key->Find("name")->text, "Value");
    EXPECT_EQ(key->Find("Count")->type, kRegDword);
    // dword:0000002a becomes four little-endian bytes: 0x2a then three zeros.
    EXPECT_EQ(key->Find("Count")->data, std::string("\x2a\0\0\0", 4));
    const RegistryValue* path = registry.Find("Software\\Other")->Find("Path");
    // str(2) gives REG_EXPAND_SZ; %ProgramFiles% stays unexpanded while the doubled backslash
    // becomes one.
    EXPECT_EQ(path->type, kRegExpandSz);
    EXPECT_EQ(path->text, "%ProgramFiles%\\App");
}

// Escapes as Wine writes them: C escapes, octal, \x with up to four hex digits (UTF-16 units,
// a pair for a character beyond the first plane), escaped quotes and backslashes.
TEST(WineRegistry, DecodesEscapes) {
    struct Case {
        const char* data;
        std::string text;
    };
    const Case cases[] = {
        {R"("a\\b")", "a\\b"},
        {R"("say \"hi\"")", "say \"hi\""},
        {R"("tab\there\nline")", "tab\there\nline"},
        {R"("\x44f\x440")", "\xd1\x8f\xd1\x80"},      // я р
        {R"("\x00e9t\x00e9")", "\xc3\xa9t\xc3\xa9"},  // été: 4 digits before a hex letter
        {R"("\xd83d\xde00")", "\xf0\x9f\x98\x80"},    // a surrogate pair
        {R"("\101\0102")",
         "A\x08"
         "2"},  // octal, at most three digits
        {R"("caf\xe9")", "caf\xc3\xa9"},
        {R"("raw é")", "raw \xc3\xa9"},  // UTF-8 in the file kept as it is
        {R"("\q")", "q"},                // an unknown escape is the letter
    };
    for (const auto& c : cases) {
        // Each case becomes the only value of key K with no header, so the reader must not require
        // the header.
        const std::string text = "[K]\n\"v\"=" + std::string(c.data) + "\n";
        const WineRegistry registry = ParseWineRegistry(text);
        ASSERT_EQ(registry.keys.size(), 1u) << c.data;
        ASSERT_EQ(registry.keys[0].values.size(), 1u) << c.data;
        EXPECT_EQ(registry.keys[0].values[0].text, c.text) << c.data;
    }
}

TEST(WineRegistry, ReadsHexDataOverContinuedLines) {
    const std::string text =
        "[K]\n"
        "\"Bin\"=hex:01,02,\\\n"
        "  03,ff\n"
        "\"Multi\"=str(7):\"one\\0two\\0\"\n"
        "\"MultiHex\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
        "\"ExpandHex\"=hex(2):25,00,41,00,25,00,00,00\n"
        "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n";
    const WineRegistry registry = ParseWineRegistry(text);
    // A trailing backslash continues the hex list on the next line; its leading spaces are
    // ignored, giving bytes 01 02 03 ff.
    const RegistryKey& key = registry.keys.at(0);
    ASSERT_EQ(key.values.size(), 5u);
    EXPECT_EQ(key.Find("Bin")->type, kRegBinary);
    EXPECT_EQ(key.Find("Bin")->data, std::string("\x01\x02\x03\xff", 4));
    // Multi-strings come out joined by newlines without the final empty string: "one\0two\0" gives
    // "one\ntwo", and hex(7)'s UTF-16LE bytes 61 00 00 00 62 00 00 00 00 00 give "a\nb".
    EXPECT_EQ(key.Find("Multi")->text, "one\ntwo");
    EXPECT_EQ(key.Find("MultiHex")->text, "a\nb");
    EXPECT_EQ(key.Find("ExpandHex")->type, kRegExpandSz);
    // hex(2) bytes are UTF-16LE "%A%" plus a null, which the text drops; the type is still
    // REG_EXPAND_SZ.
    EXPECT_EQ(key.Find("ExpandHex")->text, "%A%");
    // hex(b) is type 11, for which no named constant is used here; its 8 bytes are kept as data.
    EXPECT_EQ(key.Find("Qword")->type, 0xbu);
    EXPECT_EQ(key.Find("Qword")->data.size(), 8u);
}

TEST(WineRegistry, KeyNamesWithEscapedBracketsAndQuotes) {
    const WineRegistry registry =
        ParseWineRegistry("[A\\\\b\\]c \"q\" \\x00e9] 123\n\"v\"=\"1\"\n");
    ASSERT_EQ(registry.keys.size(), 1u);
    EXPECT_EQ(registry.keys[0].path, "A\\b]c \"q\" \xc3\xa9");
    EXPECT_EQ(registry.keys[0].values.size(), 1u);
}

// Damaged lines are skipped; values before any key, or after a broken key line, belong to none.
TEST(WineRegistry, SkipsWhatItCannotRead) {
    // Each text has key K with the good value "ok" plus one flaw: a value before any key, an
    // unclosed string, a non-hex dword, a dword of nine hex digits (over 32 bits), a bad hex byte,
    // a non-numeric str type, an unclosed hex( type, junk lines, an unclosed key line with a value
    // after it, a backslash at the very end, and CRLF line ends whose \r must not reach the name
    // or text.
    const char* damaged[] = {
        "\"orphan\"=\"x\"\n[K]\n\"ok\"=\"1\"\n",
        "[K]\n\"ok\"=\"1\"\n\"open\"=\"never closed\n",
        "[K]\n\"ok\"=\"1\"\n\"bad\"=dword:xyz\n",
        "[K]\n\"ok\"=\"1\"\n\"big\"=dword:123456789\n",
        "[K]\n\"ok\"=\"1\"\n\"bin\"=hex:0g\n",
        "[K]\n\"ok\"=\"1\"\n\"t\"=str(zz):\"a\"\n",
        "[K]\n\"ok\"=\"1\"\n\"t\"=hex(2\n",
        "[K]\n\"ok\"=\"1\"\nnonsense\n=\n@\n\"\n",
        "[K]\n\"ok\"=\"1\"\n[unclosed\n\"lost\"=\"x\"\n",
        "[K]\n\"ok\"=\"1\"\n\"end\"=\"trailing backslash\\",
        "[K]\r\n\"ok\"=\"1\"\r\n",
    };
    for (const char* text : damaged) {
        const WineRegistry registry = ParseWineRegistry(text);
        // At least one key, not exactly one; the check is that K survives first with only its good
        // value.
        ASSERT_GE(registry.keys.size(), 1u) << text;
        EXPECT_EQ(registry.keys[0].path, "K") << text;
        ASSERT_EQ(registry.keys[0].values.size(), 1u) << text;
        EXPECT_EQ(registry.keys[0].values[0].text, "1") << text;
    }
    EXPECT_TRUE(ParseWineRegistry("").keys.empty());
    // The explicit length 4 keeps the NUL bytes in the string; NULs, a lone bracket and a
    // backslash give no key.
    EXPECT_TRUE(ParseWineRegistry(std::string("\0\0[\\", 4)).keys.empty());
}

TEST(WineRegistry, HoldsTheValueCountToItsLimit) {
    std::string text = "[K]\n";
    // Five more values than the limit, all named @; the extras are dropped even though duplicates,
    // and complete turns false to tell the caller the key was cut.
    for (std::size_t i = 0; i < kMaxValuesPerKey + 5; ++i)
        text += "@=dword:1\n";
    const WineRegistry registry = ParseWineRegistry(text);
    EXPECT_EQ(registry.keys.at(0).values.size(), kMaxValuesPerKey);
    EXPECT_FALSE(registry.complete);
}

// The Uninstall entries a run added, from the registry before and after it.
TEST(WineRegistry, FindsNewUninstallEntries) {
    const std::string before =
        std::string(kHeader) +
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\"
        "Old] 1\n\"DisplayName\"=\"Old\"\n";
    // after repeats before and adds keys, so Old is in both and is not new.
    const std::string after =
        before +
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\New] 2\n"
        "\"DisplayName\"=\"New App\"\n\"DisplayVersion\"=\"2.0\"\n\"Publisher\"=\"Maker\"\n"
        "\"InstallLocation\"=\"C:\\\\Program Files\\\\New\"\n"
        "\"UninstallString\"=\"\\\"C:\\\\Program Files\\\\New\\\\u.exe\\\"\"\n"
        "\"QuietUninstallString\"=\"u.exe /S\"\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\New\\\\Deeper] 2\n"
        "[software\\\\wow6432node\\\\microsoft\\\\windows\\\\currentversion\\\\uninstall\\\\"
        "Thirty] 2\n\"DisplayName\"=\"Old style\"\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] 2\n";
    // false reads a machine hive, so keys get HKLM\. New\Deeper is no entry and Run lies outside
    // Uninstall, leaving New and the lower-case wow6432node key, matched regardless of case and
    // reported as 32-bit.
    const auto entries = NewUninstallEntries(before, after, false);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\New");
    EXPECT_EQ(entries[0].view, "64-bit");
    EXPECT_EQ(entries[0].displayName, "New App");
    EXPECT_EQ(entries[0].displayVersion, "2.0");
    EXPECT_EQ(entries[0].publisher, "Maker");
    EXPECT_EQ(entries[0].installLocation, "C:\\Program Files\\New");
    EXPECT_EQ(entries[0].uninstallString, "\"C:\\Program Files\\New\\u.exe\"");
    EXPECT_EQ(entries[0].quietUninstallString, "u.exe /S");
    EXPECT_EQ(entries[1].view, "32-bit");
    EXPECT_EQ(entries[1].displayName, "Old style");

    const auto user = NewUninstallEntries("", after, true);
    ASSERT_EQ(user.size(), 3u);
    EXPECT_EQ(user[0].view, "user");
    EXPECT_EQ(user[0].key.substr(0, 5), "HKCU\\");
}

// Left without its closing bracket so each case appends the entry name and "]".
constexpr const char* kEntryKey =
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\";

// A file of the test's own, removed at its end.
struct TempFile {
    // mkstemp creates the file and fills in the XXXXXX; the descriptor is closed at once since the
    // tests reopen the file by its path.
    TempFile() {
        std::string text = (std::filesystem::temp_directory_path() / "tovalis-reg-XXXXXX").string();
        const int fd = mkstemp(text.data());
        close(fd);
        path = text;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

// ru_maxrss is the process's peak resident size in kilobytes on Linux, hence the factor 1024; it
// is a high-water mark, so earlier tests in the same process count too.
std::size_t PeakMemory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// A 300 MiB value before the Uninstall key, as Wine writes it (hex continued over lines): the
// entry after it is found, and the read holds far less than the file.
TEST(WineRegistry, HugeValueBeforeTheEntryCostsNoMemory) {
    TempFile before, after;
    {
        std::ofstream(before.path) << kHeader;
        std::ofstream out(after.path);
        out << kHeader << "[Software\\\\Big] 1\n\"Blob\"=hex:00";
        // Each chunk is 4096 continued lines of 79 bytes (comma, backslash, newline, two spaces,
        // 25 ff bytes with 24 commas), 323,584 bytes, so 973 chunks pass 300 MiB.
        std::string chunk;
        for (int i = 0; i < 4096; ++i)
            chunk +=
                ",\\\n  ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff,ff";
        for (std::size_t written = 0; written < (300u << 20); written += chunk.size())
            out << chunk;
        out << "\n\n" << kEntryKey << "After] 2\n\"DisplayName\"=\"After the blob\"\n";
    }
    ASSERT_GT(std::filesystem::file_size(after.path), 300u << 20);
    // before holds only the header, so After is the one new entry.
    const UninstallRead read = ReadNewUninstallEntries(before.path, after.path, false);
    EXPECT_TRUE(read.read);
    EXPECT_EQ(read.incomplete, "");
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].displayName, "After the blob");
    // Half the file's size: Big is no Uninstall key, so its value must be passed over, not held.
    EXPECT_LT(PeakMemory(), 150u << 20);
}

// Lines past the bound: passed over where no kept key holds them, told where one does; the same
// in pieces of any size; a file larger than the bound, and a link or a folder in its place.
TEST(WineRegistry, StreamBoundsAreToldNotSilent) {
    // 200 bytes, twice the 100-byte line bound of the stream below.
    const std::string longData = std::string(200, 'a');
    struct Case {
        std::string text;
        std::size_t entries;
        const char* incomplete;
    };
    // A long value under Other, a key not kept, is passed over silently; under the kept key A it
    // is left out and named. A long key line is told even though the entry after it is read, and a
    // continued line counts its joined length.
    const Case cases[] = {
        {"[Other]\n\"Long\"=\"" + longData + "\"\n" + kEntryKey + "A]\n\"DisplayName\"=\"A\"\n", 1,
         ""},
        {std::string(kEntryKey) + "A]\n\"Long\"=\"" + longData + "\"\n\"DisplayName\"=\"A\"\n", 1,
         "a value of Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A longer "
         "than 100 bytes was left out"},
        {"[" + longData + "]\n" + kEntryKey + "A]\n", 1, "a key line longer than 100 bytes"},
        {std::string(kEntryKey) + "A]\n\"DisplayName\"=\"continued\\\n   " + longData + "\"\n", 1,
         "a value of Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A longer "
         "than 100 bytes was left out"},
    };
    for (const Case& c : cases) {
        // Feeding 1 byte, 7 bytes and the whole text at a time must give the same result, so a
        // line split across Feed calls reads as in one piece.
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), c.text.size()}) {
            // Keeps keys whose path contains Uninstall, with a line bound of 100 bytes.
            RegistryStream stream(
                [](std::string_view path) { return path.find("Uninstall") != std::string::npos; },
                100);
            for (std::size_t at = 0; at < c.text.size(); at += piece)
                stream.Feed(std::string_view(c.text).substr(at, piece));
            const WineRegistry registry = stream.Finish();
            EXPECT_EQ(registry.keys.size(), c.entries) << c.text;
            EXPECT_EQ(stream.incomplete, c.incomplete) << c.text;
            // complete is false exactly when incomplete has text.
            EXPECT_EQ(registry.complete, std::string(c.incomplete).empty()) << c.text;
        }
    }

    TempFile before, after;
    std::ofstream(after.path) << kHeader << kEntryKey << "A]\n\"DisplayName\"=\"A\"\n";
    // The 64-byte limit is below the file's size, so the read succeeds but keeps no entries and
    // says the file is too large; before is an empty file.
    const UninstallRead small = ReadNewUninstallEntries(before.path, after.path, false, 64);
    EXPECT_TRUE(small.read);
    EXPECT_TRUE(small.entries.empty());
    EXPECT_NE(small.incomplete.find("is larger than 64 bytes"), std::string::npos)
        << small.incomplete;
    const std::string link = after.path + ".link";
    std::filesystem::create_symlink(after.path, link);
    // A link in place of the file is refused: read is false and no entries come back.
    const UninstallRead linked = ReadNewUninstallEntries(before.path, link, false);
    EXPECT_FALSE(linked.read);
    EXPECT_TRUE(linked.entries.empty());
    std::filesystem::remove(link);
    // A folder in place of the file is refused the same way.
    EXPECT_FALSE(ReadNewUninstallEntries(before.path, "/", false).read);
}

}  // namespace
}  // namespace tovalis
