#include "sandbox/DriveSnapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/Text.h"
#include "sandbox/FolderWalk.h"
#include "sandbox/Sandbox.h"
#include "sandbox/ShellLink.h"

namespace tovalis {
namespace {

using Clock = std::chrono::steady_clock;

// What is read of a shortcut or a task's file at most.
constexpr std::size_t kMaxSmallFile = 1u << 20;

using sandbox::Fd;
using sandbox::IsDots;
using sandbox::LinkTarget;
using sandbox::OpenFolderAt;
using sandbox::Walk;

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// Temporary folders: "windows/temp" and "users/<name>/AppData/Local/Temp" (names as Windows
// compares them, letter case ignored).
bool IsTemporaryFolder(const std::vector<std::string>& parts) {
    if (parts.size() == 2 && SameText(parts[0], "windows") && SameText(parts[1], "temp"))
        return true;
    return parts.size() == 5 && SameText(parts[0], "users") && SameText(parts[2], "AppData") &&
           SameText(parts[3], "Local") && SameText(parts[4], "Temp");
}

struct SnapshotWalk {
    Walk walk;
    DriveSnapshot& snapshot;

    // Walks the open folder `fd` (taken over) at `path` ("" for drive_c itself).
    void Folder(int fd, const std::string& path, std::vector<std::string>& parts) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        std::vector<std::string> folders;
        while (const dirent* item = ::readdir(dir)) {
            if (IsDots(item->d_name))
                continue;
            if (!walk.Step())
                break;
            struct stat info {};
            if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const std::string child = path.empty() ? item->d_name : path + "/" + item->d_name;
            DriveEntry entry;
            entry.modified =
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            if (S_ISREG(info.st_mode)) {
                entry.kind = DriveEntry::Kind::File;
                entry.size = static_cast<std::uint64_t>(info.st_size);
            } else if (S_ISDIR(info.st_mode)) {
                entry.kind = DriveEntry::Kind::Folder;
                folders.emplace_back(item->d_name);
            } else if (S_ISLNK(info.st_mode)) {
                entry.kind = DriveEntry::Kind::Link;
                entry.link = LinkTarget(::dirfd(dir), item->d_name);
            }
            snapshot.entries.emplace(child, std::move(entry));
        }
        for (const std::string& name : folders) {
            if (!walk.incomplete.empty())
                break;
            parts.push_back(name);
            if (IsTemporaryFolder(parts)) {
                parts.pop_back();
                continue;
            }
            if (parts.size() > walk.bounds.depth) {
                walk.incomplete = "the walk did not go deeper than " +
                                  std::to_string(walk.bounds.depth) + " levels";
                parts.pop_back();
                break;
            }
            const int inner = OpenFolderAt(::dirfd(dir), name.c_str());
            if (inner >= 0)
                Folder(inner, path.empty() ? name : path + "/" + name, parts);
            parts.pop_back();
        }
        ::closedir(dir);
    }
};

// Opens `path` below drive_c of `prefix` for reading, never through a link in any part of it;
// -1 when it cannot be.
int OpenBelow(const std::string& prefix, const std::string& path) {
    Fd at(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.fd < 0)
        return -1;
    std::string rest = "drive_c/" + path;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        if (slash == std::string::npos)
            return ::openat(at.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int next = OpenFolderAt(at.fd, name.c_str());
        if (next < 0)
            return -1;
        ::close(at.fd);
        at.fd = next;
        rest.erase(0, slash + 1);
    }
}

// At most kMaxSmallFile bytes of a regular file below drive_c.
std::string ReadSmallFile(const std::string& prefix, const std::string& path) {
    Fd fd(OpenBelow(prefix, path));
    struct stat info {};
    if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    std::string bytes;
    char buffer[1 << 16];
    while (bytes.size() < kMaxSmallFile) {
        const ssize_t got =
            ::read(fd.fd, buffer, std::min(sizeof buffer, kMaxSmallFile - bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// "start-menu" or "desktop" for a shortcut's place: the Start menus of all users and of each
// user, and the public and each user's desktop; empty for anything else.
std::string ShortcutPlace(const std::string& path) {
    const std::string lower = AsciiLower(path);
    if (!lower.ends_with(".lnk"))
        return {};
    constexpr std::string_view kAllStartMenu = "programdata/microsoft/windows/start menu/";
    constexpr std::string_view kUsers = "users/";
    if (lower.starts_with(kAllStartMenu))
        return "start-menu";
    if (!lower.starts_with(kUsers))
        return {};
    // users/<name>/...
    const std::size_t slash = lower.find('/', kUsers.size());
    if (slash == std::string::npos)
        return {};
    const std::string_view rest = std::string_view(lower).substr(slash + 1);
    if (rest.starts_with("appdata/roaming/microsoft/windows/start menu/"))
        return "start-menu";
    if (rest.starts_with("desktop/"))
        return "desktop";
    return {};
}

constexpr std::string_view kTasks = "windows/system32/tasks/";

bool IsTask(const std::string& path) {
    const std::string lower = AsciiLower(path);
    return lower.size() > kTasks.size() && lower.starts_with(kTasks);
}

// A task file's text as UTF-8: UTF-16 when it starts with its byte order mark or a zero second
// byte, else as it is.
std::string TaskText(const std::string& bytes) {
    const bool bom = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                     static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (!bom && !(bytes.size() >= 2 && bytes[1] == 0 && bytes[0] != 0))
        return bytes;
    std::u16string text;
    for (std::size_t i = bom ? 2 : 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    return ToUtf8(text);
}

// The text of the first <name>...</name> in `xml`, its five standard entities decoded.
std::string XmlElement(std::string_view xml, std::string_view name) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string_view::npos)
        return {};
    const std::size_t from = start + open.size();
    const std::size_t end = xml.find(close, from);
    if (end == std::string_view::npos)
        return {};
    std::string text;
    const std::string_view raw = xml.substr(from, end - from);
    constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (std::size_t i = 0; i < raw.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (raw.substr(i, entity.size()) == entity) {
                text.push_back(c);
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            text.push_back(raw[i++]);
    }
    return text;
}

bool IsNew(const DriveSnapshot& before, const std::string& path) {
    return before.entries.find(path) == before.entries.end();
}

}  // namespace

std::string WindowsPathOf(const std::string& drivePath) {
    std::string path = "C:\\" + drivePath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

DriveSnapshot SnapshotDrive(const std::string& prefix, const WalkBounds& bounds) {
    DriveSnapshot snapshot;
    const Fd at(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.fd < 0)
        return snapshot;
    const int drive = OpenFolderAt(at.fd, "drive_c");
    if (drive < 0)
        return snapshot;
    snapshot.read = true;
    SnapshotWalk walk{Walk{bounds, Clock::now() + bounds.time, 0, {}}, snapshot};
    std::vector<std::string> parts;
    walk.Folder(drive, "", parts);
    snapshot.incomplete = std::move(walk.walk.incomplete);
    return snapshot;
}

void AddFileFootprint(const std::string& prefix, const DriveSnapshot& before,
                      const DriveSnapshot& after, const DescribeFile& describe,
                      Clock::time_point describeUntil, Footprint& footprint,
                      std::vector<ReportGap>& gaps) {
    std::size_t undescribed = 0;
    for (const auto& [path, entry] : after.entries) {
        if (entry.kind != DriveEntry::Kind::File && entry.kind != DriveEntry::Kind::Link)
            continue;
        const auto was = before.entries.find(path);
        const bool created = was == before.entries.end();
        if (!created && was->second.kind == entry.kind && was->second.size == entry.size &&
            was->second.modified == entry.modified && was->second.link == entry.link)
            continue;
        FootprintFile file;
        file.path = WindowsPathOf(path);
        file.created = created;
        file.size = entry.size;
        if (entry.kind == DriveEntry::Kind::Link) {
            file.link = entry.link;
            footprint.files.push_back(std::move(file));
            continue;
        }
        if (describe && Clock::now() < describeUntil) {
            if (auto facts = describe(prefix + "/drive_c/" + path)) {
                file.sha256 = std::move(facts->sha256);
                file.machine = std::move(facts->machine);
                file.version = std::move(facts->version);
            }
        } else if (describe) {
            ++undescribed;
        }
        if (const std::string place = ShortcutPlace(path); !place.empty()) {
            const std::string bytes = ReadSmallFile(prefix, path);
            const ShellLinkFacts link = ReadShellLink(std::as_bytes(std::span(bytes)));
            footprint.shortcuts.push_back({file.path, place, link.target, link.arguments,
                                           link.workingDirectory, link.incomplete});
        }
        if (IsTask(path)) {
            const std::string xml = TaskText(ReadSmallFile(prefix, path));
            std::string command = XmlElement(xml, "Command");
            const std::string arguments = XmlElement(xml, "Arguments");
            if (!arguments.empty())
                command += " " + arguments;
            std::string name = path.substr(kTasks.size());
            std::replace(name.begin(), name.end(), '/', '\\');
            footprint.scheduledTasks.push_back({file.path, name, command});
        }
        footprint.files.push_back(std::move(file));
    }
    if (undescribed > 0)
        gaps.push_back({"footprint.files", std::to_string(undescribed) +
                                               " files were not hashed: describing the files "
                                               "took longer than its limit"});
}

void AddFileLeftovers(const DriveSnapshot& before, const DriveSnapshot& installed,
                      const DriveSnapshot& uninstalled, Leftovers& leftovers) {
    // A folder listed stands for what lies below it that was left too.
    std::set<std::string> listed;
    const auto below = [&](const std::string& path) {
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            if (listed.count(path.substr(0, slash)))
                return true;
        }
        return false;
    };
    for (const auto& [path, entry] : installed.entries) {
        if (!IsNew(before, path) || IsNew(uninstalled, path))
            continue;
        if (entry.kind == DriveEntry::Kind::Folder) {
            // Windows Installer's cache of packages stays, empty, once its last one is removed;
            // a package left in it is listed as a file.
            if (SameText(path, "windows/Installer"))
                continue;
            if (!below(path)) {
                listed.insert(path);
                leftovers.folders.push_back(WindowsPathOf(path));
            }
            continue;
        }
        if (!ShortcutPlace(path).empty())
            leftovers.shortcuts.push_back(WindowsPathOf(path));
        else
            leftovers.files.push_back(WindowsPathOf(path));
    }
}

}  // namespace tovalis
