#include "fileinfo/SignedData.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fileinfo/CertificateNames.h"
#include "fileinfo/Der.h"

namespace tovalis::authenticode {

namespace {

// Hard limits on what the file may make us read.
constexpr std::size_t kMaxSignatureSize = 16u << 20;
constexpr int kMaxUnsignedAttributes = 64;
// Far above what real signatures carry; more makes the signature malformed, so that a bag of
// junk certificates cannot make every chain search slow.
constexpr std::size_t kMaxCertificates = 1024;
constexpr int kMaxTimestamps = 16;

// Object identifiers, as the content octets of their DER encoding.
constexpr std::uint8_t kOidSpcIndirectData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82,
                                                0x37, 0x02, 0x01, 0x04};  // 1.3.6.1.4.1.311.2.1.4
constexpr std::uint8_t kOidSpcPeImageData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82,
                                               0x37, 0x02, 0x01, 0x0F};  // 1.3.6.1.4.1.311.2.1.15
constexpr std::uint8_t kOidSpcSipInfo[] = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                           0x82, 0x37, 0x02, 0x01, 0x1E};  // 1.3.6.1.4.1.311.2.1.30
constexpr std::uint8_t kOidRfc3161Timestamp[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82,
                                                 0x37, 0x03, 0x03, 0x01};  // 1.3.6.1.4.1.311.3.3.1
constexpr std::uint8_t kOidMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
constexpr std::uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr std::uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr std::uint8_t kOidSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr std::uint8_t kOidSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

