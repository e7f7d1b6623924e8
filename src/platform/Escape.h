// Text from files (version strings, certificate names, file names) made safe to show on one
// line: controls and the characters that reorder or hide text are shown as escapes, never
// applied. The command line and the window show names the same way.
#pragma once

#include <string>
#include <string_view>

namespace tovalis {

// Which characters besides the controls are shown as escapes.
enum class EscapeSet {
    // The bidirectional embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069): what
    // the command line has always escaped.
    Reordering,
    // Those, and every other invisible format character: the bidirectional marks (U+061C,
    // U+200E, U+200F), zero-width characters (U+200B-U+200D, U+2060-U+2064, U+FEFF), the soft
    // hyphen, U+180E, the line and paragraph separators, U+206A-U+206F, U+FFF9-U+FFFB and the
    // tags (U+E0001-U+E007F).
    Invisible,
};

// C0 controls and DEL as \xNN (as the command line always showed them); C1 controls
// (U+0080-U+009F) and the set's characters as \u{XXXX}. Everything else, invalid UTF-8
// included, is kept byte for byte.
std::string EscapeLine(std::string_view utf8, EscapeSet set = EscapeSet::Reordering);

// A file name for a line: as EscapeLine, and each byte that is not part of valid UTF-8 as \xNN
// too (a name is bytes, not always text).
std::string EscapeName(std::string_view name, EscapeSet set = EscapeSet::Reordering);

}  // namespace tovalis
