// The one bounded little-endian reader of the binary parsers (PE headers and resources,
// compound files, package tables): values read at an offset inside a span of bytes, none when
// they do not lie wholly inside it. Every check is written so that it cannot overflow, and
// values are decoded from a memcpy'd copy, never through a cast pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tovalis::le {

using Bytes = std::span<const std::byte>;

// True when [offset, offset + length) lies inside `data`.
constexpr bool Fits(Bytes data, std::uint64_t offset, std::uint64_t length) {
    return offset <= data.size() && length <= data.size() - offset;
}

// The sub-span [offset, offset + length); none when it does not lie inside `data`.
inline std::optional<Bytes> Slice(Bytes data, std::uint64_t offset, std::uint64_t length) {
    if (!Fits(data, offset, length))
        return std::nullopt;
    return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// The `Width`-byte little-endian unsigned value at `offset` (Width <= sizeof(T)).
template <typename T, std::size_t Width = sizeof(T)>
std::optional<T> Read(Bytes data, std::uint64_t offset) {
    static_assert(Width <= sizeof(T) && Width > 0);
    if (!Fits(data, offset, Width))
        return std::nullopt;
    unsigned char raw[Width];
    std::memcpy(raw, data.data() + offset, Width);
    T value = 0;
    for (std::size_t i = Width; i-- > 0;)
        value = static_cast<T>((value << 8) | raw[i]);
    return value;
}

inline std::optional<std::uint16_t> ReadU16(Bytes data, std::uint64_t offset) {
    return Read<std::uint16_t>(data, offset);
}
inline std::optional<std::uint32_t> ReadU24(Bytes data, std::uint64_t offset) {
    return Read<std::uint32_t, 3>(data, offset);
}
inline std::optional<std::uint32_t> ReadU32(Bytes data, std::uint64_t offset) {
    return Read<std::uint32_t>(data, offset);
}
inline std::optional<std::uint64_t> ReadU64(Bytes data, std::uint64_t offset) {
    return Read<std::uint64_t>(data, offset);
}

}  // namespace tovalis::le
