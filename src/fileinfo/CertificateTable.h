// The PE certificate table: where it lies, its entries, and the primary signature among them.
// Reads the file through a ByteSource with bounded reads, or bytes in memory.
#pragma once

#include <cstdint>
#include <variant>

#include "fileinfo/ImageDigest.h"
#include "fileinfo/Verdict.h"
#include "platform/PeReader.h"

namespace tovalis {
class ByteSource;
}

namespace tovalis::authenticode {

// Hard limit on the certificate table read into memory; a larger one is Malformed.
inline constexpr std::uint64_t kMaxTableSize = std::uint64_t{64} << 20;

// Where the certificate table of a parsed image lies. Unsigned when the security directory is
// absent or empty; Malformed when it points outside the file, is not 8-byte aligned, or overlaps
// the headers it must follow.
std::variant<ImageLayout, Verdict> LocateCertificateTable(std::uint64_t fileSize,
                                                          const pe::PeImage& image);
std::variant<ImageLayout, Verdict> LocateCertificateTable(Bytes file, const pe::PeImage& image);

// The DER bytes of the primary signature: the first entry of the certificate table. Every entry
// must be well-formed (revision 0x0200, type PKCS#7) and the entries must fill the table exactly.
std::variant<Bytes, Verdict> PrimarySignature(Bytes table);

// The certificate table and the primary signature of a PE file. Malformed as well when an entry
// after the primary one is not a PKCS#7 SignedData (only zero padding to 8 after it).
struct SignedImage {
    ImageLayout layout;
    Bytes signature;  // inside the file's bytes, or in memory the source owns
};
std::variant<SignedImage, Verdict> FindPrimarySignature(Bytes file);

// The same read through `source`: the headers (parsed from it unless `image` is given) and the
// table with one bounded read. Malformed when the source cannot give the bytes.
std::variant<SignedImage, Verdict> FindPrimarySignature(ByteSource& source,
                                                        const pe::PeImage* image);

}  // namespace tovalis::authenticode
