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

constexpr LowerPair kLowerPairs[] = {
#include "platform/LowerCaseTable.inc"
};

constexpr bool IsAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

constexpr char16_t AsciiLowerChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool MaskCharMatches(char16_t m, char16_t t) {
    if (m == t)
        return true;
    return IsAsciiLetter(m) && IsAsciiLetter(t) && AsciiLowerChar(m) == AsciiLowerChar(t);
}

template <typename Str, typename View>
Str TrimImpl(View text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<std::uint32_t>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<std::uint32_t>(text[end - 1]) <= 32)
        --end;
    return Str(text.substr(begin, end - begin));
}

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

}  // namespace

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
            m = starMask + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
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

void AppendHexByte(std::string& out, std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b0 = static_cast<std::uint8_t>(text[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else {
            std::size_t need = (b0 >= 0xF0 && b0 <= 0xF4)  ? 4
                               : (b0 >= 0xE0)              ? 3
                               : (b0 >= 0xC2 && b0 < 0xE0) ? 2
                                                           : 0;
            if (need != 0 && i + need <= text.size()) {
                char32_t v = b0 & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
                bool ok = true;
                for (std::size_t k = 1; k < need; ++k) {
                    auto b = static_cast<std::uint8_t>(text[i + k]);
                    if ((b & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (b & 0x3F);
                }
                const char32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::u16string IntToText(std::int64_t value) {
    std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

}  // namespace tovalis
