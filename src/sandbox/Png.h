// A small PNG writer for screenshots: 8-bit RGB, no interlacing, zlib-compressed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovalis {

// The PNG file for an image of `width` x `height` pixels given as rows of RGB bytes
// (3 * width bytes a row, top row first). Empty when the sizes do not match `rgb` or are 0.
std::string EncodePng(std::uint32_t width, std::uint32_t height, std::string_view rgb);

}  // namespace tovalis
