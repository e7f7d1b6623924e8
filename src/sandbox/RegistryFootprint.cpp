#include "sandbox/RegistryFootprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Text.h"

namespace tovalis {
namespace {

enum class Hive { Machine, User };

// What a churn rule leaves out: a key with every key below it, or some values of one key (by
// the start of their name, or of their text).
enum class Churn { Keys, ValuesNamed, ValuesHolding };

struct ChurnRule {
    Hive hive;
    Churn what;
    std::string_view key;
    std::string_view text;  // the start of the values' names or texts (ASCII case ignored)
};

// What Wine changes in a prefix's registry on runs of any program, found by comparing the
// template with the prefix after runs of programs that do nothing (a console one, a window
// one), of one that asks the shell for its folders, shows a window and saves a shortcut, and of
// a silent NSIS install and its uninstall, inside the sandbox and outside it. The times Wine
// writes beside each key are not read at all. Only what is left out here stays out of the
// footprint and the leftovers; every other change is the program's.
constexpr ChurnRule kWineChurn[] = {
    // Wine's own settings and caches: the fonts it found on the host, the menu entries and
    // associations its menu builder wrote for shortcuts, debug and driver settings.
    {Hive::Machine, Churn::Keys, "Software\\Wine", {}},
    {Hive::Machine, Churn::Keys, "Software\\Wow6432Node\\Wine", {}},
    {Hive::User, Churn::Keys, "Software\\Wine", {}},
    // Devices Wine's plug and play finds on the host at each start (display, HID, buses),
    // their driver keys (DriverDateData is rewritten on every run) and device interfaces.
    {Hive::Machine, Churn::Keys, "System\\CurrentControlSet\\Enum", {}},
    {Hive::Machine, Churn::Keys, "System\\CurrentControlSet\\Control\\Class", {}},
    {Hive::Machine, Churn::Keys, "System\\CurrentControlSet\\Control\\DeviceClasses", {}},
    {Hive::Machine, Churn::Keys, "System\\CurrentControlSet\\Control\\Video", {}},
    // The network adapters of the run: none in the sandbox, the host's outside it.
    {Hive::Machine,
     Churn::Keys,
     "Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
     {}},
    {Hive::Machine,
     Churn::Keys,
     "System\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces",
     {}},
    // The host's time zone, written again when it differs from the prefix's.
    {Hive::Machine, Churn::Keys, "System\\CurrentControlSet\\Control\\TimeZoneInformation", {}},
    // The host's processor, set again at Wine's start-up beside the variables a program sets.
    {Hive::Machine, Churn::ValuesNamed,
     "System\\CurrentControlSet\\Control\\Session Manager\\Environment", "PROCESSOR_"},
    {Hive::Machine, Churn::ValuesNamed,
     "System\\CurrentControlSet\\Control\\Session Manager\\Environment", "NUMBER_OF_PROCESSORS"},
    // The host's fonts, registered by path under Z:\ or \??\unix\ and dropped again when the
    // run sees other fonts (the sandbox shows none); a font a program installs names its file.
    {Hive::Machine, Churn::ValuesHolding, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
     "Z:\\"},
    {Hive::Machine, Churn::ValuesHolding, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
     "\\??\\unix\\"},
    {Hive::Machine, Churn::ValuesHolding, "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts",
     "Z:\\"},
    {Hive::Machine, Churn::ValuesHolding, "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts",
     "\\??\\unix\\"},
    // The shell's cache of folder paths, filled when a program asks for a folder.
    {Hive::Machine,
     Churn::Keys,
     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
     {}},
    // The user's shell state: folder paths and their cache, recent documents and MRU lists of
    // the file dialogs and the Run box, window views, session information.
    {Hive::User, Churn::Keys, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer", {}},
    {Hive::User, Churn::Keys, "Software\\Microsoft\\Windows\\ShellNoRoam", {}},
    {Hive::User, Churn::Keys, "Software\\Microsoft\\Windows\\Shell\\Bags", {}},
    {Hive::User, Churn::Keys, "Software\\Microsoft\\Windows\\Shell\\BagMRU", {}},
    {Hive::User, Churn::Keys, "Software\\Classes\\Local Settings", {}},
    // The console's settings, written the first time a console program runs.
    {Hive::User, Churn::Keys, "Console", {}},
    // The session's variables (logon server, domain, application data), written at each start.
    {Hive::User, Churn::Keys, "Volatile Environment", {}},
    // Window metrics, colours and the theme, written when the first window of a session opens.
    {Hive::User, Churn::Keys, "Control Panel\\Desktop\\WindowMetrics", {}},
    {Hive::User, Churn::Keys, "Control Panel\\Colors", {}},
    {Hive::User, Churn::Keys, "Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager", {}},
};

bool StartsWithName(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && SameRegistryName(text.substr(0, head.size()), head);
}

// Whether `path` is `key` or lies below it.
bool Within(std::string_view path, std::string_view key) {
    return StartsWithName(path, key) && (path.size() == key.size() || path[key.size()] == '\\');
}

bool ChurnKey(Hive hive, std::string_view path) {
    for (const ChurnRule& rule : kWineChurn) {
        if (rule.hive == hive && rule.what == Churn::Keys && Within(path, rule.key))
            return true;
    }
    return false;
}

bool KeepMachineKey(std::string_view path) {
    return !ChurnKey(Hive::Machine, path);
}
bool KeepUserKey(std::string_view path) {
    return !ChurnKey(Hive::User, path);
}

// Removes the values Wine changes from the kept keys.
void DropChurnValues(Hive hive, WineRegistry& registry) {
    for (RegistryKey& key : registry.keys) {
        for (const ChurnRule& rule : kWineChurn) {
            if (rule.hive != hive || rule.what == Churn::Keys ||
                !SameRegistryName(key.path, rule.key))
                continue;
            std::erase_if(key.values, [&rule](const RegistryValue& value) {
                return StartsWithName(rule.what == Churn::ValuesNamed ? value.name : value.text,
                                      rule.text);
            });
        }
    }
}

// Reads one file of the open prefix folder `folder` into `registry`; false when it could not be
// read. What the bound or the file's damage left out is added to `incomplete`.
bool ReadHive(int folder, const char* name, Hive hive, std::uint64_t maxKept,
              WineRegistry& registry, std::uint64_t& kept, std::string& incomplete) {
    RegistryStream stream(hive == Hive::Machine ? KeepMachineKey : KeepUserKey, kMaxRegistryLine,
                          maxKept);
    const bool read = folder >= 0 && FeedRegistryFile(folder, name, stream);
    registry = stream.Finish();
    kept = stream.Kept();
    DropChurnValues(hive, registry);
    std::string why = !read ? "could not be read" : stream.incomplete;
    if (!why.empty())
        incomplete += (incomplete.empty() ? "" : "; ") + std::string(name) + ": " + why;
    return read;
}

// Every key of a registry and every key above one, as a tree of lower-case names: Wine does not
// write a key that has keys below it and no values of its own. Built and walked in time linear
// in the paths' lengths, however deep they are.
class KeyTree {
  public:
    void Add(std::string_view path) {
        std::size_t node = 0;
        ForEachPart(path, [&](std::string_view part) {
            auto [at, added] = m_children.try_emplace({node, AsciiLower(part)}, m_count);
            if (added)
                ++m_count;
            node = at->second;
            return true;
        });
    }
    // How many parts of `path`, from its start, name keys of the tree.
    std::size_t KnownParts(std::string_view path) const {
        std::size_t node = 0, known = 0;
        ForEachPart(path, [&](std::string_view part) {
            const auto at = m_children.find({node, AsciiLower(part)});
            if (at == m_children.end())
                return false;
            node = at->second;
            ++known;
            return true;
        });
        return known;
    }

  private:
    template <typename Visit>
    static void ForEachPart(std::string_view path, Visit visit) {
        for (std::size_t start = 0;;) {
            const std::size_t end = path.find('\\', start);
            if (!visit(path.substr(start, end - start)) || end == std::string_view::npos)
                return;
            start = end + 1;
        }
    }
    struct Hash {
        std::size_t operator()(const std::pair<std::size_t, std::string>& key) const {
            return std::hash<std::string>()(key.second) * 31 + key.first;
        }
    };
    std::unordered_map<std::pair<std::size_t, std::string>, std::size_t, Hash> m_children;
    std::size_t m_count = 1;  // node 0 is the hive's root
};

std::size_t PartsOf(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')) + 1;
}

// The first `count` parts of `path`.
std::string FirstParts(std::string_view path, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t part = 0; part < count && end != std::string_view::npos; ++part)
        end = path.find('\\', part == 0 ? 0 : end + 1);
    return std::string(path.substr(0, end));
}

// One hive of a snapshot with its keys found by their lower-case paths.
struct Index {
    Hive hive;
    const WineRegistry* registry;
    std::unordered_map<std::string, const RegistryKey*> keys;
    KeyTree known;

