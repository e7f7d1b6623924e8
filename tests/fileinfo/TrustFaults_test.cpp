// Tampered and crafted signatures: entries after the primary signature in the certificate
// table, MD5, and signatures that carry more certificates or time stamps than any real one.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fileinfo/Authenticode.h"
#include "fileinfo/CertificateTable.h"
#include "fileinfo/Der.h"
#include "fileinfo/SignedData.h"
#include "fileinfo/TrustFixtures.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using authenticode::Verdict;

const fs::path kFixtures = test::kTrustFixtures;
using test::ReadAll;
using test::Utc;

// True when osslsigncode accepts the primary signature under the fixtures' root.
bool OsslsigncodeAccepts(const fs::path& file) {
    const std::string store = (kFixtures / "store.pem").string();
    const std::string command = "osslsigncode verify -index 0 -CAfile '" + store +
                                "' -TSA-CAfile '" + store + "' -in '" + file.string() +
                                "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    EXPECT_NE(WEXITSTATUS(status), 127) << "osslsigncode is missing";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TrustFaults : public test::TrustFixtureTest {};

// Our verdict, and osslsigncode's beside it: it takes a table of more than one entry for a
// corrupted one, whatever the entries hold, and still accepts MD5.
TEST_F(TrustFaults, CraftedFixturesWithOsslsigncodesVerdict) {
    struct Case {
        const char* file;
        const char* reason;  // ours; empty: trusted
        bool osslsigncodeAccepts;
    };
    const Case cases[] = {
        // Junk bytes in a second entry (revision 0x0200, type PKCS#7) appended after signing.
        {"second-entry-junk.exe", "malformed", false},
        // A real signature as the second entry: only the primary vouches.
        {"second-entry-signature.exe", "", false},
        {"second-entry-rescues-nothing.exe", "untrusted-root", false},
        // Refused, though osslsigncode still verifies it.
        {"md5.exe", "bad-signature", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = kFixtures / c.file;
        ASSERT_TRUE(fs::exists(path));
        const TrustReport report = VerifyFileTrust(FromUtf8(path.string()));
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(report.trusted, std::string(c.reason).empty());
        EXPECT_EQ(OsslsigncodeAccepts(path), c.osslsigncodeAccepts);
    }
}

// A certificate-table entry holding `content`, padded to 8.
std::vector<std::byte> Entry(const std::vector<std::byte>& content) {
    std::vector<std::byte> entry(8);
    const auto length = static_cast<std::uint32_t>(content.size() + 8);
    for (int i = 0; i < 4; ++i)
        entry[i] = std::byte((length >> (8 * i)) & 0xFF);
    entry[4] = std::byte{0x00};
    entry[5] = std::byte{0x02};
    entry[6] = std::byte{0x02};
    entry[7] = std::byte{0x00};
    entry.insert(entry.end(), content.begin(), content.end());
    entry.resize((entry.size() + 7) / 8 * 8);
    return entry;
}

// The signed program with `extra` appended to its table (the table ends the file).
std::vector<std::byte> WithEntry(const std::vector<std::byte>& extra) {
    auto bytes = ReadAll(kFixtures / "signed-sha256.exe");
    auto found = authenticode::FindPrimarySignature(bytes);
    EXPECT_TRUE(std::holds_alternative<authenticode::SignedImage>(found));
    const auto layout = std::get<authenticode::SignedImage>(found).layout;
    EXPECT_EQ(layout.tableOffset + layout.tableSize, bytes.size());
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    const auto size = static_cast<std::uint32_t>(layout.tableSize + extra.size());
    for (int i = 0; i < 4; ++i)
        bytes[layout.directoryEntryOffset + 4 + i] = std::byte((size >> (8 * i)) & 0xFF);
    return bytes;
}

std::vector<std::byte> PrimaryDer(const fs::path& file) {
    const auto bytes = ReadAll(file);
    auto found = authenticode::FindPrimarySignature(bytes);
    EXPECT_TRUE(std::holds_alternative<authenticode::SignedImage>(found));
    const auto signature = std::get<authenticode::SignedImage>(found).signature;
    return {signature.begin(), signature.end()};
}

// Entries after the primary one must each be a PKCS#7 SignedData.
TEST_F(TrustFaults, EntriesAfterThePrimaryMustBeSignatures) {
    auto store = authenticode::TrustStore::Load((kFixtures / "store.pem").string());
    ASSERT_TRUE(store);
    const auto other = PrimaryDer(kFixtures / "other-root.exe");
    auto otherWithJunk = other;
    otherWithJunk.resize(otherWithJunk.size() + 8, std::byte{0});
    otherWithJunk.back() = std::byte{1};
    const std::vector<std::byte> x509 = [] {
        // A certificate is DER but no SignedData.
        const auto der = ReadAll(kFixtures / "work/leaf.pem");
        BIO* bio = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        unsigned char* out = nullptr;
        const int length = i2d_X509(cert, &out);
        std::vector<std::byte> bytes(reinterpret_cast<std::byte*>(out),
                                     reinterpret_cast<std::byte*>(out) + std::max(length, 0));
        OPENSSL_free(out);
        X509_free(cert);
        return bytes;
    }();
    ASSERT_FALSE(x509.empty());
    struct Case {
        const char* what;
        std::vector<std::byte> extra;
        Verdict verdict;
    };
    const Case cases[] = {
        {"nothing appended", {}, Verdict::Trusted},
        {"a signature", Entry(other), Verdict::Trusted},
        {"two signatures",
         [&] {
             auto two = Entry(other);
             const auto again = Entry(other);
             two.insert(two.end(), again.begin(), again.end());
             return two;
         }(),
         Verdict::Trusted},
        {"an empty entry", Entry({}), Verdict::Malformed},
        {"junk bytes", Entry(std::vector<std::byte>(300, std::byte{0x5A})), Verdict::Malformed},
        {"a certificate", Entry(x509), Verdict::Malformed},
        {"a signature with data after it", Entry(otherWithJunk), Verdict::Malformed},
        {"a signature cut short", Entry({other.begin(), other.end() - 16}), Verdict::Malformed},
        {"a signature, then junk",
         [&] {
             auto two = Entry(other);
             const auto junk = Entry(std::vector<std::byte>(16, std::byte{0x30}));
             two.insert(two.end(), junk.begin(), junk.end());
             return two;
         }(),
         Verdict::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(authenticode::VerifyImage(WithEntry(c.extra), *store, Utc(2030, 1, 1)),
                  c.verdict);
    }
}

struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

Pkcs7Ptr Parse(const std::vector<std::byte>& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

std::vector<std::byte> Encode(PKCS7* p7) {
    unsigned char* out = nullptr;
    const int length = i2d_PKCS7(p7, &out);
    std::vector<std::byte> bytes(reinterpret_cast<std::byte*>(out),
                                 reinterpret_cast<std::byte*>(out) + std::max(length, 0));
    OPENSSL_free(out);
    return bytes;
}

// The primary signature of `file` re-encoded with copies of its certificates added until it
// carries `certificates` of them, and its first PKCS#9 countersignature repeated until the
// signer carries `countersignatures` (0: as it is).
std::vector<std::byte> Stuffed(const fs::path& file, int certificates, int countersignatures) {
    Pkcs7Ptr p7 = Parse(PrimaryDer(file));
    EXPECT_TRUE(p7);
    STACK_OF(X509)* certs = p7->d.sign->cert;
    X509* copy = sk_X509_value(certs, 0);
    while (sk_X509_num(certs) < certificates) {
        X509_up_ref(copy);
        sk_X509_push(certs, copy);
    }
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0);
    if (countersignatures > 0) {
        const ASN1_TYPE* first = PKCS7_get_attribute(si, NID_pkcs9_countersignature);
        EXPECT_NE(first, nullptr);
        int have = 0;
        for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->unauth_attr); ++i) {
            const ASN1_OBJECT* object =
                X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->unauth_attr, i));
            have += OBJ_obj2nid(object) == NID_pkcs9_countersignature ? 1 : 0;
        }
        for (; have < countersignatures; ++have) {
            X509_ATTRIBUTE* attribute =
                X509_ATTRIBUTE_create(NID_pkcs9_countersignature, V_ASN1_SEQUENCE,
                                      ASN1_STRING_dup(first->value.sequence));
            sk_X509_ATTRIBUTE_push(si->unauth_attr, attribute);
        }
    }
    return Encode(p7.get());
}

