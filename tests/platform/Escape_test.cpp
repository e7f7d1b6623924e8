// The shared escaping beyond what the command line's tests pin: the window's wider set of
// invisible format characters, and the command line's set leaving them as they are.
#include <gtest/gtest.h>

#include <string>

#include "platform/Escape.h"

namespace tovalis {
namespace {

TEST(Escape, InvisibleFormatCharactersOnlyInTheWiderSet) {
    struct Case {
        std::string in;
        std::string invisible;   // with EscapeSet::Invisible (the window)
        std::string reordering;  // with EscapeSet::Reordering (the command line); "" = `in`
    };
    const Case cases[] = {
        {"plain.exe", "plain.exe", ""},
        // Bidirectional marks: left-to-right, right-to-left, Arabic letter mark.
        {"a\xe2\x80\x8ez", "a\\u{200E}z", ""},
        {"a\xe2\x80\x8fz", "a\\u{200F}z", ""},
        {"a\xd8\x9cz", "a\\u{061C}z", ""},
        // Zero-width space, non-joiner, joiner, word joiner, invisible plus, byte order mark.
        {"a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8dz", "a\\u{200B}\\u{200C}\\u{200D}z", ""},
        {"a\xe2\x81\xa0\xe2\x81\xa4z", "a\\u{2060}\\u{2064}z", ""},
        {"\xef\xbb\xbfsetup.exe", "\\u{FEFF}setup.exe", ""},
        // Soft hyphen, Mongolian vowel separator, line and paragraph separators.
        {"a\xc2\xad\xe1\xa0\x8ez", "a\\u{00AD}\\u{180E}z", ""},
        {"a\xe2\x80\xa8\xe2\x80\xa9z", "a\\u{2028}\\u{2029}z", ""},
        // Deprecated format characters, interlinear annotation, a tag character.
        {"a\xe2\x81\xaa\xef\xbf\xb9z", "a\\u{206A}\\u{FFF9}z", ""},
        {"a\xf3\xa0\x80\x81z", "a\\u{E0001}z", ""},
        // The reordering ones and controls, in both sets.
        {"\xe5\xae\x89-\xe2\x80\xae"
         "fdp.exe",
         "\xe5\xae\x89-\\u{202E}fdp.exe", "\xe5\xae\x89-\\u{202E}fdp.exe"},
        {"a\nb", "a\\x0ab", "a\\x0ab"},
        // Neighbours stay: U+00AC, U+200A (hair space), U+2010 (hyphen), U+FEFE, U+FFFC.
        {"\xc2\xac\xe2\x80\x8a\xe2\x80\x90\xef\xbb\xbe\xef\xbf\xbc",
         "\xc2\xac\xe2\x80\x8a\xe2\x80\x90\xef\xbb\xbe\xef\xbf\xbc", ""},
        // An overlong form of U+200E is no character: kept byte for byte.
        {"\xe0\x80\x8e", "\xe0\x80\x8e", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EscapeLine(c.in, EscapeSet::Invisible), c.invisible);
        EXPECT_EQ(EscapeLine(c.in), c.reordering.empty() ? c.in : c.reordering);
    }
    // In a name, bytes that are not UTF-8 are shown as \xNN in either set.
    EXPECT_EQ(EscapeName("\xe0\x80\x8e", EscapeSet::Invisible), "\\xe0\\x80\\x8e");
    EXPECT_EQ(EscapeName("bad\xff\xe2\x80\x8f.exe", EscapeSet::Invisible), "bad\\xff\\u{200F}.exe");
}

}  // namespace
}  // namespace tovalis
