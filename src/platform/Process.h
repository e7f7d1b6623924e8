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
        Pipe,        // a pipe; Process::Drain reads what the child wrote so far
    };
    Kind kind = Kind::Inherit;
    std::string bytes;  // Bytes
    int fd = -1;        // Descriptor

    static Redirect Null() { return {Kind::Null, {}, -1}; }
    static Redirect FromBytes(std::string bytes) { return {Kind::Bytes, std::move(bytes), -1}; }
    static Redirect Capture() { return {Kind::Capture, {}, -1}; }
    static Redirect Descriptor(int fd) { return {Kind::Descriptor, {}, fd}; }
    static Redirect Pipe() { return {Kind::Pipe, {}, -1}; }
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
    // The child leads a process group of its own: a terminal's Ctrl+C does not reach it, and
    // Process::Signal reaches it and everything it starts that stays in the group.
    bool ownProcessGroup = false;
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
    // What the child wrote to its descriptor `childFd` (one set up with Pipe) since the last
    // call, without waiting: at most `limit` bytes. Empty for any other descriptor.
    virtual std::string Drain(int childFd, std::size_t limit) = 0;
    // Sends `signal` to the child's process group when it leads one, else to the child; nothing
    // once the child has been collected.
    virtual void Signal(int signal) = 0;
};

class ProcessStarter {
  public:
    virtual ~ProcessStarter() = default;
    // Starts a child with its signal mask empty and every signal at its default action. The
    // process, or the system error number when it could not be started.
    virtual std::variant<std::unique_ptr<Process>, int> Start(const ProcessOptions& options) = 0;
    // Whether `path` names a regular file that this process may execute.
    virtual bool CanExecute(const std::string& path) = 0;
    // Whether the kernel runs 32-bit x86 programs (on x86-64, its IA-32 emulation); true when it
    // cannot be told.
    virtual bool Runs32BitCode() { return true; }
};

// Whether the kernel runs 32-bit x86 programs: a tiny 32-bit program is started, which the kernel
// refuses (ENOEXEC) when it runs none; true when it cannot be told. Asked once.
bool KernelRuns32BitCode();

// Children of this process, started with posix_spawn.
ProcessStarter& RealProcessStarter();

// Turns SIGINT, SIGTERM and SIGHUP into a stop request instead of ending this process at once,
// so that a run can end its children first. Safe to call more than once.
void InstallStopRequestHandlers();
// The signal that asked this process to stop; 0 when none has (or no handler is installed).
int StopRequestSignal();

}  // namespace tovalis
