// Authenticode verification of PE files on OpenSSL: the certificate table, the image hash, the
// PKCS#7 SignedData with its SpcIndirectDataContent, time stamps, and the certificate chain.
// Works on bytes in memory; every malformed input gives a verdict, never a crash or exception.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/PeReader.h"

namespace tovalis::authenticode {

using Bytes = std::span<const std::byte>;

enum class Verdict {
    Trusted,
    Unsigned,       // no certificate table, or not a PE file
    BadDigest,      // the file's bytes differ from what was signed
    UntrustedRoot,  // no chain to the store, or a certificate not allowed to sign code
    Expired,        // a certificate of the chain was not valid at the time that counts
    BadSignature,   // the signature itself does not verify
    Malformed,      // the certificate table or the signature cannot be read
};

// The one-word reason of a verdict; empty for Trusted.
std::string_view VerdictWord(Verdict verdict);

enum class DigestKind { Sha1, Sha256, Sha384, Sha512 };

// Length in bytes of a digest of that kind.
std::size_t DigestSize(DigestKind kind);

// What of the file the image hash leaves out.
struct ImageLayout {
    std::uint64_t checksumOffset = 0;        // 4 bytes
    std::uint64_t directoryEntryOffset = 0;  // 8 bytes: the certificate table's directory entry
    std::uint64_t tableOffset = 0;           // the certificate table itself
    std::uint64_t tableSize = 0;
};

// Where the certificate table of a parsed image lies. Unsigned when the security directory is
// absent or empty; Malformed when it points outside the file, is not 8-byte aligned, or overlaps
// the headers it must follow.
std::variant<ImageLayout, Verdict> LocateCertificateTable(Bytes file, const pe::PeImage& image);

// The DER bytes of the primary signature: the first entry of the certificate table. Every entry
// must be well-formed (revision 0x0200, type PKCS#7) and the entries must fill the table exactly.
std::variant<Bytes, Verdict> PrimarySignature(Bytes table);

// The Authenticode hash of the file: every byte except the checksum, the certificate table's
// directory entry and the table itself, in one pass over the file.
std::vector<std::uint8_t> ImageDigest(Bytes file, const ImageLayout& layout, DigestKind kind);

// Gives the image digest for the algorithm the signature names; none when it cannot be made.
using ImageHasher = std::function<std::optional<std::vector<std::uint8_t>>(DigestKind)>;

// A set of trusted root certificates: a PEM bundle file or a directory of hashed certificates.
class TrustStore {
  public:
    // None when nothing could be loaded from the path.
    static std::optional<TrustStore> Load(const std::string& fileOrDirectory);
    // Takes ownership of an existing store (tests and the fuzzer build their own).
    explicit TrustStore(X509_STORE* store);
    X509_STORE* Get() const { return m_store.get(); }

  private:
    struct Free {
        void operator()(X509_STORE* store) const;
    };
    std::unique_ptr<X509_STORE, Free> m_store;
};

// The certificate table and the primary signature of a PE file's bytes.
struct SignedImage {
    ImageLayout layout;
    Bytes signature;
};
std::variant<SignedImage, Verdict> FindPrimarySignature(Bytes file);

// Verifies a PKCS#7 Authenticode signature (DER, trailing zero padding allowed) against the
// image digest that `hasher` gives, with chains checked at a valid time stamp's time or at `now`.
Verdict VerifySignature(Bytes pkcs7, const ImageHasher& hasher, const TrustStore& store,
                        std::time_t now);

// The whole check of a file's bytes: PE headers, certificate table, primary signature.
Verdict VerifyImage(Bytes file, const TrustStore& store, std::time_t now);

}  // namespace tovalis::authenticode
