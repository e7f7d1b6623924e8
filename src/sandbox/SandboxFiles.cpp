#include "sandbox/SandboxFiles.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sandbox/Sandbox.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

// An owned descriptor.
struct Fd {
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

// Copies the regular file `from` to the new file `to` with the mode and times of `info`:
// cloned when the file system shares blocks, else copied inside the kernel, else read and
// written.
bool CopyFile(const fs::path& from, const fs::path& to, const struct stat& info) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.fd < 0)
        return false;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.fd < 0)
        return false;
    if (::ioctl(out.fd, FICLONE, in.fd) != 0) {
        bool kernelCopy = true;
        for (;;) {
            const ssize_t done =
                kernelCopy ? ::copy_file_range(in.fd, nullptr, out.fd, nullptr, 1u << 30, 0) : -1;
            if (done > 0)
                continue;
            if (done == 0)
                break;
            if (errno == EINTR)
                continue;
            if (kernelCopy &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                break;
            }
            return false;
        }
        if (!kernelCopy) {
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
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    return ::fchmod(out.fd, info.st_mode & 07777) == 0 && ::futimens(out.fd, times) == 0;
}

// Totals of the files under `folder`, links not followed, at most 64 levels deep.
void Count(const fs::path& folder, InstalledFolder& totals) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it.depth() > 64) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code inner;
        if (it->is_regular_file(inner) && !it->is_symlink(inner)) {
            ++totals.files;
            totals.bytes += it->file_size(inner);
        }
    }
}

std::string WindowsPath(const fs::path& relative) {
    std::string path = "C:";
    for (const auto& part : relative) {
        path += '\\';
        path += part.string();
    }
    return path;
}

// Folders of `after` that `before` does not have, below `relative` (a path under drive_c):
// the topmost new ones, each with its totals.
void NewFolders(const fs::path& before, const fs::path& after, const fs::path& relative, int depth,
                std::size_t limit, std::vector<InstalledFolder>& found) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(after / relative, error)) {
        if (found.size() >= limit)
            return;
        std::error_code inner;
        if (entry.is_symlink(inner) || !entry.is_directory(inner))
            continue;
        const fs::path child = relative / entry.path().filename();
        if (fs::is_directory(before / child, inner)) {
            if (depth < 8)
                NewFolders(before, after, child, depth + 1, limit, found);
            continue;
        }
        InstalledFolder folder;
        folder.path = WindowsPath(child);
        Count(entry.path(), folder);
        found.push_back(std::move(folder));
    }
}

}  // namespace

std::string MakeUniqueFolder(const std::string& parent, const std::string& stem, int& error) {
    std::error_code ignored;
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
    return fs::is_directory(path, error);
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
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
    if (!visit(from, to))
        return false;
    std::error_code error;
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
        for (std::size_t i; !failed && (i = next++) < files.size();) {
            if (!CopyFile(files[i].from, files[i].to, files[i].info))
                failed = true;
        }
    };
    std::vector<std::thread> helpers;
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
        if (::chmod(folder->path.c_str(), folder->info.st_mode & 07777) != 0 ||
            ::utimensat(AT_FDCWD, folder->path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
    }
    return true;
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
    fs::remove(fs::path(prefix) / "dosdevices" / "z:", error);
    std::vector<fs::path> links;
    fs::recursive_directory_iterator it(fs::path(prefix) / "drive_c" / "users", error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code inner;
        if (it->is_symlink(inner))
            links.push_back(it->path());
    }
    for (const auto& link : links) {
        fs::remove(link, error);
        fs::create_directory(link, error);
    }
}

std::vector<InstalledFolder> InstalledFolders(const std::string& templatePrefix,
                                              const std::string& runPrefix, std::size_t limit) {
    std::vector<InstalledFolder> found;
    const fs::path before = fs::path(templatePrefix) / "drive_c";
    const fs::path after = fs::path(runPrefix) / "drive_c";
    for (const char* root : {"Program Files", "Program Files (x86)", "ProgramData", "users"}) {
        std::error_code error;
        if (!fs::is_directory(before / root, error)) {
            if (fs::is_directory(after / root, error) && found.size() < limit) {
                InstalledFolder folder;
                folder.path = WindowsPath(root);
                Count(after / root, folder);
                found.push_back(std::move(folder));
            }
            continue;
        }
        NewFolders(before, after, root, 0, limit, found);
    }
    return found;
}

}  // namespace tovalis
