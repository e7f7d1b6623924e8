// The installer signature rules: 62 rules in 28 groups, tested in order over the folded scan
// window; the first rule whose patterns all occur names the installer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "identify/InstallerLabels.h"

namespace tovalis {

struct SignatureRule {
    int number = 0;                     // 1..62, table order
    int group = 0;                      // 1..28
    std::u16string_view groupStatus;    // e.g. u"Check NSIS ..."
    std::vector<std::size_t> patterns;  // indexes into SignaturePatterns(), in test order
    std::u16string label;               // Installer label written on a hit
    std::u16string hint;                // status hint after a hit; empty when none
};

// The whole table in order.
const std::vector<SignatureRule>& SignatureRules();

// Every distinct pattern of the table as the bytes searched for (folded patterns already
// passed through LowerCase1251), in order of first use.
const std::vector<std::string>& SignaturePatterns();

struct SignatureHit {
    int rule = 0;
    std::u16string label;
    std::u16string hint;
};

// Answers whether pattern number i (an index into SignaturePatterns()) occurs in the window.
using PatternOccurs = std::function<bool(std::size_t pattern)>;
// Called at the start of each group with its status text (the window shows it and pumps).
using GroupStarts = std::function<void(std::u16string_view status)>;

// Runs the rules in order; the first rule whose patterns all occur is the hit.
std::optional<SignatureHit> IdentifyInstaller(const PatternOccurs& occurs,
                                              const GroupStarts& onGroup);

// The plain reference search: does `pattern` occur as one contiguous run in `window`. Nothing
// occurs in an empty window, and a pattern longer than the window (or an empty one) never does.
bool PatternOccursIn(std::span<const char> window, std::string_view pattern);

}  // namespace tovalis
