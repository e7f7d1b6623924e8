#include "cli/Escape.h"

#include "platform/Text.h"

namespace tovalis::cli {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

bool Reorders(unsigned code) {
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The code point is always written as four hex digits, so only values up to U+FFFF come out whole;
// both callers pass values below U+2070.
void AppendCodePoint(std::string& out, unsigned code) {
    out += "\\u{";
    out += kDigits[(code >> 12) & 0xF];
    out += kDigits[(code >> 8) & 0xF];
    out += kDigits[(code >> 4) & 0xF];
    out += kDigits[code & 0xF];
    out += '}';
}

}  // namespace

std::string EscapeLine(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            AppendHexByte(out, c);
            continue;
        }
        // U+0080-U+009F: C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                AppendCodePoint(out, next);
                ++i;
                continue;
            }
        }
        // U+2000-U+207F: E2 80..81 xx.
        if (c == 0xE2 && i + 2 < utf8.size()) {
            const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
            const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
            if ((b1 == 0x80 || b1 == 0x81) && (b2 & 0xC0) == 0x80) {
                const unsigned code = 0x2000u | ((b1 & 0x0Fu) << 6) | (b2 & 0x3Fu);
                if (Reorders(code)) {
                    AppendCodePoint(out, code);
                    i += 2;
                    continue;
                }
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string EscapeName(std::string_view name) {
    std::string out;
    std::size_t valid = 0;  // where the valid text not yet escaped begins
    auto flush = [&](std::size_t end) { out += EscapeLine(name.substr(valid, end - valid)); };
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        std::size_t length = c < 0x80             ? 1
                             : (c & 0xE0) == 0xC0 ? 2
                             : (c & 0xF0) == 0xE0 ? 3
                             : (c & 0xF8) == 0xF0 ? 4
                                                  : 0;
        // The length comes from the lead byte. A stray continuation byte or 0xF8 and above gives
        // 0, and a sequence cut short by the end fails the bound check; both fall through to the
        // byte escape below.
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
        // Only the lead byte is escaped and scanning resumes at the next byte, so "a", 0xFF, "b"
        // becomes EscapeLine("a"), \xFF, EscapeLine("b").
        valid = ++i;
    }
    flush(name.size());
    return out;
}

}  // namespace tovalis::cli