// Owners of OpenSSL objects.
struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct SignerInfoFree {
    void operator()(PKCS7_SIGNER_INFO* p) const { PKCS7_SIGNER_INFO_free(p); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct TstInfoFree {
    void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
};
struct OpenSslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

std::size_t CertificateCount(const STACK_OF(X509) * certificates) {
    return static_cast<std::size_t>(std::max(0, sk_X509_num(certificates)));
}

Bytes AsBytes(const unsigned char* data, int length) {
    if (data == nullptr || length <= 0)
        return {};
    return {reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(length)};
}

Bytes AsBytes(const ASN1_STRING* s) {
    if (s == nullptr)
        return {};
    return AsBytes(ASN1_STRING_get0_data(s), ASN1_STRING_length(s));
}

template <std::size_t N>
bool Equal(Bytes data, const std::uint8_t (&expected)[N]) {
    return data.size() == N && std::memcmp(data.data(), expected, N) == 0;
}

bool Equal(Bytes a, Bytes b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool Equal(Bytes a, const std::vector<std::uint8_t>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

template <std::size_t N>
bool ObjectIs(const ASN1_OBJECT* object, const std::uint8_t (&oid)[N]) {
    if (object == nullptr)
        return false;
    return Equal(AsBytes(OBJ_get0_data(object), static_cast<int>(OBJ_length(object))), oid);
}

using der::kTagOctetString;
using der::kTagOid;
using der::kTagSequence;
using der::ReadTlv;

std::optional<DigestKind> DigestFromOid(Bytes oid) {
    if (Equal(oid, kOidSha1))
        return DigestKind::Sha1;
    if (Equal(oid, kOidSha256))
        return DigestKind::Sha256;
    if (Equal(oid, kOidSha384))
        return DigestKind::Sha384;
    if (Equal(oid, kOidSha512))
        return DigestKind::Sha512;
    return std::nullopt;
}

std::optional<DigestKind> DigestFromAlgorithm(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr)
        return std::nullopt;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    if (object == nullptr)
        return std::nullopt;
    return DigestFromOid(AsBytes(OBJ_get0_data(object), static_cast<int>(OBJ_length(object))));
}

// SpcIndirectDataContent: what the signature says about the image.
struct IndirectData {
    Bytes content;  // the content octets of the outer SEQUENCE, which the signer's digest covers
    DigestKind kind = DigestKind::Sha256;
    Bytes imageDigest;
    bool md5 = false;  // the image digest is MD5, which is refused
};

// SpcIndirectDataContent ::= SEQUENCE {
//     data SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL },
//     messageDigest SEQUENCE { SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL },
//                              digest OCTET STRING } }
std::optional<IndirectData> ParseIndirectData(Bytes der, SignedContent content) {
    auto outer = ReadTlv(der, kTagSequence);
    if (!outer || !der.empty())
        return std::nullopt;
    IndirectData result;
    result.content = outer->content;
    Bytes rest = outer->content;
    auto data = ReadTlv(rest, kTagSequence);
    if (!data)
        return std::nullopt;
    Bytes dataFields = data->content;
    auto type = ReadTlv(dataFields, kTagOid);
    if (!type || !(content == SignedContent::PeImage ? Equal(type->content, kOidSpcPeImageData)
                                                     : Equal(type->content, kOidSpcSipInfo))) {
        return std::nullopt;
    }
    auto digestInfo = ReadTlv(rest, kTagSequence);
    if (!digestInfo || !rest.empty())
        return std::nullopt;
    Bytes digestFields = digestInfo->content;
    auto algorithm = ReadTlv(digestFields, kTagSequence);
    if (!algorithm)
        return std::nullopt;
    Bytes algorithmFields = algorithm->content;
    auto oid = ReadTlv(algorithmFields, kTagOid);
    if (!oid)
        return std::nullopt;
    auto kind = DigestFromOid(oid->content);
    if (!kind) {
        result.md5 = Equal(oid->content, kOidMd5);
        return result.md5 ? std::optional(result) : std::nullopt;
    }
    auto digest = ReadTlv(digestFields, kTagOctetString);
    if (!digest || !digestFields.empty() || digest->content.size() != DigestSize(*kind)) {
        return std::nullopt;
    }
    result.kind = *kind;
    result.imageDigest = digest->content;
    return result;
}

// Checks one signer: its signed attributes name the expected content type (when given) and the
// digest of `content`, and its signature over those attributes verifies with its certificate.
// On success `signer` is the signer's certificate, owned by `certificates`. BadDigest: the
// attributes' digest is not that of `content`.
Verdict VerifySigner(PKCS7_SIGNER_INFO* si, STACK_OF(X509) * certificates, Bytes content,
                     bool checkContentType, int contentTypeNid, Bytes contentTypeOid,
                     X509** signer) {
    if (si == nullptr || si->issuer_and_serial == nullptr || certificates == nullptr) {
        return Verdict::Malformed;
    }
    auto kind = DigestFromAlgorithm(si->digest_alg);
    if (!kind)
        return Verdict::BadSignature;
    X509* cert = X509_find_by_issuer_and_serial(certificates, si->issuer_and_serial->issuer,
                                                si->issuer_and_serial->serial);
    if (cert == nullptr)
        return Verdict::Malformed;
    if (si->auth_attr == nullptr || sk_X509_ATTRIBUTE_num(si->auth_attr) <= 0) {
        return Verdict::Malformed;
    }
    if (checkContentType) {
        const ASN1_TYPE* type = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
        if (type == nullptr || type->type != V_ASN1_OBJECT)
            return Verdict::BadSignature;
        const ASN1_OBJECT* object = type->value.object;
        const bool matches =
            contentTypeNid != NID_undef
                ? OBJ_obj2nid(object) == contentTypeNid
                : Equal(AsBytes(OBJ_get0_data(object), static_cast<int>(OBJ_length(object))),
                        contentTypeOid);
        if (!matches)
            return Verdict::BadSignature;
    }
    const ASN1_OCTET_STRING* messageDigest = PKCS7_digest_from_attributes(si->auth_attr);
    if (messageDigest == nullptr)
        return Verdict::Malformed;
    if (!Equal(AsBytes(messageDigest), Digest(*kind, {content})))
        return Verdict::BadDigest;

    // The signature covers the DER of the signed attributes, tagged as a SET.
    unsigned char* encoded = nullptr;
    const int encodedLength = ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(si->auth_attr),
                                            &encoded, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    std::unique_ptr<unsigned char, OpenSslFree> attributes(encoded);
    if (encodedLength <= 0)
        return Verdict::Malformed;
    EVP_PKEY* key = X509_get0_pubkey(cert);
    Bytes signature = AsBytes(si->enc_digest);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (key == nullptr || signature.empty() || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, DigestMd(*kind), nullptr, key) != 1 ||
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), attributes.get(),
                         static_cast<std::size_t>(encodedLength)) != 1) {
        return Verdict::BadSignature;
    }
    *signer = cert;
    return Verdict::Trusted;
}

