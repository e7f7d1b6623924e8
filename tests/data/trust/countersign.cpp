// Fixture builder: adds a PKCS#9 countersignature (the older Authenticode time stamp, which
// osslsigncode can only fetch from a server) to the primary signature of a signed PE file.
// Usage: countersign <in.exe> <out.exe> <tsa.pem> <tsa.key> <unix time> [wrong-digest]
// With "wrong-digest" the countersignature covers other bytes than the signature value.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "countersign: %s\n", what);
    std::exit(1);
}

std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
    if (at + 4 > b.size())
        Fail("file too short");
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void PutU32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6)
        Fail("usage: countersign <in.exe> <out.exe> <tsa.pem> <tsa.key> <time> [wrong-digest]");
    const bool wrongDigest = argc > 6 && std::strcmp(argv[6], "wrong-digest") == 0;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());

    // The security directory: entry 4 of the optional header's data directories.
    const std::size_t pe = U32(file, 0x3C);
    const bool pe32Plus = file.at(pe + 24) == 0x0B && file.at(pe + 25) == 0x02;
    const std::size_t entry = pe + 24 + (pe32Plus ? 112 : 96) + 4 * 8;
    const std::uint32_t tableOffset = U32(file, entry);
    const std::uint32_t tableSize = U32(file, entry + 4);
    if (tableSize < 8 || tableOffset + tableSize != file.size())
        Fail("not a signed file");
    const std::uint32_t length = U32(file, tableOffset);
    const unsigned char* p = file.data() + tableOffset + 8;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, length - 8);
    if (p7 == nullptr)
        Fail("cannot read the signature");
    PKCS7_SIGNER_INFO* primary = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);

    FILE* certFile = std::fopen(argv[3], "r");
    FILE* keyFile = std::fopen(argv[4], "r");
    if (certFile == nullptr || keyFile == nullptr)
        Fail("cannot open the TSA certificate or key");
    X509* tsa = PEM_read_X509(certFile, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
    std::fclose(certFile);
    std::fclose(keyFile);
    if (tsa == nullptr || key == nullptr)
        Fail("cannot read the TSA certificate or key");

    // The countersignature signs the digest of the primary signer's signature value.
    PKCS7_SIGNER_INFO* counter = PKCS7_SIGNER_INFO_new();
    if (PKCS7_SIGNER_INFO_set(counter, tsa, key, EVP_sha256()) != 1)
        Fail("signer info");
    std::vector<unsigned char> signedBytes(primary->enc_digest->data,
                                           primary->enc_digest->data + primary->enc_digest->length);
    if (wrongDigest)
        signedBytes[0] ^= 1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(signedBytes.data(), signedBytes.size(), digest, &digestLength, EVP_sha256(),
               nullptr);
    PKCS7_add_signed_attribute(counter, NID_pkcs9_contentType, V_ASN1_OBJECT,
                               OBJ_nid2obj(NID_pkcs7_data));
    PKCS7_add0_attrib_signing_time(counter, ASN1_UTCTIME_set(nullptr, std::atoll(argv[5])));
    PKCS7_add1_attrib_digest(counter, digest, static_cast<int>(digestLength));
    if (PKCS7_SIGNER_INFO_sign(counter) != 1)
        Fail("cannot sign");

    unsigned char* encoded = nullptr;
    const int encodedLength = i2d_PKCS7_SIGNER_INFO(counter, &encoded);
    ASN1_STRING* sequence = ASN1_STRING_new();
    ASN1_STRING_set(sequence, encoded, encodedLength);
    PKCS7_add_attribute(primary, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, sequence);
    PKCS7_add_certificate(p7, tsa);

    unsigned char* der = nullptr;
    const int derLength = i2d_PKCS7(p7, &der);
    if (derLength <= 0)
        Fail("cannot encode the signature");
    const std::uint32_t newLength = (8 + derLength + 7) / 8 * 8;
    file.resize(tableOffset);
    file.resize(tableOffset + newLength, 0);
    PutU32(file, tableOffset, newLength);
    file[tableOffset + 4] = 0x00;
    file[tableOffset + 5] = 0x02;
    file[tableOffset + 6] = 0x02;
    file[tableOffset + 7] = 0x00;
    std::memcpy(file.data() + tableOffset + 8, der, derLength);
    PutU32(file, entry + 4, newLength);

    OPENSSL_free(der);
    OPENSSL_free(encoded);
    PKCS7_SIGNER_INFO_free(counter);
    PKCS7_free(p7);
    EVP_PKEY_free(key);
    X509_free(tsa);

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    return out ? 0 : 1;
}
