/*
 * Reads Wine's text registry format into keys and values, either all at once (ParseWineRegistry)
 * or streamed in pieces (RegistryStream), and uses the streamed form to list the Uninstall entries
 * a run added. Both readers join lines ending in '\' into one logical line. They send '[' lines to
 * ReadKeyLine and quoted or '@' lines to ReadValueLine, which hands the text after '=' to
 * ReadData. RegistryStream keeps only the keys its Keep function accepts, bounds each line and the
 * kept total, and records the first limit it meets in `incomplete`; call Feed any number of times,
 * then Finish once.
 */
#include "sandbox/WineRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <stdexcept>

#include "platform/Text.h"

namespace tovalis {
namespace {

// Reads a quoted string starting after its opening quote at `pos`; on success `pos` is past
// the closing quote and the text is UTF-16 (escapes give UTF-16 units, other bytes are UTF-8).
bool ReadQuoted(std::string_view line, std::size_t& pos, std::u16string& out) {
    // Raw bytes gather here and are converted from UTF-8 as one run, so a multibyte character is
    // never split; flush must run before an escaped unit is appended so the output keeps the
    // text's order.
    std::string plain;
    auto flush = [&] {
        if (!plain.empty()) {
            out += FromUtf8(plain);
            plain.clear();
        }
    };
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            flush();
            return true;
        }
        if (c != '\\') {
            plain.push_back(c);
            continue;
        }
        // A backslash as the last byte leaves the escape unfinished, so the string counts as
        // unterminated.
        if (pos >= line.size())
            return false;
        const char e = line[pos++];
        char16_t unit = 0;
        switch (e) {
            case 'a':
                unit = 7;
                break;
            case 'b':
                unit = 8;
                break;
            case 't':
                unit = 9;
                break;
            case 'n':
                unit = 10;
                break;
            case 'v':
                unit = 11;
                break;
            case 'f':
                unit = 12;
                break;
            case 'r':
                unit = 13;
                break;
            case 'e':
                unit = 27;
                break;
            case 'x': {
                unsigned value = 0;
                int digits = 0;
                // At most four hex digits are taken: \x41 gives unit 0x41, and \x00e9z gives 0xe9
                // with 'z' left as text; with no digit at all the 'x' stands for itself.
                while (digits < 4 && pos < line.size() && HexDigitValue(line[pos]) >= 0) {
                    value = value * 16 + static_cast<unsigned>(HexDigitValue(line[pos++]));
                    ++digits;
                }
                if (digits == 0) {
                    plain.push_back('x');
                    continue;
                }
                unit = static_cast<char16_t>(value);
                break;
            }
            default:
                // Up to three octal digits: \101 gives 65, and \0 followed by a non-digit gives a
                // NUL unit.
                if (e >= '0' && e <= '7') {
                    unsigned value = static_cast<unsigned>(e - '0');
                    for (int i = 1;
                         i < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++i)
                        value = value * 8 + static_cast<unsigned>(line[pos++] - '0');
                    unit = static_cast<char16_t>(value);
                    break;
                }
                // Any other escaped byte stands for itself ("\\", "\"", "\]").
                plain.push_back(e);
                continue;
        }
        flush();
        out.push_back(unit);
    }
    // Reaching the end without a closing quote is a failure, and `out` may already hold part of
    // the text.
    return false;
}

// "aa,bb,cc" (blanks allowed around commas) into bytes; false on anything else.
bool ReadHex(std::string_view text, std::string& out) {
    // Each byte is one or two hex digits, so "a,bc" gives 0x0a then 0xbc while "abc" fails; an
    // empty or all-blank text succeeds with no bytes, and a trailing comma is accepted.
    std::size_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
    };
    skipBlanks();
    while (pos < text.size()) {
        const int high = HexDigitValue(text[pos]);
        if (high < 0)
            return false;
        ++pos;
        int value = high;
        if (pos < text.size() && HexDigitValue(text[pos]) >= 0)
            value = value * 16 + HexDigitValue(text[pos++]);
        out.push_back(static_cast<char>(value));
        skipBlanks();
        if (pos < text.size()) {
            if (text[pos] != ',')
                return false;
            ++pos;
            skipBlanks();
        }
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// Reads a decimal or hex number of at most 32 bits.
bool ReadNumber(std::string_view text, unsigned base, std::uint32_t& value) {
    // More than ten characters is refused before any arithmetic; the 64-bit total is checked after
    // each digit, so "ffffffff" passes and "100000000" in base 16 fails at its last digit.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t total = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            return false;
        total = total * base + static_cast<unsigned>(digit);
        if (total > 0xffffffffu)
            return false;
    }
    value = static_cast<std::uint32_t>(total);
    return true;
}

