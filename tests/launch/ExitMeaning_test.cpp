// What an installer's exit code means, and the success-code lists of the command line.
#include "launch/ExitMeaning.h"

#include <gtest/gtest.h>

#include "identify/InstallerLabels.h"

namespace tovalis {
namespace {

TEST(ExitMeaning, TableOfCodes) {
    struct Case {
        std::uint32_t code;
        std::u16string_view label;
        const char* name;  // nullptr: no known meaning
        bool reboot;
    };
    const Case cases[] = {
        {0, label::Unknown, "success", false},
        {0, label::Nsis, "success", false},
        {3010, label::WindowsMsi, "success-reboot-required", true},
        {1641, label::WindowsMsi, "success-reboot-initiated", true},
        {1602, label::WindowsMsi, "user-cancelled", false},
        {1603, label::WindowsMsi, "fatal-error", false},
        {1618, label::Unknown, "another-install-running", false},
        {1619, label::Unknown, "package-not-opened", false},
        {1620, label::Unknown, "package-invalid", false},
        {1633, label::Unknown, "platform-unsupported", false},
        {1638, label::Unknown, "other-version-installed", false},
        // Small codes belong to their builders only.
        {1, label::Nsis, "cancelled", false},
        {2, label::Nsis, "aborted", false},
        {3, label::Nsis, nullptr, false},
        {1, label::InnoSetup, "setup-init-failed", false},
        {2, label::InnoSetup, "cancelled-before-install", false},
        {5, label::InnoSetup, "cancelled-during-install", false},
        {8, label::InnoSetup, "cannot-proceed-restart", true},
        {9, label::InnoSetup, nullptr, false},
        {1, label::Unknown, nullptr, false},
        {2, label::WindowsMsi, nullptr, false},
        {1, label::InstallShield, nullptr, false},
        // Crashes whatever the builder.
        {0xC0000005, label::Nsis, "access-violation", false},
        {0xC0000409, label::Unknown, "stack-buffer-overrun", false},
        {0xC0000135, label::InnoSetup, "dll-not-found", false},
        {42, label::Unknown, nullptr, false},
        {0xFFFFFFFF, label::Unknown, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto meaning = MeaningOfExitCode(c.code, c.label);
        if (c.name == nullptr) {
            EXPECT_FALSE(meaning) << meaning->name;
            continue;
        }
        ASSERT_TRUE(meaning);
        EXPECT_EQ(meaning->name, c.name);
        EXPECT_FALSE(meaning->text.empty());
        EXPECT_EQ(meaning->rebootRequired, c.reboot);
    }
}

TEST(ExitMeaning, SuccessCodeLists) {
    using Codes = std::vector<std::uint32_t>;
    struct Case {
        const char* list;
        std::optional<Codes> codes;
    };
    const Case cases[] = {
        {"0,1641,3010", Codes{0, 1641, 3010}},
        {"0", Codes{0}},
        {" 0 , 3010 ", Codes{0, 3010}},
        {"0xC0000005", Codes{0xC0000005}},
        {"0XFF", Codes{255}},
        {"-1073741819", Codes{0xC0000005}},
        {"4294967295", Codes{0xFFFFFFFF}},
        {"-2147483648", Codes{0x80000000}},
        {"", std::nullopt},
        {",", std::nullopt},
        {"0,", std::nullopt},
        {"0,,1", std::nullopt},
        {"abc", std::nullopt},
        {"12x", std::nullopt},
        {"0x", std::nullopt},
        {"+1", std::nullopt},
        {"--1", std::nullopt},
        {"0x-1", std::nullopt},
        {"4294967296", std::nullopt},
        {"-2147483649", std::nullopt},
        {"0x100000000", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(ParseSuccessCodes(c.list), c.codes);
    }
    EXPECT_EQ(kDefaultSuccessCodes, (Codes{0, 1641, 3010}));
}

}  // namespace
}  // namespace tovalis
