/*
 * Finds the files the command line examines and opens each one. WalkTargets gives each argument as
 * it stands. With recursive set, a folder argument goes instead to a Walker, which descends from
 * open descriptors and keeps one Level for each folder on the way down, reading each folder's
 * sorted names once. To bound the number of descriptors, folders far above the current one are
 * closed and reopened on the way up. Each reopen is checked by device and inode against the folder
 * first entered. A walked file whose path reaches PATH_MAX keeps its open folder, and
 * TargetFileSystem later opens it through /proc/self/fd. SniffFile opens a target once and hands
 * that open file to an Examination.
 */
#include "cli/Targets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace fs = std::filesystem;

namespace {

// A folder's entry: its name and what readdir says it is (DT_UNKNOWN: ask fstatat).
struct Entry {
    std::string name;
    unsigned char type;
};

// Folders held open at once on the way down; the ones above are opened again on the way up.
constexpr std::size_t kOpenFolders = 32;

// Every folder is opened read-only and only as a folder, closed on exec, and never as a
// controlling terminal.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// With follow false, O_NOFOLLOW makes a link in the last component fail instead of being entered.
// On failure `error` gets errno and null is returned.
std::shared_ptr<const Folder> OpenFolder(int at, const std::string& name, bool follow, int& error) {
    const int fd = ::openat(at, name.c_str(), kFolderFlags | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::make_shared<const Folder>(fd);
}

// The entries of an open folder sorted by name; an errno when it cannot be read.
std::variant<std::vector<Entry>, int> ReadFolder(const Folder& folder) {
    // fdopendir takes the descriptor, and closedir closes it. A duplicate is read instead, so the
    // Folder's own descriptor stays open.
    const int fd = ::fcntl(folder.Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    DIR* handle = ::fdopendir(fd);
    if (handle == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    std::vector<Entry> entries;
    int error = 0;
    while (true) {
        // readdir returns null both at the end and on error. Clearing errno first tells the two
        // apart: 0 means the end.
        errno = 0;
        const dirent* entry = ::readdir(handle);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back({std::string(name), entry->d_type});
    }
    ::closedir(handle);
    // A read that fails midway gives the error, not the names read so far.
    if (error != 0)
        return error;
    // Names are sorted in byte order, so a walk gives its names in the same order each time.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// Only links, folders and regular files get a type. Anything else stays DT_UNKNOWN, which Walk
// treats as neither a folder nor a regular file.
unsigned char TypeOf(mode_t mode) {
    return S_ISLNK(mode) ? DT_LNK : S_ISDIR(mode) ? DT_DIR : S_ISREG(mode) ? DT_REG : DT_UNKNOWN;
}

// One folder on the way down: its names, the next one to give, and its descriptor while open.
struct Level {
    std::string path;  // with a trailing '/'
    std::string name;  // in its parent folder (the argument for the first)
    // True when the folder was reached through a followed link, so a reopen by name follows the
    // link again.
    bool followed = false;
    // Device and inode as first entered: the identity that every reopen is checked against.
    dev_t dev = 0;
    ino_t ino = 0;
    std::shared_ptr<const Folder> folder;  // null once closed to spare descriptors
    std::vector<Entry> entries;
    std::size_t next = 0;
};

struct Walker {
    const WalkOptions& options;
    const std::function<void(Target&&)>& give;
    // Folders walked, only when links are followed (without, no folder is reached twice).
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<Level> levels;

    // Every failure found by the walk is marked as walked.
    void Fail(std::string path, int error) { give({std::move(path), FailureOfError(error), true}); }

    // The open descriptor of levels[i], opened again when it was closed: from the folder just
    // left through "..", else from the nearest open folder above, each step checked to be the
    // same folder as before. Null when it cannot be, with the error number.
    const Folder* Reopen(std::size_t i, int& error) {
        Level& level = levels[i];
        if (level.folder)
            return level.folder.get();
        // Compares a fresh open with the identity recorded on entry, so a folder renamed or
        // swapped for another is not read in its place.
        auto same = [&](const std::shared_ptr<const Folder>& folder) {
            struct stat st {};
            return folder && ::fstat(folder->Fd(), &st) == 0 && st.st_dev == level.dev &&
                   st.st_ino == level.ino;
        };
        // The cheap way first. The level just below is still open, and its ".." is this folder
        // unless something was moved; ".." is opened without following links.
        if (i + 1 < levels.size() && levels[i + 1].folder) {
            auto parent = OpenFolder(levels[i + 1].folder->Fd(), "..", false, error);
            if (same(parent)) {
                level.folder = std::move(parent);
                return level.folder.get();
            }
        }
        std::shared_ptr<const Folder> folder;
        // The argument is opened again by its text from the current directory, following a link as
        // the first open did.
        if (i == 0) {
            folder = OpenFolder(AT_FDCWD, level.name, true, error);
        } else if (const Folder* above = Reopen(i - 1, error)) {
            folder = OpenFolder(above->Fd(), level.name, level.followed, error);
            // A level above that has served for the reopen is closed again when it lies
            // kOpenFolders or more levels above the deepest one; level 0 is left open.
            if (i - 1 > 0 && i - 1 + kOpenFolders < levels.size())
                levels[i - 1].folder.reset();  // only the way down stays open
        }
        if (!folder)
            return nullptr;
        if (!same(folder)) {
            error = ESTALE;  // moved or replaced while it was walked
            return nullptr;
        }
        level.folder = std::move(folder);
        return level.folder.get();
    }

    // Enters an opened folder: its names read, a level pushed. False when it is not walked.
    bool Enter(std::string path, std::string name, bool followed,
               std::shared_ptr<const Folder> folder) {
        struct stat st {};
        // Uses fstat on the open descriptor, not the path, so the identity recorded is that of the
        // folder actually read.
        if (::fstat(folder->Fd(), &st) != 0) {
            Fail(std::move(path), errno);
            return false;
        }
        // Only when links are followed can a folder be reached twice, so only then is the set
        // kept.
        if (options.followSymlinks && !visited.insert({st.st_dev, st.st_ino}).second)
            return false;  // a folder reached again through a followed link
        auto read = ReadFolder(*folder);
        if (const int* error = std::get_if<int>(&read)) {
            Fail(std::move(path), *error);
            return false;
        }
        // The path is kept with a trailing '/', so names can be appended directly; an argument
        // given as "dir/" is not given a second slash.
        if (path.empty() || path.back() != '/')
            path += '/';
        levels.push_back({std::move(path), std::move(name), followed, st.st_dev, st.st_ino,
                          std::move(folder), std::move(std::get<std::vector<Entry>>(read)), 0});
        // Spare descriptors: the folders far above are opened again on the way up.
        if (levels.size() > kOpenFolders + 1)
            levels[levels.size() - 1 - kOpenFolders].folder.reset();
        return true;
    }

    void Walk(const std::string& argument) {
        int error = 0;
        // The argument itself may be a link to a folder, and it is followed.
        auto root = OpenFolder(AT_FDCWD, argument, true, error);
        if (!root) {
            Fail(argument, error);
            return;
        }
        // If Enter fails for the root, no level is pushed and the loop below does nothing.
        Enter(argument, argument, true, std::move(root));
        while (!levels.empty()) {
            const std::size_t at = levels.size() - 1;
            // A level with no names left is popped.
            if (levels[at].next == levels[at].entries.size()) {
                if (at > 0 && !levels[at - 1].folder)
                    Reopen(at - 1, error);  // while this one is still open, through ".."
                levels.pop_back();
                continue;
            }
            // A copy, not a reference: Enter below pushes onto levels, which may reallocate and
            // move this entry.
            const Entry entry = levels[at].entries[levels[at].next++];
            std::string path = levels[at].path + entry.name;
            // This folder may have been closed while its sub-folders were walked, so it is
            // reopened before any name in it is looked at.
            const Folder* here = Reopen(at, error);
            if (here == nullptr) {
                // The folder is gone or was replaced: the rest of its names cannot be reached.
                Fail(levels[at].path.substr(0, levels[at].path.size() - 1), error);
                // Marking the level done makes the next pass pop it.
                levels[at].next = levels[at].entries.size();
                continue;
            }
            // Holding a copy keeps the descriptor alive across Enter, whose push_back can move the
            // level.
            const std::shared_ptr<const Folder> folder = levels[at].folder;
            unsigned char type = entry.type;
            struct stat st {};
            // readdir may not report the type. fstatat without following finds it, so a link is
            // still treated as a link.
            if (type == DT_UNKNOWN) {
                if (::fstatat(folder->Fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    Fail(std::move(path), errno);
                    continue;
                }
                type = TypeOf(st.st_mode);
            }
            bool followed = false;
            if (type == DT_LNK) {
                // Without followSymlinks, a link is skipped and nothing is reported for it.
                if (!options.followSymlinks)
                    continue;
                // A stat through the link decides what it points at. A link that cannot be
                // resolved is reported as "not-found".
                if (::fstatat(folder->Fd(), entry.name.c_str(), &st, 0) != 0) {
                    give({std::move(path), Failure{"not-found", "the link leads nowhere"}, true});
                    continue;
                }
                type = TypeOf(st.st_mode);
                followed = true;
            }
            if (type == DT_DIR) {
                // levels includes the argument's own folder, so this counts folders from the
                // argument down to the one being read.
                if (levels.size() > static_cast<std::size_t>(kMaxWalkDepth)) {
                    give({std::move(path),
                          Failure{"too-deep", "the folder is nested more than " +
                                                  std::to_string(kMaxWalkDepth) +
                                                  " levels deep: not walked"},
                          true});
                    continue;
                }
                // `followed` decides whether openat may follow a link at this name, matching how
                // the type was found.
                auto child = OpenFolder(folder->Fd(), entry.name, followed, error);
                if (!child) {
                    Fail(std::move(path), error);
                    continue;
                }
                Enter(std::move(path), entry.name, followed, std::move(child));
            } else if (type == DT_REG) {
                Target target{std::move(path), std::nullopt, true};
                // A path this long may not open by itself, so the target carries its folder,
                // shared with the walk, and its name in that folder.
                if (target.path.size() >= PATH_MAX) {
                    target.folder = folder;
                    target.name = entry.name;
                }
                give(std::move(target));
            } else if (NamedLikeProgram(entry.name)) {
                give({std::move(path), Failure{"not-regular", "not a regular file"}, true});
            }
        }
    }
};
}  // namespace

Folder::~Folder() {
    ::close(m_fd);
}

bool NamedLikeProgram(std::string_view path) {
    // The name is converted to UTF-16 and its extension normalized before the check.
    return IsProgramExtension(NormalizedExtension(FromUtf8(std::string(path))));
}

TargetFileSystem::TargetFileSystem(const Target& target) : m_target(target) {}

// "/proc/self/fd/N/name" names the file in the open folder N with a short path.
std::string TargetFileSystem::Redirected(const std::string& path) const {
    // Redirects only a path that ends in '/' plus the target's name, and only for a target that
    // holds its folder; any other path passes through unchanged. Example: name "a.exe" held in
    // folder descriptor 7 turns ".../x/a.exe" into "/proc/self/fd/7/a.exe".
    if (!m_target.folder || path.size() < m_target.name.size() + 1 ||
        path.compare(path.size() - m_target.name.size(), std::string::npos, m_target.name) != 0 ||
        path[path.size() - m_target.name.size() - 1] != '/')
        return path;
    return "/proc/self/fd/" + std::to_string(m_target.folder->Fd()) + "/" + m_target.name;
}

EntryInfo TargetFileSystem::Stat(const std::string& path) {
    // Each call makes a RealFileSystem; only the path passed to it differs.
    return RealFileSystem().Stat(Redirected(path));
}

std::variant<std::unique_ptr<OpenFile>, int> TargetFileSystem::Open(const std::string& path) {
    return RealFileSystem().Open(Redirected(path));
}

std::string TargetFileSystem::CurrentDirectory() {
    return RealFileSystem().CurrentDirectory();
}

std::string TargetFileSystem::ExecutablePath() {
    return RealFileSystem().ExecutablePath();
}

// 0 also maps to "not-found". An error not named here keeps the code "read-error", with the
// system's own text as the message.
Failure FailureOfError(int error) {
    switch (error) {
        case 0:
        case ENOENT:
        case ENOTDIR:
            return {"not-found", "no such file"};
        case EACCES:
        case EPERM:
            return {"permission-denied", "permission denied"};
        case ENAMETOOLONG:
            return {"name-too-long", "the path is too long for the system"};
        case ESTALE:
            return {"read-error", "the folder was moved or replaced while it was walked"};
        default:
            return {"read-error", std::strerror(error)};
    }
}

std::optional<std::string> FileTypeName(FileKind kind) {
    switch (kind) {
        case FileKind::Unreadable:
            return std::nullopt;
        case FileKind::Empty:
            return "empty";
        case FileKind::Pe32:
            return "pe32";
        case FileKind::Pe32Plus:
            return "pe32+";
        case FileKind::Msi:
            return "msi";
        case FileKind::Truncated:
            return "truncated";
        case FileKind::Other:
            return "other";
    }
    // Reached only for a value outside the enumeration.
    return "other";
}

Sniffed SniffFile(FileSystem& files, const std::string& path) {
    Sniffed result;
    // The file is opened once. Its kind and size come from that open file, so what is checked is
    // what is examined.
    auto opened = files.Open(path);
    if (auto* error = std::get_if<int>(&opened)) {
        result.failure = FailureOfError(*error);
        return result;
    }
    std::unique_ptr<OpenFile>& file = std::get<std::unique_ptr<OpenFile>>(opened);
    const EntryInfo info = file->Info();
    // A folder gets its own code, told apart from other files that are not regular.
    if (info.kind == EntryKind::Directory) {
        result.failure = Failure{"is-directory", "is a directory, not a file"};
        return result;
    }
    if (info.kind != EntryKind::Regular) {
        result.failure = Failure{"not-regular", "not a regular file"};
        return result;
    }
    result.size = info.size;
    // The open file moves into the Examination, which reads the kind from the headers.
    result.exam = std::make_unique<Examination>(files, FromUtf8(path), std::move(file));
    result.kind = result.exam->Kind();
    return result;
}

void WalkTargets(const std::vector<std::string>& arguments, const WalkOptions& options,
                 const std::function<void(Target&&)>& give) {
    Walker walker{options, give, {}, {}};
    for (const std::string& argument : arguments) {
        std::error_code ec;
        // is_directory follows links, so a link to a folder is walked too. Any error leaves it
        // false, and the argument is given as a file. Without recursive set, every argument is
        // given as it stands, with no failure, and judged later.
        if (options.recursive && !argument.empty() && fs::is_directory(argument, ec)) {
            walker.Walk(argument);
            continue;
        }
        // Not marked as walked, so it is reported whatever its content turns out to be.
        give({argument, std::nullopt});
    }
}

std::vector<Target> CollectTargets(const std::vector<std::string>& arguments,
                                   const WalkOptions& options) {
    std::vector<Target> out;
    // Targets are collected in the order `give` receives them.
    WalkTargets(arguments, options, [&](Target&& target) { out.push_back(std::move(target)); });
    return out;
}

}  // namespace tovalis::cli