bool IsStringType(std::uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// A string type's text: a terminating NUL dropped, a multi-string's NULs as line feeds.
std::string StringText(std::u16string units, std::uint32_t type) {
    // Every trailing NUL is dropped, so the units a, NUL, b, NUL, NUL of a multi-string become
    // "a\nb"; inner NULs of the other string types stay as they are.
    while (!units.empty() && units.back() == 0)
        units.pop_back();
    for (auto& unit : units) {
        if (unit == 0)
            unit = type == kRegMultiSz ? u'\n' : unit;
    }
    return ToUtf8(units);
}

// UTF-16LE bytes into units (an odd last byte is dropped).
std::u16string UnitsOf(const std::string& bytes) {
    // Units are built low byte first: bytes 41 00 42 00 give u"AB".
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    return units;
}

// The data after "=": a value's type and contents; false when it cannot be read.
bool ReadData(std::string_view data, RegistryValue& value) {
    // Four forms are told apart by prefix: a bare quoted string is REG_SZ, str(N):"..." is a
    // string of hex type N, dword: is a hex number of at most 32 bits, and hex: or hex(N): is
    // comma-separated bytes; anything else fails.
    if (StartsWith(data, "\"")) {
        std::size_t pos = 1;
        std::u16string units;
        if (!ReadQuoted(data, pos, units))
            return false;
        value.type = kRegSz;
        value.text = StringText(std::move(units), kRegSz);
        return true;
    }
    if (StartsWith(data, "str(")) {
        const std::size_t close = data.find("):\"");
        std::uint32_t type = 0;
        if (close == std::string_view::npos || !ReadNumber(data.substr(4, close - 4), 16, type))
            return false;
        std::size_t pos = close + 3;
        std::u16string units;
        if (!ReadQuoted(data, pos, units))
            return false;
        value.type = type;
        value.text = StringText(std::move(units), type);
        return true;
    }
    if (StartsWith(data, "dword:")) {
        std::uint32_t number = 0;
        if (!ReadNumber(data.substr(6), 16, number))
            return false;
        value.type = kRegDword;
        // The number is stored lowest byte first: dword:00000001 becomes 01 00 00 00.
        for (int i = 0; i < 4; ++i)
            value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
        return true;
    }
    if (StartsWith(data, "hex:") || StartsWith(data, "hex(")) {
        std::uint32_t type = kRegBinary;
        std::size_t start = 4;
        // data[3] exists because either four-byte prefix matched; a '(' means a hex type number
        // comes before "):", as in hex(7): for a multi-string.
        if (data[3] == '(') {
            const std::size_t close = data.find("):");
            if (close == std::string_view::npos || !ReadNumber(data.substr(4, close - 4), 16, type))
                return false;
            start = close + 2;
        }
        std::string bytes;
        if (!ReadHex(data.substr(start), bytes))
            return false;
        value.type = type;
        // A string type given in hex holds UTF-16LE bytes and is decoded into `text` just like a
        // quoted string; any other type keeps the raw bytes in `data`.
        if (IsStringType(type))
            value.text = StringText(UnitsOf(bytes), type);
        else
            value.data = std::move(bytes);
        return true;
    }
    return false;
}

// One value line: "name"=data or @=data.
bool ReadValueLine(std::string_view line, RegistryValue& value) {
    // "@=" is the default value and leaves `name` empty; a quoted name must be followed directly
    // by '=', with no blank in between.
    std::size_t pos = 0;
    if (StartsWith(line, "@=")) {
        pos = 2;
    } else if (StartsWith(line, "\"")) {
        pos = 1;
        std::u16string name;
        if (!ReadQuoted(line, pos, name) || pos >= line.size() || line[pos] != '=')
            return false;
        value.name = ToUtf8(name);
        ++pos;
    } else {
        return false;
    }
    return ReadData(line.substr(pos), value);
}

// One key line: [path] with an optional timestamp after it.
bool ReadKeyLine(std::string_view line, std::string& path) {
    // The path is rewritten as the body of a quoted string so that ReadQuoted decodes it: escape
    // pairs are copied whole, a bare '"' gains a backslash, and a closing quote is added. A
    // separator written as two backslashes therefore decodes to one, and anything after ']' (such
    // as a timestamp) is ignored.
    std::size_t pos = 1;
    std::u16string units;
    std::string plain;
    // A key path ends at the first unescaped ']'; its escapes are those of strings.
    std::string quoted;
    bool closed = false;
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == '\\' && pos + 1 < line.size()) {
            quoted.push_back(c);
            quoted.push_back(line[pos + 1]);
            pos += 2;
            continue;
        }
        // Escaped ']' pairs were consumed above, so this is the first unescaped one; a line that
        // has none is not read as a key.
        if (c == ']') {
            closed = true;
            break;
        }
        if (c == '"')
            quoted.push_back('\\');
        quoted.push_back(c);
        ++pos;
    }
    if (!closed)
        return false;
    quoted.push_back('"');
    std::size_t start = 0;
    if (!ReadQuoted(quoted, start, units))
        return false;
    path = ToUtf8(units);
    return true;
}

}  // namespace

