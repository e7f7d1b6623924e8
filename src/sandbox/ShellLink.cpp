#include "sandbox/ShellLink.h"
namespace tovalis {
ShellLinkFacts ReadShellLink(std::span<const std::byte>) {
    return {};
}
}  // namespace tovalis
