// The trusted root certificates the chains must end in: loaded from a PEM bundle file or a
// directory of hashed certificates, and kept for the process once loaded.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>

namespace tovalis::authenticode {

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

// Why no certificate can be taken from `fileOrDirectory`: "does not exist", "cannot be read
// (<system's reason>)", "holds no certificate" (a directory: none under a hashed name),
// "is neither a file nor a directory"; none when it holds at least one. Opens no other kind of
// file than a regular one, so a named pipe does not block it.
std::optional<std::string> StoreProblem(const std::string& fileOrDirectory);

// The store at `fileOrDirectory`, loaded on first use and kept for the process; loaded again
// only when asked for another path than last time. Null when nothing could be loaded (that
// answer is kept too, until the path changes). Safe to call from several threads.
std::shared_ptr<const TrustStore> SharedTrustStore(const std::string& fileOrDirectory);

}  // namespace tovalis::authenticode
