#include "cli/Targets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace fs = std::filesystem;

namespace {

// Folders deeper than this are not walked (a loop of bind mounts, or a hostile tree).
constexpr int kMaxDepth = 64;

// A folder's entry: its name and what readdir says it is (DT_UNKNOWN: ask lstat).
struct Entry {
    std::string name;
    unsigned char type;
};

struct Walker {
    const WalkOptions& options;
    const std::function<void(Target&&)>& give;
    std::set<std::pair<dev_t, ino_t>> visited;

    // The entries of `dir` sorted by name; an errno when it cannot be read.
    static std::variant<std::vector<Entry>, int> Read(const std::string& dir) {
        DIR* handle = ::opendir(dir.c_str());
        if (handle == nullptr)
            return errno;
        std::vector<Entry> entries;
        int error = 0;
        while (true) {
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
        if (error != 0)
            return error;
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return entries;
    }

    void Walk(const std::string& dir, int depth) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second)
            return;  // a folder reached again through a followed link
        auto read = Read(dir);
        if (const int* error = std::get_if<int>(&read)) {
            give({dir, FailureOfError(*error), true});
            return;
        }
        const std::string prefix = dir.back() == '/' ? dir : dir + '/';
        for (const Entry& entry : std::get<std::vector<Entry>>(read)) {
            std::string path = prefix + entry.name;
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                if (::lstat(path.c_str(), &st) != 0)
                    continue;
                type = S_ISLNK(st.st_mode)   ? DT_LNK
                       : S_ISDIR(st.st_mode) ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_UNKNOWN;
            }
            if (type == DT_LNK) {
                if (!options.followSymlinks)
                    continue;
                if (::stat(path.c_str(), &st) != 0) {
                    give({std::move(path), Failure{"not-found", "the link leads nowhere"}, true});
                    continue;
                }
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                if (depth < kMaxDepth)
                    Walk(path, depth + 1);
            } else if (type == DT_REG) {
                give({std::move(path), std::nullopt, true});
            }
        }
    }
};

}  // namespace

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
    return "other";
}

Sniffed SniffFile(FileSystem& files, const std::string& path) {
    Sniffed result;
    auto opened = files.Open(path);
    if (auto* error = std::get_if<int>(&opened)) {
        result.failure = FailureOfError(*error);
        return result;
    }
    std::unique_ptr<OpenFile>& file = std::get<std::unique_ptr<OpenFile>>(opened);
    const EntryInfo info = file->Info();
    if (info.kind == EntryKind::Directory) {
        result.failure = Failure{"is-directory", "is a directory, not a file"};
        return result;
    }
    if (info.kind != EntryKind::Regular) {
        result.failure = Failure{"not-regular", "not a regular file"};
        return result;
    }
    result.size = info.size;
    result.exam = std::make_unique<Examination>(files, FromUtf8(path), std::move(file));
    result.kind = result.exam->Kind();
    return result;
}

void WalkTargets(const std::vector<std::string>& arguments, const WalkOptions& options,
                 const std::function<void(Target&&)>& give) {
    Walker walker{options, give, {}};
    for (const std::string& argument : arguments) {
        std::error_code ec;
        if (options.recursive && !argument.empty() && fs::is_directory(argument, ec)) {
            walker.Walk(argument, 0);
            continue;
        }
        give({argument, std::nullopt});
    }
}

std::vector<Target> CollectTargets(const std::vector<std::string>& arguments,
                                   const WalkOptions& options) {
    std::vector<Target> out;
    WalkTargets(arguments, options, [&](Target&& target) { out.push_back(std::move(target)); });
    return out;
}

}  // namespace tovalis::cli
