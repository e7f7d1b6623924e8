// Runs a Windows program through Wine inside a bubblewrap sandbox: a throwaway Wine prefix
// copied from a template, no network, the host's files read-only and only those Wine needs,
// and a private virtual display whose windows are watched. Reports the exit code, whether the
// run showed any window, and what it installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launch/Launcher.h"
#include "sandbox/Footprint.h"
#include "sandbox/WineRegistry.h"

namespace tovalis {

// What a sandboxed run may write by default: far more than installers need (the largest common
// ones install one to three GiB), far less than a host's free space; without a cap a run could
// write about 100 MB a second for its whole time limit.
inline constexpr std::uint64_t kDefaultDiskLimit = 4ull << 30;

// How the uninstall after a sandboxed install is run.
struct UninstallOptions {
    // The switches the installer's builder documents for a silent uninstall ("/S" for NSIS),
    // added to an UninstallString when the entry has no QuietUninstallString; empty: none known.
    std::u16string builderSwitch;
    // The builder's name for the report ("NSIS").
    std::string builder;
    // Where the uninstall's first window is saved as PNG; empty: not saved.
    std::string screenshot;
    // After the uninstaller has ended, what it started (an uninstaller hands its work to a
    // copy of itself) is waited for this long at most; what still runs then is ended and told.
    std::chrono::seconds childWait{120};
};

struct SandboxOptions {
    // The run is ended when it takes longer.
    std::chrono::seconds timeout{600};
    // The run is ended when its folder holds more than this many bytes beyond the copied prefix
    // (or more than a million entries).
    std::uint64_t diskLimit = kDefaultDiskLimit;
    // The run is ended this long after its first window appeared: the answer (not silent) is
    // known, the window's title and picture are taken.
    std::chrono::seconds watchAfterWindow{3};
    // Keep the run's prefix (its path is given in the report) instead of removing it.
    bool keep = false;
    // Wine's own output goes to our error stream instead of nowhere.
    bool verbose = false;
    // Where the first window shown is saved as PNG; empty: not saved.
    std::string screenshot;
    // Where the template prefix and the runs' prefixes are kept; empty: $XDG_CACHE_HOME/tovalis,
    // else ~/.cache/tovalis.
    std::string cacheDirectory;
    // Told short notices such as "Preparing the Wine prefix (first run) ...".
    std::function<void(const std::u16string&)> notice;
    // Asked between slices of the wait; true ends the run.
    std::function<bool()> cancelRequested;
    // The extension the file is started as when its content rather than its name decides;
    // empty: its name's.
    std::u16string extension;
    // The show state handed to the program.
    std::uint16_t showWindow = 1;
    // After the install, its uninstall is run in the same prefix and watched the same way.
    std::optional<UninstallOptions> uninstall;
    // What the core says of a file the run wrote (a Linux path to it): its SHA-256, and for a
    // program its machine and version; unset: files are listed with their size only.
    std::function<std::optional<ProgramFacts>(const std::string& path)> describeProgram;
    // False only to show that the security tests would catch an escape: no bubblewrap (the
    // host's files and network as they are) and Z: mapping the host's root.
    bool confine = true;
};

// A folder that the run made where programs install: under Program Files, Program Files (x86),
// ProgramData or the user folders.
struct InstalledFolder {
    std::string path;  // Windows form, e.g. "C:\Program Files\Example"
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    // The target's text when the run put a link there (never followed: files and bytes are 0).
    std::optional<std::string> link;
};

// How long one step of a sandboxed run took, for bench/sandbox.sh.
struct SandboxStep {
    std::string name;  // e.g. "copy", "display", "run"
    double seconds = 0;
};

// A part of the report that a bound cut short, and why.
struct ReportGap {
    std::string part;    // "newFolders" or "uninstallEntries"
    std::string reason;  // e.g. "the walk stopped after 2000000 entries"
};

// How the uninstall went, and what it left.
struct UninstallReport {
    // Why no uninstall was run (no new Uninstall entry, no command in it, the install did not
    // end by itself); empty when one was.
    std::string notRun;
    std::string entryKey;  // the Uninstall entry whose command was run
    std::string command;   // the command line run
    std::string why;       // which value it came from and why
    bool started = false;
    bool exited = false;
    std::uint32_t exitCode = 0;
    std::optional<RunFailure> failure;
    bool timedOut = false;
    bool cancelled = false;
    bool endedAfterWindow = false;
    bool windowsWatched = false;
    bool silent = true;
    std::string silentUnknown;
    std::vector<std::string> windowTitles;
    std::string screenshot;
    bool entryGone = false;  // the Uninstall entry is gone afterwards
    Leftovers leftovers;
    std::vector<ReportGap> incomplete;
    double runSeconds = 0;
};

struct SandboxReport {
    bool started = false;               // the program's process was created
    bool exited = false;                // it ended by itself and exitCode is its exit code
    std::uint32_t exitCode = 0;         // when exited
    std::optional<RunFailure> failure;  // why it did not start, or how the run was ended
    bool timedOut = false;              // ended by the time limit
    bool cancelled = false;             // ended by a cancel request
    bool diskLimitReached = false;      // ended when it wrote more than options.diskLimit
    bool endedAfterWindow = false;      // ended options.watchAfterWindow after its first window

    bool windowsWatched = false;  // the virtual display could be watched
    bool silent = true;           // no top-level window was mapped during the run
    // Why `silent` is not known (the program did not run, the display could not be watched);
    // empty when it is.
    std::string silentUnknown;
    std::vector<std::string> windowTitles;  // titles of the windows mapped, in order
    std::string screenshot;                 // the first window's PNG, when one was saved

    std::vector<InstalledFolder> newFolders;
    std::vector<UninstallEntry> uninstallEntries;
    bool registryRead = false;          // the prefix's registry files could be read after the run
    std::vector<ReportGap> incomplete;  // the parts that are not whole; empty when all are
    Footprint footprint;                // what the install wrote and hooked into
    std::optional<UninstallReport> uninstall;  // when options.uninstall was given

    std::string keptPrefix;          // the run's prefix, when kept
    double preparationSeconds = 0;   // time taken to make the template (0: it was there)
    double runSeconds = 0;           // from the start of the sandbox to its end
    std::vector<SandboxStep> steps;  // the run's steps in order, each with its time
};

// Runs `file` (a Linux path) with `parameters` in the sandbox, as the launcher would start it
// (a package through msiexec, and so on), and waits for it, the host processing its events
// between slices. Returns once the sandbox is gone; the run's prefix is removed on every way
// out unless options.keep. Must be called from a thread that outlives the run (the sandbox
// ends with the thread that started it). Refused before anything starts, as a run without the
// sandbox is: a 32-bit program when Wine's 32-bit part is missing.
// The second form reaches processes, files and the environment through `system`.
SandboxReport RunInSandbox(const std::u16string& file, const std::u16string& parameters,
                           const SandboxOptions& options, LaunchHost& host);
SandboxReport RunInSandbox(const std::u16string& file, const std::u16string& parameters,
                           const SandboxOptions& options, LaunchHost& host,
                           const LaunchSystem& system);

// Where the template prefix is kept for `options` (options.cacheDirectory or the default).
std::string SandboxCacheDirectory(const SandboxOptions& options);
std::string SandboxCacheDirectory(const SandboxOptions& options, Environment& environment);

}  // namespace tovalis
