// Command builder and process runner: starts a file by its extension (through Wine on Linux)
// and waits for its exit code while the window keeps pumping.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace tovalis {

// What the runner needs from the front end.
class LaunchHost {
  public:
    virtual ~LaunchHost() = default;
    // Process pending window events.
    virtual void ProcessMessages() = 0;
    // The desktop's open action for a document; true when it was accepted.
    virtual bool ShellOpen(const std::u16string& file, const std::u16string& parameters) = 0;
    // The same, with the reason in `whyNot` when it answers false. By default the form above
    // with a general reason.
    virtual bool ShellOpen(const std::u16string& file, const std::u16string& parameters,
                           std::u16string& whyNot);
    // Polled after every slice of a run: true ends the run and everything it started.
    virtual bool CancelRequested() { return false; }
    // A line for the user while a run is prepared, e.g. that Wine makes its prefix first.
    virtual void Notice(const std::u16string& /*text*/) {}
    // What Wine and the program wrote, in verbose runs only. By default to our error stream.
    virtual void RunOutput(std::string_view bytes);
};

// Ownership and write access of a folder, which FileSystem does not tell.
struct FolderAccess {
    bool exists = false;  // something is there (links followed)
    bool isFolder = false;
    bool ownedByUs = false;  // owned by this process's real user
    bool writable = false;   // this process may create files in it
};

class AccessProbe {
  public:
    virtual ~AccessProbe() = default;
    virtual FolderAccess Folder(const std::string& path) = 0;
};

// The system's answers.
AccessProbe& RealAccessProbe();

// The outside world the launcher reads and starts processes through.
struct LaunchSystem {
    ProcessStarter& processes;
    Environment& environment;
    FileSystem& files;
    AccessProbe& access = RealAccessProbe();
};

// How a run through Wine is done.
struct LaunchOptions {
    // After this long the run is ended with everything it started; none: no limit. Counted in
    // the time waited for the program.
    std::optional<std::chrono::seconds> timeout;
    // Wine's and the program's output goes to the host's RunOutput, and Wine's debug channels
    // stay as the environment sets them; otherwise both are dropped (WINEDEBUG=-all).
    bool verbose = false;
    // The extension the file is started as when its content rather than its name decides
    // (".exe" for a program named "setup.bin"); empty: its name's.
    std::u16string extension;
    // How long Wine may take to start (its prefix made, its server answering) before the run is
    // ended as not started ("wine-not-ready"). Counted apart from `timeout`.
    std::chrono::seconds wineStartLimit{300};
};

// Why a run that started did not wait for the program's end.
enum class RunStop {
    None,         // the program ended by itself
    TimeLimit,    // LaunchOptions::timeout passed
    Cancel,       // the host asked (LaunchHost::CancelRequested)
    DiskLimit,    // a sandboxed run wrote more than its disk limit
    AfterWindow,  // a sandboxed run ended a while after its first window (not silent)
};

// The notice given while Wine makes a prefix (a plain run's first, or the sandbox's template).
inline constexpr const char16_t* kPreparingPrefixNotice =
    u"Preparing the Wine prefix (first run) ...";

// The longest command line Windows takes, in UTF-16 units (without the final NUL).
inline constexpr std::size_t kMaxCommandLine = 32767;

// This process's own: RealProcessStarter, RealEnvironment and RealFileSystem.
LaunchSystem RealLaunchSystem();

// Why a run did not start, or why it was ended before the program's own end: one of a closed
// set of causes, each with a stable code for scripts (kRunErrors lists them).
enum class RunError {
    UnsafeName,          // the name could change what the command line runs
    NotAFile,            // the path names no regular file
    NotAProgram,         // the sandbox runs Windows programs and packages only
    CommandLineTooLong,  // longer than Windows or the Wine runner takes
    WineMissing,         // no Wine loader was found
    WineRunnerMissing,   // the Windows helper was not found
    WineServerMissing,   // no wineserver beside the loader (the sandbox needs it)
    Wine32Missing,       // a 32-bit program, and Wine's 32-bit part is not installed
    PrefixUnusable,      // the Wine prefix is not a writable folder of our own
    PrefixNotPrepared,   // the sandbox's template prefix could not be made
    WineNotStarted,      // the Wine loader could not be started
    NotStarted,          // Wine could not create the process (a Windows error)
    RunnerFailed,        // the Wine runner ended without telling the result
    OpenActionFailed,    // the desktop's open action did not take the file
    TimeLimit,           // ended at the time limit
    Cancelled,           // ended by a cancel request
    SandboxUnavailable,  // a part the sandbox needs is missing (bubblewrap, Xvfb, ...)
    SandboxFailed,       // the sandbox could not be set up or started
    DiskLimit,           // a sandboxed run was ended at its disk limit
    AfterWindow,         // a sandboxed run was ended a while after its first window
    WineGuardMissing,    // the Linux helper that starts Wine was not found
    WineNotReady,        // Wine did not start the program in time (its prefix or its server)
    Kernel32BitOff,      // a 32-bit program, and the kernel does not run 32-bit code
};

