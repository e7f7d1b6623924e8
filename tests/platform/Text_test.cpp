#include "platform/Text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <map>
#include <string>

namespace tovalis {
namespace {

// Decodes one Windows-1251 byte with iconv; 0 when the code page leaves the byte undefined.
char32_t Decode1251(std::uint8_t byte) {
    iconv_t cd = iconv_open("UTF-32LE", "CP1251");
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        return 0;
    return static_cast<char32_t>(static_cast<std::uint8_t>(out[0]) |
                                 static_cast<std::uint8_t>(out[1]) << 8 |
                                 static_cast<std::uint8_t>(out[2]) << 16);
}

TEST(LowerCase1251, MapsEveryByteAsListed) {
    std::map<int, int> changes;
    for (int i = 0x41; i <= 0x5A; ++i)
        changes[i] = i + 0x20;
    for (int i = 0xC0; i <= 0xDF; ++i)
        changes[i] = i + 0x20;
    const std::pair<int, int> others[] = {{0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C},
                                          {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2},
                                          {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
                                          {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
    for (auto [from, to] : others)
        changes[from] = to;
    for (int b = 0; b < 256; ++b) {
        int expected = changes.count(b) ? changes[b] : b;
        EXPECT_EQ(LowerCase1251(static_cast<std::uint8_t>(b)), expected) << "byte " << b;
    }
}

// The fold equals: decode as Windows-1251, lower-case the character, encode back.
TEST(LowerCase1251, AgreesWithDecodingLowerCasingAndEncoding) {
    std::map<char32_t, int> encode;
    for (int b = 0; b < 256; ++b) {
        char32_t c = Decode1251(static_cast<std::uint8_t>(b));
        if (c != 0 || b == 0)
            encode[c] = b;
    }
    for (int b = 0; b < 256; ++b) {
        char32_t c = Decode1251(static_cast<std::uint8_t>(b));
        int expected = b;
        if (c != 0 || b == 0) {
            char32_t lower = CharLowerW(static_cast<char16_t>(c));
            auto it = encode.find(lower);
            if (it != encode.end())
                expected = it->second;
        }
        EXPECT_EQ(LowerCase1251(static_cast<std::uint8_t>(b)), expected) << "byte " << b;
    }
}

TEST(LowerCase1251, KeepsLengthAndNulBytes) {
    std::string in("A\0B\xC0\x98", 5);
    EXPECT_EQ(LowerCase1251(in), std::string("a\0b\xE0\x98", 5));
}

TEST(CharLower, SimpleUnicodeLowerCasing) {
    struct Case {
        char16_t in, out;
    } cases[] = {
        {u'A', u'a'},           {u'z', u'z'},           {u'\u00B5', u'\u00B5'},  // micro sign stays
        {u'\u039C', u'\u03BC'},                                                  // Greek capital mu
        {u'\u00A9', u'\u00A9'}, {u'\u00AE', u'\u00AE'},                          // (c) and (R) stay
        {u'\u041A', u'\u043A'}, {u'\u0401', u'\u0451'},                          // Cyrillic
        {u'\u0130', u'i'},      {u'\u00C9', u'\u00E9'}, {char16_t(0xD801), char16_t(0xD801)},
    };
    for (auto c : cases)
        EXPECT_EQ(CharLowerW(c.in), c.out) << std::hex << int(c.in);
    EXPECT_EQ(CharLowerBuffW(u"\u041A\u043E\u0440\u043F\u043E\u0440\u0430\u0446\u0438\u044F OPERA"),
              u"\u043A\u043E\u0440\u043F\u043E\u0440\u0430\u0446\u0438\u044F opera");
}

TEST(Trim, RemovesCodesUpToBlankAtBothEnds) {
    EXPECT_EQ(Trim(u" \t\r\n Opera \x01"), u"Opera");
    EXPECT_EQ(Trim(u"   "), u"");
    EXPECT_EQ(Trim(u"a b"), u"a b");
    EXPECT_EQ(Trim(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");  // no-break space is above 32
    EXPECT_EQ(Trim(std::string_view(" .msi ")), ".msi");
}

TEST(MatchesMask, WholeTextStarsAndAsciiCase) {
    struct Case {
        std::u16string_view text, mask;
        bool match;
    } cases[] = {
        {u"12,0,0,38", u"12,*,*,*", true},
        {u"12.0.0.38", u"12,*,*,*", false},
        {u" 12,0,0,38", u"12,*,*,*", false},
        {u"", u"*", true},
        {u"", u"", true},
        {u"a", u"", false},
        {u"OPERA_15.0.1147.130_SETUP.EXE", u"opera_15.*.*.*_setup.exe", true},
        {u"opera_15.0_setup.exe", u"opera_15.*.*.*_setup.exe", false},
        {u"opera_21.0.1432.67_setup.exe", u"opera_2*.*.*.*_setup.exe", true},
        {u"3.5", u"3.5*", true},
        {u"abcabd", u"*abd", true},
        {u"x?y", u"x?y", true},  // '?' stands for itself
        {u"xzy", u"x?y", false},
        {u"\u00B5torrent", u"\u00B5*", true},
        {u"\u03BCtorrent", u"\u00B5*", false},
        {u"\u041A", u"\u043A", false},  // only ASCII letters match either case
        {u"copyright 2013, x", u"copyright 201*, x", true},
    };
    for (auto c : cases)
        EXPECT_EQ(MatchesMask(c.text, c.mask), c.match)
            << ToUtf8(c.text) << " ~ " << ToUtf8(c.mask);
}

// The one UTF-8 decoder: the length of the valid sequence at a place, 0 where none starts.
TEST(Utf, SequenceLengths) {
    const struct {
        std::string_view text;
        std::size_t length;
    } cases[] = {
        {"a", 1},
        {"\xC3\xA9", 2},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"", 0},
        {"\x80", 0},              // a continuation byte alone
        {"\xC0\x80", 0},          // overlong
        {"\xE0\x80\x80", 0},      // overlong
        {"\xED\xA0\x80", 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
        {"\xF5\x80\x80", 0},      // no such lead byte
        {"\xE2\x82", 0},          // cut short
        {"\xE2\x41\x41", 0},      // no continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8SequenceLength(c.text, 0), c.length) << c.text;
        EXPECT_EQ(IsValidUtf8(c.text), c.length == c.text.size()) << c.text;
    }
    EXPECT_EQ(FromUtf8("\xF5\x80\x80"), u"\uFFFD\uFFFD\uFFFD");
}

TEST(Utf, RoundTripsAndReplacesInvalid) {
    std::u16string s = u"Tovalis \u0430 \u00A9 \U0001F600";
    EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
    EXPECT_EQ(FromUtf8("\xFF"
                       "a"),
              u"\uFFFDa");
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(IntToText(-1), u"-1");
    EXPECT_EQ(IntToText(209715200), u"209715200");
}

}  // namespace
}  // namespace tovalis
