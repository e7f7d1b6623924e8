// Text from files (version strings, certificate names, file names) made safe for one line of a
// terminal: controls and the characters that reorder a line are shown as escapes.
#pragma once

#include <string>
#include <string_view>

namespace tovalis::cli {

// C0 controls and DEL as \xNN (as the command line always showed them); C1 controls
// (U+0080-U+009F) and the bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069) as \u{XXXX}. Everything else, invalid UTF-8 included, is kept byte for byte.
std::string EscapeLine(std::string_view utf8);

// A file name for a line: as EscapeLine, and each byte that is not part of valid UTF-8 as \xNN
// too (a name is bytes, not always text).
std::string EscapeName(std::string_view name);

}  // namespace tovalis::cli
