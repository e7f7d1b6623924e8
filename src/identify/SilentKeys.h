// The silent key table: Installer label -> icon index and command-line key.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovalis {

struct SilentKeyRow {
    std::u16string label;
    int icon = -1;
    std::optional<std::u16string> key;  // none: the row sets only the icon
};

// The 30 rows in order of comparison.
const std::vector<SilentKeyRow>& SilentKeyTable();

// The row whose label equals `label` exactly (case-sensitive, untrimmed), or nullptr.
const SilentKeyRow* FindSilentKey(std::u16string_view label);

}  // namespace tovalis
