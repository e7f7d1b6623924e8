// Wine's registry files (system.reg, user.reg) in their text form: keys in brackets, one value a
// line, strings with C-like escapes, hex data that may continue over several lines. Read from
// untrusted bytes: never throws, never reads past the text, and holds counts to hard limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovalis {

// Registry value types as Windows numbers them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

struct RegistryValue {
    std::string name;        // UTF-8; empty for the default value ("@")
    std::uint32_t type = 0;  // kRegSz, kRegDword, ...
    std::string text;        // UTF-8, for the string types (a multi-string's parts joined by '\n')
    std::string data;        // the raw bytes, for any other type (a dword: 4 bytes, little-endian)
};

struct RegistryKey {
    std::string path;  // UTF-8, its parts separated by '\', as the file names it
    std::vector<RegistryValue> values;

    // The value named `name` (ASCII case ignored), or null.
    const RegistryValue* Find(std::string_view name) const;
};

struct WineRegistry {
    std::vector<RegistryKey> keys;
    bool complete = true;  // false when a limit was reached and the rest was left unread

    // The key with `path` (ASCII case ignored), or null.
    const RegistryKey* Find(std::string_view path) const;
};

// Limits held while reading.
inline constexpr std::size_t kMaxRegistryKeys = 1000000;
inline constexpr std::size_t kMaxValuesPerKey = 65536;

// Reads the text of a Wine registry file. Lines it cannot read are skipped, as Wine skips them.
WineRegistry ParseWineRegistry(std::string_view text);

// Whether `a` and `b` are equal with ASCII letters folded.
bool SameRegistryName(std::string_view a, std::string_view b);

// A key the run added under one of the Uninstall keys.
struct UninstallEntry {
    std::string key;   // e.g. "HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Example"
    std::string view;  // "64-bit", "32-bit" (Wow6432Node) or "user"
    std::string displayName;
    std::string displayVersion;
    std::string publisher;
    std::string installLocation;
    std::string uninstallString;
    std::string quietUninstallString;
};

// Uninstall entries present in `after` and not in `before` (registry file texts; `user`: the
// user's registry, else the machine's).
std::vector<UninstallEntry> NewUninstallEntries(std::string_view before, std::string_view after,
                                                bool user);

}  // namespace tovalis
