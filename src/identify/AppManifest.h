// The application manifest a program carries as its RT_MANIFEST resource: the execution level
// it asks for, and the description text (where NSIS states its own version).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovalis {

class ByteSource;
namespace pe {
struct PeImage;
}

struct AppManifest {
    // requestedExecutionLevel's level: "asInvoker", "highestAvailable", "requireAdministrator"
    // (as written); none when the manifest does not ask.
    std::optional<std::string> requestedExecutionLevel;
    std::string text;  // the manifest's text (UTF-8 as stored), at most kMaxAppManifest bytes
};

inline constexpr std::size_t kMaxAppManifest = 64 * 1024;

// The first RT_MANIFEST resource of the image; none when it has none. Never throws.
std::optional<AppManifest> ReadAppManifest(ByteSource& source, const pe::PeImage& image);

// The level attribute of the first requestedExecutionLevel element in a manifest's text.
std::optional<std::string> RequestedExecutionLevelOf(std::string_view text);

// The version after "Nullsoft Install System v" in a manifest's text ("3.08"); none without it.
std::optional<std::string> NsisVersionOf(std::string_view text);

}  // namespace tovalis