enum class Usage { CodeSigning, TimeStamping };

// The chain as it was built, for the signer details.
struct ChainNames {
    std::vector<std::string> subjects;
    std::optional<std::string> missingRoot;
};

// Hard limit on the chain names kept (OpenSSL's own depth limit is higher).
constexpr int kMaxChainNames = 32;

void ReadChain(X509_STORE_CTX* ctx, ChainNames& names) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    const int count = sk_X509_num(chain);
    for (int i = 0; i < count && i < kMaxChainNames; ++i)
        names.subjects.push_back(DisplayName(X509_get_subject_name(sk_X509_value(chain, i))));
    switch (X509_STORE_CTX_get_error(ctx)) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            // Building stopped for want of a trusted root: the one the last certificate names.
            if (count > 0)
                names.missingRoot =
                    DisplayName(X509_get_issuer_name(sk_X509_value(chain, count - 1)));
            break;
        default:
            break;
    }
}

// With revocation lists given, only what they say counts: a certificate whose issuer has no list
// among them, and a list's own dates (it is used as the user has it), fail nothing.
int IgnoreAbsentRevocationLists(int ok, X509_STORE_CTX* ctx) {
    switch (X509_STORE_CTX_get_error(ctx)) {
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_CRL_HAS_EXPIRED:
            return 1;
        default:
            return ok;
    }
}

