// Process start through Wine: the Linux half of the launcher. A small Windows helper, the Wine
// runner, receives the exact command line out of band, creates the process inside Wine, waits
// for it and reports its full 32-bit exit code (launch/RunnerProtocol.h lays out both messages).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/Launcher.h"

namespace tovalis {

// File name of the Windows helper.
inline constexpr const char* kWineRunnerName = "tovalis-wine-runner.exe";
// File name of the Linux helper through which Wine is started (tools/wine-guard): it ends
// everything the run started on a stop, and when this process dies.
inline constexpr const char* kWineGuardName = "tovalis-wine-guard";

// The Wine loader: $TOVALIS_WINE when set, else wine64 or wine on PATH, else Debian's
// /usr/lib/wine/wine64 or /usr/lib/wine/wine. Empty (and the reason in whyNot) when none is.
// The first form looks through this process's own environment and files.
std::string FindWine(std::u16string* whyNot = nullptr);
std::string FindWine(const LaunchSystem& system, std::u16string* whyNot = nullptr);

// The Wine loader for `programFile` (the Linux path of the Windows program started; empty: not
// known): $TOVALIS_WINE when set; else, unless the program is a 32-bit one, the 64-bit loader
// (wine64 on PATH, else /usr/lib/wine/wine64) before `wine`, which may start the 32-bit loader;
// else as FindWine.
std::string ChooseWine(const LaunchSystem& system, const std::string& programFile,
                       std::u16string* whyNot = nullptr);

// The refusal for `programFile` (empty: none) when it is a 32-bit program and the kernel does not
// run 32-bit code, so that no Wine can run it; empty when it may be started.
std::u16string Kernel32BitRefusal(const std::string& programFile, const LaunchSystem& system);

// The Wine runner: $TOVALIS_WINE_RUNNER when set, else next to this program, else in
// ../libexec/tovalis beside it (the installed layout), else where the build tree put it.
// Empty (and the reason in whyNot) when none is there.
std::string FindWineRunner(std::u16string* whyNot = nullptr);
std::string FindWineRunner(const LaunchSystem& system, std::u16string* whyNot = nullptr);

// The Wine guard: $TOVALIS_WINE_GUARD when set, else looked for like the runner. Empty (and the
// reason in whyNot) when none is there.
std::string FindWineGuard(const LaunchSystem& system, std::u16string* whyNot = nullptr);

struct WineRunResult {
    bool created = false;               // the process was created inside Wine
    std::uint32_t exitCode = 0;         // its exit code, when created
    std::uint32_t winError = 0;         // the Windows error number, when creation failed
    RunStop stopped = RunStop::None;    // created, but ended by us before its end
    std::optional<RunFailure> failure;  // the reason, when not created or stopped
};

// A Wine of its own: a prefix, home folder and display that are not the user's (the sandbox).
struct IsolatedWine {
    std::string prefix;
    std::string home;
    std::string display;  // empty: none
};

// The environment Wine runs with. A plain run: ours as it is. An isolated one: only the search
// path, the home folder, the prefix, the display, no Mono or Gecko install dialogs, and the
// user's name, locale and time zone from ours. In both, Wine's debug channels are off
// (WINEDEBUG=-all) unless the run is verbose, which keeps ours.
std::vector<std::string> WineEnvironment(Environment& ours, bool verbose,
                                         const std::optional<IsolatedWine>& isolated = {});

// Why Wine could not create the process: "The process could not be created (Windows error N:
// its meaning)", and for a name not found the hint that names beyond ASCII need a UTF-8 locale
// when `commandLine` or `directory` hold any and `environment`'s locale is not a UTF-8 one.
RunFailure CreationFailure(std::uint32_t error, std::u16string_view commandLine,
                           std::u16string_view directory, Environment& environment);

// What a run ended by us says. `whole`: the sandbox, ended as a whole; else the program and
// everything it started, ended through Wine's process group.
enum class StopScope { ProgramGroup, Sandbox };
RunFailure StopFailure(RunStop stop, std::chrono::seconds limit, StopScope scope);

// Why a run was ended before Wine started: it waited `limit` for Wine to start in `prefix`, which
// Wine was making (`made`) or which existed, and whose server then did not answer.
RunFailure NotReadyFailure(std::chrono::seconds limit, const std::string& prefix, bool made);

// Wine's directory of its prefix: $WINEPREFIX, else ~/.wine; empty when neither is known.
std::string WinePrefix(Environment& environment);

// How a child ended, in words for a message: "exit status 3", "signal 9", "status unknown".
std::u16string StatusText(const ExitStatus& status);

// Creates a Windows process with `commandLine` (Windows form, used as is) in `currentDirectory`
// (empty: none) with show state `showWindow` and waits for it in 200 ms slices, processing the
// host's pending events after the start and after every slice that ends with the process still
// running. Wine's prefix and the rest of the environment are inherited.
// Wine is started through the Wine guard, which leads a process group of its own (a terminal's
// Ctrl+C reaches only us) and starts Wine with its own output (dropped, or in verbose runs handed
// to the host) and no other descriptor of ours. A cancel from the host or the time limit sends
// the guard TERM (KILL after a short grace): it stops and kills every process the run started,
// Wine's server aside; it does the same when this process dies, even by SIGKILL.
// Before the start: a prefix that is not ours or not writable is refused by name, one that does
// not exist yet is announced through the host's Notice, and `programFile` (the Linux path of the
// Windows program when it is the file started, else empty) is refused when it is a 32-bit
// program and Wine's 32-bit part is missing.
WineRunResult RunThroughWine(const std::u16string& commandLine,
                             const std::u16string& currentDirectory, std::uint16_t showWindow,
                             LaunchHost& host);
WineRunResult RunThroughWine(const std::u16string& commandLine,
                             const std::u16string& currentDirectory, std::uint16_t showWindow,
                             LaunchHost& host, const LaunchSystem& system);
WineRunResult RunThroughWine(const std::u16string& commandLine,
                             const std::u16string& currentDirectory, std::uint16_t showWindow,
                             LaunchHost& host, const LaunchSystem& system,
                             const LaunchOptions& options, const std::string& programFile = {});

// Whether Wine's 32-bit part (Debian's wine32) is installed beside `wine`; true when it cannot
// be told (a Wine from elsewhere).
bool HasWine32(const std::string& wine, const LaunchSystem& system);

// The refusal for `programFile` (the Linux path of the Windows program started; empty: none)
// when it is a 32-bit program and Wine's 32-bit part is missing beside `wine`; empty when it
// may be started.
std::u16string Wine32Refusal(const std::string& wine, const std::string& programFile,
                             const LaunchSystem& system);

// The Wine runner's request (launch/RunnerProtocol.h) for `commandLine` in `directory` (both
// UTF-8, Windows form) with show state `showWindow`; empty when it would be larger than the
// runner reads.
std::string EncodeRunnerRequest(const std::string& commandLine, const std::string& directory,
                                std::uint16_t showWindow);

}  // namespace tovalis
