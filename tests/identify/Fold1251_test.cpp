// The build-time fold table and the checks the signature table passes while compiling.
#include "platform/Fold1251.h"

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace tovalis {
namespace {

TEST(Fold1251Test, BuildTimeTableIsTheRunTimeFold) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(kFoldTable1251[b], LowerCase1251(static_cast<std::uint8_t>(b))) << b;
}

// What a mistyped pattern looks like to the checks.
static_assert(IsHexByteText("E8 bd 00"));
static_assert(IsHexByteText("FF"));
static_assert(!IsHexByteText(""));
static_assert(!IsHexByteText("E8 B"));
static_assert(!IsHexByteText("E8 BG"));
static_assert(!IsHexByteText("E8  BD"));
static_assert(!IsHexByteText("E8BD"));
static_assert(!IsHexByteText(" E8"));
static_assert(!IsHexByteText("E8 "));
static_assert(IsFolded1251("nullsoftinst \xe0\xff\xae"));
static_assert(!IsFolded1251("NullsoftInst"));
static_assert(!IsFolded1251("\xc0"));  // Cyrillic capital A
static_assert(!IsFolded1251("\xa8"));  // Cyrillic capital IO

TEST(Fold1251Test, EveryFoldedByteIsAFixedPoint) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(kFoldTable1251[b]);
        EXPECT_TRUE(IsFolded1251(std::string_view(&c, 1))) << b;
    }
}

}  // namespace
}  // namespace tovalis
