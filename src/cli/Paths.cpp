#include "cli/Paths.h"

#include <cerrno>
#include <cstring>
#include <variant>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace tovalis::cli {

std::string CheckPath(FileSystem& files, const std::string& path) {
    return CheckPath(files, path, nullptr);
}

std::string CheckPath(FileSystem& files, const std::string& path, std::unique_ptr<OpenFile>* keep) {
    if (path.empty())
        return "empty file name";
    // Paths cross into the core as UTF-16; a name that does not survive the trip would name
    // another file there.
    if (ToUtf8(FromUtf8(path)) != path)
        return "the file name is not valid UTF-8";
    const EntryInfo entry = files.Stat(path);
    switch (entry.kind) {
        case EntryKind::None:
            return entry.error == ENOENT || entry.error == ENOTDIR || entry.error == 0
                       ? "no such file"
                       : std::strerror(entry.error);
        case EntryKind::Directory:
            return "is a directory, not a file";
        case EntryKind::Other:
            return "not a regular file";
        case EntryKind::Regular:
            break;
    }
    if (!IsProgramExtension(NormalizedExtension(FromUtf8(path))))
        return "not a Windows program file (.exe, .msi or .dll)";
    // A file that cannot be read is refused here rather than examined as if it were empty.
    auto opened = files.Open(path);
    if (std::holds_alternative<int>(opened))
        return std::strerror(std::get<int>(opened));
    if (keep != nullptr)
        *keep = std::move(std::get<std::unique_ptr<OpenFile>>(opened));
    return {};
}

}  // namespace tovalis::cli
