#include "launch/WineProcess.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <signal.h>

#include "launch/RunnerProtocol.h"
#include "platform/ByteSource.h"
#include "platform/PeReader.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

constexpr auto kSlice = std::chrono::milliseconds(200);
// How long Wine may take to end after TERM before it is killed.
constexpr int kGraceSlices = 10;
// How long a killed Wine may take to be collected before we give up waiting for it.
constexpr int kKilledSlices = 25;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
// What one drain of Wine's output takes at most.
constexpr std::size_t kOutputChunk = 64 * 1024;
constexpr std::uint16_t kMachineI386 = 0x14c;
// ERROR_INTERNAL_ERROR: Wine's answer when a new process died while being set up.
constexpr std::uint32_t kInternalError = 1359;
// How often a creation that failed that way is tried in all, and the pause between tries.
constexpr int kCreationAttempts = 3;
constexpr auto kRetryPause = std::chrono::milliseconds(300);
constexpr auto kPauseStep = std::chrono::milliseconds(50);

std::u16string U(std::string_view text) {
    return FromUtf8(text);
}

bool IsRegularFile(FileSystem& files, const std::string& path) {
    return !path.empty() && files.Stat(path).kind == EntryKind::Regular;
}

// Texts of the Windows errors that a failed start usually gives.
std::u16string WindowsErrorText(std::uint32_t error) {
    switch (error) {
        case 2:
            return u"the file was not found";
        case 3:
            return u"the path was not found";
        case 5:
            return u"access is denied";
        case 87:
            return u"a parameter is not valid";
        case 193:
            return u"not a valid Windows program for this Wine";
        case 206:
            return u"the file name or command line is too long";
        case 267:
            return u"the directory name is not valid";
        default:
            return {};
    }
}

// Whether the locale Wine will take its character set from is a UTF-8 one: Wine maps Windows
// file names to Linux ones through it, so in any other a name beyond ASCII is not found.
bool LocaleIsUtf8(Environment& environment) {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = EnvText(environment, name);
        if (!locale.empty()) {
            break;
        }
    }
    const std::string lower = AsciiLower(locale);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

bool HasNonAscii(std::u16string_view text) {
    for (char16_t c : text) {
        if (c > 127) {
            return true;
        }
    }
    return false;
}

// Why the prefix cannot be used, empty when it can; announces one that Wine will make first
// (and sets `made`).
std::u16string PrefixProblem(const LaunchSystem& system, LaunchHost& host, bool& made) {
    const std::string prefix = WinePrefix(system.environment);
    if (prefix.empty())
        return {};
    const FolderAccess access = system.access.Folder(prefix);
    const std::u16string named = u"The Wine prefix \"" + U(prefix) + u"\"";
    if (!access.exists) {
        host.Notice(kPreparingPrefixNotice);
        made = true;
        return {};
    }
    if (!access.isFolder)
        return named + u" is not a folder; set WINEPREFIX to a folder of your own";
    if (!access.ownedByUs)
        return named +
               u" is not owned by you, and Wine uses only a prefix of its user's; set WINEPREFIX "
               u"to a folder of your own";
    if (!access.writable)
        return named + u" is not writable; Wine needs to write into it";
    return {};
}

// The machine `file` is a Windows program for; 0 when it is none or cannot be read.
std::uint16_t ProgramMachine(FileSystem& files, const std::string& file) {
    if (file.empty())
        return 0;
    auto opened = files.Open(file);
    auto* open = std::get_if<std::unique_ptr<OpenFile>>(&opened);
    if (!open || !*open)
        return 0;
    FileSource source(**open);
    const auto image = pe::ParsePe(source);
    return image ? image->machine : 0;
}

// Whether `file` is a Windows program for the i386 machine; false when it cannot be read.
bool Is32BitProgram(FileSystem& files, const std::string& file) {
    return ProgramMachine(files, file) == kMachineI386;
}

