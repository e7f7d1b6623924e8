/*
 * Loads trusted roots into an OpenSSL X509_STORE from a bundle file or a hashed-certificate
 * directory, attaches revocation lists read from PEM or DER files, and explains in words why a
 * path or list yields nothing. The problem checks stat a path before opening it, so only regular
 * files are read, and a directory scan looks only at hashed names, up to a fixed count.
 * SharedTrustStore keeps one store for the process behind a mutex, reloads only when the path or
 * list files differ from the last call, and primes each certificate's cached data before other
 * threads share it. Each OpenSSL load clears the error queue afterwards, so its failures do not
 * show up in later calls.
 */
#include "fileinfo/TrustStore.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace tovalis::authenticode {

std::optional<TrustStore> TrustStore::Load(const std::string& fileOrDirectory) {
    struct stat st {};
    // stat comes first, so an empty or missing path fails before any store is created.
    if (fileOrDirectory.empty() || stat(fileOrDirectory.c_str(), &st) != 0)
        return std::nullopt;
    TrustStore store(X509_STORE_new());
    if (store.Get() == nullptr)
        return std::nullopt;
    // A directory is loaded as a lookup path, where certificates are fetched by hashed name when
    // needed; a file is read at once. Both calls return 1 on success.
    const bool loaded = S_ISDIR(st.st_mode)
                            ? X509_STORE_load_path(store.Get(), fileOrDirectory.c_str()) == 1
                            : X509_STORE_load_file(store.Get(), fileOrDirectory.c_str()) == 1;
    // Errors queued by the load are cleared whatever the outcome, so later OpenSSL calls during a
    // check do not see them.
    ERR_clear_error();
    if (!loaded)
        return std::nullopt;
    return store;
}

