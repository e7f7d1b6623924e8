// Authenticode verification of PE files on OpenSSL, put together from its parts: the certificate
// table (CertificateTable.h), the image hash (ImageDigest.h), the signature and its chain
// (SignedData.h) and the trust store (TrustStore.h). Every malformed input gives a verdict,
// never a crash or an exception of its own.
#pragma once

#include <ctime>
#include <functional>

#include "fileinfo/CertificateTable.h"
#include "fileinfo/ImageDigest.h"
#include "fileinfo/SignedData.h"
#include "fileinfo/TrustStore.h"
#include "fileinfo/Verdict.h"
#include "platform/PeReader.h"

namespace tovalis {
class ByteSource;
class ChunkSink;
class OpenFile;
}  // namespace tovalis

namespace tovalis::authenticode {

// Gives the trust store the first time a signature needs one; null when there is none. The
// store must stay alive until the check returns.
using StoreGetter = std::function<const TrustStore*()>;

// The image's SHA-256 shared with a caller that wants it too: when the first digest pass makes
// a SHA-256 (the image hash of an Authenticode SHA-256 signature), `imageSink` is not fed and
// `sha256` gets that digest; when the pass makes another kind, `imageSink` is fed with
// `alongside`.
struct SharedImageDigest {
    ChunkSink* imageSink = nullptr;
    std::vector<std::uint8_t> sha256;
};

// The whole check of one open file. A compound file (a Windows Installer package) takes the
// package route of MsiSignature.h, which reads its streams with bounded reads of `file` and
// feeds `alongside` nothing. For a program, the headers (parsed from `source` unless `image` is
// given) and the certificate table come from `source` with bounded reads; the image hash comes
// from one sequential read pass over `file` that also feeds `alongside` (when not null) every
// byte of [0, size), on another thread. That pass runs only when a signature was found, the
// store was had and the signer verified; a second digest kind reads again, feeding the digest
// alone. A file cut short or failing a read on the way is Malformed. Exceptions from
// `alongside` pass. `details` (when not null) gets the signer details as VerifySignature gives
// them.
Verdict VerifyOpenFile(OpenFile& file, ByteSource& source, const pe::PeImage* image,
                       ChunkSink* alongside, const StoreGetter& store, std::time_t now,
                       std::optional<SignerDetails>* details = nullptr,
                       SharedImageDigest* shared = nullptr);

// The whole check of a file's bytes in memory, through VerifyOpenFile.
Verdict VerifyImage(Bytes file, const TrustStore& store, std::time_t now);

}  // namespace tovalis::authenticode
