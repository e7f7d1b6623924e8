/*
 * Turns text into the escaped form the window displays: the text goes to UTF-8, its invisible
 * characters are escaped, and the result comes back as a QString.
 */
#include "gui/ShownText.h"

#include "platform/Escape.h"
#include "platform/Text.h"

namespace tovalis::gui {

QString ShownText(std::u16string_view text) {
    const std::string shown = EscapeName(ToUtf8(text), EscapeSet::Invisible);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString ShownText(const QString& text) {
    // The QString's UTF-16 units are viewed in place through a string_view and handed to the
    // u16string_view overload.
    return ShownText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                         static_cast<std::size_t>(text.size())));
}

QString ShownUtf8(std::string_view utf8) {
    const std::string shown = EscapeName(utf8, EscapeSet::Invisible);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace tovalis::gui
