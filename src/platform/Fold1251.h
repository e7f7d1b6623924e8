// The Windows-1251 lower-case fold as a table the compiler can evaluate: LowerCase1251 folds
// with it at run time, and the signature table is checked against it while the program is built.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tovalis {

constexpr std::array<std::uint8_t, 256> MakeFoldTable1251() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<std::uint8_t>(i);
    for (int i = 0x41; i <= 0x5A; ++i)
        table[i] = static_cast<std::uint8_t>(i + 0x20);
    for (int i = 0xC0; i <= 0xDF; ++i)
        table[i] = static_cast<std::uint8_t>(i + 0x20);
    constexpr std::uint8_t kOthers[][2] = {
        {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
        {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
        {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
    };
    for (const auto& pair : kOthers)
        table[pair[0]] = pair[1];
    return table;
}

inline constexpr std::array<std::uint8_t, 256> kFoldTable1251 = MakeFoldTable1251();

// Is every byte of `text` left as it is by the fold.
constexpr bool IsFolded1251(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (kFoldTable1251[b] != b)
            return false;
    }
    return true;
}

// Is `text` hexadecimal byte pairs separated by single blanks ("E8 BD D4"), at least one pair.
constexpr bool IsHexByteText(std::string_view text) {
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    if (text.empty())
        return false;
    std::size_t i = 0;
    for (;;) {
        if (i + 2 > text.size() || !isHex(text[i]) || !isHex(text[i + 1]))
            return false;
        i += 2;
        if (i == text.size())
            return true;
        if (text[i] != ' ')
            return false;
        ++i;
    }
}

}  // namespace tovalis
