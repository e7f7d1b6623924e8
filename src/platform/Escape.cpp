#include "platform/Escape.h"

#include "platform/Text.h"

namespace tovalis {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

bool Reorders(char32_t code) {
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The invisible format characters beyond the reordering ones.
bool Invisible(char32_t code) {
    return code == 0x00AD || code == 0x061C || code == 0x180E ||
           (code >= 0x200B && code <= 0x200F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x2060 && code <= 0x2064) || (code >= 0x206A && code <= 0x206F) ||
           code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB) ||
           (code >= 0xE0001 && code <= 0xE007F);
}

bool Shown(char32_t code, EscapeSet set) {
    if (code >= 0x80 && code <= 0x9F)
        return true;
    if (Reorders(code))
        return true;
    return set == EscapeSet::Invisible && Invisible(code);
}

void AppendCodePoint(std::string& out, char32_t code) {
    out += "\\u{";
    for (int shift = code > 0xFFFF ? 16 : 12; shift >= 0; shift -= 4)
        out += kDigits[(code >> shift) & 0xF];
    out += '}';
}

// The code point of the shortest-form UTF-8 sequence of 2 to 4 bytes at `at`, with its length;
// length 0 when there is none.
std::size_t Decode(std::string_view utf8, std::size_t at, char32_t& code) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = (lead & 0xE0) == 0xC0   ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    if (length == 0 || length > utf8.size() - at)
        return 0;
    code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(utf8[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF)
        return 0;
    return length;
}

}  // namespace

std::string EscapeLine(std::string_view utf8, EscapeSet set) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            AppendHexByte(out, c);
            continue;
        }
        if (c >= 0xC2) {
            char32_t code = 0;
            if (const std::size_t length = Decode(utf8, i, code); length && Shown(code, set)) {
                AppendCodePoint(out, code);
                i += length - 1;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string EscapeName(std::string_view name, EscapeSet set) {
    std::string out;
    std::size_t valid = 0;  // where the valid text not yet escaped begins
    auto flush = [&](std::size_t end) { out += EscapeLine(name.substr(valid, end - valid), set); };
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        std::size_t length = c < 0x80             ? 1
                             : (c & 0xE0) == 0xC0 ? 2
                             : (c & 0xF0) == 0xE0 ? 3
                             : (c & 0xF8) == 0xF0 ? 4
                                                  : 0;
        if (length > 0 && i + length <= name.size()) {
            // The one code point, checked by a round trip through UTF-16.
            const std::string one(name.substr(i, length));
            if (ToUtf8(FromUtf8(one)) == one) {
                i += length;
                continue;
            }
        }
        flush(i);
        out += "\\x";
        AppendHexByte(out, c);
        valid = ++i;
    }
    flush(name.size());
    return out;
}

}  // namespace tovalis
