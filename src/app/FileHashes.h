// The file's SHA-256 and its Authenticode SHA-256, made by sinks of a read pass so that they
// share the examination's one sequential read of the file with the scan and the trust digest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ReadPass.h"

namespace tovalis {

namespace pe {
struct PeImage;
}

struct FileHashes {
    std::optional<std::string> sha256;
    std::optional<std::string> authenticodeSha256;
};

// Both hashes of a file of `size` bytes, fed by one pass from offset 0. `image` is the PE
// headers of a program (null for anything else: no Authenticode hash).
class HashSinks {
  public:
    HashSinks(const pe::PeImage* image, std::uint64_t size);
    ~HashSinks();
    HashSinks(const HashSinks&) = delete;
    HashSinks& operator=(const HashSinks&) = delete;

    // The whole file's digest, and the image digest (null when the file has none).
    ChunkSink& Whole();
    ChunkSink* Image();
    // The image's SHA-256 as another pass made it over the same layout (the trust check's own
    // digest of a signed program): the image sink is then not needed.
    void TakeImageDigest(std::vector<std::uint8_t> sha256);
    // The lower-case hex digests; none for what did not get every byte. Ends the sinks.
    FileHashes Finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Hands each chunk to several sinks in order, on the thread that calls it.
class FanOutSink final : public ChunkSink {
  public:
    explicit FanOutSink(std::span<ChunkSink* const> sinks) : m_sinks(sinks) {}
    void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override {
        for (ChunkSink* sink : m_sinks)
            if (sink != nullptr)
                sink->Consume(offset, bytes);
    }

  private:
    std::span<ChunkSink* const> m_sinks;
};

}  // namespace tovalis
