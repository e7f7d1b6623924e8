// Fuzzes the compound-file reader and the Windows Installer package check from memory: the
// whole check of an open file (which takes the package route for a compound file), then the
// package digest of both kinds, with and without the metadata digest, whatever the signature;
// and the package's summary information and Property table.
// The seeds are wixl packages, unsigned and signed by osslsigncode with and without the
// metadata stream (made by tests/data/trust/make-fixtures.sh).
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fileinfo/MsiProperties.h"
#include "fileinfo/MsiSignature.h"
#include "platform/ByteSource.h"
#include "platform/FileSystem.h"

namespace {

using namespace tovalis;
using namespace tovalis::authenticode;

constexpr std::time_t kNow = 1893456000;  // 2030-01-01

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TrustStore store(X509_STORE_new());
    const Bytes input(reinterpret_cast<const std::byte*>(data), size);
    BytesFile file(input);
    MemorySource source(input);
    VerifyOpenFile(
        file, source, nullptr, nullptr, [&] { return &store; }, kNow);
    if (const auto package = cfb::CompoundFile::Open(file, input.size())) {
        for (DigestKind kind : {DigestKind::Sha1, DigestKind::Sha256}) {
            MsiDigest(*package, kind, false);
            MsiDigest(*package, kind, true);
        }
    }
    msi::ReadPackageInfo(file, input.size());
    return 0;
}
