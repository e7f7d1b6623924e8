#include "fileinfo/TrustStore.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <mutex>

namespace tovalis::authenticode {

std::optional<TrustStore> TrustStore::Load(const std::string& fileOrDirectory) {
    struct stat st {};
    if (fileOrDirectory.empty() || stat(fileOrDirectory.c_str(), &st) != 0)
        return std::nullopt;
    TrustStore store(X509_STORE_new());
    if (store.Get() == nullptr)
        return std::nullopt;
    const bool loaded = S_ISDIR(st.st_mode)
                            ? X509_STORE_load_path(store.Get(), fileOrDirectory.c_str()) == 1
                            : X509_STORE_load_file(store.Get(), fileOrDirectory.c_str()) == 1;
    ERR_clear_error();
    if (!loaded)
        return std::nullopt;
    return store;
}

TrustStore::TrustStore(X509_STORE* store) : m_store(store) {}

void TrustStore::Free::operator()(X509_STORE* store) const {
    X509_STORE_free(store);
}

std::shared_ptr<const TrustStore> SharedTrustStore(const std::string& fileOrDirectory) {
    static std::mutex mutex;
    static std::optional<std::string> loadedPath;
    static std::shared_ptr<const TrustStore> loaded;
    // Held while loading: a second caller waits for the first load instead of repeating it.
    std::lock_guard lock(mutex);
    if (loadedPath != fileOrDirectory) {
        auto store = TrustStore::Load(fileOrDirectory);
        loaded = store ? std::make_shared<const TrustStore>(std::move(*store)) : nullptr;
        loadedPath = fileOrDirectory;
    }
    return loaded;
}

}  // namespace tovalis::authenticode
