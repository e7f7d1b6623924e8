// A reader of DER elements (tag, length, content) over bytes in memory, for the parts of an
// Authenticode signature that OpenSSL leaves as raw DER. Never reads outside its input.
#pragma once

#include <cstdint>
#include <optional>

#include "fileinfo/Verdict.h"

namespace tovalis::authenticode::der {

inline constexpr std::uint8_t kTagOctetString = 0x04;
inline constexpr std::uint8_t kTagOid = 0x06;
inline constexpr std::uint8_t kTagSequence = 0x30;

// One DER element: its tag and its content octets.
struct Tlv {
    std::uint8_t tag = 0;
    Bytes content;
};

// Reads one DER element from the front of `in` and moves `in` past it. Definite lengths and
// single-byte tags only, as DER requires.
std::optional<Tlv> ReadTlv(Bytes& in);
// The same, none unless the element has tag `tag`.
std::optional<Tlv> ReadTlv(Bytes& in, std::uint8_t tag);

// How many certificates a PKCS#7 ContentInfo holding a SignedData carries, counted without
// parsing them, so that a bag of junk certificates can be refused before it is parsed. Counts
// up to `limit` + 1 at most. None when the element is no SignedData in definite-length DER.
std::optional<std::size_t> SignedDataCertificateCount(Bytes contentInfo, std::size_t limit);

}  // namespace tovalis::authenticode::der
