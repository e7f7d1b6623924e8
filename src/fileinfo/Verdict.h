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
    UntrustedRoot,  // no chain to the store, or a certificate not allowed to sign code
    Expired,        // a certificate of the chain was not valid at the time that counts
    BadSignature,   // the signature itself does not verify
    Malformed,      // the certificate table or the signature cannot be read
};

// The one-word reason of a verdict; empty for Trusted.
std::string_view VerdictWord(Verdict verdict);

}  // namespace tovalis::authenticode
