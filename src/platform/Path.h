// Names and extensions of the paths the window examines (Linux paths: '/' separates folders).
#pragma once

#include <string>
#include <string_view>

namespace tovalis {

// The name part of a path: what follows the last '/'.
std::u16string ExtractFileName(std::u16string_view path);

// The extension from the last '.' of the name part, dot included, ASCII letters lower-cased and
// characters with codes up to 32 trimmed from both ends; empty when the name has no '.'.
std::u16string NormalizedExtension(std::u16string_view path);

// Is the extension one of the three the window examines: ".exe", ".msi" or ".dll".
bool IsProgramExtension(std::u16string_view extension);

}  // namespace tovalis