TEST(SignedDataCertificateCount, OnlyOfASignedDataInDefiniteLengthDer) {
    const auto der = PrimaryDer(kFixtures / "signed-sha256.exe");
    EXPECT_EQ(authenticode::der::SignedDataCertificateCount(der, 1024), 1u);
    EXPECT_EQ(authenticode::der::SignedDataCertificateCount(der, 0), 1u);
    EXPECT_FALSE(authenticode::der::SignedDataCertificateCount({der.data(), 40}, 1024));
    const std::vector<std::byte> junk(64, std::byte{0x30});
    EXPECT_FALSE(authenticode::der::SignedDataCertificateCount(junk, 1024));
    EXPECT_FALSE(authenticode::der::SignedDataCertificateCount({}, 1024));
}

// Far more certificates or time stamps than real signatures carry make the signature malformed
// before any chain is built through them; up to the limits the signature counts as before.
TEST_F(TrustFaults, CertificatesAndTimestampsAreCapped) {
    auto store = authenticode::TrustStore::Load((kFixtures / "store.pem").string());
    ASSERT_TRUE(store);
    struct Case {
        const char* what;
        const char* file;
        int certificates;
        int countersignatures;
        Verdict verdict;
    };
    // The countersigned leaf expired in 2021; only its time stamp keeps it valid in 2030.
    const Case cases[] = {
        {"as signed", "signed-sha256.exe", 0, 0, Verdict::Trusted},
        {"1024 certificates", "signed-sha256.exe", 1024, 0, Verdict::Trusted},
        {"1025 certificates", "signed-sha256.exe", 1025, 0, Verdict::Malformed},
        {"one countersignature", "expired-countersigned.exe", 0, 1, Verdict::Trusted},
        {"16 countersignatures", "expired-countersigned.exe", 0, 16, Verdict::Trusted},
        {"17 countersignatures", "expired-countersigned.exe", 0, 17, Verdict::Malformed},
        {"10000 certificates and 64 countersignatures", "expired-countersigned.exe", 10000, 64,
         Verdict::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = kFixtures / c.file;
        const auto bytes = ReadAll(file);
        auto found = authenticode::FindPrimarySignature(bytes);
        ASSERT_TRUE(std::holds_alternative<authenticode::SignedImage>(found));
        const auto layout = std::get<authenticode::SignedImage>(found).layout;
        const auto hasher = [&](authenticode::DigestKind kind) {
            return std::optional(authenticode::ImageDigest(bytes, layout, kind));
        };
        const auto der = Stuffed(file, c.certificates, c.countersignatures);
        if (c.certificates > 0) {
            // Counted up to one past the limit without parsing them.
            EXPECT_EQ(authenticode::der::SignedDataCertificateCount(der, 1024),
                      std::min(c.certificates, 1025));
        }
        EXPECT_EQ(authenticode::VerifySignature(der, hasher, *store, Utc(2030, 1, 1)), c.verdict);
    }
}

}  // namespace
}  // namespace tovalis
