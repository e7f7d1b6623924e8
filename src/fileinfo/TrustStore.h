// The trusted root certificates the chains must end in: loaded from a PEM bundle file or a
// directory of hashed certificates, and kept for the process once loaded.
#pragma once

#include <openssl/types.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovalis::authenticode {

class TrustStore {
  public:
    // None when nothing could be loaded from the path.
    static std::optional<TrustStore> Load(const std::string& fileOrDirectory);
    // Takes ownership of an existing store (tests and the fuzzer build their own).
    explicit TrustStore(X509_STORE* store);
    X509_STORE* Get() const { return m_store.get(); }

    // Adds the certificate revocation lists a file holds (PEM, one or more; or one in DER);
    // false when it holds none. The chains are then checked against them.
    bool AddRevocationLists(const std::string& file);
    // The revocation lists added; null when none was.
    STACK_OF(X509_CRL) * Crls() const { return m_crls.get(); }

  private:
    struct Free {
        void operator()(X509_STORE* store) const;
    };
    struct FreeCrls {
        void operator()(STACK_OF(X509_CRL) * crls) const;
    };
    std::unique_ptr<X509_STORE, Free> m_store;
    std::unique_ptr<STACK_OF(X509_CRL), FreeCrls> m_crls;
};

// Why no certificate can be taken from `fileOrDirectory`: "does not exist", "cannot be read
// (<system's reason>)", "holds no certificate" (a directory: none under a hashed name),
// "is neither a file nor a directory"; none when it holds at least one. Opens no other kind of
// file than a regular one, so a named pipe does not block it.
std::optional<std::string> StoreProblem(const std::string& fileOrDirectory);

// Why no revocation list can be taken from `file`: "does not exist", "cannot be read (<system's
// reason>)", "holds no revocation list", "is not a regular file"; none when it holds one.
std::optional<std::string> RevocationListProblem(const std::string& file);

// The store at `fileOrDirectory` with the revocation lists of `crlFiles`, loaded on first use and
// kept for the process; loaded again only when asked for another path or other lists than last
// time. Null when nothing could be loaded, or a list could not (that answer is kept too, until
// the choice changes). Safe to call from several threads.
std::shared_ptr<const TrustStore> SharedTrustStore(const std::string& fileOrDirectory,
                                                   const std::vector<std::string>& crlFiles = {});

}  // namespace tovalis::authenticode
