// The file facts over an in-memory file system: the header facts for every machine and
// subsystem, the CLR directory, the version texts, and the hashes of files that end early.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "app/FileFacts.h"
#include "app/Sha256Hex.h"
#include "fakes/FakeFileSystem.h"
#include "platform/PeBuilder.h"

namespace tovalis::test {
namespace {

// Builds a program image whose only version table is the full English one. pe32Plus picks the
// PE32+ header form and dll sets the library flag. The tests then patch single fields through the
// offsets the builder records in pe.at.
BuiltPe VersionedPe(bool pe32Plus, bool dll = false) {
    VersionLayout layout;
    layout.tables = {FullEnglishTable()};
    return BuildPeWithVersion(layout, pe32Plus, dll);
}

// The fake file system holds one file at a fixed path, and an Examination is opened on it. Because
// files is declared before exam, it is constructed first and destroyed last, so it exists for
// every read the examination makes.
struct Exam {
    FakeFileSystem files;
    std::unique_ptr<Examination> exam;
    explicit Exam(std::vector<std::byte> bytes) {
        files.Add("/fake/f.exe", std::move(bytes));
        exam = std::make_unique<Examination>(files, u"/fake/f.exe");
    }
};

// Known machine values map to names, and two of them both map to "arm". Any other value comes back
// as four lowercase hex digits after 0x, so 0x1234 gives "0x1234" and 0x0000 gives "0x0000".
TEST(FileFactsMemoryTest, MachineNames) {
    const struct {
        std::uint16_t machine;
        const char* name;
    } cases[] = {
        {0x014c, "x86"},         {0x8664, "x64"},  {0xaa64, "arm64"},   {0x01c0, "arm"},
        {0x01c4, "arm"},         {0x0200, "ia64"}, {0xa641, "arm64ec"}, {0x5064, "riscv64"},
        {0x6264, "loongarch64"}, {0x0ebc, "ebc"},  {0x0000, "0x0000"},  {0x1234, "0x1234"},
        {0xffff, "0xffff"},
    };
    for (const auto& c : cases) {
        // A fresh image each round means the patched field is the only thing that differs between
        // cases.
        BuiltPe pe = VersionedPe(true);
        // By the PE format, Machine is the first field of the COFF file header, so the machine
        // value is written at the header's own offset.
        PutU16(pe.bytes, pe.at["FileHeader"], c.machine);
        Exam e(pe.bytes);
        const FileFacts facts = ReadFileFacts(*e.exam);
        // The streamed name reports which case failed. ASSERT ends the whole test at the first
        // case that has no PE facts.
        ASSERT_TRUE(facts.pe.has_value()) << c.name;
        EXPECT_EQ(facts.pe->machine, c.name);
    }
}

// The package managers' architecture, language ids as BCP 47 tags through ICU, and the
// execution level from the application manifest, as the facts carry them.
TEST(FileFactsMemoryTest, ArchitectureLocaleAndExecutionLevel) {
    const struct {
        std::string_view from;
        std::optional<std::string> machine, platform;
    } architectures[] = {
        {"x86", "x86", std::nullopt},
        {"x64", "x64", "x64"},
        {"arm64", "arm64", "arm64"},
        {"arm", "arm", "arm"},
        {"Intel", std::nullopt, "x86"},
        {"AMD64", std::nullopt, "x64"},
        {"Arm64", std::nullopt, "arm64"},
        {"ia64", std::nullopt, std::nullopt},
        {"Intel64", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    // The same text goes to both mappers. The machine mapper takes only the lowercase names. The
    // platform mapper also takes "Intel", "AMD64" and "Arm64", but not "x86". "ia64", "Intel64"
    // and the empty text give nothing from either.
    for (const auto& c : architectures) {
        EXPECT_EQ(ArchitectureOfMachine(c.from), c.machine) << c.from;
        EXPECT_EQ(ArchitectureOfPlatform(c.from), c.platform) << c.from;
    }
    const struct {
        std::uint32_t id;
        std::optional<std::string> tag;
    } locales[] = {
        {0x0409, "en-US"},      {0x0809, "en-GB"},      {0x0407, "de-DE"},
        {0x0419, "ru-RU"},      {0x0804, "zh-CN"},      {0x0404, "zh-Hant-TW"},
        {0x0411, "ja-JP"},      {0x0416, "pt-BR"},      {0x0000, std::nullopt},
        {0x0400, std::nullopt}, {0x0800, std::nullopt}, {0x7F000, std::nullopt},
    };
    // Zero, 0x0400, 0x0800 and 0x7F000 give no tag. 0x0404 is the case whose tag carries a script
    // subtag.
    for (const auto& c : locales)
        EXPECT_EQ(LocaleOfLanguageId(c.id), c.tag) << c.id;
    // Each step adds one field to the same package. With nothing set there is no locale. With a
    // language list, the first entry wins, so "1031,1033" gives de-DE. A product language then
    // takes precedence over the list. An unparsable product language gives no locale and does not
    // fall back to the list.
    MsiFacts package;
    EXPECT_EQ(LocaleOfPackage(package), std::nullopt);
    package.languages = "1031,1033";
    EXPECT_EQ(LocaleOfPackage(package), "de-DE");
    package.productLanguage = "1049";
    EXPECT_EQ(LocaleOfPackage(package), "ru-RU");
    package.productLanguage = "10x";
    EXPECT_EQ(LocaleOfPackage(package), std::nullopt);

    // A program with a version resource in US English and a manifest asking for elevation.
    VersionLayout layout;
    layout.tables = {FullEnglishTable()};
    // The second argument asks for PE32+. Both images in the loop below are expected to report x64
    // as their architecture.
    BuiltPe versioned = BuildPeWithVersion(layout, true);
    PeLayout withManifest;
    std::string manifest =
        R"(<assembly><trustInfo><security><requestedPrivileges>)"
        R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)"
        R"(</requestedPrivileges></security></trustInfo></assembly>)";
    // The resource is type 24, the manifest type in the PE resource format, with id 1 and language
    // 0x409. It carries the manifest text as its bytes.
    withManifest.resources = {{24, 1, 0x409, ToBytes(manifest)}};
    // Each tuple holds the image, its expected execution level and its expected locale. The locale
    // shows up only for the image with the version resource, and the level only for the image with
    // the manifest.
    for (const auto& [bytes, level, locale] :
         {std::tuple{versioned.bytes, std::optional<std::string>(),
                     std::optional<std::string>("en-US")},
          std::tuple{BuildPe(withManifest).bytes,
                     std::optional<std::string>("requireAdministrator"),
                     std::optional<std::string>()}}) {
        Exam e(bytes);
        const FileFacts facts = ReadFileFacts(*e.exam);
        EXPECT_EQ(facts.requestedExecutionLevel, level);
        EXPECT_EQ(facts.locale, locale);
        EXPECT_EQ(facts.architecture, "x64");
    }
}

// Subsystem 0 and any value outside the table, such as 17 or 0xffff, give "unknown".
TEST(FileFactsMemoryTest, SubsystemNames) {
    const struct {
        std::uint16_t subsystem;
        const char* name;
    } cases[] = {
        {0, "unknown"},
        {1, "native"},
        {2, "gui"},
        {3, "console"},
        {7, "posix"},
        {9, "windows-ce"},
        {10, "efi-application"},
        {11, "efi-boot-driver"},
        {12, "efi-runtime-driver"},
        {13, "efi-rom"},
        {14, "xbox"},
        {16, "windows-boot"},
        {17, "unknown"},
        {0xffff, "unknown"},
    };
    // Both header forms are run because the optional header differs between PE32 and PE32+, while
    // the subsystem field sits at the same offset in each.
    for (bool pe32Plus : {false, true}) {
        for (const auto& c : cases) {
            BuiltPe pe = VersionedPe(pe32Plus);
            // Offset 68 into the optional header is the Subsystem field in both PE32 and PE32+.
            PutU16(pe.bytes, pe.at["OptionalHeader"] + 68, c.subsystem);
            Exam e(pe.bytes);
            const FileFacts facts = ReadFileFacts(*e.exam);
            ASSERT_TRUE(facts.pe.has_value()) << c.name;
            EXPECT_EQ(facts.pe->subsystem, c.name);
            EXPECT_EQ(facts.pe->peFormat, pe32Plus ? "pe32+" : "pe32");
        }
    }
}

// All four combinations of format and library flag are covered. The builder's machine follows the
// format (x64 for PE32+, x86 for PE32), and none of these images is .NET or a package.
TEST(FileFactsMemoryTest, FormatAndDllFlag) {
    for (bool pe32Plus : {false, true}) {
        for (bool dll : {false, true}) {
            Exam e(VersionedPe(pe32Plus, dll).bytes);
            const FileFacts facts = ReadFileFacts(*e.exam);
            EXPECT_EQ(facts.kind, pe32Plus ? FileKind::Pe32Plus : FileKind::Pe32);
            ASSERT_TRUE(facts.pe.has_value());
            EXPECT_EQ(facts.pe->peFormat, pe32Plus ? "pe32+" : "pe32");
            EXPECT_EQ(facts.pe->machine, pe32Plus ? "x64" : "x86");
            EXPECT_EQ(facts.pe->dll, dll);
            EXPECT_FALSE(facts.pe->dotnet);
            EXPECT_FALSE(facts.msi.has_value());
        }
    }
}

// The CLR entry counts only when it has both an address and a size, lies inside a section, and
// falls within the declared directory count.
TEST(FileFactsMemoryTest, TheClrDirectoryMakesItDotnet) {
    const struct {
        const char* name;
        std::uint32_t rva;
        std::uint32_t size;
        std::uint32_t directories;
        bool dotnet;
    } cases[] = {
        {"CLR header in .text", 0x1100, 0x48, 16, true},
        {"no CLR directory", 0, 0, 16, false},
        {"empty CLR directory", 0x1100, 0, 16, false},
        {"address without size", 0, 0x48, 16, false},
        {"past every section", 0x90000, 0x48, 16, false},
        {"running out of its section", 0x11F0, 0x48, 16, false},
        {"directory count too small for it", 0x1100, 0x48, 14, false},
    };
    for (bool pe32Plus : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            BuiltPe pe = VersionedPe(pe32Plus);
            // .text's virtual size covers its raw data.
            PutU32(pe.bytes, pe.at["SectionTable"] + 8, 0x200);
            // Data directories are eight bytes each, the RVA followed by the size. Entry 14 is the
            // CLR runtime header by the PE format.
            PutU32(pe.bytes, pe.at["DataDirectories"] + 14 * 8, c.rva);
            PutU32(pe.bytes, pe.at["DataDirectories"] + 14 * 8 + 4, c.size);
            // A count of 14 covers entries 0 to 13 only. Entry 14 is then ignored even though its
            // bytes still hold a valid address and size.
            PutU32(pe.bytes, pe.at["NumberOfRvaAndSizes"], c.directories);
            Exam e(pe.bytes);
            const FileFacts facts = ReadFileFacts(*e.exam);
            ASSERT_TRUE(facts.pe.has_value());
            EXPECT_EQ(facts.pe->dotnet, c.dotnet);
        }
    }
}

// The texts come from the table named by the first translation. Language and code page come from
// that translation itself.
TEST(FileFactsMemoryTest, VersionTextsOfTheFirstTranslation) {
    VersionLayout layout;
    layout.tables = {FullEnglishTable()};
    Exam e(BuildPeWithVersion(layout, true).bytes);
    const FileFacts facts = ReadFileFacts(*e.exam);
    ASSERT_TRUE(facts.version.has_value());
    EXPECT_EQ(facts.version->originalFilename, "example.exe");
    EXPECT_EQ(facts.version->internalName, "example");
    EXPECT_EQ(facts.version->privateBuild, "private");
    EXPECT_EQ(facts.version->specialBuild, "special");
    EXPECT_EQ(facts.version->legalTrademarks, "Example(TM)");
    EXPECT_EQ(facts.version->language, 0x0409);
    EXPECT_EQ(facts.version->codePage, 1200);

    // A Russian table with only some texts: the others are empty.
    VersionLayout russian;
    // The low word is the language (0x0419) and the high word is the code page (0x04E3 is 1251).
    // The table key spells the same pair as hex digits, language first.
    russian.translations = {0x04E30419};
    russian.tables = {{u"041904E3", {{u"OriginalFilename", u"\u0443\u0441\u0442.exe"}}}};
    Exam r(BuildPeWithVersion(russian, false).bytes);
    const FileFacts rf = ReadFileFacts(*r.exam);
    ASSERT_TRUE(rf.version.has_value());
    // The UTF-16 text comes back as UTF-8, so each of the three Cyrillic letters becomes two
    // bytes.
    EXPECT_EQ(rf.version->originalFilename, "\xD1\x83\xD1\x81\xD1\x82.exe");
    EXPECT_EQ(rf.version->internalName, "");
    EXPECT_EQ(rf.version->language, 0x0419);
    EXPECT_EQ(rf.version->codePage, 1251);

    // No translation: no language, no texts.
    VersionLayout bare;
    // With no translation, the table is never consulted, so its texts come back empty even though
    // it is present.
    bare.withTranslation = false;
    bare.tables = {FullEnglishTable()};
    Exam b(BuildPeWithVersion(bare, true).bytes);
    const FileFacts bf = ReadFileFacts(*b.exam);
    ASSERT_TRUE(bf.version.has_value());
    EXPECT_FALSE(bf.version->language.has_value());
    EXPECT_FALSE(bf.version->codePage.has_value());
    EXPECT_EQ(bf.version->originalFilename, "");

    // No version resource at all.
    PeLayout plain;
    // A default layout has no version resource. The PE facts are still there, while the version
    // facts are absent rather than empty.
    Exam p(BuildPe(plain).bytes);
    const FileFacts pf = ReadFileFacts(*p.exam);
    EXPECT_TRUE(pf.pe.has_value());
    EXPECT_FALSE(pf.version.has_value());
}

// None of these inputs yields program or package facts, or an image hash. The whole-file hash is
// still made for each of them, including the empty file.
TEST(FileFactsMemoryTest, WhatIsNoProgramHasNoProgramFacts) {
    std::vector<std::byte> cut = VersionedPe(true).bytes;
    // Halving the file cuts the image partway through, which makes the kind Truncated instead of a
    // program kind.
    cut.resize(cut.size() / 2);
    std::vector<std::byte> ole(512, std::byte{0});
    // These eight bytes at the start, with zeros after them, are expected to be taken as a
    // compound file (kind Msi). No package can be read from it, so msi facts stay empty.
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(ole.data(), signature, 8);
    std::vector<std::byte> text(100, std::byte{'x'});
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
        FileKind kind;
    } cases[] = {
        {"empty", {}, FileKind::Empty},
        {"cut program", cut, FileKind::Truncated},
        {"compound file without a package", ole, FileKind::Msi},
        {"text", text, FileKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exam e(c.bytes);
        const FileFacts facts = ReadFileFacts(*e.exam);
        EXPECT_EQ(facts.kind, c.kind);
        EXPECT_FALSE(facts.pe.has_value());
        EXPECT_FALSE(facts.version.has_value());
        EXPECT_FALSE(facts.msi.has_value());
        EXPECT_FALSE(AuthenticodeSha256(*e.exam).has_value());
        // The whole-file hash must equal a direct hash of the same bytes, including for the empty
        // input.
        EXPECT_EQ(FileSha256(*e.exam), Sha256Hex(c.bytes));
    }
}

TEST(FileFactsMemoryTest, HashesOfTheWholeFileAndOfTheImage) {
    // The known digests of "" and "abc".
    Exam empty(std::vector<std::byte>{});
    EXPECT_EQ(FileSha256(*empty.exam),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Exam abc(std::vector<std::byte>{std::byte{'a'}, std::byte{'b'}, std::byte{'c'}});
    EXPECT_EQ(FileSha256(*abc.exam),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The image hash leaves out the checksum and the certificate directory entry; an unsigned
    // image whose length is no multiple of 8 is hashed with the zeros signing would pad it with.
    for (std::size_t extra : {0u, 3u, 8u}) {
        SCOPED_TRACE(extra);
        // Extra bytes of 0x77 after the image change the length's remainder mod 8. With 0 or 8
        // extra bytes that remainder stays as it was.
        BuiltPe pe = VersionedPe(true);
        pe.bytes.resize(pe.bytes.size() + extra, std::byte{0x77});
        const std::size_t checksum = pe.at["CheckSum"];
        // Entry 4 of the data directories is the certificate table by the PE format. Its eight
        // bytes are skipped, along with the four checksum bytes.
        const std::size_t entry = pe.at["DataDirectories"] + 4 * 8;
        std::vector<std::byte> hashed;
        // take appends the half-open byte range [from, to) of the image to the expected input.
        auto take = [&](std::size_t from, std::size_t to) {
            hashed.insert(hashed.end(), pe.bytes.begin() + static_cast<long>(from),
                          pe.bytes.begin() + static_cast<long>(to));
        };
        // These three ranges cover the whole file except the checksum and the certificate entry.
        // The fields are cut in file order, checksum first.
        take(0, checksum);
        take(checksum + 4, entry);
        take(entry + 8, pe.bytes.size());
        // Zeros are added up to the next multiple of 8. A length of 1027 gives (8 - 3) % 8 = 5
        // zeros, and a length of 1024 gives none.
        hashed.resize(hashed.size() + (8 - pe.bytes.size() % 8) % 8, std::byte{0});
        // The left-out fields change nothing.
        PutU32(pe.bytes, checksum, 0x12345678);
        Exam e(pe.bytes);
        EXPECT_EQ(AuthenticodeSha256(*e.exam), Sha256Hex(hashed));
        EXPECT_EQ(FileSha256(*e.exam), Sha256Hex(pe.bytes));
        // Kept on the examination: asked again, nothing is read again.
        const int opens = e.files.opens;
        EXPECT_EQ(AuthenticodeSha256(*e.exam), Sha256Hex(hashed));
        EXPECT_EQ(e.files.opens, opens);
    }

    // Without a certificate directory entry the image hash cannot be made.
    PeLayout few;
    // Four directories cover entries 0 to 3, which leaves no certificate entry. The file is still
    // PE32+ and its whole-file hash is still made.
    few.numberOfRvaAndSizes = 4;
    Exam noEntry(BuildPe(few).bytes);
    EXPECT_EQ(noEntry.exam->Kind(), FileKind::Pe32Plus);
    EXPECT_FALSE(AuthenticodeSha256(*noEntry.exam).has_value());
    EXPECT_TRUE(FileSha256(*noEntry.exam).has_value());

    // A certificate table that lies outside the file: no image hash.
    BuiltPe bad = VersionedPe(true);
    // The certificate entry holds a file offset rather than an RVA. Offset 0x100000 with a size of
    // 0x100 is placed beyond the end of this image.
    PutU32(bad.bytes, bad.at["DataDirectories"] + 4 * 8, 0x100000);
    PutU32(bad.bytes, bad.at["DataDirectories"] + 4 * 8 + 4, 0x100);
    Exam badTable(bad.bytes);
    EXPECT_FALSE(AuthenticodeSha256(*badTable.exam).has_value());
}

TEST(FileFactsMemoryTest, FilesThatEndEarlyOrCannotBeReadHaveNoHashes) {
    const std::vector<std::byte> bytes = VersionedPe(true).bytes;
    {
        FakeFileSystem files;
        // Reads from ten bytes before the end fail. Both hashes need every byte, so neither is
        // made.
        files.Add("/fake/f.exe", bytes).failReadsFrom = bytes.size() - 10;
        Examination exam(files, u"/fake/f.exe");
        EXPECT_FALSE(FileSha256(exam).has_value());
        EXPECT_FALSE(AuthenticodeSha256(exam).has_value());
    }
    {
        FakeFileSystem files;
        // Here the fake's cutAt is set ten bytes short of the header's length, so the file ends
        // early instead of failing, and both hashes still fail.
        files.Add("/fake/f.exe", bytes).cutAt = bytes.size() - 10;
        Examination exam(files, u"/fake/f.exe");
        EXPECT_FALSE(FileSha256(exam).has_value());
        EXPECT_FALSE(AuthenticodeSha256(exam).has_value());
    }
    {
        FakeFileSystem files;
        // A failed open gives kind Unreadable and no PE facts, instead of an error escaping.
        files.Add("/fake/f.exe", bytes).openError = EACCES;
        Examination exam(files, u"/fake/f.exe");
        EXPECT_FALSE(FileSha256(exam).has_value());
        EXPECT_FALSE(AuthenticodeSha256(exam).has_value());
        const FileFacts facts = ReadFileFacts(exam);
        EXPECT_EQ(facts.kind, FileKind::Unreadable);
        EXPECT_FALSE(facts.pe.has_value());
    }
    {
        FakeFileSystem files;
        // A path that was never added behaves like a file that cannot be opened.
        Examination exam(files, u"/fake/missing.exe");
        EXPECT_FALSE(FileSha256(exam).has_value());
        EXPECT_EQ(ReadFileFacts(exam).kind, FileKind::Unreadable);
    }
}

// Asked for up front, both hashes come from the read that also feeds the scan: after the
// trust check every byte has been read once, and the hashes are those made on their own.
TEST(FileFactsMemoryTest, HashesAskedForUpFrontShareTheScansRead) {
    BuiltPe large = VersionedPe(false);
    // 3 << 20 is 3,145,728 bytes.
    large.bytes.resize(3 << 20, std::byte{0x5A});  // long enough for the two-thread pass
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
    } cases[] = {
        {"small program", VersionedPe(true).bytes},
        {"large program", large.bytes},
        {"text", std::vector<std::byte>(5000, std::byte{'x'})},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate examination computes reference hashes, with each hash made on its own.
        Exam apart(c.bytes);
        const auto sha256 = FileSha256(*apart.exam);
        const auto image = AuthenticodeSha256(*apart.exam);

        Exam together(c.bytes);
        // WantHashes must come before Trust so that the trust check's read also feeds the hashes.
        // After Trust the hashes member is expected to be set.
        together.exam->WantHashes();
        together.exam->Trust();
        ASSERT_TRUE(together.exam->hashes);
        const std::uint64_t read = together.files.bytesRead;
        EXPECT_EQ(together.exam->Scan()->Scanned(), c.bytes.size());
        EXPECT_EQ(FileSha256(*together.exam), sha256);
        EXPECT_EQ(AuthenticodeSha256(*together.exam), image);
        EXPECT_EQ(FileSha256(*together.exam), Sha256Hex(c.bytes));
        // The headers' block read for the kind, then each byte once.
        EXPECT_LE(read, c.bytes.size() + (64u << 10));
        EXPECT_EQ(together.files.bytesRead, read);
        // The whole sequence uses a single open of the file.
        EXPECT_EQ(together.files.opens, 1);
    }
}

}  // namespace
}  // namespace tovalis::test
