// Who signed a file and how, as the trust check read it from the signature: the signer's and the
// issuer's names, the serial number, the digest, the time stamp and the certificate chain. Every
// text is UTF-8 as the certificate holds it (it may hold control characters: show it escaped).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovalis {

// Two attributes of a certificate's subject or issuer name; empty when the name has none.
struct CertificateName {
    std::string commonName;
    std::string organization;

    bool operator==(const CertificateName&) const = default;
};

struct SignerDetails {
    CertificateName signer;       // the signing certificate's subject
    CertificateName issuer;       // the signing certificate's issuer
    std::string serialNumber;     // the signing certificate's serial, upper-case hex
    std::string digestAlgorithm;  // of the signed image digest: "sha1", "sha256", ...
    // The time a valid time stamp vouches for, as "YYYY-MM-DDThh:mm:ssZ", and the time stamp's
    // signer; none without a time stamp that verifies and chains to the store.
    std::optional<std::string> signingTime;
    std::optional<CertificateName> timestampSigner;
    // The chain as it was built: subject names (the common name, else the whole name) from the
    // signer up to the root, or up to where building stopped.
    std::vector<std::string> chain;
    // When the chain reaches no root of the store: the name of the root it needed (the issuer of
    // the chain's last certificate).
    std::optional<std::string> missingRoot;
    // When the signer carries a time stamp but none of them verifies: why the first does not, as
    // a verdict's word ("untrusted-root", "expired", "wrong-purpose", "revoked", "bad-digest"
    // when it vouches for other bytes, "bad-signature", "malformed"). The chain is then judged
    // at the time of the check.
    std::optional<std::string> timestampFailure;

    bool operator==(const SignerDetails&) const = default;
};

}  // namespace tovalis
