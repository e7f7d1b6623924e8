// Builder structures as bytes, written from their documented layouts, for the tests of the
// installer structures: a 7z archive, NSIS's first header, Inno Setup's loader table and setup
// data text, a cabinet header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tovalis::test {

using ByteString = std::vector<std::byte>;

inline void Append(ByteString& out, std::string_view text) {
    const auto* p = reinterpret_cast<const std::byte*>(text.data());
    out.insert(out.end(), p, p + text.size());
}

inline void AppendLe(ByteString& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

inline std::uint32_t Crc32Of(const std::byte* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= std::to_integer<std::uint32_t>(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// A 7z archive with an empty header: the 32-byte signature header (signature, version 0.4,
// the start header's CRC, next header offset, size and CRC), then the next header
// { kHeader, kEnd }.
inline ByteString SevenZipArchive() {
    const ByteString next = {std::byte{0x01}, std::byte{0x00}};
    ByteString start;
    AppendLe(start, 0, 8);            // next header right after the signature header
    AppendLe(start, next.size(), 8);  // its size
    AppendLe(start, Crc32Of(next.data(), next.size()), 4);
    ByteString out = {std::byte{0x37}, std::byte{0x7A}, std::byte{0xBC}, std::byte{0xAF},
                      std::byte{0x27}, std::byte{0x1C}, std::byte{0x00}, std::byte{0x04}};
    AppendLe(out, Crc32Of(start.data(), start.size()), 4);
    out.insert(out.end(), start.begin(), start.end());
    out.insert(out.end(), next.begin(), next.end());
    return out;
}

// NSIS's first header (flags, 0xDEADBEEF, "NullsoftInst", header length, total length) and
// `dataLength` bytes of data after it.
inline ByteString NsisFirstHeader(std::uint32_t flags = 0, std::uint32_t dataLength = 100) {
    ByteString out;
    AppendLe(out, flags, 4);
    AppendLe(out, 0xDEADBEEF, 4);
    Append(out, "NullsoftInst");
    AppendLe(out, 64, 4);
    AppendLe(out, 28 + dataLength, 4);
    out.resize(out.size() + dataLength, std::byte{0x5A});
    return out;
}

// A cabinet header: "MSCF", reserved 0, the cabinet's length (the whole of `length` bytes).
inline ByteString CabinetHeader(std::uint32_t length = 64) {
    ByteString out;
    Append(out, "MSCF");
    AppendLe(out, 0, 4);
    AppendLe(out, length, 4);
    out.resize(length, std::byte{0});
    return out;
}

// Inno Setup's loader offset table as 5.1.5 and later write it (id, version 1, total size,
// setup program offset, its sizes and CRC, setup data offsets 0 and 1, the table's CRC).
inline ByteString InnoOffsetTable(std::uint32_t dataOffset, std::uint32_t totalSize) {
    ByteString out;
    Append(out, "rDlPtS");
    for (std::uint8_t b : {0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A})
        out.push_back(std::byte{b});
    AppendLe(out, 1, 4);           // version
    AppendLe(out, totalSize, 4);   // total size
    AppendLe(out, 0, 4);           // setup program offset
    AppendLe(out, 0, 4);           // its uncompressed size
    AppendLe(out, 0, 4);           // its CRC
    AppendLe(out, dataOffset, 4);  // setup data, part 0
    AppendLe(out, 0, 4);           // part 1
    AppendLe(out, Crc32Of(out.data(), out.size()), 4);
    return out;
}

}  // namespace tovalis::test
