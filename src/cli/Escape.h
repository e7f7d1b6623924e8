// Text from files made safe for one line of a terminal: the shared escaping of
// platform/Escape.h, under the command line's names.
#pragma once

#include "platform/Escape.h"

namespace tovalis::cli {

using tovalis::EscapeLine;
using tovalis::EscapeName;

}  // namespace tovalis::cli
