// The texts the signer details take from certificates: names with and without a common name,
// UTF-8 kept, texts that are not UTF-8 or too long, serial numbers and times.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "fileinfo/CertificateNames.h"

namespace tovalis::authenticode {
namespace {

struct NameFree {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

struct Entry {
    int nid;
    std::string bytes;  // stored as a UTF8String as they are, valid UTF-8 or not
};

NamePtr MakeName(const std::vector<Entry>& entries) {
    NamePtr name(X509_NAME_new());
    for (const Entry& e : entries) {
        // A plain string type (not MBSTRING_*) stores the bytes without checks or size limits,
        // as a certificate read from a file may hold them.
        EXPECT_EQ(X509_NAME_add_entry_by_NID(name.get(), e.nid, V_ASN1_UTF8STRING,
                                             reinterpret_cast<const unsigned char*>(e.bytes.data()),
                                             static_cast<int>(e.bytes.size()), -1, 0),
                  1);
    }
    return name;
}

bool IsUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

TEST(CertificateNames, NamePartsAndDisplayName) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        CertificateName parts;
        std::string display;
    };
    const Case cases[] = {
        {"common name and organisation",
         {{NID_countryName, "DE"},
          {NID_organizationName, "Example Ltd"},
          {NID_commonName, "Example Signing"}},
         {"Example Signing", "Example Ltd"},
         "Example Signing"},
        {"no common name: the whole name, RFC 2253 order",
         {{NID_countryName, "DE"}, {NID_organizationName, "Only Org"}},
         {"", "Only Org"},
         "O=Only Org,C=DE"},
        {"UTF-8 kept", {{NID_commonName, "Проверка ✓"}}, {"Проверка ✓", ""}, "Проверка ✓"},
        {"control characters kept for the front end to escape",
         {{NID_commonName, "a\x1b[31m\nb"}},
         {"a\x1b[31m\nb", ""},
         "a\x1b[31m\nb"},
        {"not UTF-8: replacement characters",
         {{NID_commonName, "\xff\xfe bad \xc0\xaf \xed\xa0\x80 \xe2\x9c"}},
         {"\uFFFD\uFFFD bad \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD", ""},
         "\uFFFD\uFFFD bad \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD"},
        {"not UTF-8 and no common name: the whole name, made valid",
         {{NID_organizationName, "Org\xff"}},
         {"", "Org\uFFFD"},
         "O=Org\uFFFD"},
        {"empty name", {}, {"", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NamePtr name = MakeName(c.entries);
        EXPECT_EQ(NameParts(name.get()), c.parts);
        EXPECT_EQ(DisplayName(name.get()), c.display);
    }
    EXPECT_EQ(NameParts(nullptr), CertificateName{});
    EXPECT_EQ(DisplayName(nullptr), "");
}

TEST(CertificateNames, LongTextsAreCutAtACharacterBoundary) {
    std::string longName;
    for (int i = 0; i < 3000; ++i)
        longName += "é";  // two bytes each: 1024 falls inside none
    const NamePtr name = MakeName({{NID_commonName, "x" + longName}});
    for (const std::string& text : {NameParts(name.get()).commonName, DisplayName(name.get())}) {
        EXPECT_LE(text.size(), 1024u);
        EXPECT_GE(text.size(), 1020u);
        EXPECT_TRUE(IsUtf8(text));
    }
}

TEST(CertificateNames, SerialNumbersInHex) {
    struct Case {
        long value;
        const char* hex;
    } cases[] = {{0x1000, "1000"}, {0, "0"}, {0xAB, "AB"}, {-5, "-05"}};
    for (const Case& c : cases) {
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        ASSERT_EQ(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), c.value), 1);
        EXPECT_EQ(SerialHex(cert.get()), c.hex) << c.value;
    }
    EXPECT_EQ(SerialHex(nullptr), "");
}

TEST(CertificateNames, TimesInUtc) {
    EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoTime(1590969600), "2020-06-01T00:00:00Z");
    EXPECT_EQ(IsoTime(2524607999), "2049-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tovalis::authenticode
