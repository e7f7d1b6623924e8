// The one list of installer labels against the three tables that name labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "identify/InstallerLabels.h"
#include "identify/SignatureRules.h"
#include "identify/SilentKeys.h"
#include "platform/Text.h"
#include "products/ProductRules.h"

namespace tovalis {
namespace {

bool Listed(std::u16string_view text) {
    return std::find(kInstallerLabels.begin(), kInstallerLabels.end(), text) !=
           kInstallerLabels.end();
}

TEST(InstallerLabels, TheListIsWhatIdentifyCanWrite) {
    // The signature rules' labels, "Unknown" when none matched, "Windows MSI" for a package.
    std::set<std::u16string> written = {std::u16string(label::Unknown),
                                        std::u16string(label::WindowsMsi)};
    for (const SignatureRule& rule : SignatureRules())
        written.insert(rule.label);
    const std::set<std::u16string> listed(kInstallerLabels.begin(), kInstallerLabels.end());
    EXPECT_EQ(listed.size(), kInstallerLabels.size()) << "a label is listed twice";
    for (const auto& text : written)
        EXPECT_TRUE(listed.count(text)) << ToUtf8(text) << " is written but not listed";
    for (const auto& text : listed)
        EXPECT_TRUE(written.count(text)) << ToUtf8(text) << " is listed but never written";
}

TEST(InstallerLabels, ProductRulesAndKeyRowsNameLabelsIdentifyCanWrite) {
    for (const ProductRule& rule : ProductRules()) {
        if (rule.installer) {
            EXPECT_TRUE(Listed(*rule.installer)) << "product rule " << rule.number;
        }
    }
    for (const SilentKeyRow& row : SilentKeyTable())
        EXPECT_TRUE(Listed(row.label)) << ToUtf8(row.label);
}

TEST(InstallerLabels, EveryLabelHasItsOwnAsciiId) {
    std::set<std::string_view> ids;
    for (std::u16string_view text : kInstallerLabels) {
        const std::string_view id = InstallerId(text);
        SCOPED_TRACE(ToUtf8(std::u16string(text)));
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(ids.insert(id).second) << id << " names two labels";
        for (char c : id)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << id;
    }
    EXPECT_EQ(ids.size(), kInstallerLabels.size());
    EXPECT_EQ(InstallerId(label::Nsis), "nsis");
    EXPECT_EQ(InstallerId(label::InnoSetup), "inno-setup");
    EXPECT_EQ(InstallerId(label::SevenZipSfx), "7z-sfx");
    EXPECT_EQ(InstallerId(label::SevenZipSfxTarnovel), "7z-sfx-tarnovel");
    EXPECT_EQ(InstallerId(label::WinRarSfx), "winrar-sfx");
    EXPECT_EQ(InstallerId(label::ZipSfx), "zip-sfx");
    EXPECT_EQ(InstallerId(label::WindowsMsi), "windows-msi");
    EXPECT_EQ(InstallerId(label::WixToolset), "wix-toolset");
    EXPECT_EQ(InstallerId(label::InstallShield), "installshield");
    EXPECT_EQ(InstallerId(label::InstallShieldMsi), "installshield-msi");
    EXPECT_EQ(InstallerId(label::Unknown), "unknown");
    // Texts that are no label, including a label spelt with a Latin "a".
    for (std::u16string_view text :
         {std::u16string_view(u""), std::u16string_view(u"nsis"),
          std::u16string_view(u"7z SFX-archive"), std::u16string_view(u"NSIS ")})
        EXPECT_TRUE(InstallerId(text).empty()) << ToUtf8(std::u16string(text));
}

}  // namespace
}  // namespace tovalis