// The first executable file named `name` in $PATH's absolute folders; empty when there is none.
std::string OnPath(const LaunchSystem& system, const char* name) {
    const std::string path = EnvText(system.environment, "PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string directory = path.substr(start, end - start);
        if (!directory.empty() && directory[0] == '/') {
            std::string candidate = directory + "/" + name;
            if (system.processes.CanExecute(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Where a helper program of ours is looked for: next to the running program, in
// ../libexec/tovalis beside it (the installed layout), then where the build tree put it.
std::vector<std::string> HelperPlaces(const LaunchSystem& system, const char* name,
                                      const char* built) {
    std::vector<std::string> candidates;
    // The directory of the running program ("" when it cannot be told).
    std::string own = system.files.ExecutablePath();
    const auto slash = own.rfind('/');
    own.resize(slash == std::string::npos ? 0 : slash);
    if (!own.empty()) {
        candidates.push_back(own + "/" + name);
        candidates.push_back(own + "/../libexec/tovalis/" + name);
    }
    if (built)
        candidates.emplace_back(built);
    return candidates;
}

}  // namespace

std::vector<std::string> WineEnvironment(Environment& ours, bool verbose,
                                         const std::optional<IsolatedWine>& isolated) {
    std::vector<std::string> entries;
    if (!isolated) {
        entries = ours.Entries();
    } else {
        entries = {
            "PATH=/usr/bin:/bin",
            "HOME=" + isolated->home,
            "WINEPREFIX=" + isolated->prefix,
            // No Mono or Gecko install dialogs, and no launchers for the host's menus and
            // desktop: the menu builder would write them into the prefix's Desktop folder,
            // where they look like what the program installed.
            "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
        };
        if (!isolated->display.empty())
            entries.push_back("DISPLAY=" + isolated->display);
        for (const char* name : {"USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ"}) {
            const std::string value = EnvText(ours, name);
            if (!value.empty())
                entries.push_back(std::string(name) + "=" + value);
        }
        if (const std::string debug = EnvText(ours, "WINEDEBUG"); verbose && !debug.empty())
            entries.push_back("WINEDEBUG=" + debug);
    }
    if (!verbose) {
        std::erase_if(entries,
                      [](const std::string& entry) { return entry.starts_with("WINEDEBUG="); });
        entries.emplace_back("WINEDEBUG=-all");
    }
    return entries;
}

RunFailure CreationFailure(std::uint32_t error, std::u16string_view commandLine,
                           std::u16string_view directory, Environment& environment) {
    const std::u16string text = WindowsErrorText(error);
    std::u16string detail = u"The process could not be created (Windows error " + IntToText(error) +
                            (text.empty() ? u"" : u": " + text) + u")";
    if ((error == 2 || error == 3) && !LocaleIsUtf8(environment) &&
        (HasNonAscii(commandLine) || HasNonAscii(directory))) {
        detail += u"; names beyond ASCII need a UTF-8 locale (LANG or LC_ALL) for Wine";
    }
    return MakeRunFailure(RunError::NotStarted, std::move(detail));
}

RunFailure StopFailure(RunStop stop, std::chrono::seconds limit, StopScope scope) {
    const std::u16string seconds = IntToText(static_cast<std::int64_t>(limit.count()));
    if (stop == RunStop::TimeLimit) {
        return MakeRunFailure(RunError::TimeLimit,
                              scope == StopScope::Sandbox
                                  ? u"Ended after the time limit of " + seconds + u" s"
                                  : u"Stopped after the time limit of " + seconds +
                                        u" s: the program and everything it started were ended");
    }
    return MakeRunFailure(RunError::Cancelled,
                          scope == StopScope::Sandbox
                              ? u"Ended by a cancel request"
                              : u"Cancelled: the program and everything it started were ended");
}

RunFailure NotReadyFailure(std::chrono::seconds limit, const std::string& prefix, bool made) {
    const std::u16string lead = u"Wine did not start within " +
                                IntToText(static_cast<std::int64_t>(limit.count())) + u" s: ";
    const std::u16string named = u"the Wine prefix \"" + U(prefix) + u"\"";
    return MakeRunFailure(RunError::WineNotReady,
                          lead +
                              (made ? named + u" was still being prepared (wineboot)"
                                    : u"Wine's server did not answer for " + named) +
                              u"; the run was ended before the program was started");
}

std::u16string StatusText(const ExitStatus& status) {
    switch (status.kind) {
        case ExitStatus::Kind::Exited:
            return u"exit status " + IntToText(status.value);
        case ExitStatus::Kind::Signalled:
            return u"signal " + IntToText(status.value);
        case ExitStatus::Kind::Unknown:
            break;
    }
    return u"status unknown";
}

std::string EncodeRunnerRequest(const std::string& commandLine, const std::string& directory,
                                std::uint16_t showWindow) {
    TovalisRunRequest request{};
    request.show = showWindow;
    request.directory = directory.data();
    request.directoryLength = directory.size();
    request.command = commandLine.data();
    request.commandLength = commandLine.size();
    std::string bytes(TovalisEncodeRequest(&request, nullptr, 0), '\0');
    if (!bytes.empty() &&
        TovalisEncodeRequest(&request, bytes.data(), bytes.size()) != bytes.size()) {
        bytes.clear();
    }
    return bytes;
}

std::u16string Wine32Refusal(const std::string& wine, const std::string& programFile,
                             const LaunchSystem& system) {
    if (programFile.empty() || !Is32BitProgram(system.files, programFile) ||
        HasWine32(wine, system))
        return {};
    return u"32-bit program: Wine's 32-bit support (wine32) is needed";
}

std::string WinePrefix(Environment& environment) {
    std::string prefix = EnvText(environment, "WINEPREFIX");
    if (!prefix.empty())
        return prefix;
    const std::string home = EnvText(environment, "HOME");
    return home.empty() ? std::string() : home + (home.ends_with('/') ? ".wine" : "/.wine");
}

bool HasWine32(const std::string& wine, const LaunchSystem& system) {
    // Debian's layout: the 32-bit loader and libraries come with wine32.
    bool debian = false;
    for (const char* known :
         {"/usr/bin/wine64", "/usr/bin/wine", "/usr/lib/wine/wine64", "/usr/lib/wine/wine"}) {
        debian = debian || wine == known;
    }
    if (!debian || !EnvText(system.environment, "TOVALIS_WINE").empty())
        return true;
    return system.files.Stat("/usr/lib/wine/wine").kind == EntryKind::Regular ||
           system.files.Stat("/usr/lib/i386-linux-gnu/wine").kind == EntryKind::Directory;
}

std::string FindWine(std::u16string* whyNot) {
    return FindWine(RealLaunchSystem(), whyNot);
}

std::string FindWine(const LaunchSystem& system, std::u16string* whyNot) {
    std::string chosen = EnvText(system.environment, "TOVALIS_WINE");
    if (!chosen.empty()) {
        if (system.processes.CanExecute(chosen)) {
            return chosen;
        }
        if (whyNot) {
            *whyNot = u"Wine was not found: TOVALIS_WINE names \"" + U(chosen) +
                      u"\", which is not an executable file";
        }
        return {};
    }
    for (const char* name : {"wine64", "wine"}) {
        if (std::string found = OnPath(system, name); !found.empty())
            return found;
    }
    for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/lib/wine/wine"}) {
        if (system.processes.CanExecute(candidate)) {
            return candidate;
        }
    }
    if (whyNot) {
        *whyNot =
            u"Wine was not found (looked for wine64 and wine on PATH and in /usr/lib/wine): "
            u"install Wine (Debian package wine64) or set TOVALIS_WINE";
    }
    return {};
}

std::string ChooseWine(const LaunchSystem& system, const std::string& programFile,
                       std::u16string* whyNot) {
    if (EnvText(system.environment, "TOVALIS_WINE").empty() &&
        !Is32BitProgram(system.files, programFile)) {
        if (std::string found = OnPath(system, "wine64"); !found.empty())
            return found;
        if (system.processes.CanExecute("/usr/lib/wine/wine64"))
            return "/usr/lib/wine/wine64";
    }
    return FindWine(system, whyNot);
}

std::u16string Kernel32BitRefusal(const std::string& programFile, const LaunchSystem& system) {
    if (!Is32BitProgram(system.files, programFile) || system.processes.Runs32BitCode())
        return {};
    return u"32-bit program: this system's kernel does not run 32-bit code (its IA-32 emulation "
           u"is off or missing), so Wine cannot run the program here; a 64-bit version of it, or "
           u"a system whose kernel runs 32-bit programs, is needed";
}

std::string FindWineRunner(std::u16string* whyNot) {
    return FindWineRunner(RealLaunchSystem(), whyNot);
}

std::string FindWineRunner(const LaunchSystem& system, std::u16string* whyNot) {
    std::string chosen = EnvText(system.environment, "TOVALIS_WINE_RUNNER");
    if (!chosen.empty()) {
        if (IsRegularFile(system.files, chosen)) {
            return chosen;
        }
        if (whyNot) {
            *whyNot = u"The Wine runner was not found: TOVALIS_WINE_RUNNER names \"" + U(chosen) +
                      u"\", which is not a file";
        }
        return {};
    }
    const char* built = nullptr;
#ifdef TOVALIS_WINE_RUNNER_BUILD_PATH
    built = TOVALIS_WINE_RUNNER_BUILD_PATH;
#endif
    std::u16string looked;
    for (const auto& candidate : HelperPlaces(system, kWineRunnerName, built)) {
        if (IsRegularFile(system.files, candidate)) {
            return candidate;
        }
        looked += (looked.empty() ? u"" : u", ") + U(candidate);
    }
    if (whyNot) {
        *whyNot = u"The Wine runner " + U(kWineRunnerName) + u" was not found (looked in: " +
                  looked +
                  u"); build it with the mingw-w64 cross compiler or set TOVALIS_WINE_RUNNER";
    }
    return {};
}

std::string FindWineGuard(const LaunchSystem& system, std::u16string* whyNot) {
    std::string chosen = EnvText(system.environment, "TOVALIS_WINE_GUARD");
    if (!chosen.empty()) {
        if (system.processes.CanExecute(chosen))
            return chosen;
        if (whyNot) {
            *whyNot = u"The Wine guard was not found: TOVALIS_WINE_GUARD names \"" + U(chosen) +
                      u"\", which is not an executable file";
        }
        return {};
    }
    const char* built = nullptr;
#ifdef TOVALIS_WINE_GUARD_BUILD_PATH
    built = TOVALIS_WINE_GUARD_BUILD_PATH;
#endif
    std::u16string looked;
    for (const auto& candidate : HelperPlaces(system, kWineGuardName, built)) {
        if (system.processes.CanExecute(candidate))
            return candidate;
        looked += (looked.empty() ? u"" : u", ") + U(candidate);
    }
    if (whyNot) {
        *whyNot = u"The Wine guard " + U(kWineGuardName) + u" was not found (looked in: " + looked +
                  u"); it is built and installed with Tovalis, or set TOVALIS_WINE_GUARD";
    }
    return {};
}

WineRunResult RunThroughWine(const std::u16string& commandLine,
                             const std::u16string& currentDirectory, std::uint16_t showWindow,
                             LaunchHost& host) {
    return RunThroughWine(commandLine, currentDirectory, showWindow, host, RealLaunchSystem());
}

WineRunResult RunThroughWine(const std::u16string& commandLine,
                             const std::u16string& currentDirectory, std::uint16_t showWindow,
                             LaunchHost& host, const LaunchSystem& system) {
    return RunThroughWine(commandLine, currentDirectory, showWindow, host, system, {});
}

WineRunResult RunThroughWine(const std::u16string& commandLine,
                             const std::u16string& currentDirectory, std::uint16_t showWindow,
                             LaunchHost& host, const LaunchSystem& system,
                             const LaunchOptions& launchOptions, const std::string& programFile) {
    WineRunResult result;
    const auto fail = [&](RunFailure failure) {
        result.failure = std::move(failure);
        host.ProcessMessages();
        return result;
    };
    std::u16string why;
    if (std::u16string refusal = Kernel32BitRefusal(programFile, system); !refusal.empty())
        return fail(NotStartedFailure(RunError::Kernel32BitOff, refusal));
    const std::string wine = ChooseWine(system, programFile, &why);
    if (wine.empty())
        return fail(MakeRunFailure(RunError::WineMissing, why));
    const std::string runner = FindWineRunner(system, &why);
    if (runner.empty())
        return fail(MakeRunFailure(RunError::WineRunnerMissing, why));
    const std::string guard = FindWineGuard(system, &why);
    if (guard.empty())
        return fail(MakeRunFailure(RunError::WineGuardMissing, why));
    std::string request =
        EncodeRunnerRequest(ToUtf8(commandLine), ToUtf8(currentDirectory), showWindow);
    if (request.empty())
        return fail(MakeRunFailure(RunError::CommandLineTooLong,
                                   u"The process was not started: its command line is too long "
                                   u"for the Wine runner"));
    if (commandLine.size() > kMaxCommandLine)
        return fail(NotStartedFailure(RunError::CommandLineTooLong,
                                      u"the command line is " + IntToText(commandLine.size()) +
                                          u" characters long, and Windows takes at most 32,767"));
    if (std::u16string refusal = Wine32Refusal(wine, programFile, system); !refusal.empty())
        return fail(MakeRunFailure(RunError::Wine32Missing, std::move(refusal)));
    bool prefixMade = false;
    if (std::u16string bad = PrefixProblem(system, host, prefixMade); !bad.empty())
        return fail(MakeRunFailure(RunError::PrefixUnusable, std::move(bad)));

    // The request is the runner's standard input and its answer its standard output. Wine and
    // the program get output of their own, never ours: a caller that reads our output (a "$(...)"
    // around the command line) must not wait for them. The guard starts Wine, leads a process
    // group of its own (a terminal's Ctrl+C reaches only us) and ends all of the run on a stop.
    ProcessOptions options;
    options.program = guard;
    options.arguments = {guard, wine, runner};
    options.environment = WineEnvironment(system.environment, launchOptions.verbose);
    options.input = Redirect::FromBytes(std::move(request));
    options.output = Redirect::Capture();
    options.error = launchOptions.verbose ? Redirect::Pipe() : Redirect::Null();
    options.ownProcessGroup = true;

    TovalisRunAnswer answer{};
    std::chrono::milliseconds waited{0};
    for (int attempt = 1;; ++attempt) {
        auto started = system.processes.Start(options);
        host.ProcessMessages();
        if (const int* error = std::get_if<int>(&started)) {
            result.failure = MakeRunFailure(
                RunError::WineNotStarted,
                u"Wine could not be started (" + U(wine) + u": " + U(std::strerror(*error)) + u")");
            return result;
        }
        Process& process = *std::get<std::unique_ptr<Process>>(started);

        // Wait in slices of 200 ms; between slices the window gets its pending events, and the
        // cancel request, the time limit and, until the runner says it runs, Wine's start limit
        // are looked at.
        const auto passOn = [&] {
            if (launchOptions.verbose) {
                for (std::string bytes;
                     !(bytes = process.Drain(kStandardError, kOutputChunk)).empty();)
                    host.RunOutput(bytes);
            }
        };
        bool ready = false;
        bool notReady = false;
        std::chrono::milliseconds startWaited{0};
        while (!process.Wait(kSlice)) {
            startWaited += kSlice;
            ready = ready || !process.Captured(kStandardOutput, 1).empty();
            if (ready)
                waited += kSlice;
            passOn();
            host.ProcessMessages();
            if (host.CancelRequested())
                result.stopped = RunStop::Cancel;
            else if (launchOptions.timeout && waited >= *launchOptions.timeout)
                result.stopped = RunStop::TimeLimit;
            else if (!ready && startWaited >= launchOptions.wineStartLimit)
                notReady = true;
            if (result.stopped != RunStop::None || notReady)
                break;
        }
        if (result.stopped != RunStop::None || notReady) {
            // TERM has the guard stop and kill everything the run started, and end; KILL after
            // the grace, for a guard that did not.
            process.Signal(SIGTERM);
            bool ended = false;
            for (int slice = 0; slice < kGraceSlices && !ended; ++slice) {
                ended = process.Wait(kSlice);
                passOn();
                host.ProcessMessages();
            }
            process.Signal(SIGKILL);
            for (int slice = 0; slice < kKilledSlices && !ended; ++slice)
                ended = process.Wait(kSlice);
            passOn();
            if (notReady) {
                result.failure = NotReadyFailure(launchOptions.wineStartLimit,
                                                 WinePrefix(system.environment), prefixMade);
                return result;
            }
            result.created = true;
            result.failure =
                StopFailure(result.stopped, launchOptions.timeout.value_or(std::chrono::seconds(0)),
                            StopScope::ProgramGroup);
            return result;
        }
        passOn();

        std::string answerBytes = process.Captured(
            kStandardOutput, sizeof TOVALIS_RUNNER_READY - 1 + TOVALIS_RUNNER_MAX_ANSWER);
        if (answerBytes.starts_with(TOVALIS_RUNNER_READY))
            answerBytes.erase(0, sizeof TOVALIS_RUNNER_READY - 1);
        const TovalisProtocolStatus status =
            TovalisDecodeAnswer(answerBytes.data(), answerBytes.size(), &answer);
        if (status != TOVALIS_PROTOCOL_OK) {
            result.failure = MakeRunFailure(RunError::RunnerFailed,
                                            u"The Wine runner ended without a result (" +
                                                StatusText(process.Status()) + u"; its answer: " +
                                                U(TovalisProtocolStatusText(status)) + u")");
            return result;
        }
        // Wine now and then fails a creation with an internal error when the new process dies
        // while it is being set up, before any of its code ran (seen when runs follow each other
        // quickly in one prefix). Nothing of the program has run, so it is tried again after a
        // short pause; a cancel during the pause ends the run as not started.
        if (answer.created || answer.error != kInternalError || attempt == kCreationAttempts)
            break;
        bool cancelled = false;
        for (auto paused = std::chrono::milliseconds(0); paused < kRetryPause && !cancelled;
             paused += kPauseStep) {
            std::this_thread::sleep_for(kPauseStep);
            host.ProcessMessages();
            cancelled = host.CancelRequested();
        }
        if (cancelled)
            break;
    }
    if (answer.created) {
        result.created = true;
        result.exitCode = answer.exitCode;
        return result;
    }
    const std::uint32_t error = answer.error;
    result.winError = error;
    result.failure = CreationFailure(error, commandLine, currentDirectory, system.environment);
    return result;
}

}  // namespace tovalis
