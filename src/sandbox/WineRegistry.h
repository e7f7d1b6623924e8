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
    bool windowsInstaller = false;  // its WindowsInstaller value is 1: a package's product
};

// Uninstall entries present in `after` and not in `before` (registry file texts; `user`: the
// user's registry, else the machine's).
std::vector<UninstallEntry> NewUninstallEntries(std::string_view before, std::string_view after,
                                                bool user);

// Limits of the streamed read: memory holds the kept keys and one line, whatever the file's size.
inline constexpr std::size_t kMaxRegistryLine = 1u << 20;        // one logical line
inline constexpr std::uint64_t kMaxRegistryStream = 8ull << 30;  // bytes read of one file

// Reads a registry file's text in pieces of any size, keeping only the keys `keep` accepts
// (by their path) and their values; every other line is passed over without being held, however
// long. The kept keys and values are held to `maxKept` bytes (their texts and their records);
// what a limit leaves out is told in `incomplete`.
class RegistryStream {
  public:
    using Keep = bool (*)(std::string_view path);
    explicit RegistryStream(Keep keep, std::size_t maxLine = kMaxRegistryLine,
                            std::uint64_t maxKept = UINT64_MAX);
    void Feed(std::string_view bytes);
    // The kept keys; complete is false and `incomplete` says why when a limit was reached.
    WineRegistry Finish();
    // The bytes counted against `maxKept` so far.
    std::uint64_t Kept() const { return m_kept; }
    std::string incomplete;

  private:
    void Physical(std::string_view piece, bool overlong);
    void Logical();
    void Cut(std::string reason);
    bool Hold(std::uint64_t bytes);
    Keep m_keep;
    std::size_t m_maxLine;
    std::uint64_t m_maxKept;
    std::uint64_t m_kept = 0;
    bool m_full = false;  // `maxKept` was reached: nothing more is kept
    std::string m_physical;
    bool m_physicalOverlong = false;
    bool m_continuing = false;  // the last physical line ended in '\'
    bool m_wanted = false;      // the logical line being read is kept
    bool m_key = false;         // it is a key's line
    bool m_logicalOverlong = false;
    std::string m_logical;
    WineRegistry m_registry;
    bool m_inKept = false;  // the current key is kept
};

// Feeds the regular file `name` (relative to the open folder `folder`, or AT_FDCWD) to
// `stream`, at most `maxBytes` of it, never through a link; false when it could not be opened
// or read. A file larger than `maxBytes` is told in the stream's `incomplete`.
bool FeedRegistryFile(int folder, const std::string& name, RegistryStream& stream,
                      std::uint64_t maxBytes = kMaxRegistryStream);

// New Uninstall entries of a registry file, read in bounded memory from `beforePath` and
// `afterPath` (never through a link, regular files only), and why they may be short.
struct UninstallRead {
    std::vector<UninstallEntry> entries;
    bool read = false;       // `afterPath` could be read
    std::string incomplete;  // why something was left out; empty when nothing was
};
UninstallRead ReadNewUninstallEntries(const std::string& beforePath, const std::string& afterPath,
                                      bool user, std::uint64_t maxBytes = kMaxRegistryStream);

}  // namespace tovalis
