// Text from a file or its name as the window shows it: controls, the characters that reorder
// text and every other invisible format character shown as escapes (as the command line shows
// names), never applied, so that no name can disguise itself.
#pragma once

#include <QString>
#include <string_view>

namespace tovalis::gui {

QString ShownText(std::u16string_view text);
QString ShownText(const QString& text);
// UTF-8 from a file or a run's report (paths, titles, registry values): as ShownText, and each
// byte that is not part of valid UTF-8 as \xNN.
QString ShownUtf8(std::string_view utf8);

}  // namespace tovalis::gui
