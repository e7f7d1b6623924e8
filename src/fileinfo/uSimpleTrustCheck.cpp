#include "fileinfo/uSimpleTrustCheck.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "fileinfo/Authenticode.h"
#include "platform/MappedFile.h"
#include "platform/Text.h"

namespace tovalis {

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kTrustStoreVariable = "TOVALIS_TRUST_STORE";

// Written once by the front end before the first check, read afterwards.
std::string g_trustStore;

std::string TrustStorePath() {
    if (!g_trustStore.empty())
        return g_trustStore;
    if (const char* fromEnvironment = std::getenv(kTrustStoreVariable);
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return kSystemBundle;
}

TrustReport Report(authenticode::Verdict verdict) {
    TrustReport report;
    report.trusted = verdict == authenticode::Verdict::Trusted;
    report.reason = std::string(authenticode::VerdictWord(verdict));
    return report;
}

TrustReport Verify(const std::u16string& fileName) {
    using authenticode::Verdict;
    const std::string path = ToUtf8(fileName);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {false, "missing"};
    }
    if (st.st_size == 0)
        return Report(Verdict::Unsigned);
    auto mapped = MappedFile::Open(path);
    if (!mapped)
        return {false, "missing"};
    const auto file = mapped->Bytes();

    // Windows would first look the file's hash up in the system's security catalogs and judge a
    // listed file by its catalog alone. Linux has no such catalogs, so every file takes the file
    // route: its own embedded signature decides.
    auto found = authenticode::FindPrimarySignature(file);
    if (auto* verdict = std::get_if<Verdict>(&found))
        return Report(*verdict);
    const auto& image = std::get<authenticode::SignedImage>(found);

    auto store = authenticode::TrustStore::Load(TrustStorePath());
    if (!store)
        return Report(Verdict::UntrustedRoot);
    const auto hasher =
        [&](authenticode::DigestKind kind) -> std::optional<std::vector<std::uint8_t>> {
        auto digest = authenticode::ImageDigest(file, image.layout, kind);
        if (digest.empty())
            return std::nullopt;
        return digest;
    };
    const Verdict verdict =
        authenticode::VerifySignature(image.signature, hasher, *store, std::time(nullptr));
    // A file cut short while it was read was judged on zeros in place of its lost pages.
    return Report(mapped->Truncated() ? Verdict::Malformed : verdict);
}

}  // namespace

void TrustCheckStartup() {
    // OpenSSL initialises itself on first use; doing it here keeps the first check's cost
    // out of the start-up sequence's later steps and fails early, harmlessly, if it cannot.
    OPENSSL_init_crypto(0, nullptr);
}

void TrustCheckShutdown() {
    // OpenSSL frees its global state at process exit; nothing of ours outlives a check.
}

void SetTrustStore(const std::string& fileOrDirectory) {
    g_trustStore = fileOrDirectory;
}

TrustReport VerifyFileTrust(const std::u16string& fileName) {
    try {
        return Verify(fileName);
    } catch (...) {
        // Out of memory or a text that cannot be converted: the answer is still just "no".
        return {false, "malformed"};
    }
}

bool IsFileTrusted(const std::u16string& fileName) {
    return VerifyFileTrust(fileName).trusted;
}

}  // namespace tovalis