// Builds the chain of `leaf` to a root of the store, with validity checked at `when`, checks
// revocation against the store's revocation lists (when it has any), and checks that the leaf
// and the intermediates allow the usage. `names` (when not null) gets the chain as built, also
// when it fails.
Verdict CheckChain(X509* leaf, STACK_OF(X509) * untrusted, const TrustStore& store,
                   std::time_t when, Usage usage, ChainNames* names = nullptr) {
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || store.Get() == nullptr ||
        X509_STORE_CTX_init(ctx.get(), store.Get(), leaf, untrusted) != 1) {
        return Verdict::UntrustedRoot;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_time(param, when);
    if (STACK_OF(X509_CRL)* crls = store.Crls()) {
        X509_STORE_CTX_set0_crls(ctx.get(), crls);
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        X509_STORE_CTX_set_verify_cb(ctx.get(), IgnoreAbsentRevocationLists);
    }
    const int verified = X509_verify_cert(ctx.get());
    if (names != nullptr)
        ReadChain(ctx.get(), *names);
    if (verified != 1) {
        switch (X509_STORE_CTX_get_error(ctx.get())) {
            case X509_V_ERR_CERT_HAS_EXPIRED:
            case X509_V_ERR_CERT_NOT_YET_VALID:
                return Verdict::Expired;
            case X509_V_ERR_CERT_SIGNATURE_FAILURE:
                return Verdict::BadSignature;
            case X509_V_ERR_CERT_REVOKED:
                return Verdict::Revoked;
            default:
                return Verdict::UntrustedRoot;
        }
    }
    const std::uint32_t required = usage == Usage::CodeSigning ? XKU_CODE_SIGN : XKU_TIMESTAMP;
    // A time-stamping certificate must name its usage; a code-signing one only has to allow it.
    if (usage == Usage::TimeStamping && (X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0) {
        return Verdict::WrongPurpose;
    }
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    const int count = sk_X509_num(chain);
    // The last certificate is the trusted root; the store, not its extensions, makes it trusted.
    for (int i = 0; i + 1 < count; ++i) {
        X509* cert = sk_X509_value(chain, i);
        if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 &&
            (X509_get_extended_key_usage(cert) & required) == 0) {
            return Verdict::WrongPurpose;
        }
    }
    // A key usage that leaves out digitalSignature says the key must not verify signatures
    // (RFC 5280 4.2.1.3); without the extension every usage is allowed.
    if (usage == Usage::CodeSigning && (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0)
        return Verdict::WrongKeyUsage;
    return Verdict::Trusted;
}

std::optional<std::time_t> ToTime(const ASN1_TIME* time) {
    if (time == nullptr)
        return std::nullopt;
    std::tm tm{};
    if (ASN1_TIME_to_tm(time, &tm) != 1)
        return std::nullopt;
    return timegm(&tm);
}

// A valid time stamp: the time it vouches for and who signed it; or why it is not valid.
struct TimeStamp {
    std::time_t time = 0;
    CertificateName signer;
    Verdict verdict = Verdict::Trusted;
};

TimeStamp Failed(Verdict why) {
    return TimeStamp{0, {}, why};
}

// A PKCS#9 countersignature: a SignerInfo over the primary signer's signature value, with the
// signing time among its signed attributes. Its certificates travel with the primary signature.
TimeStamp CountersignatureTime(Bytes der, PKCS7_SIGNER_INFO* primary, STACK_OF(X509) * certificates,
                               const TrustStore& store) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS7_SIGNER_INFO, SignerInfoFree> si(
        d2i_PKCS7_SIGNER_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (!si)
        return Failed(Verdict::Malformed);
    X509* tsa = nullptr;
    if (Verdict signer = VerifySigner(si.get(), certificates, AsBytes(primary->enc_digest), false,
                                      NID_undef, {}, &tsa);
        signer != Verdict::Trusted) {
        return Failed(signer);
    }
    const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(si.get(), NID_pkcs9_signingTime);
    if (signingTime == nullptr ||
        (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME)) {
        return Failed(Verdict::Malformed);
    }
    auto when = ToTime(signingTime->value.asn1_string);
    if (!when)
        return Failed(Verdict::Malformed);
    if (Verdict chain = CheckChain(tsa, certificates, store, *when, Usage::TimeStamping);
        chain != Verdict::Trusted) {
        return Failed(chain);
    }
    return TimeStamp{*when, NameParts(X509_get_subject_name(tsa))};
}

// An RFC 3161 time-stamp token: a SignedData over a TSTInfo whose message imprint is the digest
// of the primary signer's signature value.
TimeStamp Rfc3161Time(Bytes der, PKCS7_SIGNER_INFO* primary, const TrustStore& store) {
    if (der::SignedDataCertificateCount(der, kMaxCertificates).value_or(0) > kMaxCertificates)
        return Failed(Verdict::Malformed);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!token || !PKCS7_type_is_signed(token.get()) || token->d.sign == nullptr) {
        return Failed(Verdict::Malformed);
    }
    PKCS7_SIGNED* signedData = token->d.sign;
    PKCS7* contents = signedData->contents;
    if (contents == nullptr || OBJ_obj2nid(contents->type) != NID_id_smime_ct_TSTInfo ||
        contents->d.other == nullptr || contents->d.other->type != V_ASN1_OCTET_STRING) {
        return Failed(Verdict::Malformed);
    }
    Bytes tstInfoDer = AsBytes(contents->d.other->value.octet_string);
    STACK_OF(PKCS7_SIGNER_INFO)* signers = signedData->signer_info;
    if (sk_PKCS7_SIGNER_INFO_num(signers) != 1 ||
        CertificateCount(signedData->cert) > kMaxCertificates)
        return Failed(Verdict::Malformed);
    X509* tsa = nullptr;
    if (Verdict signer = VerifySigner(sk_PKCS7_SIGNER_INFO_value(signers, 0), signedData->cert,
                                      tstInfoDer, true, NID_id_smime_ct_TSTInfo, {}, &tsa);
        signer != Verdict::Trusted) {
        return Failed(signer);
    }
    const auto* q = reinterpret_cast<const unsigned char*>(tstInfoDer.data());
    std::unique_ptr<TS_TST_INFO, TstInfoFree> info(
        d2i_TS_TST_INFO(nullptr, &q, static_cast<long>(tstInfoDer.size())));
    if (!info)
        return Failed(Verdict::Malformed);
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    if (imprint == nullptr)
        return Failed(Verdict::Malformed);
    auto kind = DigestFromAlgorithm(TS_MSG_IMPRINT_get_algo(imprint));
    if (!kind)
        return Failed(Verdict::Malformed);
    // The token vouches for another signature than this signer's.
    if (!Equal(AsBytes(TS_MSG_IMPRINT_get_msg(imprint)),
               Digest(*kind, {AsBytes(primary->enc_digest)}))) {
        return Failed(Verdict::BadDigest);
    }
    auto when = ToTime(TS_TST_INFO_get_time(info.get()));
    if (!when)
        return Failed(Verdict::Malformed);
    if (Verdict chain = CheckChain(tsa, signedData->cert, store, *when, Usage::TimeStamping);
        chain != Verdict::Trusted) {
        return Failed(chain);
    }
    return TimeStamp{*when, NameParts(X509_get_subject_name(tsa))};
}

