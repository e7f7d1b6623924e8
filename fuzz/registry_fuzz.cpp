// Fuzzes the reader of Wine's registry files, and the Uninstall entries found from two of them
// (the input split in two at its first NUL byte).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sandbox/WineRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tovalis::WineRegistry registry = tovalis::ParseWineRegistry(text);
    for (const auto& key : registry.keys)
        (void)key.Find("DisplayName");
    const std::size_t split = text.find('\0');
    const std::string_view before =
        split == std::string_view::npos ? text.substr(0, 0) : text.substr(0, split);
    const std::string_view after = split == std::string_view::npos ? text : text.substr(split + 1);
    (void)tovalis::NewUninstallEntries(before, after, false);
    return 0;
}
