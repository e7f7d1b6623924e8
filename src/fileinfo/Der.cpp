/*
 * Decodes DER elements in place. ReadTlv splits the front element off a byte span and moves the
 * span past it, and the tag-checking overload wraps it. SignedDataCertificateCount chains these
 * reads down a PKCS#7 ContentInfo to the optional certificate set. Every length is checked against
 * the bytes still left before any subspan is taken, so a short or overstated element yields none
 * instead of a read past the input.
 */
#include "fileinfo/Der.h"

namespace tovalis::authenticode::der {

namespace {

std::uint8_t U8(std::byte b) {
    return static_cast<std::uint8_t>(b);
}

}  // namespace

std::optional<Tlv> ReadTlv(Bytes& in) {
    if (in.size() < 2)
        return std::nullopt;
    const std::uint8_t tag = U8(in[0]);
    // Low five bits all set mark a multi-byte tag, which this reader refuses.
    if ((tag & 0x1F) == 0x1F)
        return std::nullopt;
    const std::uint8_t first = U8(in[1]);
    std::size_t header = 2;
    std::uint64_t length = first;
    // Long form: the low seven bits count big-endian length bytes. For example 0x82 0x01 0x2C
    // gives count 2, length 300 and a header of 4.
    if (first >= 0x80) {
        const std::size_t count = first & 0x7F;
        // A count of 0 is the indefinite length, which is refused. The check against in.size() - 2
        // cannot wrap because at least 2 bytes are known to be there.
        if (count == 0 || count > 4 || in.size() - 2 < count)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | U8(in[2 + i]);
        header += count;
    }
    // Compared with what remains after the header, not as header + length, so a huge length cannot
    // overflow the sum.
    if (length > in.size() - header)
        return std::nullopt;
    Tlv tlv{tag, in.subspan(header, static_cast<std::size_t>(length))};
    in = in.subspan(header + static_cast<std::size_t>(length));
    return tlv;
}

std::optional<Tlv> ReadTlv(Bytes& in, std::uint8_t tag) {
    auto tlv = ReadTlv(in);
    if (!tlv || tlv->tag != tag)
        return std::nullopt;
    return tlv;
}

// ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER, content [0] EXPLICIT SignedData }
// SignedData ::= SEQUENCE { version INTEGER, digestAlgorithms SET, contentInfo SEQUENCE,
//                           certificates [0] IMPLICIT SET OPTIONAL, ... }
std::optional<std::size_t> SignedDataCertificateCount(Bytes contentInfo, std::size_t limit) {
    constexpr std::uint8_t kTagInteger = 0x02;
    constexpr std::uint8_t kTagSet = 0x31;
    constexpr std::uint8_t kTagContext0 = 0xA0;
    auto outer = ReadTlv(contentInfo, kTagSequence);
    if (!outer)
        return std::nullopt;
    Bytes fields = outer->content;
    // The contentType OID must come first, but its value is not checked.
    auto explicitContent = ReadTlv(fields, kTagOid) ? ReadTlv(fields, kTagContext0) : std::nullopt;
    if (!explicitContent)
        return std::nullopt;
    Bytes inner = explicitContent->content;
    auto signedData = ReadTlv(inner, kTagSequence);
    if (!signedData)
        return std::nullopt;
    Bytes rest = signedData->content;
    // Skips version, digestAlgorithms and the inner contentInfo in that order; any of them missing
    // or mistagged gives none.
    if (!ReadTlv(rest, kTagInteger) || !ReadTlv(rest, kTagSet) || !ReadTlv(rest, kTagSequence))
        return std::nullopt;
    // The certificates field is optional, so it is read from a copy; when it is absent the count
    // is 0.
    Bytes peek = rest;
    auto certificates = ReadTlv(peek, kTagContext0);
    if (!certificates)
        return std::size_t{0};
    std::size_t count = 0;
    Bytes bag = certificates->content;
    // Stops once the count passes `limit`, so at most limit + 1 elements are read. One malformed
    // element makes the whole count none.
    while (!bag.empty() && count <= limit) {
        if (!ReadTlv(bag))
            return std::nullopt;
        ++count;
    }
    return count;
}

}  // namespace tovalis::authenticode::der
