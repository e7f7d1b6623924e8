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

}  // namespace
}  // namespace tovalis
