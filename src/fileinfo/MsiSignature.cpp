/*
 * Computes the digest that a Windows Installer package's Authenticode signature covers, and checks
 * that signature. VerifyMsi opens the compound file and finds the signature and metadata streams
 * under the root. It reads the PKCS#7 stream whole and hands VerifySignature a hasher that calls
 * MsiDigest. When the metadata stream exists, MsiDigest walks the storage tree twice in HashOrder:
 * first the entries' metadata into its own context, whose finished digest feeds the main one, then
 * the streams' contents. Both walks leave out the root's two signature streams, which keeps the
 * signature out of what it signs.
 */
#include "fileinfo/MsiSignature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "fileinfo/SignedData.h"

namespace tovalis::authenticode {

namespace {

using cfb::CompoundFile;
using cfb::Entry;
using cfb::EntryType;

// The escape and the name are separate literals because a hex escape takes every following hex
// digit, so a single literal would read the leading D into the escape.
constexpr std::u16string_view kSignatureStream =
    u"\x05"
    u"DigitalSignature";
constexpr std::u16string_view kMetadataStream =
    u"\x05"
    u"MsiDigitalSignatureEx";
// The same limit as a program's signature.
constexpr std::uint64_t kMaxSignatureSize = std::uint64_t{16} << 20;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// An empty piece counts as success without calling OpenSSL, so a zero-length stream adds nothing
// and cannot fail the digest.
bool Update(EVP_MD_CTX* ctx, std::span<const std::byte> bytes) {
    return bytes.empty() || EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1;
}

// Byte-wise on the UTF-16LE names; of two names where one is a prefix of the other, the
// longer comes first.
bool HashOrder(const Entry* a, const Entry* b) {
    // Only the bytes both names have are compared; when they match, the longer sorts first, so
    // lengths 10 and 6 with equal first 6 bytes put the 10-byte name ahead.
    const std::size_t common = std::min(a->nameLength, b->nameLength);
    const int diff = std::memcmp(a->name.data(), b->name.data(), common);
    if (diff != 0)
        return diff < 0;
    return a->nameLength > b->nameLength;
}

// The pointers point into package.Entries() and are valid only while the package lives; the
// signature streams are dropped only at the root.
std::vector<const Entry*> SortedChildren(const CompoundFile& package, const Entry& storage,
                                         bool isRoot) {
    std::vector<const Entry*> children;
    children.reserve(storage.children.size());
    for (std::uint32_t id : storage.children) {
        const Entry& child = package.Entries()[id];
        if (isRoot && (child.NameIs(kSignatureStream) || child.NameIs(kMetadataStream)))
            continue;
        children.push_back(&child);
    }
    std::sort(children.begin(), children.end(), HashOrder);
    return children;
}

// Streams are read in sorted order, and each sub-storage is recursed into at its sorted place. The
// storage's CLSID comes after all its children, so the root's comes last. Entries that are neither
// streams nor storages are skipped, and nesting beyond cfb::kMaxDepth fails the whole digest.
bool HashContents(const CompoundFile& package, const Entry& storage, EVP_MD_CTX* ctx, bool isRoot,
                  int depth) {
    if (depth > cfb::kMaxDepth)
        return false;
    for (const Entry* child : SortedChildren(package, storage, isRoot)) {
        if (child->type == EntryType::Stream) {
            bool hashed = true;
            // After one failed update, `hashed` stays false and short-circuits the later pieces;
            // the failure is reported once the read returns.
            const bool read = package.ReadStream(*child, [&](std::span<const std::byte> piece) {
                hashed = hashed && Update(ctx, piece);
            });
            if (!read || !hashed)
                return false;
        } else if (child->type == EntryType::Storage &&
                   !HashContents(package, *child, ctx, false, depth + 1)) {
            return false;
        }
    }
    return Update(ctx, storage.clsid);
}

// One entry's metadata: the name without its NUL (not for the root), the CLSID of a storage or
// the low half of a stream's size, the state bits, and the two times (not for the root).
bool HashMetadata(const Entry& entry, EVP_MD_CTX* ctx) {
    const bool root = entry.type == EntryType::Root;
    bool ok = true;
    if (!root)
        ok = ok && Update(ctx, entry.Name().first(entry.nameLength - 2u));
    if (entry.type != EntryType::Stream)
        ok = ok && Update(ctx, entry.clsid);
    else
        ok = ok && Update(ctx, std::span(entry.rawSize).first(4));
    ok = ok && Update(ctx, entry.stateBits);
    if (!root)
        ok = ok && Update(ctx, entry.created) && Update(ctx, entry.modified);
    return ok;
}

// Pre-order, unlike HashContents: the storage's own metadata goes before its children's. Streams
// contribute only their metadata and are never read here.
bool HashMetadataTree(const CompoundFile& package, const Entry& storage, EVP_MD_CTX* ctx,
                      bool isRoot, int depth) {
    if (depth > cfb::kMaxDepth || !HashMetadata(storage, ctx))
        return false;
    for (const Entry* child : SortedChildren(package, storage, isRoot)) {
        if (child->type == EntryType::Stream && !HashMetadata(*child, ctx))
            return false;
        if (child->type == EntryType::Storage &&
            !HashMetadataTree(package, *child, ctx, false, depth + 1)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> Finish(EVP_MD_CTX* ctx) {
    // The buffer is sized for the largest digest and then shrunk to the real length, 32 bytes for
    // SHA-256.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1)
        return std::nullopt;
    digest.resize(length);
    return digest;
}

std::optional<std::vector<std::uint8_t>> ReadWhole(const CompoundFile& package,
                                                   const Entry& stream) {
    std::vector<std::uint8_t> bytes;
    // The size is reserved up front; a read that yields fewer or more bytes than the entry's size
    // gives none.
    bytes.reserve(static_cast<std::size_t>(stream.size));
    const bool read = package.ReadStream(stream, [&](std::span<const std::byte> piece) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
        bytes.insert(bytes.end(), data, data + piece.size());
    });
    if (!read || bytes.size() != stream.size)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> MsiDigest(const CompoundFile& package, DigestKind kind,
                                                   bool withMetadata) {
    // Two contexts of the same kind: the metadata digest is finished first, and its bytes enter
    // the main context ahead of any stream content.
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), DigestMd(kind), nullptr) != 1)
        return std::nullopt;
    if (withMetadata) {
        MdCtx metadata(EVP_MD_CTX_new());
        if (!metadata || EVP_DigestInit_ex(metadata.get(), DigestMd(kind), nullptr) != 1 ||
            !HashMetadataTree(package, package.Root(), metadata.get(), true, 0)) {
            return std::nullopt;
        }
        auto preHash = Finish(metadata.get());
        if (!preHash || EVP_DigestUpdate(ctx.get(), preHash->data(), preHash->size()) != 1)
            return std::nullopt;
    }
    if (!HashContents(package, package.Root(), ctx.get(), true, 0))
        return std::nullopt;
    return Finish(ctx.get());
}

Verdict VerifyMsi(OpenFile& file, std::uint64_t size, const StoreGetter& store, std::time_t now,
                  std::optional<SignerDetails>* details) {
    const auto package = CompoundFile::Open(file, size);
    if (!package)
        return Verdict::Malformed;
    const Entry* signature = package->FindChild(package->Root(), kSignatureStream);
    if (signature == nullptr)
        return Verdict::Unsigned;
    const Entry* metadata = package->FindChild(package->Root(), kMetadataStream);
    // The signature must be a non-empty stream of at most 16 MiB; a metadata entry, when present,
    // must be a stream, and its absence is allowed.
    if (signature->type != EntryType::Stream || signature->size == 0 ||
        signature->size > kMaxSignatureSize ||
        (metadata != nullptr && metadata->type != EntryType::Stream)) {
        return Verdict::Malformed;
    }
    const auto pkcs7 = ReadWhole(*package, *signature);
    if (!pkcs7)
        return Verdict::Malformed;
    // A missing getter or a null store gives UntrustedRoot before anything is hashed, yet only
    // after the package and its signature have been read.
    const TrustStore* trustStore = store ? store() : nullptr;
    if (trustStore == nullptr)
        return Verdict::UntrustedRoot;
    // VerifySignature calls this with the kind the signature names. A metadata stream whose size
    // differs from that digest's size yields none, which VerifySignature reports as Malformed. The
    // captured package and metadata outlive the call.
    const ImageHasher hasher = [&](DigestKind kind) -> std::optional<std::vector<std::uint8_t>> {
        // The metadata stream holds a digest of the signature's own kind. Like osslsigncode,
        // the metadata digest is computed afresh rather than taken from it.
        if (metadata != nullptr && metadata->size != DigestSize(kind))
            return std::nullopt;
        return MsiDigest(*package, kind, metadata != nullptr);
    };
    // MsiPackage makes the indirect data's type expected to be the SIP information object rather
    // than PE image data.
    return VerifySignature(Bytes(reinterpret_cast<const std::byte*>(pkcs7->data()), pkcs7->size()),
                           hasher, *trustStore, now, details, SignedContent::MsiPackage);
}

}  // namespace tovalis::authenticode
