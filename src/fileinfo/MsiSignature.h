// Authenticode of Windows Installer packages: the PKCS#7 signature lives in the compound file's
// "\x05DigitalSignature" stream and covers a digest of the package's streams (and, when the
// "\x05MsiDigitalSignatureEx" stream is there, of their metadata too).
#pragma once

#include <ctime>
#include <optional>
#include <vector>

#include "fileinfo/Authenticode.h"
#include "fileinfo/CompoundFile.h"

namespace tovalis::authenticode {

// The digest a package's signature vouches for. The streams' contents in the order of their
// UTF-16LE names compared as bytes (a name that is a prefix of another comes after it), each
// storage's contents recursively in its place and followed by the storage's CLSID, the root's
// CLSID last; the root's two signature streams are left out. With `withMetadata`, the digest
// of the same tree's metadata (names, sizes, CLSIDs, state bits, times) goes first. None when a
// stream cannot be read or storages nest too deep.
std::optional<std::vector<std::uint8_t>> MsiDigest(const cfb::CompoundFile& package,
                                                   DigestKind kind, bool withMetadata);

// The check of a compound file of `size` bytes: Malformed when it cannot be read, Unsigned
// without a DigitalSignature stream, else the signature's verdict under the store. `details`
// (when not null) gets the signer details as VerifySignature gives them.
Verdict VerifyMsi(OpenFile& file, std::uint64_t size, const StoreGetter& store, std::time_t now,
                  std::optional<SignerDetails>* details = nullptr);

}  // namespace tovalis::authenticode