    Index(Hive h, const WineRegistry& r) : hive(h), registry(&r) {
        for (const RegistryKey& key : r.keys) {
            keys.emplace(AsciiLower(key.path), &key);
            known.Add(key.path);
        }
    }
    const RegistryKey* Find(std::string_view path) const {
        const auto found = keys.find(AsciiLower(path));
        return found == keys.end() ? nullptr : found->second;
    }
    bool Knows(std::string_view path) const { return known.KnownParts(path) == PartsOf(path); }
    const char* Root() const { return hive == Hive::Machine ? "HKLM\\" : "HKCU\\"; }
};

std::string Text(const RegistryKey* key, std::string_view name) {
    const RegistryValue* value = key ? key->Find(name) : nullptr;
    return value ? value->text : std::string();
}

// The lower-case names of a key's values (none for no key), so that a key with many values is
// compared with another in one pass.
std::unordered_set<std::string> NamesOf(const RegistryKey* key) {
    std::unordered_set<std::string> names;
    if (key) {
        for (const RegistryValue& value : key->values)
            names.insert(AsciiLower(value.name));
    }
    return names;
}

std::string ValueName(std::string_view name) {
    return name.empty() ? "(Default)" : std::string(name);
}

// The keys directly below `parent` (paths as the file names them, each once, in the file's
// order), whether written or only implied by a key further down.
std::vector<std::string> Children(const Index& index, std::string_view parent) {
    std::vector<std::string> children;
    std::unordered_set<std::string> seen;
    for (const RegistryKey& key : index.registry->keys) {
        if (key.path.size() <= parent.size() + 1 || !Within(key.path, parent))
            continue;
        const std::size_t end = key.path.find('\\', parent.size() + 1);
        std::string child = key.path.substr(0, end);
        if (seen.insert(AsciiLower(child)).second)
            children.push_back(std::move(child));
    }
    return children;
}

std::string LastPart(std::string_view path) {
    const std::size_t slash = path.rfind('\\');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The default value of `path` in the Classes of `first`, else of `second` (the user's Classes
// take the machine's place where both have a key, as HKCR shows them).
std::string ClassesText(const Index& first, const Index& second, const std::string& path) {
    const std::string full = "Software\\Classes\\" + path;
    if (const RegistryKey* key = first.Find(full))
        return Text(key, "");
    return Text(second.Find(full), "");
}

// The parts of a PATH value: its folders, blanks around them dropped, empty ones left out.
std::vector<std::string> PathParts(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = Trim(std::string_view(text).substr(start, end - start));
        if (!part.empty())
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// A folder as compared: ASCII case folded, without a trailing backslash.
std::string FolderKey(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '\\')
        folder.remove_suffix(1);
    return AsciiLower(folder);
}

// `parts` not in `others`, in their order.
std::vector<std::string> Missing(const std::vector<std::string>& parts,
                                 const std::vector<std::string>& others) {
    std::unordered_set<std::string> there;
    for (const auto& other : others)
        there.insert(FolderKey(other));
    std::vector<std::string> missing;
    for (const auto& part : parts) {
        if (there.insert(FolderKey(part)).second)
            missing.push_back(part);
    }
    return missing;
}

std::string StartWord(const RegistryKey* key) {
    const RegistryValue* value = key ? key->Find("Start") : nullptr;
    if (!value || value->type != kRegDword || value->data.size() != 4)
        return {};
    std::uint32_t start = 0;
    for (int i = 3; i >= 0; --i)
        start = start << 8 | static_cast<unsigned char>(value->data[static_cast<std::size_t>(i)]);
    constexpr const char* kWords[] = {"boot", "system", "automatic", "manual", "disabled"};
    return start < std::size(kWords) ? kWords[start] : std::to_string(start);
}

constexpr std::string_view kAppPaths[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths",
    "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths",
};
constexpr std::string_view kRunKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
    "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
};
constexpr std::string_view kClasses = "Software\\Classes";
constexpr std::string_view kServices = "System\\CurrentControlSet\\Services";
constexpr std::string_view kMachineEnvironment =
    "System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// What a run added to one hive: the topmost new keys, and the values new in keys that were
// there (key path and value name), each as the file after the run names it.
struct Added {
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, std::string>> values;
};

Added AddedBetween(const Index& before, const Index& after) {
    Added added;
    std::unordered_set<std::string> topmost;
    for (const RegistryKey& key : after.registry->keys) {
        if (before.Knows(key.path)) {
            const auto old = NamesOf(before.Find(key.path));
            for (const RegistryValue& value : key.values) {
                if (!old.count(AsciiLower(value.name)))
                    added.values.emplace_back(key.path, value.name);
            }
            continue;
        }
        // The shortest part of the path that was not there.
        std::string top = FirstParts(key.path, before.known.KnownParts(key.path) + 1);
        if (topmost.insert(AsciiLower(top)).second)
            added.keys.push_back(std::move(top));
    }
    return added;
}

void AddHive(const Index& before, const Index& after, const Index& otherAfter,
             Footprint& footprint) {
    const std::string root = after.Root();
    for (std::string_view parent : kAppPaths) {
        for (const std::string& child : Children(after, parent)) {
            if (!before.Knows(child))
                footprint.appPaths.push_back(
                    {root + child, LastPart(child), Text(after.Find(child), "")});
        }
    }

    // Associations and protocols: keys directly below Classes, written or implied.
    for (const std::string& child : Children(after, kClasses)) {
        const std::string name = child.substr(kClasses.size() + 1);
        const RegistryKey* key = after.Find(child);
        const RegistryKey* old = before.Find(child);
        if (name.front() == '.') {
            const std::string progId = Text(key, "");
            if (before.Knows(child) && old && Text(old, "") == progId)
                continue;
            std::string command;
            if (!progId.empty())
                command = ClassesText(after, otherAfter, progId + "\\shell\\open\\command");
            if (command.empty())
                command = ClassesText(after, otherAfter, name + "\\shell\\open\\command");
            footprint.fileAssociations.push_back({root + child, name, progId, command});
        } else if (key && key->Find("URL Protocol") && !(old && old->Find("URL Protocol"))) {
            footprint.urlProtocols.push_back(
                {root + child, name,
                 ClassesText(after, otherAfter, name + "\\shell\\open\\command")});
        }
    }

    if (after.hive == Hive::Machine) {
        for (const std::string& child : Children(after, kServices)) {
            if (before.Knows(child))
                continue;
            const RegistryKey* key = after.Find(child);
            footprint.services.push_back({root + child, LastPart(child), Text(key, "DisplayName"),
                                          Text(key, "ImagePath"), StartWord(key)});
        }
    }

    for (std::string_view run : kRunKeys) {
        const RegistryKey* key = after.Find(run);
        if (!key)
            continue;
        const auto old = NamesOf(before.Find(run));
        for (const RegistryValue& value : key->values) {
            if (!old.count(AsciiLower(value.name)))
                footprint.autoStart.push_back({root + key->path, value.name, value.text});
        }
    }

    const bool machine = after.hive == Hive::Machine;
    const std::string_view environment = machine ? kMachineEnvironment : "Environment";
    const std::string_view variable = machine ? "Path" : "PATH";
    const auto was = PathParts(Text(before.Find(environment), variable));
    const auto now = PathParts(Text(after.Find(environment), variable));
    PathChange change{machine ? "machine" : "user", Missing(now, was), Missing(was, now)};
    if (!change.added.empty() || !change.removed.empty())
        footprint.pathChanges.push_back(std::move(change));

    const Added added = AddedBetween(before, after);
    for (const std::string& key : added.keys)
        footprint.registryKeys.push_back(root + key);
    for (const auto& [key, name] : added.values)
        footprint.registryValues.push_back(root + key + '\\' + ValueName(name));
}

template <typename Work>
void Guarded(Work work) {
    try {
        work();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

}  // namespace

RegistrySnapshot ReadRegistrySnapshot(const std::string& prefix, std::uint64_t maxKept) {
    RegistrySnapshot snapshot;
    Guarded([&] {
        const int folder = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::uint64_t kept = 0;
        const bool machine = ReadHive(folder, "system.reg", Hive::Machine, maxKept,
                                      snapshot.machine, kept, snapshot.incomplete);
        const bool user = ReadHive(folder, "user.reg", Hive::User, maxKept - kept, snapshot.user,
                                   kept, snapshot.incomplete);
        if (folder >= 0)
            ::close(folder);
        snapshot.read = machine && user;
    });
    if (!snapshot.read && snapshot.incomplete.empty())
        snapshot.incomplete = "the memory ran out";
    return snapshot;
}

void AddRegistryFootprint(const RegistrySnapshot& before, const RegistrySnapshot& after,
                          Footprint& footprint) {
    Guarded([&] {
        const Index machineBefore(Hive::Machine, before.machine);
        const Index machineAfter(Hive::Machine, after.machine);
        const Index userBefore(Hive::User, before.user);
        const Index userAfter(Hive::User, after.user);
        AddHive(machineBefore, machineAfter, userAfter, footprint);
        AddHive(userBefore, userAfter, machineAfter, footprint);
    });
}

namespace {

// Windows Installer's own stores, made by the first package installed and kept, empty, when it
// is removed: a leftover there is the package's only while something with values is left below.
constexpr std::pair<Hive, std::string_view> kInstallerStores[] = {
    {Hive::Machine, "Software\\Classes\\Installer"},
    {Hive::Machine, "Software\\Microsoft\\Windows\\CurrentVersion\\Installer"},
    {Hive::User, "Software\\Microsoft\\Installer"},
};

// Whether `key`, a key left after the uninstall, is (or lies in) one of those stores and holds
// no value anywhere below it.
bool EmptyInstallerStore(const Index& left, const std::string& key) {
    bool store = false;
    for (const auto& [hive, path] : kInstallerStores)
        store = store || (hive == left.hive && (Within(key, path) || Within(path, key)));
    if (!store)
        return false;
    for (const RegistryKey& below : left.registry->keys) {
        if (Within(below.path, key) && !below.values.empty())
            return false;
    }
    return true;
}

}  // namespace

void AddRegistryLeftovers(const RegistrySnapshot& before, const RegistrySnapshot& installed,
                          const RegistrySnapshot& uninstalled, Leftovers& leftovers) {
    Guarded([&] {
        for (const Hive hive : {Hive::Machine, Hive::User}) {
            const bool machine = hive == Hive::Machine;
            const Index old(hive, machine ? before.machine : before.user);
            const Index made(hive, machine ? installed.machine : installed.user);
            const Index left(hive, machine ? uninstalled.machine : uninstalled.user);
            const Added added = AddedBetween(old, made);
            for (const std::string& key : added.keys) {
                if (left.Knows(key) && !EmptyInstallerStore(left, key))
                    leftovers.registryKeys.push_back(left.Root() + key);
            }
            for (const auto& [key, name] : added.values) {
                const RegistryKey* still = left.Find(key);
                if (still && still->Find(name))
                    leftovers.registryValues.push_back(left.Root() + key + '\\' + ValueName(name));
            }
        }
    });
}

}  // namespace tovalis
