#include "platform/Path.h"

#include "platform/Text.h"

namespace tovalis {

std::u16string ExtractFileName(std::u16string_view path) {
    const auto slash = path.find_last_of(u'/');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::u16string NormalizedExtension(std::u16string_view path) {
    const std::u16string name = ExtractFileName(path);
    const auto dot = name.find_last_of(u'.');
    if (dot == std::u16string::npos)
        return {};
    return AsciiLower(Trim(std::u16string_view(name).substr(dot)));
}

bool IsProgramExtension(std::u16string_view extension) {
    return extension == u".exe" || extension == u".msi" || extension == u".dll";
}

}  // namespace tovalis
