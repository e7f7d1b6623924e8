/*
 * Holds the file helpers behind a sandboxed run: copying the template prefix into a run's folder,
 * measuring how much a run's folder occupies within an entry bound, and finding the folders and
 * links a run added under drive C: by comparing it with the template, plus small path utilities.
 * The walks go through open folder descriptors and never follow links, using fstatat with
 * AT_SYMLINK_NOFOLLOW. Each recursive helper takes ownership of the descriptor it is handed and
 * closes it. One shared Walk carries the bounds of a whole comparison across recursion, and its
 * Step, Enter and Room answers end the loops. CopyTree first recreates every folder and link on
 * one thread, then copies the regular files on several threads, then sets each folder's mode and
 * times.
 */
#include "sandbox/SandboxFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sandbox/FolderWalk.h"
#include "sandbox/Sandbox.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

using sandbox::Fd;
using sandbox::IsDots;
using sandbox::LinkTarget;
using sandbox::OpenFolderAt;
using sandbox::Walk;

// Copies the regular file `from` to the new file `to` with the mode and times of `info`:
// cloned when the file system shares blocks, else copied inside the kernel, else read and
// written.
bool CopyFile(const fs::path& from, const fs::path& to, const struct stat& info) {
    // O_NOFOLLOW makes the open fail when the source is a link, so a file swapped for a link is
    // refused rather than read through.
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.fd < 0)
        return false;
    // O_EXCL requires that the target not exist yet; it stays private at 0600 until fchmod gives
    // it the source's mode at the end.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.fd < 0)
        return false;
    // FICLONE shares blocks in one call when both files sit on a file system that supports it; any
    // failure falls back to the loop below.
    if (::ioctl(out.fd, FICLONE, in.fd) != 0) {
        bool kernelCopy = true;
        for (;;) {
            // copy_file_range moves up to 1 GiB per call and is repeated while bytes move; a
            // return of 0 means the source is exhausted.
            const ssize_t done =
                kernelCopy ? ::copy_file_range(in.fd, nullptr, out.fd, nullptr, 1u << 30, 0) : -1;
            if (done > 0)
                continue;
            if (done == 0)
                break;
            if (errno == EINTR)
                continue;
            // These errors mean a kernel copy is impossible here, for example across file systems,
            // so the plain copy takes over; any other error fails the copy.
            if (kernelCopy &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                break;
            }
            return false;
        }
        if (!kernelCopy) {
            // The kernel copy may have written part of the file before failing, so both offsets
            // are rewound and the output is emptied before copying from byte 0.
            if (::lseek(in.fd, 0, SEEK_SET) != 0 || ::ftruncate(out.fd, 0) != 0 ||
                ::lseek(out.fd, 0, SEEK_SET) != 0)
                return false;
            char buffer[1 << 16];
            for (;;) {
                const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return false;
                if (got == 0)
                    break;
                // write may accept fewer bytes than asked, so the rest of the chunk is retried; a
                // return of 0 counts as failure so the loop cannot spin forever.
                for (ssize_t put = 0; put < got;) {
                    const ssize_t wrote =
                        ::write(out.fd, buffer + put, static_cast<std::size_t>(got - put));
                    if (wrote < 0 && errno == EINTR)
                        continue;
                    if (wrote <= 0)
                        return false;
                    put += wrote;
                }
            }
        }
    }
    // Mode and times are set only after all content is written, because writing would move the
    // modification time again.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    return ::fchmod(out.fd, info.st_mode & 07777) == 0 && ::futimens(out.fd, times) == 0;
}

using Clock = std::chrono::steady_clock;

// Adds the files under the open folder `folder` (taken) to `totals`; links are not followed.
void Count(int folder, unsigned depth, InstalledFolder& totals, Walk& walk) {
    // fdopendir takes ownership of `folder`; when it fails, the descriptor is closed here so
    // nothing leaks, and closedir closes it otherwise.
    DIR* dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDots(entry->d_name))
            continue;
        if (!walk.Step())
            break;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            ++totals.files;
            // The apparent size (st_size) is added, not the allocated blocks, and only regular
            // files count; links and special files add nothing.
            totals.bytes += static_cast<std::uint64_t>(info.st_size);
        } else if (S_ISDIR(info.st_mode)) {
            // Enter is asked before descending one level deeper; a false answer ends this folder's
            // loop as well.
            if (!walk.Enter(depth + 1))
                break;
            const int child = OpenFolderAt(::dirfd(dir), entry->d_name);
            if (child >= 0)
                Count(child, depth + 1, totals, walk);
        }
    }
    ::closedir(dir);
}

