/*
 * Reads a PE image's application manifest and pulls text facts out of it with plain string
 * scanning rather than an XML parser. ReadAppManifest fetches the manifest resource, caps its
 * size, and fills in the execution level through RequestedExecutionLevelOf. NsisVersionOf is kept
 * separate, and callers run it on the stored text themselves.
 */
#include "identify/AppManifest.h"

#include <algorithm>
#include <exception>

#include "platform/ByteSource.h"
#include "platform/PeReader.h"

namespace tovalis {

namespace {

// Resource type id of RT_MANIFEST in the PE resource directory.
constexpr std::uint32_t kRtManifest = 24;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::optional<std::string> RequestedExecutionLevelOf(std::string_view text) {
    static constexpr std::string_view kElement = "requestedExecutionLevel";
    static constexpr std::string_view kAttribute = "level";
    std::size_t at = 0;
    while ((at = text.find(kElement, at)) != std::string_view::npos) {
        // The element's name, possibly with a namespace prefix: "<" or "<prefix:" before it.
        const bool opened =
            at > 0 && (text[at - 1] == '<' ||
                       (text[at - 1] == ':' && text.rfind('<', at) != std::string_view::npos));
        at += kElement.size();
        // The name must end at a blank, '/' or '>', so a longer name such as
        // "requestedExecutionLevelX" is skipped.
        if (!opened || at >= text.size() ||
            !(IsBlank(text[at]) || text[at] == '/' || text[at] == '>'))
            continue;
        const std::size_t end = text.find('>', at);
        // The tag runs to the next '>', or to the end of the text when it is unclosed.
        const std::string_view tag =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        for (std::size_t a = tag.find(kAttribute); a != std::string_view::npos;
             a = tag.find(kAttribute, a + 1)) {
            // A preceding blank is required, so an attribute like "xlevel" does not match.
            if (a == 0 || !IsBlank(tag[a - 1]))
                continue;
            std::size_t p = a + kAttribute.size();
            while (p < tag.size() && IsBlank(tag[p]))
                ++p;
            if (p >= tag.size() || tag[p] != '=')
                continue;
            ++p;
            while (p < tag.size() && IsBlank(tag[p]))
                ++p;
            if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\''))
                continue;
            const char quote = tag[p];
            const std::size_t close = tag.find(quote, p + 1);
            // An unclosed quote ends the search with none; no later attribute is tried.
            if (close == std::string_view::npos)
                return std::nullopt;
            const std::string_view level = tag.substr(p + 1, close - p - 1);
            if (level.empty())
                return std::nullopt;
            return std::string(level);
        }
        // Only the first properly named element is examined; a later one is never consulted.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> NsisVersionOf(std::string_view text) {
    static constexpr std::string_view kName = "Nullsoft Install System v";
    const std::size_t at = text.find(kName);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string version;
    // Copies at most 32 characters: "Nullsoft Install System v3.08 (x86)" yields "3.08", stopping
    // at the space.
    for (std::size_t i = at + kName.size(); i < text.size() && version.size() < 32; ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(digit || letter || c == '.' || c == '-'))
            break;
        version.push_back(c);
    }
    // A version must start with a digit, so "vX" gives none.
    if (version.empty() || !(version[0] >= '0' && version[0] <= '9'))
        return std::nullopt;
    return version;
}

std::optional<AppManifest> ReadAppManifest(ByteSource& source, const pe::PeImage& image) {
    try {
        auto data = pe::FindResource(source, image, kRtManifest);
        if (!data)
            return std::nullopt;
        // A 100000-byte resource keeps only its first 65536 bytes.
        const auto bytes = data->first(std::min(data->size(), kMaxAppManifest));
        AppManifest manifest;
        manifest.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        manifest.requestedExecutionLevel = RequestedExecutionLevelOf(manifest.text);
        return manifest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tovalis
