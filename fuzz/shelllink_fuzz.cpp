// Fuzzes the shortcut reader: any bytes give facts and never a read outside them, and a
// shortcut without a target always says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sandbox/ShellLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tovalis::ShellLinkFacts facts =
        tovalis::ReadShellLink(std::span(reinterpret_cast<const std::byte*>(data), size));
    if (facts.target.empty() && facts.incomplete.empty())
        std::abort();
    return 0;
}
