// The verdicts of the Authenticode check and the byte view every part of it works on.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tovalis::authenticode {

using Bytes = std::span<const std::byte>;

enum class Verdict {
    Trusted,
    Unsigned,       // no certificate table, or not a PE file
    BadDigest,      // the file's bytes differ from what was signed
    UntrustedRoot,  // no chain to the store, or a chain that fails for no other reason here
    Expired,        // a certificate of the chain was not valid at the time that counts
    BadSignature,   // the signature itself does not verify
    Malformed,      // the certificate table or the signature cannot be read
    WrongPurpose,   // chained to the store, but a certificate's extended key usage excludes
                    // code signing
    WrongKeyUsage,  // chained to the store, but the signer's key usage excludes digital
                    // signatures (RFC 5280 4.2.1.3)
    Revoked,        // a certificate of the chain is listed in a revocation list that was given
};

// The one-word reason of a verdict; empty for Trusted.
std::string_view VerdictWord(Verdict verdict);

// What a verdict's word means, as one sentence for the user; empty for Trusted and for a word
// that names no verdict. "missing" (a path that names no readable file) is known too.
std::string_view ReasonSentence(std::string_view word);

}  // namespace tovalis::authenticode
