/*
 * Case folding, trimming, wildcard matching and conversion between UTF-16 and UTF-8. CharLowerW
 * lowers ASCII by arithmetic and looks other units up in a sorted pair table, while the
 * single-byte helpers map each byte through a 256-entry table. IsValidUtf8 and FromUtf8 both
 * accept a sequence only when Utf8SequenceLength does. ToUtf8 and FromUtf8 never fail: each lone
 * surrogate or rejected byte becomes one U+FFFD.
 */
#include "platform/Text.h"

#include "platform/Fold1251.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace tovalis {

namespace {

constexpr const std::array<std::uint8_t, 256>& kFold1251 = kFoldTable1251;

struct LowerPair {
    char16_t from;
    char16_t to;
};

// Must stay sorted by `from`, ascending, because CharLowerW searches it with std::lower_bound.
constexpr LowerPair kLowerPairs[] = {
#include "platform/LowerCaseTable.inc"
};

constexpr bool IsAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

constexpr char16_t AsciiLowerChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Only ASCII letters compare without regard to case; any other pair must be equal, so 'É' does not
// match 'é'.
bool MaskCharMatches(char16_t m, char16_t t) {
    if (m == t)
        return true;
    return IsAsciiLetter(m) && IsAsciiLetter(t) && AsciiLowerChar(m) == AsciiLowerChar(t);
}

template <typename Str, typename View>
Str TrimImpl(View text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Every unit at or below 32 (space and the control characters) is trimmed from both ends; a
    // non-ASCII space such as U+00A0 stays.
    while (begin < end && static_cast<std::uint32_t>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<std::uint32_t>(text[end - 1]) <= 32)
        --end;
    return Str(text.substr(begin, end - begin));
}

}  // namespace

// Picks 1 to 4 bytes by the code point's range; for example U+00E9 gives 0xC3 (0xC0 | 3) and then
// 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Any byte is a valid index into the 256-entry table, so no input is rejected.
std::uint8_t LowerCase1251(std::uint8_t byte) {
    return kFold1251[byte];
}

void LowerCase1251InPlace(std::span<std::byte> bytes) {
    for (auto& b : bytes)
        b = static_cast<std::byte>(kFold1251[static_cast<std::uint8_t>(b)]);
}

void LowerCase1251InPlace(std::span<char> bytes) {
    for (auto& b : bytes)
        b = static_cast<char>(kFold1251[static_cast<std::uint8_t>(b)]);
}

std::string LowerCase1251(std::string_view bytes) {
    std::string out(bytes);
    LowerCase1251InPlace(std::span<char>(out.data(), out.size()));
    return out;
}

char16_t CharLowerW(char16_t c) {
    if (c < 0x80)
        return AsciiLowerChar(c);
    // Units below 0x80 were handled above, and a unit with no pair comes back unchanged.
    auto it = std::lower_bound(std::begin(kLowerPairs), std::end(kLowerPairs), c,
                               [](const LowerPair& p, char16_t v) { return p.from < v; });
    if (it != std::end(kLowerPairs) && it->from == c)
        return it->to;
    return c;
}

std::u16string CharLowerBuffW(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = CharLowerW(c);
    return out;
}

std::u16string Trim(std::u16string_view text) {
    return TrimImpl<std::u16string>(text);
}
std::string Trim(std::string_view text) {
    return TrimImpl<std::string>(text);
}

// Only '*' is special: it matches any run, the empty one included. For "ab.exe" against "*.EXE",
// the '.' fails on 'a' and on 'b', each failure letting the star take one more unit. After that,
// ".exe" matches case-insensitively, and the result is true.
bool MatchesMask(std::u16string_view text, std::u16string_view mask) {
    // Greedy match with one backtrack point: the last '*' seen and where the text stood then.
    std::size_t t = 0, m = 0;
    std::size_t starMask = std::u16string_view::npos, starText = 0;
    while (t < text.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            starMask = m++;
            starText = t;
        } else if (m < mask.size() && MaskCharMatches(mask[m], text[t])) {
            ++m;
            ++t;
        } else if (starMask != std::u16string_view::npos) {
            // A mismatch retries from just after the last star, with one more text unit taken by
            // it; with no star seen, the match fails.
            m = starMask + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Stars left at the end of the mask match the empty rest, so empty text matches only an empty
    // or all-star mask.
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

std::u16string AsciiLower(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = AsciiLowerChar(c);
    return out;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

// Lowercase digits, high nibble first: 0xA7 appends "a7".
void AppendHexByte(std::string& out, std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    // Reserves only the lower bound, since non-ASCII units take 2 to 4 bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Combines a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Returns the length of one well-formed sequence at `at`, or 0 when it is ill-formed, cut short,
// or `at` is past the end.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80)
        return 1;
    // Leads C0, C1 and F5 and above are refused. The second-byte ranges below exclude overlong
    // forms (after E0 and F0), surrogates (after ED) and code points above U+10FFFF (after F4).
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The subtraction cannot wrap, because `at` < size was checked first.
    if (length > text.size() - at || byte(1) < low || byte(1) > high)
        return 0;
    // The second byte was already checked against its range, so only the later bytes need the
    // continuation pattern.
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        char32_t cp = 0xFFFD;
        if (length != 0) {
            // Keeps the payload bits of the lead byte for each length; index 0 is never used.
            static constexpr unsigned char kLeadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
            cp = static_cast<unsigned char>(text[i]) & kLeadBits[length];
            for (std::size_t k = 1; k < length; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        // A rejected byte advances by one, so the cut-short "\xE2\x82" yields two U+FFFD.
        i += length == 0 ? 1 : length;
    }
    return out;
}

std::u16string IntToText(std::int64_t value) {
    std::string s = std::to_string(value);
    // std::to_string yields only ASCII digits and '-', so widening each char gives the UTF-16
    // text.
    return std::u16string(s.begin(), s.end());
}

}  // namespace tovalis
