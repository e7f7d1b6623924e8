// What the command line examines: each argument on its own, folders walked with --recursive,
// and what each file is by its first bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Examination.h"
#include "platform/FileSystem.h"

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

// An open folder of a walk, closed when the last one holding it lets go.
class Folder {
  public:
    explicit Folder(int fd) : m_fd(fd) {}
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int Fd() const { return m_fd; }

  private:
    int m_fd;
};

struct Target {
    std::string path;                // as given, or found by a walk (argument joined with names)
    std::optional<Failure> failure;  // known not to be examinable before it is looked at
    bool walked = false;             // found by a walk: reported only when its content says so
    // A walked file whose path is too long for the system: its folder, open, and its name there.
    std::shared_ptr<const Folder> folder = {};
    std::string name = {};
};

// Whether a name says program (".exe", ".msi", ".dll", as the window's extension gate).
bool NamedLikeProgram(std::string_view path);

// Whether a file found by a walk is reported: everything named like a program (as a program or
// as an error), and of the rest everything but what was read and found to be neither a
// program, a package nor a truncated program.
inline bool WalkKeeps(const Sniffed& sniffed) {
    return sniffed.failure || (sniffed.kind != FileKind::Other && sniffed.kind != FileKind::Empty);
}
inline bool WalkKeeps(const Sniffed& sniffed, std::string_view path) {
    return NamedLikeProgram(path) || WalkKeeps(sniffed);
}

struct WalkOptions {
    bool recursive = false;
    bool followSymlinks = false;
};

// Folders nested deeper than this below an argument are reported as failures, not walked (a
// loop of bind mounts, or a hostile tree).
inline constexpr int kMaxWalkDepth = 4096;

// The targets in argument order, each handed to `give` as soon as it is found; a folder's
// regular files sorted by name, sub-folders in place. Folders are walked from their open
// descriptors (never by path, so that neither the path's length nor the depth drops a file),
// links not followed unless asked. Nothing is left out silently: a folder that cannot be
// opened or read, an entry that cannot be looked at, a followed link that leads nowhere, a
// folder past kMaxWalkDepth and anything named like a program that is not a regular file are
// given as failures. The files' content is judged later, on the threads that examine them.
// Only the folders being walked are held: a folder's names while its files and sub-folders are
// given, and at most a few dozen of them open.
void WalkTargets(const std::vector<std::string>& arguments, const WalkOptions& options,
                 const std::function<void(Target&&)>& give);
// The same, collected.
std::vector<Target> CollectTargets(const std::vector<std::string>& arguments,
                                   const WalkOptions& options);

// The failure for a path's system error number.
Failure FailureOfError(int error);

// The file system a target is examined through: the system's, except that a walked file whose
// path is too long is opened relative to its open folder.
class TargetFileSystem : public FileSystem {
  public:
    explicit TargetFileSystem(const Target& target);
    EntryInfo Stat(const std::string& path) override;
    std::variant<std::unique_ptr<OpenFile>, int> Open(const std::string& path) override;
    std::string CurrentDirectory() override;
    std::string ExecutablePath() override;

  private:
    std::string Redirected(const std::string& path) const;
    const Target& m_target;
};

}  // namespace tovalis::cli
