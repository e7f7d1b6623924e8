// Child processes as the core sees them: start a program with an argument vector (never
// through a shell), set up its descriptors, and wait for it in slices so that a window can
// pump its events between them. One real implementation over posix_spawn; tests use a fake
// that records what would be started and plays back how it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tovalis {

// How one descriptor of a child is set up.
struct Redirect {
    enum class Kind {
        Inherit,     // this process's descriptor of the same number, as it is
        Null,        // /dev/null, for reading and writing
        Bytes,       // a private file holding `bytes`, read from its start
        Capture,     // a private file; Process::Captured tells what the child wrote to it
        Descriptor,  // a copy of this process's descriptor `fd`
    };
    Kind kind = Kind::Inherit;
    std::string bytes;  // Bytes
    int fd = -1;        // Descriptor

    static Redirect Null() { return {Kind::Null, {}, -1}; }
    static Redirect FromBytes(std::string bytes) { return {Kind::Bytes, std::move(bytes), -1}; }
    static Redirect Capture() { return {Kind::Capture, {}, -1}; }
    static Redirect Descriptor(int fd) { return {Kind::Descriptor, {}, fd}; }
};

struct ProcessOptions {
    // A path; with searchPath, a name without '/' is looked up on PATH.
    std::string program;
    bool searchPath = false;
    // The whole argument vector, its first element included; empty: just the program.
    std::vector<std::string> arguments;
    // "NAME=value" entries; nullopt: this process's environment.
    std::optional<std::vector<std::string>> environment;
    Redirect input;   // descriptor 0
    Redirect output;  // descriptor 1
    Redirect error;   // descriptor 2
    // Further descriptors of the child, by their number there (3 and up).
    std::vector<std::pair<int, Redirect>> extra;
};

// How a child ended.
struct ExitStatus {
    enum class Kind {
        Unknown,    // still running, or collected by someone else
        Exited,     // value: the exit status, 0 to 255
        Signalled,  // value: the signal number
    };
    Kind kind = Kind::Unknown;
    int value = 0;
};

// A started child. Destroying it neither waits for nor ends the child; one that has already
// ended is collected.
class Process {
  public:
    virtual ~Process() = default;
    // Waits at most `slice` for the child to end; true once it has ended (later calls answer
    // at once). A child that someone else collected counts as ended with an Unknown status.
    virtual bool Wait(std::chrono::milliseconds slice) = 0;
    virtual ExitStatus Status() const = 0;
    // What the child wrote to its descriptor `childFd` (one set up with Capture): at most
    // `limit` + 1 bytes, so that more than `limit` tells the child wrote too much. Empty for a
    // descriptor that was not captured.
    virtual std::string Captured(int childFd, std::size_t limit) = 0;
};

class ProcessStarter {
  public:
    virtual ~ProcessStarter() = default;
    // Starts a child with its signal mask empty and every signal at its default action. The
    // process, or the system error number when it could not be started.
    virtual std::variant<std::unique_ptr<Process>, int> Start(const ProcessOptions& options) = 0;
    // Whether `path` names a regular file that this process may execute.
    virtual bool CanExecute(const std::string& path) = 0;
};

// Children of this process, started with posix_spawn.
ProcessStarter& RealProcessStarter();

}  // namespace tovalis
