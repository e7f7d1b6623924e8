// What the command line examines: each argument on its own, folders walked with --recursive,
// and what each file is by its first bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Examination.h"

namespace tovalis {
class FileSystem;
}

namespace tovalis::cli {

// Why a file was not examined: a short code for scripts and a sentence for people.
struct Failure {
    std::string code;  // "not-found", "permission-denied", "is-directory", "not-a-program", ...
    std::string message;
};

// What a file is by its content, read cheaply (the headers only): the examination's own
// judgement, made over the file's one open.
struct Sniffed {
    FileKind kind = FileKind::Unreadable;
    std::int64_t size = -1;          // as the open file's fstat gave it; -1 when not opened
    std::optional<Failure> failure;  // when it could not be opened or is no regular file
    // The examination over the open file, its kind and headers already read: handed on so that
    // the file is opened once. None when there is a failure.
    std::unique_ptr<Examination> exam;
};
// `path` must be UTF-8 (the examination keeps it as UTF-16).
Sniffed SniffFile(FileSystem& files, const std::string& path);

// The name of a kind in the command line's output: "pe32", "pe32+", "msi", "other", "empty",
// "truncated"; none for a file that could not be read.
std::optional<std::string> FileTypeName(FileKind kind);

// Programs and packages are examined; a truncated program is reported as what it is.
inline bool IsExaminable(FileKind kind) {
    return kind == FileKind::Pe32 || kind == FileKind::Pe32Plus || kind == FileKind::Msi;
}

struct Target {
    std::string path;                // as given, or found by a walk (argument joined with names)
    std::optional<Failure> failure;  // known not to be examinable before it is looked at
    bool walked = false;             // found by a walk: reported only when its content says so
};

// Whether a file found by a walk is reported: everything but what was read and found to be
// neither a program, a package nor a truncated program.
inline bool WalkKeeps(const Sniffed& sniffed) {
    return sniffed.failure || (sniffed.kind != FileKind::Other && sniffed.kind != FileKind::Empty);
}

struct WalkOptions {
    bool recursive = false;
    bool followSymlinks = false;
};

// The targets in argument order, each handed to `give` as soon as it is found; a folder's
// regular files sorted by name, sub-folders in place. Symbolic links are skipped unless
// followed, and a followed link that leads nowhere is kept as a failure. The files' content is
// judged later, on the threads that examine them. Only the folders being walked are held: a
// folder's names while its files and sub-folders are given.
void WalkTargets(const std::vector<std::string>& arguments, const WalkOptions& options,
                 const std::function<void(Target&&)>& give);
// The same, collected.
std::vector<Target> CollectTargets(const std::vector<std::string>& arguments,
                                   const WalkOptions& options);

// The failure for a path's system error number.
Failure FailureOfError(int error);

}  // namespace tovalis::cli