// Folders and links in the open folder `after` (taken) that the open folder `before` does not
// have, `path` being their Windows path: the topmost new folders with their totals, and the
// new links with their targets.
void NewFolders(int before, int after, const std::string& path, unsigned depth,
                std::vector<InstalledFolder>& found, Walk& walk) {
    DIR* dir = ::fdopendir(after);
    if (!dir) {
        ::close(after);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDots(entry->d_name))
            continue;
        if (!walk.Step())
            break;
        const int at = ::dirfd(dir);
        struct stat info {};
        // Only folders and links are compared, so a file added inside a folder the template
        // already had is not reported here.
        if (::fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)))
            continue;
        struct stat old {};
        // A name counts as known only when the template holds the same kind of entry, so a folder
        // that replaced a template link is reported as new.
        const bool known = ::fstatat(before, entry->d_name, &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                           (old.st_mode & S_IFMT) == (info.st_mode & S_IFMT);
        const std::string child = path + '\\' + entry->d_name;
        if (known && S_ISLNK(info.st_mode))
            continue;
        // For a known folder the walk descends into both copies. If the template's copy cannot be
        // opened, innerBefore is -1, every fstatat on it fails, and each folder or link below is
        // reported as new.
        if (known) {
            if (!walk.Enter(depth + 1))
                break;
            const int inner = OpenFolderAt(at, entry->d_name);
            Fd innerBefore(OpenFolderAt(before, entry->d_name));
            if (inner >= 0)
                NewFolders(innerBefore.fd, inner, child, depth + 1, found, walk);
            continue;
        }
        // Room is checked against the number already found before a new entry is added, so the
        // list stays within the walk's bound.
        if (!walk.Room(found.size()))
            break;
        InstalledFolder folder;
        folder.path = child;
        if (S_ISLNK(info.st_mode)) {
            // For a link only the target's text is read; its files and bytes stay 0 because the
            // link is never entered.
            folder.link = LinkTarget(at, entry->d_name);
        } else {
            const int inner = OpenFolderAt(at, entry->d_name);
            if (inner >= 0)
                Count(inner, depth + 1, folder, walk);
        }
        found.push_back(std::move(folder));
    }
    ::closedir(dir);
}

// Adds the blocks under the open folder `folder` (taken) to `bytes`, counting entries down.
// Deeper than 256 levels counts as the bound reached.
void Usage(int folder, unsigned depth, std::uint64_t& bytes, std::uint64_t& left) {
    DIR* dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDots(entry->d_name))
            continue;
        // Every entry, folders included, uses one unit of `left`. For example, with entries = 3
        // and a folder of five files, the fourth file breaks the loop and the caller sees bounded.
        if (left == 0)
            break;
        --left;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Allocated blocks times 512 are counted rather than st_size, so sparse files count for
        // what they occupy and folders count their own blocks too.
        bytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
        if (S_ISDIR(info.st_mode)) {
            if (depth >= 256) {
                // Zeroing `left` makes every outer level stop and makes FolderUsage report the
                // bound as reached.
                left = 0;
                break;
            }
            const int child = OpenFolderAt(::dirfd(dir), entry->d_name);
            if (child >= 0)
                Usage(child, depth + 1, bytes, left);
        }
    }
    ::closedir(dir);
}

}  // namespace

std::uint64_t FolderUsage(const std::string& folder, std::uint64_t entries, bool& bounded) {
    std::uint64_t bytes = 0;
    std::uint64_t left = entries;
    // O_NOFOLLOW refuses a link in place of the folder; when the open fails, 0 bytes are returned.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        Usage(fd, 0, bytes, left);
    bounded = left == 0;
    return bytes;
}

std::string MakeUniqueFolder(const std::string& parent, const std::string& stem, int& error) {
    std::error_code ignored;
    // Errors from creating the parents are ignored because mkdtemp fails on its own when the
    // parent is missing, and its errno is passed back.
    fs::create_directories(parent, ignored);
    std::string path = (fs::path(parent) / (stem + "XXXXXX")).string();
    if (!::mkdtemp(path.data())) {
        error = errno;
        return {};
    }
    error = 0;
    return path;
}

bool MakeFolder(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    // Success is judged by a folder existing afterwards, so a folder that was already there counts
    // as success.
    return fs::is_directory(path, error);
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The flush result also reflects any earlier write failure, because the stream's failure state
    // persists.
    return static_cast<bool>(out.flush());
}

bool MakeLink(const std::string& target, const std::string& path) {
    return ::symlink(target.c_str(), path.c_str()) == 0;
}

