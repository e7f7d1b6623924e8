// The trust check over real signed programs made by tests/data/trust/make-fixtures.sh, with
// osslsigncode as a second opinion, and the certificate-table rules over hand-built bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fileinfo/Authenticode.h"
#include "fileinfo/TrustFixtures.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "platform/PeReader.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using authenticode::Verdict;

const fs::path kFixtures = test::kTrustFixtures;
using test::ReadAll;
using test::Utc;

std::u16string Utf16(const fs::path& path) {
    return FromUtf8(path.string());
}

void WriteAll(const fs::path& path, const std::vector<std::byte>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void PutU32(std::vector<std::byte>& bytes, std::uint64_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = std::byte((value >> (8 * i)) & 0xFF);
}

class TrustTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kFixtures / "stamp"))
            << "trust fixtures were not made (needs openssl, osslsigncode and "
               "x86_64-w64-mingw32-gcc; see tests/data/trust/make-fixtures.sh)";
        unsetenv("TOVALIS_TRUST_STORE");
        unsetenv("TOVALIS_CRL");
        SetTrustStore((kFixtures / "store.pem").string());
        TrustCheckStartup();
    }
    void TearDown() override {
        TrustCheckShutdown();
        SetTrustStore("");
        SetRevocationLists({});
        unsetenv("TOVALIS_TRUST_STORE");
        unsetenv("TOVALIS_CRL");
    }

    // A scratch directory of this test, removed afterwards.
    fs::path Scratch() {
        if (m_scratch.empty()) {
            m_scratch = fs::temp_directory_path() /
                        ("tovalis-trust-" + std::to_string(getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
            fs::create_directories(m_scratch);
        }
        return m_scratch;
    }
    ~TrustTest() override {
        std::error_code ignored;
        if (!m_scratch.empty())
            fs::remove_all(m_scratch, ignored);
    }

    static authenticode::TrustStore Store(const char* name) {
        auto store = authenticode::TrustStore::Load((kFixtures / name).string());
        EXPECT_TRUE(store.has_value()) << name;
        return std::move(*store);
    }

  private:
    fs::path m_scratch;
};

struct FixtureCase {
    const char* file;
    bool trusted;
    const char* reason;
    bool osslsigncodeAgrees = true;
};

// Every fixture with the verdict and the reason the check must give under the test root.
const FixtureCase kFixtureCases[] = {
    {"signed-sha256.exe", true, ""},
    {"signed-sha1.exe", true, ""},
    {"signed-sha384.exe", true, ""},
    {"signed-sha512.exe", true, ""},
    {"timestamped.exe", true, ""},
    {"checksum-changed.exe", true, ""},
    {"nested-good-primary.exe", true, ""},
    {"expired-timestamped.exe", true, ""},
    {"expired-countersigned.exe", true, ""},
    {"unsigned.exe", false, "unsigned"},
    {"tampered.exe", false, "bad-digest"},
    {"appended.exe", false, "bad-digest"},
    {"bad-signature.exe", false, "bad-signature"},
    {"server-usage.exe", false, "wrong-purpose"},
    {"other-root.exe", false, "untrusted-root"},
    {"nested-bad-primary.exe", false, "untrusted-root"},
    {"expired.exe", false, "expired"},
    {"expired-untrusted-tsa.exe", false, "expired"},
    {"expired-bad-countersignature.exe", false, "expired"},
    {"truncated-table.exe", false, "malformed"},
    {"garbage-table.exe", false, "malformed"},
    {"bad-revision.exe", false, "malformed"},
    // Code signing allowed, but a key usage without digitalSignature (RFC 5280 4.2.1.3); no key
    // usage at all allows every usage.
    // osslsigncode 2.9 does not look at the key usage.
    {"key-encipherment.exe", false, "wrong-key-usage", false},
    {"no-key-usage.exe", true, ""},
    // Revoked by the test root's revocation list, which is not given here.
    {"revoked.exe", true, ""},
    {"revoked-tsa.exe", true, ""},
    // A countersignature by a certificate that is not for time stamping vouches for no time.
    {"expired-wrong-purpose-countersignature.exe", false, "expired"},
};

TEST_F(TrustTest, EveryFixtureGetsItsVerdictAndReason) {
    for (const FixtureCase& c : kFixtureCases) {
        SCOPED_TRACE(c.file);
        const std::u16string path = Utf16(kFixtures / c.file);
        ASSERT_TRUE(fs::exists(kFixtures / c.file));
        const TrustReport report = VerifyFileTrust(path);
        EXPECT_EQ(report.trusted, c.trusted);
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(IsFileTrusted(path), c.trusted);
    }
}

// osslsigncode judges the primary signature (-index 0) with the same root for code signing and
// time stamping; on these fixtures its rules and ours are the same.
TEST_F(TrustTest, OsslsigncodeAgreesOnEveryFixture) {
    const std::string store = (kFixtures / "store.pem").string();
    for (const FixtureCase& c : kFixtureCases) {
        SCOPED_TRACE(c.file);
        const std::string command = "osslsigncode verify -index 0 -CAfile '" + store +
                                    "' -TSA-CAfile '" + store + "' -in '" +
                                    (kFixtures / c.file).string() + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        ASSERT_NE(WEXITSTATUS(status), 127) << "osslsigncode is missing";
        const bool theirs = WEXITSTATUS(status) == 0;
        EXPECT_EQ(IsFileTrusted(Utf16(kFixtures / c.file)) == theirs, c.osslsigncodeAgrees);
    }
}

// Every reason has its sentence, distinct from the others.
TEST(TrustReasons, EveryVerdictHasAWordAndASentence) {
    std::set<std::string_view> words;
    std::set<std::string_view> sentences;
    for (Verdict v : {Verdict::Unsigned, Verdict::BadDigest, Verdict::UntrustedRoot,
                      Verdict::Expired, Verdict::BadSignature, Verdict::Malformed,
                      Verdict::WrongPurpose, Verdict::WrongKeyUsage, Verdict::Revoked}) {
        const std::string_view word = authenticode::VerdictWord(v);
        SCOPED_TRACE(std::string(word));
        EXPECT_FALSE(word.empty());
        EXPECT_FALSE(authenticode::ReasonSentence(word).empty());
        words.insert(word);
        sentences.insert(authenticode::ReasonSentence(word));
    }
    EXPECT_EQ(words.size(), 9u);
    EXPECT_EQ(sentences.size(), 9u);
    EXPECT_EQ(authenticode::ReasonSentence("wrong-purpose"),
              "The signer's certificate is not for code signing.");
    EXPECT_FALSE(authenticode::ReasonSentence("missing").empty());
    EXPECT_TRUE(authenticode::ReasonSentence("").empty());
    EXPECT_TRUE(authenticode::ReasonSentence("no-such-reason").empty());
}

// Revocation lists given by the setting or TOVALIS_CRL: a signer listed in one is revoked; a
// list of another issuer, or none, changes nothing. osslsigncode with the same lists agrees.
TEST_F(TrustTest, RevocationListsRevokeTheCertificatesTheyList) {
    const std::string rootList = (kFixtures / "root.crl.pem").string();
    const std::string rootListDer = (kFixtures / "root.crl.der").string();
    const std::string otherList = (kFixtures / "other-root.crl.pem").string();
    struct Case {
        const char* file;
        std::vector<std::string> lists;
        const char* reason;
        bool osslsigncodeAgrees = true;
    };
    // osslsigncode takes one list in PEM, wants one for every issuer of the chain, and fails the
    // whole signature for a time stamp that fails.
    const Case cases[] = {
        {"revoked.exe", {}, ""},
        {"revoked.exe", {rootList}, "revoked"},
        {"revoked.exe", {rootListDer}, "revoked", false},
        {"revoked.exe", {otherList}, "", false},
        {"revoked.exe", {otherList, rootList}, "revoked", false},
        {"signed-sha256.exe", {rootList}, ""},
        {"timestamped.exe", {rootList}, ""},
        {"other-root.exe", {rootList}, "untrusted-root"},
        {"other-root.exe", {otherList}, "untrusted-root"},
        {"server-usage.exe", {rootList}, "wrong-purpose"},
        // The time stamp's authority is revoked: the stamp vouches for no time, the leaf is
        // still valid now.
        {"revoked-tsa.exe", {rootList}, "", false},
    };
    const std::string store = (kFixtures / "store.pem").string();
    for (const Case& c : cases) {
        std::string names;
        for (const std::string& list : c.lists)
            names += " " + fs::path(list).filename().string();
        SCOPED_TRACE(std::string(c.file) + names);
        SetRevocationLists(c.lists);
        const TrustReport report = VerifyFileTrust(Utf16(kFixtures / c.file));
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(report.trusted, c.reason[0] == '\0');

        std::string command =
            "osslsigncode verify -index 0 -CAfile '" + store + "' -TSA-CAfile '" + store + "'";
        if (c.lists.size() == 1)
            command += " -CRLfile '" + c.lists[0] + "'";
        command += " -in '" + (kFixtures / c.file).string() + "' >/dev/null 2>&1";
        if (c.osslsigncodeAgrees) {
            const int status = std::system(command.c_str());
            ASSERT_TRUE(WIFEXITED(status)) << command;
            EXPECT_EQ(WEXITSTATUS(status) == 0, report.trusted) << command;
        }
    }
    // The revoked time stamp says why it vouches for nothing.
    SetRevocationLists({rootList});
    const TrustReport stamped = VerifyFileTrust(Utf16(kFixtures / "revoked-tsa.exe"));
    ASSERT_TRUE(stamped.signer.has_value());
    EXPECT_EQ(stamped.signer->signingTime, std::nullopt);
    EXPECT_EQ(stamped.signer->timestampFailure, "revoked");

    // The environment names lists when the setting does not, separated by ':'.
    SetRevocationLists({});
    setenv("TOVALIS_CRL", (otherList + "::" + rootList).c_str(), 1);
    EXPECT_EQ(RevocationListsInUse(), (std::vector<std::string>{otherList, rootList}));
    EXPECT_EQ(VerifyFileTrust(Utf16(kFixtures / "revoked.exe")).reason, "revoked");
    SetRevocationLists({otherList});
    EXPECT_TRUE(VerifyFileTrust(Utf16(kFixtures / "revoked.exe")).trusted);
    unsetenv("TOVALIS_CRL");
    SetRevocationLists({});
    EXPECT_TRUE(RevocationListsInUse().empty());
    EXPECT_TRUE(VerifyFileTrust(Utf16(kFixtures / "revoked.exe")).trusted);
}

// A revocation list that cannot be used says why; asked for anyway, it trusts nothing.
TEST_F(TrustTest, RevocationListsThatCannotBeUsedSayWhy) {
    const fs::path dir = Scratch();
    WriteAll(dir / "empty.pem", {});
    std::ofstream(dir / "text.pem") << "not a revocation list\n";
    struct Case {
        fs::path file;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {kFixtures / "root.crl.pem", std::nullopt},
        {kFixtures / "root.crl.der", std::nullopt},
        {dir / "no-such.pem", "does not exist"},
        {dir, "is not a regular file"},
        {dir / "empty.pem", "holds no revocation list"},
        {dir / "text.pem", "holds no revocation list"},
        {kFixtures / "store.pem", "holds no revocation list"},  // a certificate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        EXPECT_EQ(RevocationListProblem(c.file.string()), c.problem);
        SetRevocationLists({c.file.string()});
        const auto message = RevocationListProblem();
        EXPECT_EQ(message.has_value(), c.problem.has_value());
        if (message && c.problem) {
            EXPECT_NE(message->find(*c.problem), std::string::npos) << *message;
        }
        EXPECT_EQ(IsFileTrusted(Utf16(kFixtures / "signed-sha256.exe")), !c.problem);
    }
    SetRevocationLists({});
}

TEST_F(TrustTest, PathsThatNameNoFileAreMissing) {
    const fs::path dir = Scratch();
    for (const std::u16string& path : {std::u16string(), Utf16(dir / "no-such-file.exe"),
                                       Utf16(dir), Utf16(kFixtures / "signed-sha256.exe/child")}) {
        const TrustReport report = VerifyFileTrust(path);
        EXPECT_FALSE(report.trusted);
        EXPECT_EQ(report.reason, "missing");
    }
}

TEST_F(TrustTest, FilesThatAreNoPeImagesAreUnsigned) {
    const fs::path dir = Scratch();
    WriteAll(dir / "empty.exe", {});
    WriteAll(dir / "text.exe", {std::byte{'h'}, std::byte{'i'}});
    EXPECT_EQ(VerifyFileTrust(Utf16(dir / "empty.exe")).reason, "unsigned");
    EXPECT_EQ(VerifyFileTrust(Utf16(dir / "text.exe")).reason, "unsigned");
    // "MZ" but no PE header behind it.
    WriteAll(dir / "mz.exe", {std::byte{'M'}, std::byte{'Z'}, std::byte{0}, std::byte{0}});
    EXPECT_EQ(VerifyFileTrust(Utf16(dir / "mz.exe")).reason, "malformed");
}

TEST_F(TrustTest, NonAsciiFileNamesReachTheFile) {
    const fs::path copy = Scratch() / "установка-\xE2\x9C\x93.exe";
    fs::copy_file(kFixtures / "signed-sha256.exe", copy);
    EXPECT_TRUE(IsFileTrusted(Utf16(copy)));
}

TEST_F(TrustTest, TrustStoreComesFromSettingThenEnvironmentThenSystemBundle) {
    const std::u16string signedFile = Utf16(kFixtures / "signed-sha256.exe");
    const std::u16string otherFile = Utf16(kFixtures / "other-root.exe");

    SetTrustStore((kFixtures / "store-dir").string());  // a hashed directory
    EXPECT_TRUE(IsFileTrusted(signedFile));

    SetTrustStore((kFixtures / "other-root.pem").string());
    EXPECT_EQ(VerifyFileTrust(signedFile).reason, "untrusted-root");
    EXPECT_TRUE(IsFileTrusted(otherFile));

    SetTrustStore((kFixtures / "no-such-store.pem").string());
    EXPECT_EQ(VerifyFileTrust(signedFile).reason, "untrusted-root");

    // The setting wins over the environment; without it the environment decides.
    setenv("TOVALIS_TRUST_STORE", (kFixtures / "other-root.pem").c_str(), 1);
    SetTrustStore((kFixtures / "store.pem").string());
    EXPECT_TRUE(IsFileTrusted(signedFile));
    SetTrustStore("");
    EXPECT_FALSE(IsFileTrusted(signedFile));
    EXPECT_TRUE(IsFileTrusted(otherFile));

    // The system bundle does not hold the test root.
    unsetenv("TOVALIS_TRUST_STORE");
    EXPECT_EQ(VerifyFileTrust(signedFile).reason, "untrusted-root");
}

// Without a time stamp the chain is checked at the current time; with a valid one, at its time.
TEST_F(TrustTest, ChainTimeIsTheTimestampOrNow) {
    const auto store = Store("store.pem");
    struct Case {
        const char* file;
        std::time_t now;
        Verdict verdict;
    };
    const Case cases[] = {
        {"signed-sha256.exe", Utc(2030, 1, 1), Verdict::Trusted},
        {"signed-sha256.exe", Utc(2050, 1, 1), Verdict::Expired},  // leaf ends in 2045
        {"signed-sha256.exe", Utc(2019, 1, 1), Verdict::Expired},  // not yet valid
        {"timestamped.exe", Utc(2050, 1, 1), Verdict::Trusted},
        {"expired.exe", Utc(2020, 6, 1), Verdict::Trusted},  // inside the leaf's life
        {"expired.exe", Utc(2030, 1, 1), Verdict::Expired},
        {"expired-timestamped.exe", Utc(2030, 1, 1), Verdict::Trusted},
        {"expired-untrusted-tsa.exe", Utc(2030, 1, 1), Verdict::Expired},
        {"expired-countersigned.exe", Utc(2030, 1, 1), Verdict::Trusted},
        {"expired-bad-countersignature.exe", Utc(2030, 1, 1), Verdict::Expired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = ReadAll(kFixtures / c.file);
        EXPECT_EQ(authenticode::VerifyImage(bytes, store, c.now), c.verdict) << c.now;
    }
}

// A time stamp whose time was changed after signing no longer vouches for anything: the
// new time would still lie inside the expired leaf's life, so only the time stamp's own
// signature check can catch it.
TEST_F(TrustTest, TamperedTimestampsAreIgnored) {
    const auto store = Store("store.pem");
    struct Case {
        const char* file;
        const char* from;  // the time as the time stamp encodes it (its last occurrence)
        const char* to;
    };
    const Case cases[] = {
        {"expired-timestamped.exe", "20200601000000Z", "20200602000000Z"},  // RFC 3161 genTime
        {"expired-countersigned.exe", "200601000000Z", "200602000000Z"},    // PKCS#9 signingTime
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto bytes = ReadAll(kFixtures / c.file);
        EXPECT_EQ(authenticode::VerifyImage(bytes, store, Utc(2030, 1, 1)), Verdict::Trusted);
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const std::size_t at = text.rfind(c.from);
        ASSERT_NE(at, std::string_view::npos);
        std::memcpy(bytes.data() + at, c.to, std::strlen(c.to));
        EXPECT_EQ(authenticode::VerifyImage(bytes, store, Utc(2030, 1, 1)), Verdict::Expired);
    }
}

// The security directory entry of a signed program pointed elsewhere.
TEST_F(TrustTest, CertificateTableMustLieAlignedInsideTheFileAfterTheHeaders) {
    const auto original = ReadAll(kFixtures / "signed-sha256.exe");
    const auto image = pe::ParsePe(original);
    ASSERT_TRUE(image.has_value());
    const auto entry = image->DirectoryEntryOffset(pe::kDirectorySecurity);
    ASSERT_TRUE(entry.has_value());
    const std::uint32_t offset = image->directories[pe::kDirectorySecurity].virtualAddress;
    const std::uint32_t size = image->directories[pe::kDirectorySecurity].size;
    const auto fileSize = static_cast<std::uint32_t>(original.size());
    const auto store = Store("store.pem");

    struct Case {
        const char* what;
        std::uint32_t offset;
        std::uint32_t size;
        Verdict verdict;
    };
    const Case cases[] = {
        {"as signed", offset, size, Verdict::Trusted},
        {"empty directory", 0, 0, Verdict::Unsigned},
        {"size zero", offset, 0, Verdict::Unsigned},
        {"not 8-byte aligned", offset + 4, size - 4, Verdict::Malformed},
        {"past the end", offset, size + 8, Verdict::Malformed},
        {"size wraps around", offset, 0xFFFFFFF8u, Verdict::Malformed},
        {"starts past the file", fileSize + 8, 8, Verdict::Malformed},
        {"over the headers", 8, size, Verdict::Malformed},
        {"table shortened", offset, size - 8, Verdict::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = original;
        PutU32(bytes, *entry, c.offset);
        PutU32(bytes, *entry + 4, c.size);
        EXPECT_EQ(authenticode::VerifyImage(bytes, store, Utc(2030, 1, 1)), c.verdict);
    }
}

// A certificate-table entry: length, revision, type, then the certificate bytes.
std::vector<std::byte> Entry(std::uint32_t length, std::uint16_t revision, std::uint16_t type,
                             std::size_t padTo) {
    std::vector<std::byte> bytes(std::max<std::size_t>(padTo, 8));
    PutU32(bytes, 0, length);
    bytes[4] = std::byte(revision & 0xFF);
    bytes[5] = std::byte(revision >> 8);
    bytes[6] = std::byte(type & 0xFF);
    bytes[7] = std::byte(type >> 8);
    for (std::size_t i = 8; i < bytes.size(); ++i)
        bytes[i] = std::byte(0xA0 + i);
    return bytes;
}

std::vector<std::byte> Concat(std::initializer_list<std::vector<std::byte>> parts) {
    std::vector<std::byte> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(CertificateTable, EntriesMustBeWellFormedAndFillTheTable) {
    struct Case {
        const char* what;
        std::vector<std::byte> table;
        std::optional<std::size_t> primarySize;  // none: Malformed
    };
    const Case cases[] = {
        {"one padded entry", Entry(13, 0x0200, 2, 16), 5},
        {"one entry, length includes padding", Entry(16, 0x0200, 2, 16), 8},
        {"unpadded last entry ends the table", Entry(13, 0x0200, 2, 13), 5},
        {"two entries, first decides", Concat({Entry(12, 0x0200, 2, 16), Entry(24, 0x0200, 2, 24)}),
         4},
        {"header only", Entry(8, 0x0200, 2, 8), 0},
        {"shorter than a header", std::vector<std::byte>(7), std::nullopt},
        {"length below the header", Entry(4, 0x0200, 2, 8), std::nullopt},
        {"length past the table", Entry(40, 0x0200, 2, 16), std::nullopt},
        {"revision 1.0", Entry(16, 0x0100, 2, 16), std::nullopt},
        {"X.509 type", Entry(16, 0x0200, 1, 16), std::nullopt},
        {"bad second entry", Concat({Entry(16, 0x0200, 2, 16), Entry(16, 0x0100, 2, 16)}),
         std::nullopt},
        {"bytes left over", Concat({Entry(16, 0x0200, 2, 16), std::vector<std::byte>(4)}),
         std::nullopt},
        {"zero length loops nowhere", Entry(0, 0x0200, 2, 16), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = authenticode::PrimarySignature(c.table);
        if (c.primarySize) {
            ASSERT_TRUE(std::holds_alternative<authenticode::Bytes>(result));
            EXPECT_EQ(std::get<authenticode::Bytes>(result).size(), *c.primarySize);
            EXPECT_EQ(std::get<authenticode::Bytes>(result).data(), c.table.data() + 8);
        } else {
            ASSERT_TRUE(std::holds_alternative<Verdict>(result));
            EXPECT_EQ(std::get<Verdict>(result), Verdict::Malformed);
        }
    }
    EXPECT_EQ(std::get<Verdict>(authenticode::PrimarySignature({})), Verdict::Unsigned);
}

// Bytes after the signature inside its entry: zero padding to 8 only.
TEST_F(TrustTest, OnlyZeroPaddingMayFollowTheSignature) {
    const auto original = ReadAll(kFixtures / "signed-sha256.exe");
    auto found = authenticode::FindPrimarySignature(original);
    ASSERT_TRUE(std::holds_alternative<authenticode::SignedImage>(found));
    const auto signature = std::get<authenticode::SignedImage>(found).signature;
    const auto store = Store("store.pem");
    const auto hasher = [&](authenticode::DigestKind kind) {
        return std::optional(authenticode::ImageDigest(
            original, std::get<authenticode::SignedImage>(found).layout, kind));
    };
    // The DER object alone (30 82 hi lo ...), without the padding the signer added.
    ASSERT_GT(signature.size(), 4u);
    ASSERT_EQ(signature[1], std::byte{0x82});
    const auto der = signature.first(4 + ((std::to_integer<std::size_t>(signature[2]) << 8) |
                                          std::to_integer<std::size_t>(signature[3])));
    const std::time_t when = Utc(2030, 1, 1);
    EXPECT_EQ(authenticode::VerifySignature(der, hasher, store, when), Verdict::Trusted);
    std::vector<std::byte> padded(der.begin(), der.end());
    padded.resize(padded.size() + 7);
    EXPECT_EQ(authenticode::VerifySignature(padded, hasher, store, when), Verdict::Trusted);
    padded.push_back(std::byte{0});  // eight bytes of padding: more than alignment needs
    EXPECT_EQ(authenticode::VerifySignature(padded, hasher, store, when), Verdict::Malformed);
    padded.resize(padded.size() - 2);
    padded.back() = std::byte{1};  // hidden data
    EXPECT_EQ(authenticode::VerifySignature(padded, hasher, store, when), Verdict::Malformed);
    EXPECT_EQ(authenticode::VerifySignature(der.first(der.size() - 1), hasher, store, when),
              Verdict::Malformed);
}

}  // namespace
}  // namespace tovalis
