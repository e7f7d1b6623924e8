// Fuzzes the reader of Wine's registry files, the Uninstall entries found from two of them (the
// input split in two at its first NUL byte), and the footprint's and the leftovers' comparison
// of registries read from its parts (split at its NUL bytes).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sandbox/RegistryFootprint.h"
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

    // Up to six parts: the machine's and the user's registry before, after an install and after
    // its uninstall.
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    while (parts.size() < 5) {
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos)
            break;
        parts.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    parts.push_back(rest);
    parts.resize(6);
    tovalis::RegistrySnapshot snapshots[3];
    for (int i = 0; i < 3; ++i) {
        snapshots[i].machine = tovalis::ParseWineRegistry(parts[2 * i]);
        snapshots[i].user = tovalis::ParseWineRegistry(parts[2 * i + 1]);
        snapshots[i].read = true;
    }
    tovalis::Footprint footprint;
    tovalis::AddRegistryFootprint(snapshots[0], snapshots[1], footprint);
    tovalis::Leftovers leftovers;
    tovalis::AddRegistryLeftovers(snapshots[0], snapshots[1], snapshots[2], leftovers);
    return 0;
}
