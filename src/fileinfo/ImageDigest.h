// The Authenticode image hash: every byte of the file except the header checksum, the
// certificate table's directory entry and the certificate table. Made by a sink of a read pass,
// so it can share one sequential read of the file with other consumers; the in-memory form
// feeds the same sink.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "fileinfo/Verdict.h"
#include "platform/ReadPass.h"

namespace tovalis::authenticode {

enum class DigestKind { Sha1, Sha256, Sha384, Sha512 };

// Length in bytes of a digest of that kind.
std::size_t DigestSize(DigestKind kind);
// OpenSSL's algorithm of that kind.
const EVP_MD* DigestMd(DigestKind kind);

// The digest of the concatenated parts; empty when OpenSSL fails.
std::vector<std::uint8_t> Digest(DigestKind kind, std::initializer_list<Bytes> parts);

// What of the file the image hash leaves out.
struct ImageLayout {
    std::uint64_t checksumOffset = 0;        // 4 bytes
    std::uint64_t directoryEntryOffset = 0;  // 8 bytes: the certificate table's directory entry
    std::uint64_t tableOffset = 0;           // the certificate table itself
    std::uint64_t tableSize = 0;
};

// Hashes the bytes of a read pass that starts at offset 0, leaving out the layout's three
// ranges, whatever the chunk boundaries. Each byte outside them is hashed once, in file order.
class DigestSink final : public ChunkSink {
  public:
    DigestSink(const ImageLayout& layout, DigestKind kind);
    ~DigestSink() override;
    DigestSink(const DigestSink&) = delete;
    DigestSink& operator=(const DigestSink&) = delete;

    void Consume(std::uint64_t offset, Bytes bytes) override;
    // The offset up to which bytes arrived without a gap.
    std::uint64_t End() const { return m_next; }
    // The digest of what was consumed; empty when OpenSSL failed or a chunk left a gap or came
    // out of order. Ends the sink.
    std::vector<std::uint8_t> Finish();

  private:
    struct Range {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
    };
    struct CtxFree {
        void operator()(EVP_MD_CTX* ctx) const;
    };
    void Hash(Bytes bytes);

    std::array<Range, 3> m_skipped;  // sorted by start
    std::unique_ptr<EVP_MD_CTX, CtxFree> m_ctx;
    std::uint64_t m_next = 0;
    bool m_failed = false;
};

// The image hash of a whole file in memory, through DigestSink; empty when it cannot be made.
std::vector<std::uint8_t> ImageDigest(Bytes file, const ImageLayout& layout, DigestKind kind);

}  // namespace tovalis::authenticode