bool IsTimestamp(const ASN1_OBJECT* object) {
    return OBJ_obj2nid(object) == NID_pkcs9_countersignature ||
           ObjectIs(object, kOidRfc3161Timestamp);
}

// How many time stamps of either kind the signer carries.
int TimestampCount(PKCS7_SIGNER_INFO* primary) {
    int count = 0;
    STACK_OF(X509_ATTRIBUTE)* attributes = primary->unauth_attr;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        if (IsTimestamp(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(attributes, i))))
            ++count;
    }
    return count;
}

// The first valid time stamp among the primary signer's unsigned attributes; else why the first
// one is not valid; none without any. Nested signatures live there too; they are not looked at.
std::optional<TimeStamp> TimestampTime(PKCS7_SIGNER_INFO* primary, STACK_OF(X509) * certificates,
                                       const TrustStore& store) {
    std::optional<TimeStamp> firstFailure;
    STACK_OF(X509_ATTRIBUTE)* attributes = primary->unauth_attr;
    const int count = std::min(sk_X509_ATTRIBUTE_num(attributes), kMaxUnsignedAttributes);
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        const ASN1_OBJECT* object = X509_ATTRIBUTE_get0_object(attribute);
        const bool pkcs9 = OBJ_obj2nid(object) == NID_pkcs9_countersignature;
        const bool rfc3161 = ObjectIs(object, kOidRfc3161Timestamp);
        if (!pkcs9 && !rfc3161)
            continue;
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
            if (!firstFailure)
                firstFailure = Failed(Verdict::Malformed);
            continue;
        }
        Bytes der = AsBytes(value->value.sequence);
        TimeStamp stamp = pkcs9 ? CountersignatureTime(der, primary, certificates, store)
                                : Rfc3161Time(der, primary, store);
        if (stamp.verdict == Verdict::Trusted)
            return stamp;
        if (!firstFailure)
            firstFailure = stamp;
    }
    return firstFailure;
}

const char* DigestName(DigestKind kind) {
    switch (kind) {
        case DigestKind::Sha1:
            return "sha1";
        case DigestKind::Sha256:
            return "sha256";
        case DigestKind::Sha384:
            return "sha384";
        case DigestKind::Sha512:
            return "sha512";
    }
    return "";
}

