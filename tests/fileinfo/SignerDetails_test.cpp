// The signer details of the trust report over the signed programs of
// tests/data/trust/make-fixtures.sh: names from the test CA's certificates, the digest, the time
// stamp, the chain as built and the root a chain lacked; none for unsigned and malformed files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fileinfo/TrustFixtures.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = test::kTrustFixtures;

// The test CA's names (make-fixtures.sh): every subject has the organisation "Tovalis Test".
constexpr const char* kOrg = "Tovalis Test";
constexpr const char* kRoot = "Tovalis Test Root";
constexpr const char* kOtherRoot = "Tovalis Other Root";
constexpr const char* kLeaf = "Tovalis Test Code Signing";
constexpr const char* kOtherLeaf = "Tovalis Other Code Signing";
constexpr const char* kExpired = "Tovalis Expired Code Signing";
constexpr const char* kServer = "Tovalis Test Server";
constexpr const char* kTsa = "Tovalis Test Time Stamping";
// The time the expired leaf's signatures were time-stamped at.
constexpr const char* kThen = "2020-06-01T00:00:00Z";
// A time stamped at the time the fixtures were made, checked against the files' own times.
constexpr const char* kMadeNow = "now";

std::time_t ModifiedAt(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

std::optional<std::time_t> ParseIso(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    return timegm(&tm);
}

class SignerDetailsTest : public test::TrustFixtureTest {};

struct DetailsCase {
    const char* file;
    const char* reason;
    const char* signer;  // common name; the organisation is always kOrg
    const char* issuer;
    const char* serial;  // the test CAs number their certificates from 1000, the roots first
    const char* digest;
    const char* signingTime;  // null: none; kMadeNow: the time the fixtures were made
    const char* timestampSigner;
    std::vector<std::string> chain;
    const char* missingRoot;
};

// clang-format off
const DetailsCase kCases[] = {
    // file                     reason       signer     issuer  serial  digest   time     stamp by  chain            missing root
    {"signed-sha256.exe",       "",          kLeaf,     kRoot,  "1001", "sha256", nullptr, nullptr, {kLeaf, kRoot},  nullptr},
    {"signed-sha1.exe",         "",          kLeaf,     kRoot,  "1001", "sha1",   nullptr, nullptr, {kLeaf, kRoot},  nullptr},
    {"signed-sha384.exe",       "",          kLeaf,     kRoot,  "1001", "sha384", nullptr, nullptr, {kLeaf, kRoot},  nullptr},
    {"signed-sha512.exe",       "",          kLeaf,     kRoot,  "1001", "sha512", nullptr, nullptr, {kLeaf, kRoot},  nullptr},
    {"timestamped.exe",         "",          kLeaf,     kRoot,  "1001", "sha256", kMadeNow, kTsa,   {kLeaf, kRoot},  nullptr},
    // RFC 3161 token and PKCS#9 countersignature: the stamp's time decides, and is reported.
    {"expired-timestamped.exe", "",          kExpired,  kRoot,  "1003", "sha256", kThen,   kTsa,    {kExpired, kRoot}, nullptr},
    {"expired-countersigned.exe", "",        kExpired,  kRoot,  "1003", "sha256", kThen,   kTsa,    {kExpired, kRoot}, nullptr},
    // Not trusted, yet everything that could be read is told.
    {"expired.exe",             "expired",   kExpired,  kRoot,  "1003", "sha256", nullptr, nullptr, {kExpired, kRoot}, nullptr},
    // A time stamp that does not verify or chain to the store vouches for no time.
    {"expired-untrusted-tsa.exe", "expired", kExpired,  kRoot,  "1003", "sha256", nullptr, nullptr, {kExpired, kRoot}, nullptr},
    {"expired-bad-countersignature.exe", "expired", kExpired, kRoot, "1003", "sha256", nullptr, nullptr, {kExpired, kRoot}, nullptr},
    {"other-root.exe",          "untrusted-root", kOtherLeaf, kOtherRoot, "1001", "sha256", nullptr, nullptr, {kOtherLeaf}, kOtherRoot},
    {"nested-bad-primary.exe",  "untrusted-root", kOtherLeaf, kOtherRoot, "1001", "sha256", nullptr, nullptr, {kOtherLeaf}, kOtherRoot},
    // The chain reaches the root; the leaf may not sign code: no root is missing.
    {"server-usage.exe",        "wrong-purpose", kServer, kRoot, "1002", "sha256", nullptr, nullptr, {kServer, kRoot}, nullptr},
    {"tampered.exe",            "bad-digest", kLeaf,    kRoot,  "1001", "sha256", nullptr, nullptr, {kLeaf, kRoot},  nullptr},
    {"appended.exe",            "bad-digest", kLeaf,    kRoot,  "1001", "sha256", nullptr, nullptr, {kLeaf, kRoot},  nullptr},
    {"bad-signature.exe",       "bad-signature", kLeaf, kRoot,  "1001", "sha256", nullptr, nullptr, {kLeaf, kRoot},  nullptr},
    // MD5 is refused, and still named.
    {"md5.exe",                 "bad-signature", kLeaf, kRoot,  "1001", "md5",    nullptr, nullptr, {kLeaf, kRoot},  nullptr},
};
// clang-format on

// A time stamp that is there but does not verify says why, instead of vanishing; a valid one, or
// none, says nothing.
TEST_F(SignerDetailsTest, ATimeStampThatDoesNotVerifySaysWhy) {
    struct Case {
        const char* file;
        const char* failure;  // null: none
    };
    const Case cases[] = {
        {"signed-sha256.exe", nullptr},
        {"timestamped.exe", nullptr},
        {"expired-timestamped.exe", nullptr},
        {"expired-countersigned.exe", nullptr},
        {"revoked-tsa.exe", nullptr},  // no revocation list given
        // The authority's root is not in the store.
        {"expired-untrusted-tsa.exe", "untrusted-root"},
        // The countersignature covers other bytes than the signer's signature.
        {"expired-bad-countersignature.exe", "bad-digest"},
        // Countersigned by a certificate that is not for time stamping.
        {"expired-wrong-purpose-countersignature.exe", "wrong-purpose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const TrustReport report = VerifyFileTrust(FromUtf8((kFixtures / c.file).string()));
        ASSERT_TRUE(report.signer.has_value());
        EXPECT_EQ(report.signer->timestampFailure,
                  c.failure ? std::optional<std::string>(c.failure) : std::nullopt);
        if (c.failure) {
            EXPECT_EQ(report.signer->signingTime, std::nullopt);
        }
    }
}

TEST_F(SignerDetailsTest, SignedFixturesTellWhoSignedAndHow) {
    const std::time_t madeFrom = ModifiedAt(kFixtures / "unsigned.exe");
    const std::time_t madeUntil = ModifiedAt(kFixtures / "stamp");
    for (const DetailsCase& c : kCases) {
        SCOPED_TRACE(c.file);
        const TrustReport report = VerifyFileTrust(FromUtf8((kFixtures / c.file).string()));
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(report.trusted, c.reason[0] == '\0');
        ASSERT_TRUE(report.signer.has_value());
        const SignerDetails& d = *report.signer;
        EXPECT_EQ(d.signer, (CertificateName{c.signer, kOrg}));
        EXPECT_EQ(d.issuer, (CertificateName{c.issuer, kOrg}));
        EXPECT_EQ(d.serialNumber, c.serial);
        EXPECT_EQ(d.digestAlgorithm, c.digest);
        EXPECT_EQ(d.chain, c.chain);
        EXPECT_EQ(d.missingRoot,
                  c.missingRoot ? std::optional<std::string>(c.missingRoot) : std::nullopt);
        const std::optional<CertificateName> stampSigner =
            c.timestampSigner ? std::optional(CertificateName{c.timestampSigner, kOrg})
                              : std::nullopt;
        EXPECT_EQ(d.timestampSigner, stampSigner);
        if (c.signingTime == nullptr) {
            EXPECT_EQ(d.signingTime, std::nullopt);
        } else if (c.signingTime == kMadeNow) {
            ASSERT_TRUE(d.signingTime.has_value());
            const auto when = ParseIso(*d.signingTime);
            ASSERT_TRUE(when.has_value()) << *d.signingTime;
            EXPECT_GE(*when, madeFrom - 1) << *d.signingTime;
            EXPECT_LE(*when, madeUntil + 1) << *d.signingTime;
        } else {
            EXPECT_EQ(d.signingTime, std::optional<std::string>(c.signingTime));
        }
    }
}

TEST_F(SignerDetailsTest, UnsignedAndMalformedFilesHaveNone) {
    for (const char* file : {"unsigned.exe", "truncated-table.exe", "garbage-table.exe",
                             "bad-revision.exe", "no-such-file.exe"}) {
        SCOPED_TRACE(file);
        const TrustReport report = VerifyFileTrust(FromUtf8((kFixtures / file).string()));
        EXPECT_FALSE(report.trusted);
        EXPECT_EQ(report.signer, std::nullopt);
    }
}

// The chain is built against the store in use: under the other root the test leaf's chain stops
// at the leaf, naming the test root as the one missing.
TEST_F(SignerDetailsTest, TheMissingRootFollowsTheStore) {
    SetTrustStore((kFixtures / "other-root.pem").string());
    const TrustReport report =
        VerifyFileTrust(FromUtf8((kFixtures / "signed-sha256.exe").string()));
    EXPECT_EQ(report.reason, "untrusted-root");
    ASSERT_TRUE(report.signer.has_value());
    EXPECT_EQ(report.signer->chain, std::vector<std::string>{kLeaf});
    EXPECT_EQ(report.signer->missingRoot, std::optional<std::string>(kRoot));

    const TrustReport other = VerifyFileTrust(FromUtf8((kFixtures / "other-root.exe").string()));
    EXPECT_TRUE(other.trusted);
    ASSERT_TRUE(other.signer.has_value());
    EXPECT_EQ(other.signer->chain, (std::vector<std::string>{kOtherLeaf, kOtherRoot}));
    EXPECT_EQ(other.signer->missingRoot, std::nullopt);
}

}  // namespace
}  // namespace tovalis
