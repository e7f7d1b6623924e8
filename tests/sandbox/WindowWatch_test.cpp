// A window title cut at the property's 4 KiB keeps whole characters only.
#include "sandbox/WindowWatch.h"

#include <gtest/gtest.h>

namespace tovalis {
namespace {

TEST(WindowWatch, ACutTitleEndsOnAWholeCharacter) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Setup", "Setup"},
        {"Setup \xe2\x80\x94", "Setup \xe2\x80\x94"},  // a whole dash
        {"Setup \xe2\x80", "Setup "},                  // its first two bytes
        {"Setup \xe2", "Setup "},
        {"\xd1\x8f\xd1", "\xd1\x8f"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"a\xf0\x9f\x98", "a"},
        {"", ""},
        {"\x80\x80", "\x80\x80"},  // stray continuation bytes are not a cut character
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithoutCutCharacter(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tovalis
