// Text helpers that stand in for what the Windows text functions give: the single-byte
// Windows-1251 lower-case fold, simple Unicode lower-casing of UTF-16 text, trimming,
// the wildcard mask test, and conversions between UTF-16 and UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovalis {

// Single-byte lower-case fold of code page Windows-1251: every capital letter byte becomes the
// byte of its small letter, every other byte stays. Never changes the length.
std::uint8_t LowerCase1251(std::uint8_t byte);
void LowerCase1251InPlace(std::span<std::byte> bytes);
void LowerCase1251InPlace(std::span<char> bytes);
std::string LowerCase1251(std::string_view bytes);

// Simple Unicode lower case of one UTF-16 code unit (one character to one character;
// surrogate halves and characters without a lower case stay as they are).
char16_t CharLowerW(char16_t c);
// The whole text lower-cased unit by unit, as CharLowerBuffW does over a buffer.
std::u16string CharLowerBuffW(std::u16string_view text);

// Removes characters with codes up to 32 (blanks and control characters) from both ends.
std::u16string Trim(std::u16string_view text);
std::string Trim(std::string_view text);

// Wildcard mask test over the whole text: '*' stands for any run of characters (also none);
// the ASCII letters match either case; every other character must be identical.
bool MatchesMask(std::u16string_view text, std::u16string_view mask);

// Lower-cases the ASCII letters only (extensions are compared this way).
std::u16string AsciiLower(std::u16string_view text);
std::string AsciiLower(std::string_view text);
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of a hexadecimal digit (either case); -1 when `c` is none.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends `byte` as two lower-case hexadecimal digits.
void AppendHexByte(std::string& out, std::uint8_t byte);

// The length (1 to 4) of the valid UTF-8 sequence that starts at `text[at]`; 0 when none
// starts there (a stray byte, an overlong form, a surrogate, a code past U+10FFFF, a sequence
// cut short). The one UTF-8 decoder: FromUtf8 and every validity check use it.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
bool IsValidUtf8(std::string_view text);
// Appends the UTF-8 of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t code);

// UTF-16 <-> UTF-8. Unpaired surrogates and invalid UTF-8 become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Decimal text of a signed number: digits, a leading '-' when negative, no grouping.
std::u16string IntToText(std::int64_t value);

}  // namespace tovalis