// Lengths must match before any byte is compared; each pair of bytes is then compared after
// AsciiLower, so "Uninstall" matches "UNINSTALL".
bool SameRegistryName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

// Linear scan over the values; if a name occurs twice, the first in file order is returned.
const RegistryValue* RegistryKey::Find(std::string_view name) const {
    for (const auto& value : values) {
        if (SameRegistryName(value.name, name))
            return &value;
    }
    return nullptr;
}

// Linear scan over all keys; if a path occurs twice, its first occurrence is returned.
const RegistryKey* WineRegistry::Find(std::string_view path) const {
    for (const auto& key : keys) {
        if (SameRegistryName(key.path, path))
            return &key;
    }
    return nullptr;
}

// `current` is taken again from keys.back() after every push, because a push may move the vector's
// elements; values only ever go to the key read last.
WineRegistry ParseWineRegistry(std::string_view text) {
    WineRegistry registry;
    try {
        RegistryKey* current = nullptr;
        std::size_t pos = 0;
        std::string logical;
        while (pos < text.size()) {
            // One logical line: a line ending in '\' continues on the next, whose leading
            // blanks are dropped.
            logical.clear();
            bool first = true;
            while (pos < text.size()) {
                std::size_t end = text.find('\n', pos);
                if (end == std::string_view::npos)
                    end = text.size();
                std::string_view piece = text.substr(pos, end - pos);
                // Moves past the line feed, or to the end when the last line has none; a '\r'
                // before the feed is then dropped, so CRLF text reads the same.
                pos = end < text.size() ? end + 1 : end;
                if (!piece.empty() && piece.back() == '\r')
                    piece.remove_suffix(1);
                if (!first) {
                    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
                        piece.remove_prefix(1);
                }
                first = false;
                if (!piece.empty() && piece.back() == '\\') {
                    piece.remove_suffix(1);
                    logical.append(piece);
                    continue;
                }
                logical.append(piece);
                break;
            }
            std::string_view line = logical;
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            // Blank lines and lines starting with ';' or '#' are skipped as comments.
            if (line.empty() || line.front() == ';' || line.front() == '#')
                continue;
            if (line.front() == '[') {
                std::string path;
                // An unreadable key line clears `current`, so the values up to the next good key
                // are skipped instead of being added to the previous key.
                if (!ReadKeyLine(line, path)) {
                    current = nullptr;
                    continue;
                }
                // Reaching the key limit stops the whole read, whereas a key that is full only
                // loses its further values.
                if (registry.keys.size() >= kMaxRegistryKeys) {
                    registry.complete = false;
                    break;
                }
                registry.keys.push_back(RegistryKey{std::move(path), {}});
                current = &registry.keys.back();
                continue;
            }
            if (!current)
                continue;
            RegistryValue value;
            if (!ReadValueLine(line, value))
                continue;
            if (current->values.size() >= kMaxValuesPerKey) {
                registry.complete = false;
                continue;
            }
            current->values.push_back(std::move(value));
        }
    } catch (const std::bad_alloc&) {
        registry.complete = false;
    } catch (const std::length_error&) {
        registry.complete = false;
    }
    return registry;
}

