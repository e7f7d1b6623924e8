// The trust check: is the file's embedded Authenticode signature valid and chained to a trusted
// root. Every failure answers false.
#pragma once

#include <string>

namespace tovalis {

struct TrustReport {
    bool trusted = false;
    // Empty when trusted; otherwise one word: "unsigned", "bad-digest", "untrusted-root",
    // "expired", "bad-signature", "malformed" (or "missing" for a path that names no file).
    std::string reason;
};

// Unit start-up and shutdown (load and free the verification library state).
void TrustCheckStartup();
void TrustCheckShutdown();

// The trust store: a CA bundle file or a directory of hashed certificates. Empty: the value of
// the TOVALIS_TRUST_STORE environment variable, else the system's CA bundle.
void SetTrustStore(const std::string& fileOrDirectory);

bool IsFileTrusted(const std::u16string& fileName);
TrustReport VerifyFileTrust(const std::u16string& fileName);

}  // namespace tovalis