namespace {

// Hard limit on the directory entries looked at for one certificate.
constexpr int kMaxDirectoryEntries = 100000;

struct DirClose {
    void operator()(DIR* dir) const { closedir(dir); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string CannotRead(int error) {
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

// The certificates a bundle file holds as the check loads them; -1 when it cannot be read.
int CertificatesInFile(const std::string& path) {
    // A throwaway store loads the file the same way Load does, and the load's result is ignored:
    // an unreadable file counts 0, and -1 comes only when the store cannot be created.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  &X509_STORE_free);
    if (!store)
        return -1;
    X509_STORE_load_file(store.get(), path.c_str());
    ERR_clear_error();
    int count = 0;
    // The store may hold certificates and revocation lists; only X509_LU_X509 objects are counted,
    // so a file of lists alone counts 0.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509)
            ++count;
    }
    return count;
}

// "0123abcd.0": the names under which OpenSSL looks certificates up in a directory.
bool IsHashedName(const char* name) {
    // Eight hex digits, a dot, then one or more decimal digits: "0123abcd.0" and "0123abcd.12"
    // pass, "0123abcd." fails. A shorter name stops at its NUL, which is not hex, so nothing past
    // the end is read.
    int i = 0;
    for (; i < 8; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    if (name[i++] != '.' || !std::isdigit(static_cast<unsigned char>(name[i])))
        return false;
    for (; name[i] != '\0'; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

bool HoldsCertificate(const std::string& path) {
    // stat before fopen, so that only regular files are opened and a named pipe cannot block the
    // scan.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    // PEM is tried first; on failure the file is rewound and read as DER, so either encoding
    // counts.
    X509* cert = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) {
        std::rewind(file.get());
        cert = d2i_X509_fp(file.get(), nullptr);
    }
    ERR_clear_error();
    // Only whether a certificate was read matters; X509_free accepts null.
    X509_free(cert);
    return cert != nullptr;
}

}  // namespace

namespace {

// The revocation lists a file holds, as the check loads them; -1 when it cannot be opened.
int RevocationListsIn(const std::string& path, STACK_OF(X509_CRL) * into) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return -1;
    int count = 0;
    // Reads PEM lists one after another until one fails. With a null `into` they are only counted
    // and freed, and a list that cannot be pushed is freed but still counted.
    while (X509_CRL* crl = PEM_read_X509_CRL(file.get(), nullptr, nullptr, nullptr)) {
        if (into == nullptr || sk_X509_CRL_push(into, crl) <= 0)
            X509_CRL_free(crl);
        ++count;
    }
    // Only when no PEM list was found is the file read again from the start as one DER list.
    if (count == 0) {
        std::rewind(file.get());
        if (X509_CRL* crl = d2i_X509_CRL_fp(file.get(), nullptr)) {
            if (into == nullptr || sk_X509_CRL_push(into, crl) <= 0)
                X509_CRL_free(crl);
            ++count;
        }
    }
    ERR_clear_error();
    return count;
}

}  // namespace

std::optional<std::string> RevocationListProblem(const std::string& file) {
    struct stat st {};
    if (file.empty())
        return "does not exist";
    // ENOENT, or ENOTDIR where a path component is a file, counts as missing; any other errno
    // gives the system's reason text.
    if (stat(file.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::string("does not exist")
                                                   : CannotRead(errno);
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    // Counts only (null target); -1 means fopen failed, and errno still holds its reason for
    // CannotRead.
    const int count = RevocationListsIn(file, nullptr);
    if (count < 0)
        return CannotRead(errno);
    if (count == 0)
        return "holds no revocation list";
    return std::nullopt;
}

bool TrustStore::AddRevocationLists(const std::string& file) {
    struct stat st {};
    // The same regular-file rule as RevocationListProblem. The stack is made on the first call,
    // and later files append to it.
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (!m_crls)
        m_crls.reset(sk_X509_CRL_new_null());
    // False when the stack cannot be made or the file yields no list; lists from earlier files
    // stay.
    return m_crls && RevocationListsIn(file, m_crls.get()) > 0;
}

void TrustStore::FreeCrls::operator()(STACK_OF(X509_CRL) * crls) const {
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
}

std::optional<std::string> StoreProblem(const std::string& fileOrDirectory) {
    struct stat st {};
    if (fileOrDirectory.empty())
        return "does not exist";
    if (stat(fileOrDirectory.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::string("does not exist")
                                                   : CannotRead(errno);
    if (S_ISREG(st.st_mode)) {
        // The file is opened separately because CertificatesInFile cannot tell an unreadable file
        // from one without certificates.
        std::FILE* file = std::fopen(fileOrDirectory.c_str(), "rb");
        if (file == nullptr)
            return CannotRead(errno);
        std::fclose(file);
        if (CertificatesInFile(fileOrDirectory) <= 0)
            return "holds no certificate";
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode))
        return "is neither a file nor a directory";
    // Only entries under hashed names are examined, since those are what a directory lookup finds;
    // the first one holding a certificate ends the search.
    std::unique_ptr<DIR, DirClose> dir(opendir(fileOrDirectory.c_str()));
    if (!dir)
        return CannotRead(errno);
    int seen = 0;
    while (const dirent* entry = readdir(dir.get())) {
        // Every entry counts, "." and ".." included. A directory with no hashed certificate among
        // its first 100000 entries reports "holds no certificate".
        if (++seen > kMaxDirectoryEntries)
            break;
        if (IsHashedName(entry->d_name) && HoldsCertificate(fileOrDirectory + "/" + entry->d_name))
            return std::nullopt;
    }
    return "holds no certificate";
}

TrustStore::TrustStore(X509_STORE* store) : m_store(store) {}

void TrustStore::Free::operator()(X509_STORE* store) const {
    X509_STORE_free(store);
}

std::shared_ptr<const TrustStore> SharedTrustStore(const std::string& fileOrDirectory,
                                                   const std::vector<std::string>& crlFiles) {
    // Function-local statics keep the cache for the process. loadedPath starts empty, so the first
    // call always loads, even for an empty path.
    static std::mutex mutex;
    static std::optional<std::string> loadedPath;
    static std::vector<std::string> loadedCrls;
    static std::shared_ptr<const TrustStore> loaded;
    // Held while loading: a second caller waits for the first load instead of repeating it.
    std::lock_guard lock(mutex);
    // The lists are compared as an ordered vector, so the same files in another order cause a
    // reload.
    if (loadedPath != fileOrDirectory || loadedCrls != crlFiles) {
        auto store = TrustStore::Load(fileOrDirectory);
        // Revocation that was asked for and cannot be checked trusts nothing.
        for (const std::string& crl : crlFiles) {
            // Once any list file adds nothing, the whole store becomes null.
            if (store && !store->AddRevocationLists(crl))
                store.reset();
        }
        // A failed load is cached as null and returned until the path or lists change.
        loaded = store ? std::make_shared<const TrustStore>(std::move(*store)) : nullptr;
        loadedPath = fileOrDirectory;
        loadedCrls = crlFiles;
        // OpenSSL caches what it derives from a certificate (extensions, key identifiers) in
        // the certificate on first use; done here, under the lock, checks on several threads
        // later only read the shared certificates.
        if (loaded && loaded->Get() != nullptr) {
            STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(loaded->Get());
            for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
                // Purpose -1 checks no purpose; the call is made only so that the certificate's
                // derived data is computed now.
                if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
                    X509_check_purpose(cert, -1, 0);
            }
        }
    }
    // A caller still holding the previous pointer keeps the old store alive after a reload.
    return loaded;
}

}  // namespace tovalis::authenticode
