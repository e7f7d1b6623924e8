// The version signature line and the product rules that give well-known products their own key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovalis {

// Product Name, Company Name, Legal Copyright, File Description, Comments: each trimmed,
// joined by ",".
std::u16string VersionSignatureLine(std::u16string_view productName,
                                    std::u16string_view companyName,
                                    std::u16string_view legalCopyright,
                                    std::u16string_view fileDescription,
                                    std::u16string_view comments);

// The window fields that the rules read besides their arguments, as they stand at the call.
struct ProductRuleFields {
    std::u16string installer;  // Installer field
    std::u16string file;       // File field (name without folder)
    std::u16string fileSize;   // File Size field
    std::u16string key;        // Key field
};

// How a row compares the lower-cased version signature line with its lower-cased pattern.
enum class LineTest { Equal, Mask };

// What a row asks of the File version or Product version text (taken as passed: neither
// trimmed nor lower-cased).
enum class VersionTest { None, Mask, Exact, Empty };

struct VersionCondition {
    VersionTest test = VersionTest::None;
    std::u16string_view text;  // the mask or the exact text
};

// The extra condition of a row: none, one of the File Size texts, or one of the file-name
// masks over the lower-cased File field.
enum class ExtraTest { None, FileSize, FileNameMask };

struct ProductRule {
    int number = 0;               // 1..23, table order
    std::u16string_view product;  // what the row recognises; takes part in no test
    LineTest lineTest = LineTest::Equal;
    std::u16string_view linePattern;               // as stored; lower-cased before use
    std::optional<std::u16string_view> installer;  // exact Installer label, or none
    ExtraTest extra = ExtraTest::None;
    std::vector<std::u16string_view> extraValues;  // sizes or masks, tried in order
    VersionCondition fileVersion;
    VersionCondition productVersion;
    bool keyMustBeEmpty = false;
    std::u16string_view key;
};

// The whole table in order.
const std::vector<ProductRule>& ProductRules();

// Whether one row holds for the given lower-cased line, versions and window fields.
bool ProductRuleHolds(const ProductRule& rule, std::u16string_view lowerLine,
                      std::u16string_view fileVersion, std::u16string_view productVersion,
                      const ProductRuleFields& fields);

// The key of the first product rule that holds, or none (the Key field then stays as it is).
std::optional<std::u16string> MatchProductRules(
    std::u16string_view productName, std::u16string_view companyName,
    std::u16string_view legalCopyright, std::u16string_view fileDescription,
    std::u16string_view comments, std::u16string_view fileVersion,
    std::u16string_view productVersion, const ProductRuleFields& fields);

}  // namespace tovalis
