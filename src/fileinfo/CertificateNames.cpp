#include "fileinfo/CertificateNames.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "platform/Text.h"

namespace tovalis::authenticode {

namespace {

// Names come from the file: a text longer than this is cut (at a character boundary).
constexpr std::size_t kMaxText = 1024;

// Valid UTF-8: every byte that starts no valid sequence becomes U+FFFD.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// Valid UTF-8 of at most kMaxText bytes.
std::string Bounded(std::string raw) {
    std::string text = ValidUtf8(raw);
    if (text.size() <= kMaxText)
        return text;
    std::size_t end = kMaxText;
    // Back up over UTF-8 continuation bytes so that no character is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::string Attribute(const X509_NAME* name, int nid) {
    if (name == nullptr)
        return {};
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (value == nullptr)
        return {};
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    std::string text;
    if (length > 0) {
        text.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    } else if (length < 0) {
        // Not convertible (a UTF8String that is not UTF-8, ...): its bytes, made valid.
        const unsigned char* data = ASN1_STRING_get0_data(value);
        const int size = ASN1_STRING_length(value);
        if (data != nullptr && size > 0)
            text.assign(reinterpret_cast<const char*>(data),
                        std::min<std::size_t>(static_cast<std::size_t>(size), 4 * kMaxText));
    }
    OPENSSL_free(utf8);
    return Bounded(std::move(text));
}

}  // namespace

CertificateName NameParts(const X509_NAME* name) {
    return {Attribute(name, NID_commonName), Attribute(name, NID_organizationName)};
}

std::string DisplayName(const X509_NAME* name) {
    if (name == nullptr)
        return {};
    std::string commonName = Attribute(name, NID_commonName);
    if (!commonName.empty())
        return commonName;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // RFC 2253 form, with UTF-8 kept as it is rather than escaped byte by byte.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (data == nullptr || length <= 0)
        return {};
    return Bounded(std::string(data, static_cast<std::size_t>(length)));
}

std::string SerialHex(const X509* certificate) {
    if (certificate == nullptr)
        return {};
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr), &BN_free);
    if (!number)
        return {};
    char* hex = BN_bn2hex(number.get());
    std::string text = hex != nullptr ? hex : "";
    OPENSSL_free(hex);
    return Bounded(std::move(text));
}

std::string IsoTime(std::time_t when) {
    std::tm tm{};
    char text[32];
    if (gmtime_r(&when, &tm) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) {
        return {};
    }
    return text;
}

}  // namespace tovalis::authenticode
