// Why a rule matched (its patterns' first occurrences in the scan record), and the builders'
// structures found from their documented layouts, over files built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "identify/AppManifest.h"
#include "identify/Evidence.h"
#include "identify/InstallerBytes.h"
#include "identify/InstallerLabels.h"
#include "identify/Scanner.h"
#include "platform/FileSystem.h"
#include "platform/PeBuilder.h"
#include "platform/PeReader.h"
#include "platform/Text.h"

namespace tovalis::test {
namespace {

// The pattern with its ASCII letters upper-cased: the folded scan still finds it.
std::string Unfolded(const std::string& pattern) {
    std::string text = pattern;
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::span<const std::byte> AsBytes(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Each rule gets its own file holding only that rule's patterns in upper case. The test checks
// that EvidenceOf reports one offset per pattern, in the rule's order, and that each offset points
// at a real copy of the pattern.
TEST(EvidenceTest, EveryRulesPatternsAreFoundWhereTheFileHoldsThem) {
    const auto& patterns = SignaturePatterns();
    for (const SignatureRule& rule : SignatureRules()) {
        SCOPED_TRACE("rule " + std::to_string(rule.number));
        // Filler, then each pattern of the rule with filler between.
        std::string file(1000, '.');
        for (std::size_t index : rule.patterns)
            file += Unfolded(patterns[index]) + std::string(37, '.');
        // The whole file is fed in one call starting at offset 0, so every offset reported later
        // is an absolute position in `file`.
        ScanRecord record;
        record.Consume(0, AsBytes(file));
        // The hit is built by hand from the rule's own fields, so EvidenceOf is tested on its own,
        // apart from any matching step.
        const SignatureHit hit{rule.number, rule.label, rule.hint};
        const auto evidence = EvidenceOf(hit, record, file.size());
        ASSERT_TRUE(evidence.has_value());
        EXPECT_EQ(evidence->rule, rule.number);
        EXPECT_EQ(evidence->window, file.size());
        // One entry per pattern index of the rule, so `evidence->patterns[i]` lines up with
        // `rule.patterns[i]` in the loop below.
        ASSERT_EQ(evidence->patterns.size(), rule.patterns.size());
        for (std::size_t i = 0; i < rule.patterns.size(); ++i) {
            const std::string& pattern = patterns[rule.patterns[i]];
            const std::uint64_t offset = evidence->patterns[i].offset;
            // This guards the substr below. ASSERT stops this rule's checks before a comparison
            // could run on an offset past the end.
            ASSERT_LE(offset + pattern.size(), file.size());
            // The file really holds the pattern there, folded.
            EXPECT_EQ(LowerCase1251(std::string_view(file).substr(offset, pattern.size())),
                      pattern);
            // The first 1000 bytes are dots only. An offset below 1000 would therefore point into
            // the filler rather than at an appended pattern.
            EXPECT_GE(offset, 1000u);
        }
        // A window that ends before the last pattern does: no evidence.
        const std::uint64_t lastEnd =
            std::max_element(evidence->patterns.begin(), evidence->patterns.end(),
                             [](const auto& a, const auto& b) { return a.offset < b.offset; })
                ->offset;
        // The window equals the largest reported offset, so that pattern's match starts at the
        // window's edge and ends past it. The whole rule must then lose its evidence.
        EXPECT_FALSE(EvidenceOf(hit, record, lastEnd).has_value());
    }
}

// Here the raw, unfolded patterns go into the file, each followed by '|'. The file holds their
// exact bytes and the check is only on how each pattern is displayed.
TEST(EvidenceTest, ThePatternTextIsPrintable) {
    // Every pattern is shown in printable ASCII, and only non-ASCII bytes and controls change.
    const auto& patterns = SignaturePatterns();
    for (const SignatureRule& rule : SignatureRules()) {
        std::string file;
        for (std::size_t index : rule.patterns)
            file += patterns[index] + "|";
        ScanRecord record;
        record.Consume(0, AsBytes(file));
        const auto evidence = EvidenceOf({rule.number, rule.label, rule.hint}, record, file.size());
        // The rule number is streamed so that a failure names the rule.
        ASSERT_TRUE(evidence.has_value()) << rule.number;
        for (std::size_t i = 0; i < rule.patterns.size(); ++i) {
            const std::string& shown = evidence->patterns[i].pattern;
            for (char c : shown)
                EXPECT_TRUE(c >= 0x20 && c < 0x7f) << rule.number << ": " << shown;
            const std::string& raw = patterns[rule.patterns[i]];
            // A pattern is plain when every byte is printable and none is a backslash. Only plain
            // patterns must be shown verbatim, so the shown text for the others is free to differ.
            const bool plain = std::all_of(
                raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
            if (plain) {
                EXPECT_EQ(shown, raw);
            }
        }
    }
}

// This covers two ways to get nothing: a record that consumed no bytes, and hits whose numbers are
// out of the ordinary range.
TEST(EvidenceTest, NoEvidenceWithoutTheRecordOrTheRule) {
    ScanRecord empty;
    const SignatureRule& first = SignatureRules().front();
    // Even with a 1000-byte window, a record that has seen no bytes cannot evidence the first
    // rule.
    EXPECT_FALSE(EvidenceOf({first.number, first.label, first.hint}, empty, 1000).has_value());
    ScanRecord record;
    record.Consume(0, AsBytes(std::string(100, 'x')));
    // Each number, with an empty label and hint, must yield nothing against a record of 100 'x'
    // bytes with a 100-byte window.
    for (int rule : {0, -1, 63, 1000})
        EXPECT_FALSE(EvidenceOf({rule, u"", u""}, record, 100).has_value()) << rule;
}

// ---------------------------------------------------------------------------------------------

struct Program {
    // This is a working copy of the image that the helpers below patch in place. `built` keeps the
    // builder's result, whose `at` map gives file offsets of named header fields.
    ByteString bytes;
    BuiltPe built;
};

// Builds a minimal PE image with only the given resources. The bytes are copied out of the lvalue
// `built`, so patching `Program::bytes` leaves `built.bytes` as built.
Program PlainProgram(std::vector<Resource> resources = {}) {
    PeLayout layout;
    layout.resources = std::move(resources);
    BuiltPe built = BuildPe(layout);
    return {built.bytes, built};
}

// Follows the path a real caller takes: a BytesFile over the bytes, the PE parse, then the search.
// When parsing fails the image is null, so inputs that are not programs, like a bare compound
// file, are still searched.
std::vector<InstallerStructure> Structures(const ByteString& bytes) {
    BytesFile file(bytes);
    const auto image = pe::ParsePe(std::span<const std::byte>(bytes));
    return FindInstallerStructures(file, bytes.size(), image ? &*image : nullptr);
}

// Joins the kinds with commas in the order found. "" means nothing was found, and comparing
// strings checks both the kinds and how many there are.
std::string Kinds(const std::vector<InstallerStructure>& found) {
    std::string text;
    for (const auto& s : found)
        text += (text.empty() ? "" : ",") + s.kind;
    return text;
}

// `a` is taken by value, so the caller's first argument is unchanged; `b` is appended after it.
ByteString Concat(ByteString a, const ByteString& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A program whose first section is named ".wixburn" and starts with the bundle section's magic.
ByteString BurnProgram(std::uint32_t magic) {
    Program program = PlainProgram();
    ByteString& bytes = program.bytes;
    // A section header begins with its 8-byte name, so this renames the first section. ".wixburn"
    // fills all 8 bytes and no terminator is written.
    const std::size_t section = program.built.at.at("SectionTable");
    std::memcpy(bytes.data() + section, ".wixburn", 8);
    PutU32(bytes, 0x200, magic);  // the first section's raw data
    return bytes;
}

// A program with the Inno Setup loader table as resource 11111 and the setup data after it.
ByteString InnoProgram(std::string_view dataText) {
    // A sizing build with zero offsets but the same resource layout gives the program's size. The
    // real build then points the table at data that starts at that size, which assumes the table's
    // length does not depend on its values.
    const std::size_t programSize =
        PlainProgram({{10, 11111, 0, InnoOffsetTable(0, 0)}}).bytes.size();
    Program program =
        PlainProgram({{10, 11111, 0,
                       InnoOffsetTable(static_cast<std::uint32_t>(programSize) + 16,
                                       static_cast<std::uint32_t>(programSize + 200))}});
    // The appended block is 16 zero bytes, then the text, then zeros up to 200 bytes. The text
    // therefore starts at programSize + 16, and a text longer than 184 bytes would be cut.
    ByteString data(16, std::byte{0});
    Append(data, dataText);
    data.resize(200, std::byte{0});
    return Concat(program.bytes, data);
}

// The older loaders: "Inno" at 0x30, the table's file offset at 0x34.
ByteString OldInnoProgram() {
    ByteString bytes = PlainProgram().bytes;
    // The plain program's size is where the table gets appended, and so the offset stored at 0x34.
    const std::size_t table = bytes.size();
    PutU32(bytes, 0x30, 0x6F6E6E49);
    PutU32(bytes, 0x34, static_cast<std::uint32_t>(table));
    // The table's first value is 64 bytes past the table's own start, which is where the setup
    // data text is placed.
    bytes = Concat(bytes, InnoOffsetTable(static_cast<std::uint32_t>(table) + 64, 0));
    // Pads or cuts to exactly table + 64, whatever the table's length, so the text lands at the
    // offset the table names.
    bytes.resize(table + 64, std::byte{0});
    Append(bytes, "Inno Setup Setup Data (5.1.2)");
    return bytes;
}

// A program with the sections "UPX0" and "UPX1" and, when `header` is given, UPX's pack header
// text in the headers after the section table.
ByteString UpxProgram(std::string_view header, bool sections = true) {
    Program program = PlainProgram();
    ByteString& bytes = program.bytes;
    const std::size_t table = program.built.at.at("SectionTable");
    if (sections) {
        // A second section header after the first: "UPX1" without raw data.
        std::memcpy(bytes.data() + table, "UPX0\0\0\0\0", 8);
        // Each section header is 40 bytes. Clearing the next slot leaves the second header with
        // zero raw size and offset before it is named.
        std::memset(bytes.data() + table + 40, 0, 40);
        std::memcpy(bytes.data() + table + 40, "UPX1", 4);
        // Raising the section count makes a parser read both headers.
        PutU16(bytes, program.built.at.at("NumberOfSections"), 2);
    }
    // The header text is written at 0x1e0, below the first section's raw data at 0x200. An empty
    // `header` writes nothing.
    std::memcpy(bytes.data() + 0x1e0, header.data(), header.size());
    return bytes;
}

// A program whose application manifest (RT_MANIFEST 1) is `manifest`.
ByteString ManifestProgram(std::string_view manifest) {
    ByteString text;
    Append(text, manifest);
    // The fields are type, name, language and data, as in InnoProgram's resource. 24 is
    // RT_MANIFEST and 0x409 is the US English language id.
    return PlainProgram({{24, 1, 0x409, text}}).bytes;
}

// Each case must yield exactly its listed kinds, joined by commas.
TEST(InstallerStructureTest, FoundFromTheirLayouts) {
    const ByteString program = PlainProgram().bytes;
    // The overlay starts where the plain image ends, at its size.
    const std::uint64_t overlay = program.size();
    ByteString config;
    // The SFX config's begin and end markers with one setting between. Cases put the archive right
    // after it, after CR LF, or after LF, and the expected offset moves by 0, 2 or 1.
    Append(config, ";!@Install@!UTF-8!\nTitle=\"x\"\n;!@InstallEnd@!");
    // The 8-byte compound file signature, padded below to one 512-byte sector.
    ByteString ole = {std::byte{0xD0}, std::byte{0xCF}, std::byte{0x11}, std::byte{0xE0},
                      std::byte{0xA1}, std::byte{0xB1}, std::byte{0x1A}, std::byte{0xE1}};
    ole.resize(512, std::byte{0});
    // NSIS's header after padding to the next 512-byte boundary.
    ByteString padded = Concat(program, ByteString(100, std::byte{0}));
    // Rounds the length up to a multiple of 512; for example, 1124 becomes (1124 + 511) / 512 *
    // 512 = 1536.
    padded.resize((padded.size() + 511) / 512 * 512, std::byte{0});
    const std::uint64_t paddedAt = padded.size();
    padded = Concat(padded, NsisFirstHeader(1));
    const ByteString inno = InnoProgram("Inno Setup Setup Data (6.2.0)");
    ByteString crlf, lf;
    Append(crlf, "\r\n");
    Append(lf, "\n");
    // The header appended here is the same as in the plain NSIS case. The expected builderVersion
    // "3.08" can only come from this manifest's description.
    const ByteString nsisManifest = ManifestProgram(
        "<assembly><description>Nullsoft Install System v3.08</description></assembly>");
    const ByteString otherManifest = ManifestProgram("<assembly><description>x</description>");

    struct Case {
        const char* name;
        ByteString bytes;
        std::string kinds;
        std::uint64_t offset;
        std::optional<std::string> version;
    };
    // The UPX text is 11 bytes with an embedded NUL, so its length is given explicitly. Written at
    // 0x1e0, its "UPX!" starts 5 bytes in, at 0x1e5, after "3.96" and the NUL. The Inno offset
    // inno.size() - 200 + 16 is where InnoProgram puts the data text.
    const Case cases[] = {
        {"plain program", program, "", 0, std::nullopt},
        {"NSIS at the overlay", Concat(program, NsisFirstHeader()), "nsis", overlay, std::nullopt},
        {"NSIS at a later boundary", padded, "nsis", paddedAt, std::nullopt},
        {"7z archive", Concat(program, SevenZipArchive()), "7z-sfx", overlay, std::nullopt},
        {"7z archive after the SFX config", Concat(Concat(program, config), SevenZipArchive()),
         "7z-sfx", overlay + config.size(), std::nullopt},
        {"7z archive after the SFX config and CR LF",
         Concat(Concat(Concat(program, config), crlf), SevenZipArchive()), "7z-sfx",
         overlay + config.size() + 2, std::nullopt},
        {"7z archive after the SFX config and LF",
         Concat(Concat(Concat(program, config), lf), SevenZipArchive()), "7z-sfx",
         overlay + config.size() + 1, std::nullopt},
        {"NSIS with its manifest's version", Concat(nsisManifest, NsisFirstHeader()), "nsis",
         nsisManifest.size(), "3.08"},
        {"NSIS with a manifest without the version", Concat(otherManifest, NsisFirstHeader()),
         "nsis", otherManifest.size(), std::nullopt},
        {"UPX", UpxProgram(std::string_view("3.96\0UPX!\x0d\x09", 11)), "upx", 0x1e5, "3.96"},
        {"UPX without its version text", UpxProgram("UPX!"), "upx", 0x1e0, std::nullopt},
        {"appended package", Concat(program, ole), "msi-in-exe", overlay, std::nullopt},
        {"appended cabinet", Concat(program, CabinetHeader()), "cab-in-exe", overlay, std::nullopt},
        {"bundle section", BurnProgram(0x00F14300), "wix-burn", 0x200, std::nullopt},
        {"Inno Setup", inno, "inno-setup", inno.size() - 200 + 16, "6.2.0"},
        {"older Inno Setup", OldInnoProgram(), "inno-setup", overlay + 64, "5.1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = Structures(c.bytes);
        EXPECT_EQ(Kinds(found), c.kinds);
        // Offset and version are compared only when exactly one structure was found. When none or
        // several are found, the kinds string alone is checked.
        if (found.size() == 1) {
            EXPECT_EQ(found[0].offset, c.offset);
            EXPECT_EQ(found[0].builderVersion, c.version);
        }
    }
}

// Each input resembles a structure but breaks one check of its layout or context, so no kind may
// be reported.
TEST(InstallerStructureTest, LookAlikesAreNotStructures) {
    const ByteString program = PlainProgram().bytes;
    ByteString badCrc = SevenZipArchive();
    // Byte 12 lies in the start header fields that the CRC at offset 8 covers, so one flipped bit
    // breaks the checksum.
    badCrc[12] ^= std::byte{1};  // the next header's offset no longer matches the start CRC
    ByteString farArchive = SevenZipArchive();
    // A next header said to lie past the end, with a CRC that matches that claim.
    {
        // These are the 20 bytes after the CRC field: an 8-byte offset of 1000, an 8-byte size of
        // 2, and a 4-byte CRC of 0.
        ByteString start;
        AppendLe(start, 1000, 8);
        AppendLe(start, 2, 8);
        AppendLe(start, 0, 4);
        std::memcpy(farArchive.data() + 12, start.data(), start.size());
        // The start CRC is recomputed over the new 20 bytes, so the checksum holds and only the
        // far offset is left to reject the archive.
        PutU32(farArchive, 8, Crc32Of(start.data(), start.size()));
    }
    ByteString nsisFlags = NsisFirstHeader(0x100);  // undefined flag bits
    ByteString nsisLong = NsisFirstHeader(0, 100);
    PutU32(nsisLong, 24, 100000);  // longer than the file
    ByteString nsisOff = Concat(ByteString(10, std::byte{0}), NsisFirstHeader());  // no boundary
    ByteString cabLong = CabinetHeader();
    // The cabinet header's total-size field at offset 8 now claims 100000 bytes.
    PutU32(cabLong, 8, 100000);
    ByteString ole = {std::byte{0xD0}, std::byte{0xCF}, std::byte{0x11}, std::byte{0xE0},
                      std::byte{0xA1}, std::byte{0xB1}, std::byte{0x1A}, std::byte{0xE1}};
    ole.resize(512, std::byte{0});
    ByteString text;
    // Loose texts resembling builders' markers, with no layout around them; "uPx!" also differs in
    // case from "UPX!".
    Append(text, "Inno Setup Setup Data (6.2.0) NullsoftInst 7z\xBC\xAF\x27\x1C MSCF uPx!");
    ByteString config2;
    // The config ends with two line breaks, where the accepted cases allow at most one CR LF or LF
    // before the archive.
    Append(config2, ";!@Install@!UTF-8!\n;!@InstallEnd@!\n\n");
    const struct {
        const char* name;
        ByteString bytes;
    } cases[] = {
        {"7z start header CRC wrong", Concat(program, badCrc)},
        {"7z next header past the end", Concat(program, farArchive)},
        {"NSIS flags", Concat(program, nsisFlags)},
        {"NSIS length past the end", Concat(program, nsisLong)},
        {"NSIS header off the boundary", Concat(program, nsisOff)},
        {"cabinet longer than the file", Concat(program, cabLong)},
        {"bundle section without its magic", BurnProgram(0x12345678)},
        {"Inno table naming no setup data", InnoProgram("Inno Setup Setup Data 6.2.0")},
        {"Inno data text without a version", InnoProgram("Inno Setup Setup Data ()")},
        {"builders' texts in a program", Concat(program, text)},
        {"builders' texts alone", text},
        {"UPX's sections without its header", UpxProgram("")},
        {"UPX's header without its sections", UpxProgram("3.96\0UPX!", false)},
        {"the SFX config followed by two line breaks",
         Concat(Concat(program, config2), SevenZipArchive())},
        {"a compound file without a Property table", ole},
        {"empty", {}},
    };
    // Each failure is reported with the case's name.
    for (const auto& c : cases)
        EXPECT_EQ(Kinds(Structures(c.bytes)), "") << c.name;
}

// Only checks that the search returns and that every reported offset stays within the input it was
// given.
TEST(InstallerStructureTest, CutAndGarbledCopiesNeverCrash) {
    ByteString ole = {std::byte{0xD0}, std::byte{0xCF}, std::byte{0x11}, std::byte{0xE0},
                      std::byte{0xA1}, std::byte{0xB1}, std::byte{0x1A}, std::byte{0xE1}};
    ole.resize(600, std::byte{0});
    const ByteString program = PlainProgram().bytes;
    const ByteString samples[] = {
        Concat(program, NsisFirstHeader()),
        Concat(program, SevenZipArchive()),
        Concat(program, CabinetHeader()),
        BurnProgram(0x00F14300),
        InnoProgram("Inno Setup Setup Data (6.2.0)"),
        OldInnoProgram(),
        ole,
        UpxProgram(std::string_view("3.96\0UPX!", 9)),
        Concat(ManifestProgram("<description>Nullsoft Install System v3.08</description>"),
               NsisFirstHeader()),
    };
    // A fixed seed makes every run produce the same garbling, so a failure repeats.
    std::mt19937 random(12);
    for (const ByteString& sample : samples) {
        // Cut inside the structure (it lies at the end of every sample but the bundle's).
        for (std::size_t length = 0; length < sample.size(); length += 1 + sample.size() / 97) {
            const ByteString cut(sample.begin(), sample.begin() + static_cast<long>(length));
            const auto found = Structures(cut);
            for (const auto& s : found)
                EXPECT_LE(s.offset, cut.size());
        }
        for (int round = 0; round < 200; ++round) {
            ByteString garbled = sample;
            // Eight random positions get random bytes, and positions may repeat. Every sample is
            // non-empty, so the modulo never divides by zero.
            for (int flip = 0; flip < 8; ++flip)
                garbled[random() % garbled.size()] = static_cast<std::byte>(random());
            for (const auto& s : Structures(garbled))
                EXPECT_LE(s.offset, garbled.size());
        }
    }
    // Cut before the appended structure: nothing is found.
    EXPECT_EQ(Kinds(Structures(program)), "");
    const ByteString nsis = Concat(program, NsisFirstHeader());
    // Only the first 27 bytes of the NSIS header remain after the program, and no NSIS structure
    // may be reported.
    EXPECT_EQ(Kinds(Structures(ByteString(nsis.begin(), nsis.begin() + program.size() + 27))), "");
    const ByteString archive = Concat(program, SevenZipArchive());
    // The archive is one byte short of complete, which must be enough to reject it.
    EXPECT_EQ(Kinds(Structures(ByteString(archive.begin(), archive.end() - 1))), "");
}

TEST(InstallerStructureTest, UnreadableFilesFindNothing) {
    const ByteString bytes = Concat(PlainProgram().bytes, NsisFirstHeader());
    const auto image = pe::ParsePe(std::span<const std::byte>(bytes));
    ASSERT_TRUE(image.has_value());
    // Claims 4096 regular bytes, but every read fails with -EIO. The search must come back empty
    // even though a parsed image is passed.
    class FailingFile final : public OpenFile {
      public:
        EntryInfo Info() const override { return {EntryKind::Regular, 4096}; }
        std::int64_t ReadAt(std::uint64_t, std::span<std::byte>) override { return -EIO; }
    } failing;
    EXPECT_TRUE(FindInstallerStructures(failing, 4096, &*image).empty());
    // A size larger than the file: reads past its end find nothing more.
    BytesFile file(bytes);
    // Given four times the real size, the search still finds the NSIS header, and nothing else
    // appears from the range past the real end.
    EXPECT_EQ(Kinds(FindInstallerStructures(file, bytes.size() * 4, &*image)), "nsis");
}

// The label confirmed by a structure, questioned without one, and unknown where there is no
// check for its builder.
TEST(InstallerConfirmedTest, EachLabelAgainstWhatWasFound) {
    // Builds a list with one structure of the given kind at offset 0 and no builder version.
    const auto one = [](const char* kind) {
        return std::vector<InstallerStructure>{{kind, 0, std::nullopt}};
    };
    const struct {
        const char* id;
        std::vector<InstallerStructure> found;
        std::optional<bool> confirmed;
    } cases[] = {
        {"nsis", one("nsis"), true},
        {"nsis", {}, false},
        {"nsis", one("7z-sfx"), false},
        {"inno-setup", one("inno-setup"), true},
        {"windows-msi", one("msi"), true},
        {"windows-msi", {}, false},
        {"wix-toolset", one("wix-burn"), true},
        {"wix-toolset", one("msi-in-exe"), false},
        {"upx", one("upx"), true},
        {"upx", {}, false},
        {"7z-sfx", one("7z-sfx"), true},
        {"7z-sfx-modified", one("7z-sfx"), true},
        {"7z-sfx-tarnovel", {}, false},
        {"cab-sfx", one("cab-in-exe"), true},
        {"installshield", one("msi-in-exe"), std::nullopt},
        {"unknown", one("nsis"), std::nullopt},
        {"", {}, std::nullopt},
    };
    // Labels such as "7z-sfx-modified" are confirmed by the "7z-sfx" kind. "wix-toolset" is
    // confirmed only by "wix-burn", not by "msi-in-exe".
    for (const auto& c : cases)
        EXPECT_EQ(InstallerConfirmed(c.id, c.found), c.confirmed) << c.id;
    // Every backing names an installer id and structure kinds that exist.
    for (const StructureBacking& backing : StructureBackings()) {
        // Searches kInstallerIds linearly for the backing's installer id.
        bool known = false;
        for (const InstallerLabelId& entry : kInstallerIds)
            known = known || entry.id == backing.installerId;
        EXPECT_TRUE(known) << backing.installerId;
    }
}

TEST(AppManifestTest, ExecutionLevelAndNsisVersion) {
    const struct {
        const char* text;
        std::optional<std::string> level;
    } levels[] = {
        {R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)",
         "requireAdministrator"},
        {R"(<ms_asmv3:requestedExecutionLevel uiAccess='false' level = 'asInvoker' />)",
         "asInvoker"},
        {"<requestedExecutionLevel\n  level=\"highestAvailable\">", "highestAvailable"},
        {R"(<requestedExecutionLevels level="asInvoker"/>)", std::nullopt},
        {R"(<requestedExecutionLevel uiAccess="false"/>)", std::nullopt},
        {R"(<requestedExecutionLevel level="asInvoker)", std::nullopt},
        {R"(<x mylevel="asInvoker"/> requestedExecutionLevel)", std::nullopt},
        {"", std::nullopt},
    };
    // The accepted cases show single or double quotes, spaces around '=', a namespace prefix and a
    // line break before the attribute. "requestedExecutionLevels", a missing or unclosed level,
    // and a level attribute on another element all give nothing.
    for (const auto& c : levels)
        EXPECT_EQ(RequestedExecutionLevelOf(c.text), c.level) << c.text;
    const struct {
        const char* text;
        std::optional<std::string> version;
    } versions[] = {
        {"<description>Nullsoft Install System v3.08</description>", "3.08"},
        {"Nullsoft Install System v2.46-Unicode</", "2.46-Unicode"},
        {"Nullsoft Install System v", std::nullopt},
        {"Nullsoft Install System vx", std::nullopt},
        {"Nullsoft Install System 3.08", std::nullopt},
    };
    // The version is taken after " v" up to the closing tag, keeping suffixes like "-Unicode". An
    // empty version, one starting with 'x', or a missing 'v' all give nothing.
    for (const auto& c : versions)
        EXPECT_EQ(NsisVersionOf(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace tovalis::test
