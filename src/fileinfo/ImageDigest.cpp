/*
 * Computes Authenticode image hashes with OpenSSL EVP digests. Digest hashes a list of in-memory
 * parts in one go. DigestSink is fed the chunks of a sequential read and hashes all bytes outside
 * three sorted ranges. The sink keeps the next expected offset and a sticky failure flag: an
 * out-of-order chunk or an OpenSSL error sets the flag, and Finish then returns an empty vector.
 * ImageDigest runs a whole buffer through the same sink as one chunk.
 */
#include "fileinfo/ImageDigest.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tovalis::authenticode {

namespace {

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    // Clamps at UINT64_MAX, so a range starting near the top of the offset space still ends at or
    // after its start.
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

const EVP_MD* DigestMd(DigestKind kind) {
    switch (kind) {
        case DigestKind::Sha1:
            return EVP_sha1();
        case DigestKind::Sha256:
            return EVP_sha256();
        case DigestKind::Sha384:
            return EVP_sha384();
        case DigestKind::Sha512:
            return EVP_sha512();
    }
    return nullptr;
}

std::size_t DigestSize(DigestKind kind) {
    switch (kind) {
        case DigestKind::Sha1:
            return 20;
        case DigestKind::Sha256:
            return 32;
        case DigestKind::Sha384:
            return 48;
        case DigestKind::Sha512:
            return 64;
    }
    return 0;
}

std::vector<std::uint8_t> Digest(DigestKind kind, std::initializer_list<Bytes> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), DigestMd(kind), nullptr) != 1)
        return {};
    for (Bytes part : parts) {
        // Empty parts are skipped rather than passed to OpenSSL.
        if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1)
            return {};
    }
    // Sized for the largest digest OpenSSL can write, then trimmed to the length it reports.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1)
        return {};
    out.resize(length);
    return out;
}

void DigestSink::CtxFree::operator()(EVP_MD_CTX* ctx) const {
    EVP_MD_CTX_free(ctx);
}

DigestSink::DigestSink(const ImageLayout& layout, DigestKind kind)
    : m_skipped{{{layout.checksumOffset, SaturatingAdd(layout.checksumOffset, 4)},
                 {layout.directoryEntryOffset, SaturatingAdd(layout.directoryEntryOffset, 8)},
                 {layout.tableOffset, SaturatingAdd(layout.tableOffset, layout.tableSize)}}},
      m_ctx(EVP_MD_CTX_new()) {
    // Sorting by start lets Consume walk the ranges left to right in one pass. The ranges may
    // still overlap or be empty.
    std::sort(m_skipped.begin(), m_skipped.end(),
              [](const Range& a, const Range& b) { return a.from < b.from; });
    m_failed = !m_ctx || EVP_DigestInit_ex(m_ctx.get(), DigestMd(kind), nullptr) != 1;
}

DigestSink::~DigestSink() = default;

void DigestSink::Hash(Bytes bytes) {
    if (!m_failed && !bytes.empty() &&
        EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size()) != 1) {
        m_failed = true;
    }
}

void DigestSink::Consume(std::uint64_t offset, Bytes bytes) {
    // A chunk must begin exactly where the last one ended; a gap or a repeat fails the sink for
    // good. The second test keeps offset + size from overflowing.
    if (offset != m_next || bytes.size() > UINT64_MAX - offset) {
        m_failed = true;
        return;
    }
    const std::uint64_t end = offset + bytes.size();
    std::uint64_t at = offset;  // the first byte of the chunk not yet hashed or skipped
    for (const Range& skipped : m_skipped) {
        // Example: a chunk 0..100 with skips {40,44} and {60,68} hashes 0..40, moves `at` to 44,
        // hashes 44..60, moves to 68, and the tail hashes 68..100.
        if (skipped.to <= at || skipped.from >= skipped.to)
            continue;
        if (skipped.from >= end)
            break;
        if (skipped.from > at)
            Hash(bytes.subspan(at - offset, skipped.from - at));
        // Clipped to the chunk's end, so a range that spans chunks is also skipped at the front of
        // the next chunk. Any later range that ends by `at` is passed over, which handles
        // overlaps.
        at = std::min(skipped.to, end);
    }
    if (at < end)
        Hash(bytes.subspan(at - offset));
    m_next = end;
}

std::vector<std::uint8_t> DigestSink::Finish() {
    if (m_failed)
        return {};
    // Set before finalizing, so a later Consume hashes nothing and a second Finish returns empty.
    m_failed = true;  // nothing more goes into a finished digest
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_ctx.get(), out.data(), &length) != 1)
        return {};
    out.resize(length);
    return out;
}

std::vector<std::uint8_t> ImageDigest(Bytes file, const ImageLayout& layout, DigestKind kind) {
    DigestSink sink(layout, kind);
    sink.Consume(0, file);
    return sink.Finish();
}

}  // namespace tovalis::authenticode
