// A Windows shortcut (.lnk) read from its bytes: the path it starts, its arguments and its
// working folder. The file is untrusted: every offset and length is checked against the bytes,
// counts are held to hard limits, and nothing is thrown.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace tovalis {

// What a shortcut says, as UTF-8.
struct ShellLinkFacts {
    std::string target;  // the path it starts; empty when the file names none readable
    std::string arguments;
    std::string workingDirectory;
    std::string incomplete;  // why the file could not be read whole; empty when it could
};

// Reads the shortcut in `bytes`. The target comes from the link's location information (the
// local path, or the network share, and the common suffix), else from the item list (the drive
// and each item's long name), else from the environment-variable block (unexpanded).
ShellLinkFacts ReadShellLink(std::span<const std::byte> bytes);

}  // namespace tovalis
