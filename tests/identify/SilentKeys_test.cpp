#include "identify/SilentKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "identify/SignatureRules.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

struct ExpectedRow {
    int number;
    std::u16string label;
    int icon;
    std::optional<std::u16string> key;
};

TEST(SilentKeyTable, WholeTableInOrder) {
    const std::vector<ExpectedRow> expected = {
        {1, u"Windows MSI", 0, u"/quiet /norestart"},
        {2, u"WiX Toolset", 0, u"/quiet /norestart"},
        {3, u"Novostrim CreateInstall", 5, u"-silent"},
        {4, u"Pantaray QSetup", 5, u"/SILENT /HIDE"},
        {5, u"Excelsior Installer", 19, u"/batch /no-postinstall"},
        {6, u"Softeza Actual Installer", 0, u"/S"},
        {7, u"SFX-Plindex", 9, u"/s"},
        {8, u"Inno Setup", 0, u"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-"},
        {9, u"Smart Install Maker", 0, u"/s /nr /l=Russian"},
        {10, u"NSIS", 1, u"/S"},
        {11, u"Wise", 5, u"/s"},
        {12, u"InstallShield", 4, u"/s /sms"},
        {13, u"InstallShield + MSI", 4, u"/s /sms /v\"/qn REBOOT=ReallySuppress\""},
        {14, u"WinZip SFX-\u0430rchive", 10, std::nullopt},
        {15, u"Zip SFX-\u0430rchive", 8, std::nullopt},
        {16, u"7z SFX-\u0430rchive (Tarnovel)", 6, u"-y -gm2 -fm0"},
        {17, u"7z SFX-\u0430rchive; " + std::u16string(SfxHomePage), 6, u"-y -gm2 -fm0"},
        {18, u"7z SFX-\u0430rchive", 6, std::nullopt},
        {19, u"CAB SFX-\u0430rchive", 8, std::nullopt},
        {20, u"Unknown SFX-\u0430rchive", 8, std::nullopt},
        {21, u"WinRAR SFX-\u0430rchive", 7, std::nullopt},
        {22, u"Light Alloy Install System", 11, u"-silent"},
        {23, u"Tarma InstallMate", 12, u"/q2"},
        {24, u"Tarma QuickInstall", 13, u"/q2"},
        {25, u"Tarma Installer", 14, u"/q2"},
        {26, u"Install4j", 15, u"-q"},
        {27, u"Spoon Installer", 16, u"--silent"},
        {28, u"Setup Factory", 18, u"/S /NOINIT /W"},
        {29, u"Mail.Ru Agent Installer", 17, u"-installsilent -nolaunch"},
        {30, u"Microsoft Box Stub", 0, std::nullopt},
    };
    const auto& rows = SilentKeyTable();
    ASSERT_EQ(rows.size(), 30u);
    ASSERT_EQ(expected.size(), 30u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(expected[i].number));
        EXPECT_EQ(rows[i].label, expected[i].label);
        EXPECT_EQ(rows[i].icon, expected[i].icon);
        EXPECT_EQ(rows[i].key, expected[i].key);
    }
}

TEST(SilentKeyTable, InstallShieldWithMsiKeepsItsInnerQuotes) {
    const SilentKeyRow* row = FindSilentKey(u"InstallShield + MSI");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->key.has_value());
    EXPECT_EQ(*row->key, u"/s /sms /v\"/qn REBOOT=ReallySuppress\"");
    EXPECT_EQ(std::count(row->key->begin(), row->key->end(), u'"'), 2);
}

TEST(SilentKeyTable, CoversEveryLabelTheRulesWrite) {
    std::set<std::u16string> labels = {u"Windows MSI"};
    for (const SignatureRule& rule : SignatureRules())
        labels.insert(rule.label);
    for (const std::u16string& label : labels) {
        const SilentKeyRow* row = FindSilentKey(label);
        if (label == u"UPX Packed executable") {
            EXPECT_EQ(row, nullptr);
        } else {
            EXPECT_NE(row, nullptr) << ToUtf8(label);
        }
    }
    // And every row names a label that can reach the Installer field.
    std::set<std::u16string> rowLabels;
    for (const SilentKeyRow& row : SilentKeyTable()) {
        EXPECT_TRUE(labels.contains(row.label)) << ToUtf8(row.label);
        EXPECT_TRUE(rowLabels.insert(row.label).second) << "twice: " << ToUtf8(row.label);
    }
    EXPECT_EQ(rowLabels.size(), labels.size() - 1);
}

TEST(FindSilentKey, ComparesTheWholeLabelExactly) {
    struct Case {
        std::u16string label;
        std::optional<std::u16string> key;  // nullopt: no row
        int icon;
    };
    const std::vector<Case> cases = {
        {u"NSIS", u"/S", 1},
        {u"Wise", u"/s", 5},
        {u"InstallShield", u"/s /sms", 4},
        {u"Windows MSI", u"/quiet /norestart", 0},
        {u"7z SFX-\u0430rchive; " + std::u16string(SfxHomePage), u"-y -gm2 -fm0", 6},
        {u"nsis", std::nullopt, -1},
        {u"NSIS ", std::nullopt, -1},
        {u" NSIS", std::nullopt, -1},
        {u"", std::nullopt, -1},
        {u"Unknown", std::nullopt, -1},
        {u"UPX Packed executable", std::nullopt, -1},
        {u"Reading file ...", std::nullopt, -1},
        {u"7z SFX-archive", std::nullopt, -1},  // Latin a
        {u"CAB SFX-archive", std::nullopt, -1},
        {u"7z SFX-\u0430rchive;", std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.label));
        const SilentKeyRow* row = FindSilentKey(c.label);
        if (c.icon < 0) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->icon, c.icon);
        EXPECT_EQ(row->key, c.key);
    }
}

TEST(FindSilentKey, ArchiveLabelsSetOnlyTheIcon) {
    const std::vector<std::pair<std::u16string, int>> iconOnly = {
        {u"7z SFX-\u0430rchive", 6},      {u"CAB SFX-\u0430rchive", 8},
        {u"WinRAR SFX-\u0430rchive", 7},  {u"Zip SFX-\u0430rchive", 8},
        {u"WinZip SFX-\u0430rchive", 10}, {u"Unknown SFX-\u0430rchive", 8},
        {u"Microsoft Box Stub", 0}};
    for (const auto& [label, icon] : iconOnly) {
        const SilentKeyRow* row = FindSilentKey(label);
        ASSERT_NE(row, nullptr) << ToUtf8(label);
        EXPECT_EQ(row->icon, icon) << ToUtf8(label);
        EXPECT_FALSE(row->key.has_value()) << ToUtf8(label);
    }
}

}  // namespace
}  // namespace tovalis