bool CopyTree(const std::string& from, const std::string& to, unsigned threads) {
    struct Folder {
        fs::path path;
        struct stat info;
    };
    struct File {
        fs::path from;
        fs::path to;
        struct stat info;
    };
    std::vector<Folder> folders;
    std::vector<File> files;
    const auto visit = [&](const fs::path& source, const fs::path& target) {
        struct stat info {};
        if (::lstat(source.c_str(), &info) != 0)
            return false;
        if (S_ISDIR(info.st_mode)) {
            // Writable by us until its files are in; its own mode and times come last.
            if (::mkdir(target.c_str(), 0700) != 0)
                return false;
            folders.push_back({target, info});
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            std::error_code error;
            fs::copy_symlink(source, target, error);
            return !error;
        }
        if (S_ISREG(info.st_mode)) {
            files.push_back({source, target, info});
            return true;
        }
        return true;  // devices, sockets and pipes are not part of a prefix
    };
    // The root is visited first so that `to` exists before anything is created inside it.
    if (!visit(from, to))
        return false;
    std::error_code error;
    // The iterator lists a folder before its contents and does not descend into linked folders, so
    // every parent is made before its children and links are copied as links.
    fs::recursive_directory_iterator it(from, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!visit(it->path(), fs::path(to) / it->path().lexically_relative(from)))
            return false;
    }
    if (error)
        return false;

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        // The atomic counter gives each file index to exactly one thread; after a failure every
        // thread stops taking new files.
        for (std::size_t i; !failed && (i = next++) < files.size();) {
            if (!CopyFile(files[i].from, files[i].to, files[i].info))
                failed = true;
        }
    };
    std::vector<std::thread> helpers;
    // With threads at 0 or 1 no helper is started and the calling thread copies every file.
    for (unsigned i = 1; i < threads; ++i)
        helpers.emplace_back(work);
    work();
    for (auto& helper : helpers)
        helper.join();
    if (failed)
        return false;
    // Deepest first, so that a folder's time is set after its children's.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        const struct timespec times[2] = {folder->info.st_atim, folder->info.st_mtim};
        // Running after all files are copied lets a read-only folder's mode be restored without
        // blocking the creation of its contents.
        if (::chmod(folder->path.c_str(), folder->info.st_mode & 07777) != 0 ||
            ::utimensat(AT_FDCWD, folder->path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
    }
    return true;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    // The listing is in readdir order and includes every kind of entry; an empty list results both
    // from an empty folder and from one that cannot be opened.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsDots(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

bool RenamePath(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string RealPath(const std::string& path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? std::string() : real.string();
}

// Builds a string that changes when the resolved path, the size, or the modification second
// changes; if stat fails, size and time read as 0.
std::string FileStamp(const std::string& path) {
    const std::string real = RealPath(path);
    const std::string& named = real.empty() ? path : real;
    struct stat info {};
    ::stat(named.c_str(), &info);
    std::ostringstream stamp;
    stamp << named << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec;
    return stamp.str();
}

TopEntry LookAtTopEntry(const std::string& path) {
    TopEntry entry;
    std::error_code error;
    // symlink_status does not follow the link, so a dangling link still counts as existing and its
    // target is read without being followed.
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::exists(status))
        return entry;
    entry.exists = true;
    if (fs::is_symlink(status))
        entry.linkTarget = fs::read_symlink(path, error).string();
    return entry;
}

void CutHostLinks(const std::string& prefix) {
    std::error_code error;
    // Removing the z: device drops the drive that maps the host's root inside Wine.
    fs::remove(fs::path(prefix) / "dosdevices" / "z:", error);
    std::vector<fs::path> links;
    fs::recursive_directory_iterator it(fs::path(prefix) / "drive_c" / "users", error);
    // The links are collected first and changed only after the walk, because changing entries
    // during iteration would disturb the iterator.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code inner;
        if (it->is_symlink(inner))
            links.push_back(it->path());
    }
    for (const auto& link : links) {
        // Each link under the user folders becomes an empty folder of the same name, so those
        // folders no longer lead out of the prefix.
        fs::remove(link, error);
        fs::create_directory(link, error);
    }
}

InstalledWalk InstalledFolders(const std::string& templatePrefix, const std::string& runPrefix,
                               const WalkBounds& bounds) {
    InstalledWalk result;
    // The walk's deadline is fixed here as now plus bounds.time, so a single time limit covers all
    // four roots.
    Walk walk{bounds, Clock::now() + bounds.time, 0, {}};
    const Fd beforePrefix(::open(templatePrefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd afterPrefix(::open(runPrefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd before(OpenFolderAt(beforePrefix.fd, "drive_c"));
    const Fd after(OpenFolderAt(afterPrefix.fd, "drive_c"));
    // When drive_c cannot be opened as a folder and is a link, the whole drive is reported as C:
    // with its target; otherwise the result is marked incomplete.
    if (after.fd < 0) {
        const std::string target = LinkTarget(afterPrefix.fd, "drive_c");
        if (!target.empty())
            result.folders.push_back({"C:", 0, 0, target});
        else
            result.incomplete = "drive C: could not be opened";
        return result;
    }
    for (const char* root : {"Program Files", "Program Files (x86)", "ProgramData", "users"}) {
        struct stat info {};
        if (::fstatat(after.fd, root, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string path = std::string("C:\\") + root;
        if (S_ISLNK(info.st_mode)) {
            // A top folder replaced by a link: told, never entered.
            result.folders.push_back({path, 0, 0, LinkTarget(after.fd, root)});
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            continue;
        const int inner = OpenFolderAt(after.fd, root);
        if (inner < 0)
            continue;
        const Fd innerBefore(OpenFolderAt(before.fd, root));
        // A root that the template lacks is wholly new, so it is reported as one entry with its
        // totals instead of being compared.
        if (innerBefore.fd >= 0) {
            NewFolders(innerBefore.fd, inner, path, 1, result.folders, walk);
        } else if (walk.Room(result.folders.size())) {
            InstalledFolder folder;
            folder.path = path;
            Count(inner, 1, folder, walk);
            result.folders.push_back(std::move(folder));
        } else {
            ::close(inner);
        }
    }
    result.incomplete = walk.incomplete;
    return result;
}

}  // namespace tovalis
