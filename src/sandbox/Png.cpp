/*
 * Builds a PNG file in memory: each RGB row gets a leading filter byte, the rows are deflated with
 * zlib at level 6, and the result is wrapped in IHDR, IDAT and IEND chunks after the eight-byte
 * signature. PutChunk writes every chunk as length, type, data and CRC, and PutBig32 puts every
 * number in big-endian order.
 */
#include "sandbox/Png.h"

#include <zlib.h>

#include <vector>

namespace tovalis {
namespace {

void PutBig32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void PutChunk(std::string& out, const char* type, std::string_view data) {
    PutBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    // The CRC runs from `start`, so it covers the type and the data but not the length written
    // before them.
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start),
                           static_cast<uInt>(out.size() - start));
    PutBig32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string EncodePng(std::uint32_t width, std::uint32_t height, std::string_view rgb) {
    // 16384 x 16384 is far beyond any screen: larger images are refused.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
        rgb.size() != static_cast<std::size_t>(width) * height * 3)
        return {};
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    // Every row starts with its filter type, 0 (none).
    std::string raw;
    raw.reserve((stride + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back('\0');
        // Row y starts at y * stride bytes of `rgb`; for width 2, stride is 6, so row 1 is bytes 6
        // to 11.
        raw.append(rgb.substr(y * stride, stride));
    }
    // compressBound gives the worst-case size; compress2 then lowers packedSize to the real
    // length, which the IDAT chunk uses.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<Bytef> packed(packedSize);
    if (compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 6) != Z_OK)
        return {};

    // IHDR's 13 bytes: width and height, then the five bytes below.
    std::string header;
    PutBig32(header, width);
    PutBig32(header, height);
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filters, no interlace
    std::string out("\x89PNG\r\n\x1a\n", 8);
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT",
             std::string_view(reinterpret_cast<const char*>(packed.data()), packedSize));
    PutChunk(out, "IEND", {});
    return out;
}

}  // namespace tovalis
