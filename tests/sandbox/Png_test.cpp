// The screenshot writer: a PNG whose chunks and pixels read back as written.
#include "sandbox/Png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovalis {
namespace {

std::uint32_t Big32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

struct Chunk {
    std::string type;
    std::string data;
};

// The chunks of a PNG file, each one's CRC checked.
std::vector<Chunk> Chunks(const std::string& png) {
    std::vector<Chunk> chunks;
    // Reading starts after the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the
    // data and a 4-byte CRC, so it takes 12 bytes plus its data.
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::uint32_t length = Big32(png, pos);
        EXPECT_LE(length, png.size() - pos - 12);
        Chunk chunk{png.substr(pos + 4, 4), png.substr(pos + 8, length)};
        // The CRC covers the type and the data but not the length, so it starts at pos + 4 and
        // runs for length + 4 bytes.
        const auto crc =
            crc32(0L, reinterpret_cast<const Bytef*>(png.data() + pos + 4), length + 4);
        EXPECT_EQ(Big32(png, pos + 8 + length), crc) << chunk.type;
        chunks.push_back(std::move(chunk));
        pos += 12 + length;
    }
    // The chunks must end exactly at the end of the file, with no bytes left over.
    EXPECT_EQ(pos, png.size());
    return chunks;
}

TEST(Png, WritesAnImageThatReadsBack) {
    const std::uint32_t width = 3, height = 2;
    std::string rgb;
    for (std::uint32_t i = 0; i < width * height * 3; ++i)
        rgb.push_back(static_cast<char>(i * 13));
    const std::string png = EncodePng(width, height, rgb);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto chunks = Chunks(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(Big32(chunks[0].data, 0), width);
    EXPECT_EQ(Big32(chunks[0].data, 4), height);
    // After width and height come bit depth 8 and colour type 2 (RGB), then compression, filter
    // and interlace, all 0.
    EXPECT_EQ(chunks[0].data.substr(8), std::string("\x08\x02\x00\x00\x00", 5));
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");

    // Each row is one filter byte followed by its pixels: (3 * 3 + 1) * 2 = 20 bytes here.
    std::string raw((width * 3 + 1) * height, '\0');
    uLongf rawSize = raw.size();
    ASSERT_EQ(
        uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                   reinterpret_cast<const Bytef*>(chunks[1].data.data()), chunks[1].data.size()),
        Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    for (std::uint32_t y = 0; y < height; ++y) {
        // Filter byte 0 leaves the row as it is, so its bytes must equal the input row.
        EXPECT_EQ(raw[y * (width * 3 + 1)], '\0');
        EXPECT_EQ(raw.substr(y * (width * 3 + 1) + 1, width * 3),
                  rgb.substr(y * width * 3, width * 3));
    }
}

TEST(Png, RefusesSizesThatDoNotMatch) {
    EXPECT_TRUE(EncodePng(0, 1, "").empty());
    EXPECT_TRUE(EncodePng(1, 0, "").empty());
    // A 2 by 2 RGB image needs 12 bytes; only 11 are given.
    EXPECT_TRUE(EncodePng(2, 2, std::string(11, 'x')).empty());
    // The 60000 bytes match 20000 pixels of three bytes each, yet the test expects a refusal.
    EXPECT_TRUE(EncodePng(20000, 1, std::string(60000, 'x')).empty());
    EXPECT_FALSE(EncodePng(1, 1, "abc").empty());
}

}  // namespace
}  // namespace tovalis
