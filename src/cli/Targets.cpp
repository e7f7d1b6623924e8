#include "cli/Targets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace fs = std::filesystem;

namespace {

// Folders deeper than this are not walked (a loop of bind mounts, or a hostile tree).
constexpr int kMaxDepth = 64;

struct Walker {
    const WalkOptions& options;
    std::vector<Target>& out;
    std::set<std::pair<dev_t, ino_t>> visited;

    void Walk(const fs::path& dir, int depth) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second)
            return;  // a folder reached again through a followed link
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        if (ec) {
            out.push_back({dir.string(), FailureOfError(ec.value()), true});
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path() < b.path(); });
        for (const fs::directory_entry& entry : entries) {
            const std::string path = entry.path().string();
            const fs::file_status link = entry.symlink_status(ec);
            if (ec)
                continue;
            fs::file_status status = link;
            if (fs::is_symlink(link)) {
                if (!options.followSymlinks)
                    continue;
                status = entry.status(ec);
                if (ec || !fs::exists(status)) {
                    out.push_back({path, Failure{"not-found", "the link leads nowhere"}, true});
                    continue;
                }
            }
            if (fs::is_directory(status)) {
                if (depth < kMaxDepth)
                    Walk(entry.path(), depth + 1);
                continue;
            }
            if (fs::is_regular_file(status))
                out.push_back({path, std::nullopt, true});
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

std::vector<Target> CollectTargets(const std::vector<std::string>& arguments,
                                   const WalkOptions& options) {
    std::vector<Target> out;
    Walker walker{options, out, {}};
    for (const std::string& argument : arguments) {
        std::error_code ec;
        if (options.recursive && !argument.empty() && fs::is_directory(argument, ec)) {
            walker.Walk(argument, 0);
            continue;
        }
        out.push_back({argument, std::nullopt});
    }
    return out;
}

}  // namespace tovalis::cli
