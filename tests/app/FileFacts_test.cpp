// The file facts, hashes, evidence and installer structures of real files: mingw-w64 programs
// and libraries (32- and 64-bit, console and GUI), the wixl sample package, the signed trust
// fixtures, the NSIS sample installer, a 7z SFX made of a program and an archive, and cut and
// garbled copies of them.
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <regex>

#include "FormTestSupport.h"
#include "app/FileFacts.h"
#include "app/Sha256Hex.h"
#include "identify/Evidence.h"
#include "identify/InstallerBytes.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tovalis::test {
namespace {

// The whole file is read through stream iterators, and a file that cannot be opened gives an empty
// vector. The memcpy is skipped when the file is empty, because data() may then be null.
std::vector<std::byte> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    if (!chars.empty())
        std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

// trunc replaces any earlier contents, so reusing one path for successive copies leaves no stale
// tail.
void WriteBytes(const fs::path& path, std::span<const std::byte> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Each pair of hex digits becomes one byte. An odd trailing digit is dropped, so "0a1" gives only
// 0x0a. std::stoi throws on a pair that is not hex.
std::vector<std::byte> FromHex(const std::string& hex) {
    std::vector<std::byte> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::byte>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// This is true when needle occurs as one contiguous run anywhere in haystack.
bool Contains(std::span<const std::byte> haystack, std::span<const std::byte> needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// The command runs through the shell, and its standard output is collected. A failed popen gives
// empty text, and the exit status is not looked at.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// The path goes through U for the Examination, which reads from the real file system.
struct Opened {
    std::unique_ptr<Examination> exam;
    explicit Opened(const fs::path& path)
        : exam(std::make_unique<Examination>(RealFileSystem(), U(path))) {}
};

// An examination with no open file gives no structures. Otherwise the file, its size and its image
// are handed to the structure search.
std::vector<InstallerStructure> StructuresOf(Examination& exam) {
    if (!exam.File())
        return {};
    return FindInstallerStructures(*exam.File(), static_cast<std::uint64_t>(exam.Size()),
                                   exam.Image());
}

// The kinds are joined with commas in the order found. For example, a single package gives "msi"
// and nothing found gives "".
std::string Kinds(const std::vector<InstallerStructure>& found) {
    std::string text;
    for (const auto& s : found)
        text += (text.empty() ? "" : ",") + s.kind;
    return text;
}

TEST(FileFactsTest, MingwProgramsAndLibraries) {
    const struct {
        const char* name;
        const char* format;
        const char* machine;
        const char* subsystem;
        bool dll;
    } cases[] = {
        {"facts-console64.exe", "pe32+", "x64", "console", false},
        {"facts-gui64.exe", "pe32+", "x64", "gui", false},
        // The mingw-w64 linker marks a library as a console one unless told otherwise.
        {"facts64.dll", "pe32+", "x64", "console", true},
        {"facts-console32.exe", "pe32", "x86", "console", false},
        {"facts-gui32.exe", "pe32", "x86", "gui", false},
        {"facts32.dll", "pe32", "x86", "console", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = FixturePath(c.name);
        // A missing fixture stops this test with a message naming the toolchain that builds it.
        ASSERT_TRUE(fs::exists(path)) << "fixture not built (mingw-w64)";
        Opened o(path);
        const FileFacts facts = ReadFileFacts(*o.exam);
        ASSERT_TRUE(facts.pe.has_value());
        EXPECT_EQ(facts.pe->peFormat, c.format);
        EXPECT_EQ(facts.pe->machine, c.machine);
        EXPECT_EQ(facts.pe->subsystem, c.subsystem);
        EXPECT_EQ(facts.pe->dll, c.dll);
        EXPECT_FALSE(facts.pe->dotnet);
        EXPECT_FALSE(facts.version.has_value());  // no version resource in these
        EXPECT_FALSE(facts.msi.has_value());
        EXPECT_EQ(FileSha256(*o.exam), Sha256Hex(ReadBytes(path)));
        // An image hash is made even though these programs are unsigned.
        EXPECT_TRUE(AuthenticodeSha256(*o.exam).has_value());
        // Plain programs must carry no installer structures.
        EXPECT_EQ(Kinds(StructuresOf(*o.exam)), "");
    }
}

TEST(FileFactsTest, SamplePackageAgainstItsSource) {
    const fs::path path = FixturePath("facts-sample.msi");
    ASSERT_TRUE(fs::exists(path)) << "sample package not built (wixl)";
    Opened o(path);
    const FileFacts facts = ReadFileFacts(*o.exam);
    EXPECT_EQ(facts.kind, FileKind::Msi);
    EXPECT_FALSE(facts.pe.has_value());
    ASSERT_TRUE(facts.msi.has_value());
    const MsiFacts& msi = *facts.msi;
    // The values tests/data/sample/sample.wxs gives.
    EXPECT_EQ(msi.productName, "Tovalis Sample Package");
    EXPECT_EQ(msi.productVersion, "1.2.3.0");
    EXPECT_EQ(msi.manufacturer, "Tovalis Project");
    EXPECT_EQ(msi.upgradeCode, "{5C7D6A4E-3B1F-4E0A-9C52-7A1D2E3F4B60}");
    EXPECT_EQ(msi.productLanguage, "1033");
    // This platform text is one the platform mapper turns into x86.
    EXPECT_EQ(msi.platform, "Intel");
    EXPECT_EQ(msi.languages, "1033");
    // The product and package codes are made anew by every build: as msitools reads them.
    const std::regex guid("\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}");
    ASSERT_TRUE(msi.productCode.has_value());
    EXPECT_TRUE(std::regex_match(*msi.productCode, guid)) << *msi.productCode;
    ASSERT_TRUE(msi.packageCode.has_value());
    EXPECT_TRUE(std::regex_match(*msi.packageCode, guid)) << *msi.packageCode;
    EXPECT_NE(msi.productCode, msi.packageCode);
    // msiinfo exports the Property table with tab-separated columns, so the product code must
    // appear as "ProductCode", a tab, then the value. The package code is looked for in the
    // summary information.
    const std::string table = Output("msiinfo export '" + path.string() + "' Property");
    EXPECT_NE(table.find("ProductCode\t" + *msi.productCode), std::string::npos) << table;
    const std::string summary = Output("msiinfo suminfo '" + path.string() + "'");
    EXPECT_NE(summary.find(*msi.packageCode), std::string::npos) << summary;

    EXPECT_EQ(FileSha256(*o.exam), Sha256Hex(ReadBytes(path)));
    // A package is not a PE image, so it has no image hash.
    EXPECT_FALSE(AuthenticodeSha256(*o.exam).has_value());
    const auto found = StructuresOf(*o.exam);
    ASSERT_EQ(Kinds(found), "msi");
    // The package structure starts the file. Its builder version must appear in msiinfo's summary
    // output.
    EXPECT_EQ(found[0].offset, 0u);
    ASSERT_TRUE(found[0].builderVersion.has_value());
    EXPECT_NE(summary.find(*found[0].builderVersion), std::string::npos) << summary;
}

TEST(FileFactsTest, TheImageHashIsTheDigestTheSignatureHolds) {
    const fs::path dir = fs::path(TOVALIS_BINARY_DIR) / "tests/data/trust";
    ASSERT_TRUE(fs::exists(dir / "stamp")) << "trust fixtures were not made";
    Opened unsignedFile(dir / "unsigned.exe");
    const auto unsignedHash = AuthenticodeSha256(*unsignedFile.exam);
    ASSERT_TRUE(unsignedHash.has_value());
    // Signing leaves the image hash as it was: the signed copies of one program share it, and
    // each signature holds it as its DigestInfo's OCTET STRING (04 20 <digest>).
    for (const char* name : {"signed-sha256.exe", "timestamped.exe", "server-usage.exe",
                             "other-root.exe", "expired.exe"}) {
        SCOPED_TRACE(name);
        const std::vector<std::byte> bytes = ReadBytes(dir / name);
        Opened o(dir / name);
        const auto hash = AuthenticodeSha256(*o.exam);
        ASSERT_TRUE(hash.has_value());
        EXPECT_EQ(hash, unsignedHash);
        // 0x04 0x20 starts an OCTET STRING of 32 bytes, the SHA-256 length, so the run searched
        // for is 34 bytes.
        std::vector<std::byte> octets = {std::byte{0x04}, std::byte{0x20}};
        const auto digest = FromHex(*hash);
        octets.insert(octets.end(), digest.begin(), digest.end());
        EXPECT_TRUE(Contains(bytes, octets));
        EXPECT_EQ(FileSha256(*o.exam), Sha256Hex(bytes));
        // The signature changes the file's bytes, so whole-file hashes differ even though the
        // image hashes match.
        EXPECT_NE(FileSha256(*o.exam), FileSha256(*unsignedFile.exam));
    }
    // Changed bytes inside the image change its hash; bytes after the signature are hashed too.
    for (const char* name : {"tampered.exe", "appended.exe"}) {
        Opened o(dir / name);
        const auto hash = AuthenticodeSha256(*o.exam);
        ASSERT_TRUE(hash.has_value()) << name;
        EXPECT_NE(hash, unsignedHash) << name;
    }
    // The checksum is left out.
    Opened checksum(dir / "checksum-changed.exe");
    EXPECT_EQ(AuthenticodeSha256(*checksum.exam), unsignedHash);
}

// Hashes asked for up front come from the trust check's read: a SHA-256 signature's own image
// digest is taken, another kind's pass feeds an image digest of ours; either way the hashes
// and the verdict are those made apart.
TEST(FileFactsTest, HashesUpFrontEqualTheHashesMadeApart) {
    const fs::path dir = fs::path(TOVALIS_BINARY_DIR) / "tests/data/trust";
    ASSERT_TRUE(fs::exists(dir / "stamp")) << "trust fixtures were not made";
    SetTrustStore((dir / "store.pem").string());
    // The list mixes digest kinds, a tampered copy, appended data, an unsigned file, a package and
    // a foreign root, so both the taken-digest path and the computed-digest path run.
    for (const char* name :
         {"signed-sha256.exe", "signed-sha1.exe", "signed-sha384.exe", "tampered.exe",
          "appended.exe", "unsigned.exe", "signed-sha256.msi", "other-root.exe"}) {
        SCOPED_TRACE(name);
        Opened apart(dir / name);
        const TrustReport apartTrust = apart.exam->Trust();
        Opened together(dir / name);
        // WantHashes comes before Trust on this examination only. The verdict must still match the
        // one from Trust alone.
        together.exam->WantHashes();
        const TrustReport& trust = together.exam->Trust();
        EXPECT_EQ(trust.trusted, apartTrust.trusted);
        EXPECT_EQ(trust.reason, apartTrust.reason);
        ASSERT_TRUE(together.exam->hashes);
        EXPECT_TRUE(together.exam->hashes->sha256.has_value());
        EXPECT_EQ(together.exam->hashes->sha256, FileSha256(*apart.exam));
        EXPECT_EQ(together.exam->hashes->authenticodeSha256, AuthenticodeSha256(*apart.exam));
        // The same read fed the scan every byte.
        EXPECT_EQ(together.exam->Scan()->Scanned(),
                  static_cast<std::uint64_t>(together.exam->Size()));
    }
    SetTrustStore("");
}

// The NSIS sample through the window model: the rule that matched, where its patterns lie, the
// window it matched in, and the installer's first header.
TEST(FileFactsTest, NsisSampleEvidenceAndStructure) {
    TempDir dir;
    const fs::path setup = dir.Path() / "tovalis-sample-setup.exe";
    // makensis writes the installer to the path given through OUTFILE. Paths are single-quoted for
    // the shell, and output is discarded.
    const std::string command = "makensis -V1 -DOUTFILE='" + setup.string() + "' '" +
                                TOVALIS_SOURCE_DIR + "/tests/data/sample/sample.nsi' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "makensis (Debian nsis) failed or is missing";
    const std::vector<std::byte> bytes = ReadBytes(setup);

    RecordingHost host;
    // The launcher callback returns a fixed outcome and does nothing with its arguments.
    TForm1 form(host, [](const std::u16string&, const std::u16string&, std::uint16_t, LaunchHost&) {
        return RunOutcome{true, 0, RunStop::None, std::nullopt};
    });
    form.FormCreate({U(setup), u"ignored"});
    // The timer tick runs the examination, after which the form shows the matched installer's
    // label.
    form.Timer1Timer();
    ASSERT_EQ(form.ButtonedEdit2.Text(), u"NSIS");
    Examination* exam = form.CurrentExamination();
    ASSERT_NE(exam, nullptr);
    ASSERT_TRUE(exam->hit.has_value());
    EXPECT_EQ(InstallerId(exam->hit->label), "nsis");
    // The file is smaller than the window, so the window recorded is the file's own length.
    EXPECT_EQ(exam->hitWindow, bytes.size());  // the 10 MiB window over a smaller file

    const auto evidence = EvidenceOf(*exam->hit, *exam->Scan(), exam->hitWindow);
    ASSERT_TRUE(evidence.has_value());
    EXPECT_EQ(evidence->rule, exam->hit->rule);
    // Rule numbers start at 1, so rule n is entry n - 1 of the rule table.
    EXPECT_EQ(SignatureRules()[static_cast<std::size_t>(evidence->rule - 1)].label, u"NSIS");
    ASSERT_FALSE(evidence->patterns.empty());
    const auto& rule = SignatureRules()[static_cast<std::size_t>(evidence->rule - 1)];
    // Each pattern must lie inside the file, and the bytes there, lowercased in code page 1251,
    // must equal the stored pattern.
    for (std::size_t i = 0; i < evidence->patterns.size(); ++i) {
        const std::string& pattern = SignaturePatterns()[rule.patterns[i]];
        const std::uint64_t at = evidence->patterns[i].offset;
        ASSERT_LE(at + pattern.size(), bytes.size());
        const std::string_view there(reinterpret_cast<const char*>(bytes.data()) + at,
                                     pattern.size());
        EXPECT_EQ(LowerCase1251(there), pattern) << "at " << at;
    }

    const auto found = StructuresOf(*exam);
    ASSERT_EQ(Kinds(found), "nsis");
    const std::uint64_t at = found[0].offset;
    ASSERT_LE(at + 20, bytes.size());
    // The 16 bytes compared start four bytes into the structure, and the structure lies on a
    // 512-byte boundary.
    EXPECT_EQ(std::memcmp(bytes.data() + at + 4, "\xEF\xBE\xAD\xDENullsoftInst", 16), 0);
    EXPECT_EQ(at % 512, 0u);

    // The label and key did not change for the evidence.
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"NSIS");
    // ButtonedEdit3 must still hold "/S" after the evidence and structure queries.
    EXPECT_EQ(form.ButtonedEdit3.Text(), u"/S");
}

// A 7z SFX as the archivers make one: the extractor program, and the archive appended to it.
TEST(FileFactsTest, SevenZipSfxStructure) {
    const fs::path stub = FixturePath("facts-gui64.exe");
    ASSERT_TRUE(fs::exists(stub));
    TempDir dir;
    std::vector<std::byte> bytes = ReadBytes(stub);
    // The archive starts where the stub ends, so its offset is the stub's length.
    const std::uint64_t archiveAt = bytes.size();
    const ByteString archive = SevenZipArchive();
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    const fs::path sfx = dir.Path() / "sfx.exe";
    WriteBytes(sfx, bytes);
    Opened o(sfx);
    // The stub's headers are unchanged, so the file is still taken as PE32+.
    EXPECT_EQ(o.exam->Kind(), FileKind::Pe32Plus);
    const auto found = StructuresOf(*o.exam);
    ASSERT_EQ(Kinds(found), "7z-sfx");
    EXPECT_EQ(found[0].offset, archiveAt);
    EXPECT_FALSE(found[0].builderVersion.has_value());
}

// Cut and garbled copies of every fixture: never a crash nor an exception; structures that lie
// past a cut are not found.
TEST(FileFactsTest, CutAndGarbledCopies) {
    TempDir dir;
    const fs::path nsis = dir.Path() / "nsis.exe";
    const std::string command = "makensis -V1 -DOUTFILE='" + nsis.string() + "' '" +
                                TOVALIS_SOURCE_DIR + "/tests/data/sample/sample.nsi' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // This time the 32-bit console program is the stub.
    std::vector<std::byte> sfx = ReadBytes(FixturePath("facts-console32.exe"));
    const ByteString archive = SevenZipArchive();
    sfx.insert(sfx.end(), archive.begin(), archive.end());
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
        std::string kinds;
    } samples[] = {
        {"nsis", ReadBytes(nsis), "nsis"},
        {"7z sfx", sfx, "7z-sfx"},
        {"package", ReadBytes(FixturePath("facts-sample.msi")), "msi"},
        {"library", ReadBytes(FixturePath("facts64.dll")), ""},
    };
    // A fixed seed of 7 makes the garbling the same on every run.
    std::mt19937 random(7);
    const fs::path copy = dir.Path() / "copy.bin";
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.name);
        ASSERT_FALSE(sample.bytes.empty());
        {
            WriteBytes(dir.Path() / "whole.bin", sample.bytes);
            Opened o(dir.Path() / "whole.bin");
            EXPECT_EQ(Kinds(StructuresOf(*o.exam)), sample.kinds);
        }
        // Very short lengths, each sixteenth of the file, and one byte short of whole.
        std::vector<std::size_t> lengths = {0, 1, 2, 63, 64, 512, 1024};
        for (std::size_t i = 1; i < 16; ++i)
            lengths.push_back(sample.bytes.size() * i / 16);
        lengths.push_back(sample.bytes.size() - 1);
        for (std::size_t length : lengths) {
            // Fixed lengths such as 1024 can exceed a small sample, and those are skipped.
            if (length > sample.bytes.size())
                continue;
            WriteBytes(copy, std::span(sample.bytes).first(length));
            Opened o(copy);
            (void)ReadFileFacts(*o.exam);
            // Only the whole-file hash is required for every length, zero included. The other
            // calls only need to return.
            EXPECT_TRUE(FileSha256(*o.exam).has_value());
            (void)AuthenticodeSha256(*o.exam);
            const auto found = StructuresOf(*o.exam);
            // A structure may be reported only when it starts inside the bytes kept.
            for (const auto& s : found)
                EXPECT_LT(s.offset, length);
            // Cut a byte short, the archive's next header is no longer whole.
            if (length == sample.bytes.size() - 1 && sample.kinds == "7z-sfx") {
                EXPECT_EQ(Kinds(found), "");
            }
        }
        for (int round = 0; round < 24; ++round) {
            std::vector<std::byte> garbled = sample.bytes;
            // Sixteen writes of random bytes go at random positions, which may repeat. The modulo
            // relies on the earlier check that the sample is not empty.
            for (int flip = 0; flip < 16; ++flip)
                garbled[random() % garbled.size()] = static_cast<std::byte>(random());
            WriteBytes(copy, garbled);
            Opened o(copy);
            (void)ReadFileFacts(*o.exam);
            EXPECT_TRUE(FileSha256(*o.exam).has_value());
            (void)AuthenticodeSha256(*o.exam);
            // Garbling keeps the length, so every structure found must start inside the file.
            for (const auto& s : StructuresOf(*o.exam))
                EXPECT_LT(s.offset, garbled.size());
        }
    }
}

}  // namespace
}  // namespace tovalis::test