namespace {

// The text of value `name` of `key`; empty when it has none.
std::string Text(const RegistryKey& key, std::string_view name) {
    // A missing value and a non-string value both give empty text, since only the string types
    // fill `text`.
    const RegistryValue* value = key.Find(name);
    return value ? value->text : std::string();
}

}  // namespace

namespace {

// Pairs an Uninstall parent path, ending in a backslash, with the view name that an entry under it
// reports.
struct Root {
    std::string_view path;
    const char* view;
};
constexpr Root kRoots[] = {
    {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\", "64-bit"},
    {"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\", "32-bit"},
};

// The root `path` is directly under (an Uninstall entry's key), or null.
const Root* UninstallRoot(std::string_view path) {
    // Only direct children count: the path must be longer than the root, start with it in any
    // ASCII case, and contain no further backslash. So ...Uninstall\App matches, while
    // ...Uninstall\App\Sub and the Uninstall key itself do not.
    for (const auto& root : kRoots) {
        if (path.size() > root.path.size() &&
            SameRegistryName(path.substr(0, root.path.size()), root.path) &&
            path.find('\\', root.path.size()) == std::string_view::npos)
            return &root;
    }
    return nullptr;
}

bool IsUninstallEntry(std::string_view path) {
    return UninstallRoot(path) != nullptr;
}

// The paths of `old` are lowercased into a set, so a key whose path differs only in ASCII case
// counts as already present. Each Uninstall child of `now` that is missing from the set becomes an
// entry, in `now`'s order.
std::vector<UninstallEntry> EntriesOf(const WineRegistry& old, const WineRegistry& now, bool user) {
    std::set<std::string> known;
    for (const auto& key : old.keys)
        known.insert(AsciiLower(key.path));
    std::vector<UninstallEntry> entries;
    for (const auto& key : now.keys) {
        const Root* root = UninstallRoot(key.path);
        if (!root || known.count(AsciiLower(key.path)))
            continue;
        UninstallEntry entry;
        // An entry from the user's file gets HKCU and the view "user" whatever its root; a machine
        // entry gets HKLM and its root's 64-bit or 32-bit view.
        entry.key = (user ? "HKCU\\" : "HKLM\\") + key.path;
        entry.view = user ? "user" : root->view;
        entry.displayName = Text(key, "DisplayName");
        entry.displayVersion = Text(key, "DisplayVersion");
        entry.publisher = Text(key, "Publisher");
        entry.installLocation = Text(key, "InstallLocation");
        entry.uninstallString = Text(key, "UninstallString");
        entry.quietUninstallString = Text(key, "QuietUninstallString");
        // True only for a REG_DWORD of exactly four bytes that equal 01 00 00 00; any other type,
        // size or number leaves it false.
        if (const RegistryValue* flag = key.Find("WindowsInstaller"))
            entry.windowsInstaller = flag->type == kRegDword && flag->data.size() == 4 &&
                                     flag->data[0] == 1 && flag->data[1] == 0 &&
                                     flag->data[2] == 0 && flag->data[3] == 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

bool FeedRegistryFile(int folder, const std::string& name, RegistryStream& stream,
                      std::uint64_t maxBytes) {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // waiting on a FIFO; fstat then refuses anything that is not a regular file, before any read.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::vector<char> buffer(1u << 16);
    std::uint64_t total = 0;
    while (ok) {
        // EINTR repeats the read, any other error ends with false, and a zero result is the end of
        // the file.
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        total += static_cast<std::uint64_t>(got);
        // The limit is checked after each read, and the chunk that passes it is not fed, so at
        // most maxBytes are fed. With maxBytes 100000 and full 65536-byte reads, only the first
        // chunk is fed, and the result stays true.
        if (total > maxBytes) {
            // When the name has no '/', rfind gives npos, and npos plus one is 0, so the whole
            // name is used; only the stream's first reason is kept.
            if (stream.incomplete.empty())
                stream.incomplete = name.substr(name.rfind('/') + 1) + " is larger than " +
                                    std::to_string(maxBytes) + " bytes; the rest was not read";
            break;
        }
        stream.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return ok;
}

std::vector<UninstallEntry> NewUninstallEntries(std::string_view before, std::string_view after,
                                                bool user) {
    // Both streams keep only Uninstall entry keys, so neither holds the rest of the registry.
    RegistryStream old(IsUninstallEntry);
    old.Feed(before);
    RegistryStream now(IsUninstallEntry);
    now.Feed(after);
    return EntriesOf(old.Finish(), now.Finish(), user);
}

UninstallRead ReadNewUninstallEntries(const std::string& beforePath, const std::string& afterPath,
                                      bool user, std::uint64_t maxBytes) {
    UninstallRead result;
    RegistryStream old(IsUninstallEntry);
    // Only the later file's outcome sets `read`; if the earlier file cannot be opened, its stream
    // stays empty and every Uninstall key of the later file counts as new.
    FeedRegistryFile(AT_FDCWD, beforePath, old, maxBytes);
    RegistryStream now(IsUninstallEntry);
    result.read = FeedRegistryFile(AT_FDCWD, afterPath, now, maxBytes);
    const WineRegistry before = old.Finish();
    const WineRegistry after = now.Finish();
    result.entries = EntriesOf(before, after, user);
    // When both files were cut short, the later file's reason is the one reported.
    result.incomplete = !now.incomplete.empty() ? now.incomplete : old.incomplete;
    return result;
}

RegistryStream::RegistryStream(Keep keep, std::size_t maxLine, std::uint64_t maxKept)
    : m_keep(keep), m_maxLine(maxLine), m_maxKept(maxKept) {}

// Counts `bytes` more as kept; false, and nothing more is kept, when that passes `maxKept`.
bool RegistryStream::Hold(std::uint64_t bytes) {
    // Comparing with m_maxKept - m_kept, which cannot wrap because m_kept never exceeds m_maxKept,
    // avoids overflowing m_kept + bytes when the limit is UINT64_MAX. Once full, every later call
    // fails, the reason is recorded once, and m_inKept is cleared so that later values of the
    // current key are no longer wanted.
    if (m_full || bytes > m_maxKept - m_kept) {
        if (!m_full)
            Cut("the keys and values kept reached " + std::to_string(m_maxKept) +
                " bytes; the rest was left out");
        m_full = true;
        m_inKept = false;
        return false;
    }
    m_kept += bytes;
    return true;
}

// Marks the result incomplete on every call but keeps only the first reason.
void RegistryStream::Cut(std::string reason) {
    m_registry.complete = false;
    if (incomplete.empty())
        incomplete = std::move(reason);
}

void RegistryStream::Feed(std::string_view bytes) {
    try {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            // `room` is what m_physical can still take under m_maxLine, zero once it is full, so
            // one line costs at most m_maxLine bytes however it is split across Feed calls. With
            // m_maxLine 10, 8 bytes held and a 5-byte piece, 2 bytes are appended and the second
            // is replaced by the piece's final byte.
            const std::size_t room = m_maxLine - std::min(m_maxLine, m_physical.size());
            if (piece.size() > room) {
                m_physical.append(piece.substr(0, room));
                m_physicalOverlong = true;
                // The last byte tells whether the line continues on the next.
                if (!piece.empty())
                    m_physical.back() = piece.back();
            } else {
                m_physical.append(piece);
            }
            // Without a line feed, the bytes wait in m_physical for the next Feed or for Finish.
            if (end == std::string_view::npos)
                return;
            Physical(m_physical, m_physicalOverlong);
            m_physical.clear();
            m_physicalOverlong = false;
            bytes.remove_prefix(end + 1);
        }
    } catch (const std::bad_alloc&) {
        Cut("the memory ran out");
    } catch (const std::length_error&) {
        Cut("the memory ran out");
    }
}

// One physical line: a line ending in '\' continues on the next, whose leading blanks are
// dropped; only a kept logical line is held.
void RegistryStream::Physical(std::string_view piece, bool overlong) {
    // Leading blanks are stripped from every physical line, the first one included; a trailing '\'
    // is removed and remembered in m_continuing.
    if (!piece.empty() && piece.back() == '\r')
        piece.remove_suffix(1);
    const bool first = !m_continuing;
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
        piece.remove_prefix(1);
    m_continuing = !piece.empty() && piece.back() == '\\';
    if (m_continuing)
        piece.remove_suffix(1);
    // Only the first physical line of a logical line decides what it is. Key lines are always
    // wanted so that their path can be tested, and value lines only while the current key is kept;
    // any other line, continuations included, is passed over without being stored.
    if (first) {
        m_logical.clear();
        m_logicalOverlong = false;
        const bool key = !piece.empty() && piece.front() == '[';
        const bool value = !piece.empty() && (piece.front() == '"' || piece.front() == '@');
        m_key = key;
        m_wanted = key || (value && m_inKept);
        if (key && overlong) {
            // A key whose name cannot be read: its values are not kept.
            Cut("a key line longer than " + std::to_string(m_maxLine) + " bytes");
            m_wanted = false;
            m_inKept = false;
        }
    }
    if (m_wanted) {
        // Past the line limit, the logical line is emptied and flagged, and later pieces are not
        // appended, so memory stays within m_maxLine; Logical then reports the line instead of
        // reading it.
        if (overlong || m_logical.size() + piece.size() > m_maxLine) {
            m_logicalOverlong = true;
            m_logical.clear();
        } else if (!m_logicalOverlong) {
            m_logical.append(piece);
        }
    }
    if (!m_continuing && m_wanted)
        Logical();
}

// A key line resets m_inKept first, so a refused, unreadable, overlong or unaffordable key also
// keeps the values below it from being held. A value line only gets here when m_inKept was true at
// its first piece, and m_inKept is set only after a push, so keys.back() exists.
void RegistryStream::Logical() {
    std::string_view line = m_logical;
    if (m_key) {
        std::string path;
        m_inKept = false;
        if (m_logicalOverlong) {
            Cut("a key line longer than " + std::to_string(m_maxLine) + " bytes");
            return;
        }
        if (!ReadKeyLine(line, path) || !m_keep(path))
            return;
        if (m_registry.keys.size() >= kMaxRegistryKeys) {
            Cut("more than " + std::to_string(kMaxRegistryKeys) + " keys");
            return;
        }
        // The record's size plus the path's bytes is charged against maxKept before the key is
        // stored.
        if (!Hold(sizeof(RegistryKey) + path.size()))
            return;
        m_registry.keys.push_back(RegistryKey{std::move(path), {}});
        m_inKept = true;
        return;
    }
    RegistryKey& key = m_registry.keys.back();
    if (m_logicalOverlong) {
        Cut("a value of " + key.path + " longer than " + std::to_string(m_maxLine) +
            " bytes was left out");
        return;
    }
    RegistryValue value;
    if (!ReadValueLine(line, value))
        return;
    // A full key drops this value but reading goes on, so later keys still receive their values.
    if (key.values.size() >= kMaxValuesPerKey) {
        Cut("more than " + std::to_string(kMaxValuesPerKey) + " values in " + key.path);
        return;
    }
    if (!Hold(sizeof(RegistryValue) + value.name.size() + value.text.size() + value.data.size()))
        return;
    key.values.push_back(std::move(value));
}

// Call once, after the last Feed. Finish reads a final line that had no line feed, then a logical
// line still open because of a trailing '\', and moves the registry out.
WineRegistry RegistryStream::Finish() {
    // A last line without its line feed.
    if (!m_physical.empty() || m_physicalOverlong)
        Physical(m_physical, m_physicalOverlong);
    m_physical.clear();
    m_physicalOverlong = false;
    if (m_continuing && m_wanted) {
        m_continuing = false;
        Logical();
    }
    return std::move(m_registry);
}

}  // namespace tovalis