struct RunErrorInfo {
    RunError error;
    std::string_view code;     // stable, for scripts
    std::string_view meaning;  // for documentation
};

// Every run error with its code, in the order of RunError.
inline constexpr RunErrorInfo kRunErrors[] = {
    {RunError::UnsafeName, "unsafe-name",
     "the file name holds a character that could change what the command line runs"},
    {RunError::NotAFile, "not-a-file", "the path names no file"},
    {RunError::NotAProgram, "not-a-program", "the sandbox runs Windows programs and packages only"},
    {RunError::CommandLineTooLong, "command-line-too-long",
     "the command line is longer than Windows or the Wine runner takes"},
    {RunError::WineMissing, "wine-missing", "Wine was not found"},
    {RunError::WineRunnerMissing, "wine-runner-missing", "the Wine runner was not found"},
    {RunError::WineServerMissing, "wineserver-missing", "Wine's server was not found"},
    {RunError::Wine32Missing, "wine32-missing",
     "a 32-bit program, and Wine's 32-bit support (wine32) is not installed"},
    {RunError::PrefixUnusable, "prefix-unusable",
     "the Wine prefix is not a writable folder of this user"},
    {RunError::PrefixNotPrepared, "prefix-not-prepared",
     "the sandbox's Wine prefix could not be prepared"},
    {RunError::WineNotStarted, "wine-not-started", "the Wine loader could not be started"},
    {RunError::NotStarted, "not-started", "Wine could not create the process"},
    {RunError::RunnerFailed, "runner-failed", "the Wine runner ended without a result"},
    {RunError::OpenActionFailed, "open-action-failed",
     "the desktop's open action did not take the file"},
    {RunError::TimeLimit, "time-limit", "ended at the time limit"},
    {RunError::Cancelled, "cancelled", "ended by a cancel request"},
    {RunError::SandboxUnavailable, "sandbox-unavailable",
     "a part the sandbox needs is missing (bubblewrap, Xvfb, Wine under /usr)"},
    {RunError::SandboxFailed, "sandbox-failed", "the sandbox could not be set up or started"},
    {RunError::DiskLimit, "disk-limit", "a sandboxed run was ended when it reached its disk limit"},
    {RunError::AfterWindow, "after-window",
     "a sandboxed run was ended a few seconds after its first window: it is not silent"},
    {RunError::WineGuardMissing, "wine-guard-missing", "the Wine guard was not found"},
    {RunError::WineNotReady, "wine-not-ready",
     "Wine did not start the program in time: its prefix was still being prepared, or its server "
     "did not answer"},
    {RunError::Kernel32BitOff, "kernel-cannot-run-32-bit",
     "a 32-bit program, and the system's kernel does not run 32-bit code"},
};

// The stable code of `error`, e.g. "wine-missing".
std::string_view RunErrorCode(RunError error);

// Why a run did not start, or why it was ended before the program's own end.
struct RunFailure {
    std::string code;       // stable, for scripts: one of kRunErrors' codes
    std::u16string detail;  // the sentence for people, shown as it is
    // detail begins with the "Not started: " lead (made by NotStartedFailure), which
    // RefusalReason leaves out for a caller that writes a lead of its own.
    bool notStartedLead = false;
};

// A failure with `detail` as its sentence.
RunFailure MakeRunFailure(RunError error, std::u16string detail);
// A refusal before anything started: "Not started: " and `reason`.
RunFailure NotStartedFailure(RunError error, std::u16string_view reason);
// The failure's sentence; empty when there is none.
std::u16string DetailOf(const std::optional<RunFailure>& failure);

