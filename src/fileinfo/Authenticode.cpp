#include "fileinfo/Authenticode.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "fileinfo/MsiSignature.h"
#include "platform/ByteSource.h"
#include "platform/FileSystem.h"
#include "platform/ReadPass.h"

namespace tovalis::authenticode {

namespace {

Verdict Check(OpenFile& file, ByteSource& source, const pe::PeImage* image, ChunkSink* alongside,
              const StoreGetter& store, std::time_t now, std::optional<SignerDetails>* details,
              SharedImageDigest* shared) {
    const std::uint64_t size = source.Size();
    if (size == 0)
        return Verdict::Unsigned;
    // A compound file is a Windows Installer package: its signature lives in a stream.
    if (cfb::HasSignature(source))
        return VerifyMsi(file, size, store, now, details);
    // Windows would first look the file's hash up in the system's security catalogs and judge a
    // listed file by its catalog alone. Linux has no such catalogs, so every file takes the file
    // route: its own embedded signature decides.
    auto found = FindPrimarySignature(source, image);
    if (auto* verdict = std::get_if<Verdict>(&found))
        return *verdict;
    const SignedImage& signedImage = std::get<SignedImage>(found);
    const TrustStore* trustStore = store ? store() : nullptr;
    if (trustStore == nullptr)
        return Verdict::UntrustedRoot;

    std::vector<std::pair<DigestKind, std::vector<std::uint8_t>>> made;
    bool alongsideFed = false;
    const ImageHasher hasher = [&](DigestKind kind) -> std::optional<std::vector<std::uint8_t>> {
        for (const auto& [madeKind, digest] : made) {
            if (madeKind == kind)
                return digest;
        }
        DigestSink sink(signedImage.layout, kind);
        // The sinks alongside get the file once, with the first pass; the caller's image sink
        // only when this pass makes no SHA-256 it can take instead.
        const bool first = !alongsideFed;
        alongsideFed = true;
        const bool reuse = first && shared != nullptr && kind == DigestKind::Sha256;
        ChunkSink* const sinks[] = {
            &sink, first ? alongside : nullptr,
            first && shared != nullptr && !reuse ? shared->imageSink : nullptr};
        const PassResult pass = ReadPass(file, 0, size, sinks);
        if (pass.error != 0 || pass.end != size || sink.End() != size)
            return std::nullopt;
        auto digest = sink.Finish();
        if (digest.empty())
            return std::nullopt;
        if (reuse)
            shared->sha256 = digest;
        made.emplace_back(kind, digest);
        return digest;
    };
    return VerifySignature(signedImage.signature, hasher, *trustStore, now, details);
}

}  // namespace

Verdict VerifyOpenFile(OpenFile& file, ByteSource& source, const pe::PeImage* image,
                       ChunkSink* alongside, const StoreGetter& store, std::time_t now,
                       std::optional<SignerDetails>* details, SharedImageDigest* shared) {
    if (details != nullptr)
        details->reset();
    const Verdict verdict = Check(file, source, image, alongside, store, now, details, shared);
    // A file cut short while it was read was judged on bytes it no longer holds.
    if (!source.CutShort())
        return verdict;
    if (details != nullptr)
        details->reset();
    return Verdict::Malformed;
}

Verdict VerifyImage(Bytes file, const TrustStore& store, std::time_t now) {
    BytesFile memoryFile(file);
    MemorySource source(file);
    return VerifyOpenFile(
        memoryFile, source, nullptr, nullptr, [&] { return &store; }, now);
}

}  // namespace tovalis::authenticode