Verdict VerifySignatureUnchecked(Bytes pkcs7, const ImageHasher& hasher, const TrustStore& store,
                                 std::time_t now, std::optional<SignerDetails>* details,
                                 SignedContent content) {
    if (pkcs7.empty() || pkcs7.size() > kMaxSignatureSize)
        return Verdict::Malformed;
    // Counted before OpenSSL parses them all.
    if (der::SignedDataCertificateCount(pkcs7, kMaxCertificates).value_or(0) > kMaxCertificates)
        return Verdict::Malformed;
    const auto* begin = reinterpret_cast<const unsigned char*>(pkcs7.data());
    const auto* p = begin;
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(pkcs7.size())));
    if (!p7)
        return Verdict::Malformed;
    // Only zero padding (to the table's 8-byte alignment) may follow the signature.
    Bytes rest = pkcs7.subspan(static_cast<std::size_t>(p - begin));
    if (rest.size() >= 8 ||
        std::any_of(rest.begin(), rest.end(), [](std::byte b) { return b != std::byte{0}; })) {
        return Verdict::Malformed;
    }
    if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr)
        return Verdict::Malformed;
    PKCS7_SIGNED* signedData = p7->d.sign;
    if (CertificateCount(signedData->cert) > kMaxCertificates)
        return Verdict::Malformed;
    PKCS7* contents = signedData->contents;
    if (contents == nullptr || !ObjectIs(contents->type, kOidSpcIndirectData) ||
        contents->d.other == nullptr || contents->d.other->type != V_ASN1_SEQUENCE) {
        return Verdict::Malformed;
    }
    auto indirect = ParseIndirectData(AsBytes(contents->d.other->value.sequence), content);
    if (!indirect)
        return Verdict::Malformed;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = signedData->signer_info;
    if (sk_PKCS7_SIGNER_INFO_num(signers) != 1)
        return Verdict::Malformed;
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (si == nullptr || TimestampCount(si) > kMaxTimestamps)
        return Verdict::Malformed;
    X509* leaf = nullptr;
    // MD5 is named and understood, and refused.
    Verdict verdict =
        indirect->md5 ? Verdict::BadSignature
                      : VerifySigner(si, signedData->cert, indirect->content, true, NID_undef,
                                     Bytes(reinterpret_cast<const std::byte*>(kOidSpcIndirectData),
                                           sizeof kOidSpcIndirectData),
                                     &leaf);
    // Signed attributes over other content than the signed content: the signature is at fault,
    // not the file's bytes.
    if (verdict == Verdict::BadDigest)
        verdict = Verdict::BadSignature;
    if (verdict == Verdict::Trusted) {
        auto imageDigest = hasher(indirect->kind);
        if (!imageDigest)
            return Verdict::Malformed;
        if (!Equal(indirect->imageDigest, *imageDigest))
            verdict = Verdict::BadDigest;
    }
    // After a failure the details are still read (who signed, the time stamp, the chain); a
    // signature that cannot be read tells nothing.
    if (verdict == Verdict::Malformed || (verdict != Verdict::Trusted && details == nullptr))
        return verdict;
    X509* cert = leaf != nullptr ? leaf
                                 : X509_find_by_issuer_and_serial(signedData->cert,
                                                                  si->issuer_and_serial->issuer,
                                                                  si->issuer_and_serial->serial);
    if (cert == nullptr)
        return verdict;

    // A valid time stamp fixes the time at which the chain must have been valid.
    std::optional<TimeStamp> stamp = TimestampTime(si, signedData->cert, store);
    std::optional<Verdict> stampFailure;
    if (stamp && stamp->verdict != Verdict::Trusted) {
        stampFailure = stamp->verdict;
        stamp.reset();
    }
    ChainNames chain;
    const Verdict chainVerdict =
        CheckChain(cert, signedData->cert, store, stamp ? stamp->time : now, Usage::CodeSigning,
                   details != nullptr ? &chain : nullptr);
    if (details != nullptr) {
        SignerDetails& read = details->emplace();
        read.signer = NameParts(X509_get_subject_name(cert));
        read.issuer = NameParts(X509_get_issuer_name(cert));
        read.serialNumber = SerialHex(cert);
        read.digestAlgorithm = indirect->md5 ? "md5" : DigestName(indirect->kind);
        if (stamp) {
            read.signingTime = IsoTime(stamp->time);
            read.timestampSigner = stamp->signer;
        }
        if (stampFailure)
            read.timestampFailure = std::string(VerdictWord(*stampFailure));
        read.chain = std::move(chain.subjects);
        read.missingRoot = std::move(chain.missingRoot);
    }
    return verdict == Verdict::Trusted ? chainVerdict : verdict;
}

}  // namespace

Verdict VerifySignature(Bytes pkcs7, const ImageHasher& hasher, const TrustStore& store,
                        std::time_t now, std::optional<SignerDetails>* details,
                        SignedContent content) {
    if (details != nullptr)
        details->reset();
    const Verdict verdict = VerifySignatureUnchecked(pkcs7, hasher, store, now, details, content);
    // Leave no failure behind in OpenSSL's thread-local error queue.
    ERR_clear_error();
    return verdict;
}

}  // namespace tovalis::authenticode