// How a run ended.
struct RunOutcome {
    bool started = false;               // the process was created, or the open action accepted
    std::uint32_t exitCode = 0;         // the process's exit code when one was created and ended
    RunStop stopped = RunStop::None;    // started but stopped before its end: exitCode is 0
    std::optional<RunFailure> failure;  // why it did not start, or why it was stopped
};

// Starts `fileName` (a Linux path; a relative one is taken from the current directory) with
// `parameters` by its extension: a Windows program, script, package, update or registry file
// as a process through Wine, waited for in 200 ms slices while the host pumps its events;
// any other file through the host's open action, not waited for.
RunOutcome RunAndWait(const std::u16string& fileName, const std::u16string& parameters,
                      std::uint16_t showWindow, LaunchHost& host);
RunOutcome RunAndWait(const std::u16string& fileName, const std::u16string& parameters,
                      std::uint16_t showWindow, LaunchHost& host, const LaunchSystem& system);
// The same with a time limit and the verbose choice.
RunOutcome RunAndWait(const std::u16string& fileName, const std::u16string& parameters,
                      std::uint16_t showWindow, LaunchHost& host, const LaunchOptions& options);
RunOutcome RunAndWait(const std::u16string& fileName, const std::u16string& parameters,
                      std::uint16_t showWindow, LaunchHost& host, const LaunchSystem& system,
                      const LaunchOptions& options);

// RunAndWait with its outcome spread out: sets exitCode to 0, then to the process's exit code
// when one was created and ended. True when the shell accepted the file or the process was
// created. `whyNot` (if given) is emptied, and receives the failure's sentence when there is one.
bool ExecuteAndWait(const std::u16string& fileName, const std::u16string& parameters,
                    std::uint16_t showWindow, std::uint32_t& exitCode, LaunchHost& host,
                    std::u16string* whyNot = nullptr);

// A refusal's text stands alone as a message ("Not started: the file name holds ..."); for a
// caller that writes its own lead before it, the reason without that lead. Any other failure's
// sentence is given back as it is.
std::u16string_view RefusalReason(const RunFailure& failure);
// The same for a text alone, for callers that kept only the sentence.
std::u16string_view RefusalReason(std::u16string_view whyNot);

// Expands every %NAME% reference to a defined environment variable; at most 4096 characters.
// Names are matched without regard to case, as Windows does; WinDir and ComSpec fall back to
// Wine's values when the environment does not define them.
// The first form reads this process's environment.
std::u16string ExpandEnvPath(std::u16string_view path);
std::u16string ExpandEnvPath(std::u16string_view path, Environment& environment);

// How a file is started.
enum class LaunchRoute {
    Shell,    // handed to the desktop's open action, not waited for
    Process,  // a process with the command line below, waited for
    Refused,  // not started: its name could change what the command line runs
};

// Everything RunAndWait decides before it starts anything.
struct LaunchCommand {
    LaunchRoute route = LaunchRoute::Shell;
    std::u16string extension;         // lower-cased, with its period; empty when there is none
    std::u16string file;              // Shell: the file as given
    std::u16string parameters;        // Shell: the parameters as given
    std::u16string program;           // Process: the program in Windows form
    std::u16string commandLine;       // Process: quoted program, a blank, the arguments
    std::u16string currentDirectory;  // Process: the program's directory part
    RunFailure refusal;               // Refused: why ("unsafe-name")
};

// The extension that chooses the route: from the last period that follows the last "\", ":" or
// "/", lower-cased, without blanks after it (Windows drops trailing blanks from names); empty
// when there is none.
std::u16string LaunchExtension(std::u16string_view fileName);

// A path in the form a Windows program under Wine sees it: an absolute Unix path "/a/b.exe"
// becomes "Z:\a\b.exe"; any other text is taken as a Windows path and kept.
std::u16string ToWinePath(std::u16string_view path);

// Builds the route and command line for a file and its parameters. Reads the environment only
// through ExpandEnvPath (the first form: this process's); starts nothing.
LaunchCommand BuildCommand(std::u16string_view fileName, std::u16string_view parameters);
LaunchCommand BuildCommand(std::u16string_view fileName, std::u16string_view parameters,
                           Environment& environment);
// The same, started as a file with extension `asExtension` (empty: the name's).
LaunchCommand BuildCommand(std::u16string_view fileName, std::u16string_view parameters,
                           Environment& environment, std::u16string_view asExtension);

}  // namespace tovalis
