// The version signature line and the product rules that give well-known products their own key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// The key of the first product rule that holds, or none (the Key field then stays as it is).
std::optional<std::u16string> MatchProductRules(
    std::u16string_view productName, std::u16string_view companyName,
    std::u16string_view legalCopyright, std::u16string_view fileDescription,
    std::u16string_view comments, std::u16string_view fileVersion,
    std::u16string_view productVersion, const ProductRuleFields& fields);

}  // namespace tovalis
