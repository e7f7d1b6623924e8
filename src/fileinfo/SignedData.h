// Verification of an Authenticode signature on OpenSSL: the PKCS#7 SignedData and its
// SpcIndirectDataContent, the signer, time stamps (PKCS#9 countersignatures and RFC 3161
// tokens) and the certificate chain to the trust store.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include "fileinfo/ImageDigest.h"
#include "fileinfo/SignerDetails.h"
#include "fileinfo/TrustStore.h"
#include "fileinfo/Verdict.h"

namespace tovalis::authenticode {

// Gives the image digest for the algorithm the signature names; none when it cannot be made
// (Malformed then).
using ImageHasher = std::function<std::optional<std::vector<std::uint8_t>>(DigestKind)>;

// Verifies a PKCS#7 Authenticode signature (DER, trailing zero padding allowed) against the
// image digest that `hasher` gives, with chains checked at a valid time stamp's time or at `now`.
// The hasher is asked only once the signer's own signature verified. `details` (when not null)
// gets who signed and how whenever the signature could be read, also when it is not trusted;
// none for a Malformed verdict.
Verdict VerifySignature(Bytes pkcs7, const ImageHasher& hasher, const TrustStore& store,
                        std::time_t now, std::optional<SignerDetails>* details = nullptr);

}  // namespace tovalis::authenticode
