/*
 * Walks every object in the shared trust store and, for each one that holds a certificate, calls
 * X509_check_purpose with purpose -1, which only fills OpenSSL's cached data for that certificate.
 * Without a loaded store nothing happens.
 */
#include "cli/Threads.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "fileinfo/TrustStore.h"
#include "fileinfo/uSimpleTrustCheck.h"

namespace tovalis::cli {

void PrepareSharedState() {
    const auto store = authenticode::SharedTrustStore(TrustStoreInUse());
    if (!store || store->Get() == nullptr)
        return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store->Get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            X509_check_purpose(cert, -1, 0);
    }
}

}  // namespace tovalis::cli
