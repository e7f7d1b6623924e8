// Fuzzes the Authenticode verification from memory: the first byte chooses what the rest is.
//   0: a whole PE file (headers, certificate table, signature, image hash)
//   1: a certificate table (its entries, then the primary PKCS#7 signature)
//   2: a PKCS#7 signature alone
// The trust store is empty, so no chain ever succeeds; everything before it is reached.
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "fileinfo/Authenticode.h"

namespace {

using namespace tovalis::authenticode;

constexpr std::time_t kNow = 1893456000;  // 2030-01-01

void CheckSignature(Bytes signature, const TrustStore& store) {
    VerifySignature(
        signature,
        [](DigestKind kind) { return std::optional(std::vector<std::uint8_t>(DigestSize(kind))); },
        store, kNow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TrustStore store(X509_STORE_new());
    if (size < 1)
        return 0;
    const Bytes input(reinterpret_cast<const std::byte*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            VerifyImage(input, store, kNow);
            break;
        case 1: {
            auto signature = PrimarySignature(input);
            if (auto* bytes = std::get_if<Bytes>(&signature))
                CheckSignature(*bytes, store);
            break;
        }
        default:
            CheckSignature(input, store);
            break;
    }
    return 0;
}
