#include "fileinfo/uSimpleTrustCheck.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "fileinfo/Authenticode.h"
#include "fileinfo/TrustStore.h"
#include "platform/ByteSource.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tovalis {

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kTrustStoreVariable = "TOVALIS_TRUST_STORE";
constexpr const char* kRevocationListVariable = "TOVALIS_CRL";

std::mutex g_settingMutex;
std::string g_trustStore;                    // the front end's setting; empty when it made none
std::vector<std::string> g_revocationLists;  // the same for the revocation lists

// The files of a ':'-separated list, without empty entries.
std::vector<std::string> SplitPathList(const std::string& list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

// The lists in use and where they were named.
std::pair<std::vector<std::string>, std::string> RevocationListChoice() {
    {
        std::lock_guard lock(g_settingMutex);
        if (!g_revocationLists.empty())
            return {g_revocationLists, "set"};
    }
    return {SplitPathList(RealEnvironment().Get(kRevocationListVariable).value_or("")),
            std::string("named by ") + kRevocationListVariable};
}

std::string TrustStorePath() {
    {
        std::lock_guard lock(g_settingMutex);
        if (!g_trustStore.empty())
            return g_trustStore;
    }
    if (auto fromEnvironment = RealEnvironment().Get(kTrustStoreVariable);
        fromEnvironment && !fromEnvironment->empty()) {
        return *fromEnvironment;
    }
    return kSystemBundle;
}

TrustReport Report(authenticode::Verdict verdict, std::optional<SignerDetails> details) {
    TrustReport report;
    report.trusted = verdict == authenticode::Verdict::Trusted;
    report.reason = std::string(authenticode::VerdictWord(verdict));
    if (verdict != authenticode::Verdict::Malformed && verdict != authenticode::Verdict::Unsigned)
        report.signer = std::move(details);
    return report;
}

TrustReport VerifyPath(const std::u16string& fileName) {
    const std::string path = ToUtf8(fileName);
    if (path.empty())
        return {false, "missing"};
    auto opened = RealFileSystem().Open(path);
    auto* file = std::get_if<std::unique_ptr<OpenFile>>(&opened);
    if (file == nullptr || (*file)->Info().kind != EntryKind::Regular)
        return {false, "missing"};
    FileSource source(**file);
    return VerifyOpenFileTrust(**file, source, nullptr, nullptr);
}

}  // namespace

void TrustCheckStartup() {
    // OpenSSL initialises itself on first use, which is only when a file needs it (a signature
    // to check, a hash to print): a file without either never loads it.
}

void TrustCheckShutdown() {
    // OpenSSL frees its global state at process exit; the trust store is kept until then too.
}

void SetTrustStore(const std::string& fileOrDirectory) {
    std::lock_guard lock(g_settingMutex);
    g_trustStore = fileOrDirectory;
}

std::optional<std::string> TrustStoreProblem(const std::string& fileOrDirectory) {
    return authenticode::StoreProblem(fileOrDirectory);
}

std::optional<std::string> TrustStoreProblem() {
    std::string setting;
    {
        std::lock_guard lock(g_settingMutex);
        setting = g_trustStore;
    }
    std::string origin = "set";
    if (setting.empty()) {
        setting = RealEnvironment().Get(kTrustStoreVariable).value_or("");
        origin = std::string("named by ") + kTrustStoreVariable;
    }
    if (setting.empty())
        return std::nullopt;
    auto problem = TrustStoreProblem(setting);
    if (!problem)
        return std::nullopt;
    return "The trust store " + setting + " (" + origin + ") " + *problem +
           ". Signatures are checked as if their root were not trusted.";
}

std::string TrustStoreInUse() {
    return TrustStorePath();
}

void SetRevocationLists(const std::vector<std::string>& files) {
    std::lock_guard lock(g_settingMutex);
    g_revocationLists = files;
}

std::vector<std::string> RevocationListsInUse() {
    return RevocationListChoice().first;
}

std::optional<std::string> RevocationListProblem(const std::string& file) {
    return authenticode::RevocationListProblem(file);
}

std::optional<std::string> RevocationListProblem() {
    const auto [files, origin] = RevocationListChoice();
    for (const std::string& file : files) {
        if (auto problem = RevocationListProblem(file))
            return "The revocation list " + file + " (" + origin + ") " + *problem +
                   ". Signatures are checked as if their root were not trusted.";
    }
    return std::nullopt;
}

namespace {

TrustReport CheckOpenFile(OpenFile& file, ByteSource& source, const pe::PeImage* image,
                          ChunkSink* alongside, authenticode::SharedImageDigest* shared,
                          Clock& clock) {
    try {
        std::shared_ptr<const authenticode::TrustStore> store;
        const auto getStore = [&]() -> const authenticode::TrustStore* {
            store = authenticode::SharedTrustStore(TrustStorePath(), RevocationListsInUse());
            return store.get();
        };
        std::optional<SignerDetails> details;
        const authenticode::Verdict verdict = authenticode::VerifyOpenFile(
            file, source, image, alongside, getStore, clock.Now(), &details, shared);
        return Report(verdict, std::move(details));
    } catch (...) {
        // Out of memory, or a failure of the consumer alongside: the answer is still just "no".
        return {false, "malformed"};
    }
}

}  // namespace

TrustReport VerifyOpenFileTrust(OpenFile& file, ByteSource& source, const pe::PeImage* image,
                                ChunkSink* alongside, Clock& clock) {
    return CheckOpenFile(file, source, image, alongside, nullptr, clock);
}

TrustReport VerifyOpenFileTrust(OpenFile& file, ByteSource& source, const pe::PeImage* image,
                                ChunkSink* alongside, authenticode::SharedImageDigest& shared,
                                Clock& clock) {
    return CheckOpenFile(file, source, image, alongside, &shared, clock);
}

TrustReport VerifyFileTrust(const std::u16string& fileName) {
    try {
        return VerifyPath(fileName);
    } catch (...) {
        // Out of memory or a text that cannot be converted: the answer is still just "no".
        return {false, "malformed"};
    }
}

bool IsFileTrusted(const std::u16string& fileName) {
    return VerifyFileTrust(fileName).trusted;
}

}  // namespace tovalis
