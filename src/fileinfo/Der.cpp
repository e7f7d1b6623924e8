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
    if ((tag & 0x1F) == 0x1F)
        return std::nullopt;
    const std::uint8_t first = U8(in[1]);
    std::size_t header = 2;
    std::uint64_t length = first;
    if (first >= 0x80) {
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 4 || in.size() - 2 < count)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | U8(in[2 + i]);
        header += count;
    }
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

}  // namespace tovalis::authenticode::der
