#include "sandbox/Sandbox.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "launch/RunnerProtocol.h"
#include "launch/WineProcess.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "sandbox/Bubblewrap.h"
#include "sandbox/Children.h"
#include "sandbox/DriveSnapshot.h"
#include "sandbox/InsideScript.h"
#include "sandbox/PrivateDisplay.h"
#include "sandbox/RegistryFootprint.h"
#include "sandbox/SandboxFiles.h"
#include "sandbox/TemplatePrefix.h"
#include "sandbox/Uninstall.h"
#include "sandbox/WindowWatch.h"
#include "sandbox/WineRegistry.h"

namespace tovalis {
namespace {

using namespace sandbox;

using Clock = std::chrono::steady_clock;

constexpr auto kSlice = std::chrono::milliseconds(100);
// After the program has ended, Wine gets this long to save its registry and end.
constexpr auto kSettleTime = std::chrono::seconds(10);
// After a stop request, the sandbox gets this long to save the registry before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(5);
// The drive letter that holds the examined file's folder.
constexpr const char* kInputDrive = "y:";
// The run's folder is measured this often at most, and holds at most this many entries.
constexpr auto kMeasureEvery = std::chrono::seconds(1);
constexpr std::uint64_t kMaxRunEntries = 1000000;
// What the runner writes before its answer once it runs.
constexpr std::string_view kReadyLine = TOVALIS_RUNNER_READY;
// Threads that copy the template's files.
constexpr unsigned kCopyThreads = 2;
// Describing what a run wrote (hashes, programs' facts) stops after this long.
constexpr auto kDescribeTime = std::chrono::seconds(120);

std::u16string U(std::string_view text) {
    return FromUtf8(text);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// At most `limit` bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(FileSystem& files, const std::string& path, std::size_t limit) {
    return ReadFileHead(files, path, limit).value_or(std::string());
}

// The names of the steps the script times, from the start of the sandbox on.
constexpr const char* kInsideSteps[] = {"sandbox-start", "server-start", "program", "settle",
                                        "server-end"};

// The times the script inside wrote, as steps from `boxStarted` to `boxEnded` (seconds since
// the epoch).
void AddInsideSteps(const std::string& times, double boxStarted, double boxEnded,
                    std::vector<SandboxStep>& steps) {
    std::istringstream in(times);
    double previous = boxStarted;
    std::size_t i = 0;
    for (double at; i < std::size(kInsideSteps) && in >> at; ++i) {
        steps.push_back({kInsideSteps[i], at - previous});
        previous = at;
    }
    steps.push_back({"sandbox-end", boxEnded - previous});
}

// "4 GiB", "500 MiB", "1234 bytes".
std::string SizeText(std::uint64_t bytes) {
    if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

double EpochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string SandboxCacheDirectory(const SandboxOptions& options) {
    return SandboxCacheDirectory(options, RealEnvironment());
}

std::string SandboxCacheDirectory(const SandboxOptions& options, Environment& environment) {
    if (!options.cacheDirectory.empty())
        return options.cacheDirectory;
    const std::string xdg = EnvText(environment, "XDG_CACHE_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return xdg + "/tovalis";
    const std::string home = EnvText(environment, "HOME");
    return (home.empty() ? std::string("/tmp") : home) + "/.cache/tovalis";
}

SandboxReport RunInSandbox(const std::u16string& file, const std::u16string& parameters,
                           const SandboxOptions& options, LaunchHost& host) {
    return RunInSandbox(file, parameters, options, host, RealLaunchSystem());
}

SandboxReport RunInSandbox(const std::u16string& file, const std::u16string& parameters,
                           const SandboxOptions& options, LaunchHost& host,
                           const LaunchSystem& system) {
    SandboxReport report;
    const auto fail = [&](RunFailure failure) {
        report.failure = std::move(failure);
        host.ProcessMessages();
        return report;
    };
    const auto failWith = [&](RunError error, std::u16string detail) {
        return fail(MakeRunFailure(error, std::move(detail)));
    };

    // The file, and what starts it.
    std::string filePath = ToUtf8(file);
    if (!filePath.empty() && filePath[0] != '/')
        filePath = system.files.CurrentDirectory() + "/" + filePath;
    const auto slash = filePath.rfind('/');
    if (filePath.size() < 2 || system.files.Stat(filePath).kind != EntryKind::Regular ||
        slash + 1 >= filePath.size())
        return fail(NotStartedFailure(RunError::NotAFile, u"\"" + file + u"\" is not a file"));
    const std::string baseName = filePath.substr(slash + 1);
    const std::string fileFolder = slash == 0 ? "/" : filePath.substr(0, slash);
    LaunchCommand command = BuildCommand(U(std::string(kInputDrive) + "\\" + baseName), parameters,
                                         system.environment, options.extension);
    if (command.route == LaunchRoute::Refused)
        return fail(command.refusal);
    if (command.route != LaunchRoute::Process)
        return fail(NotStartedFailure(
            RunError::NotAProgram,
            u"the sandbox runs Windows programs and packages only, not " +
                (command.extension.empty() ? std::u16string(u"files without an extension")
                                           : command.extension + u" files")));

    // The tools.
    std::u16string why;
    // The kernel must run the program at all: a 32-bit one needs its 32-bit support.
    why = Kernel32BitRefusal(command.extension == u".exe" ? filePath : std::string(), system);
    if (!why.empty())
        return fail(NotStartedFailure(RunError::Kernel32BitOff, why));
    const std::string wine = FindWine(system, &why);
    if (wine.empty())
        return failWith(RunError::WineMissing, why);
    // The same check as a run without the sandbox: the file itself when it is the program.
    why = Wine32Refusal(wine, command.extension == u".exe" ? filePath : std::string(), system);
    if (!why.empty())
        return failWith(RunError::Wine32Missing, why);
    const std::string runner = FindWineRunner(system, &why);
    if (runner.empty())
        return failWith(RunError::WineRunnerMissing, why);
    const std::string server = FindWineServer(wine, system.processes);
    if (server.empty())
        return failWith(RunError::WineServerMissing,
                        u"Wine's server (wineserver) was not found beside " + U(wine));
    const std::string bwrap = options.confine ? FindProgram(system.processes, "bwrap",
                                                            {"/usr/bin", "/usr/local/bin", "/bin"})
                                              : "";
    if (options.confine && bwrap.empty())
        return failWith(RunError::SandboxUnavailable,
                        u"The sandbox needs bubblewrap (Debian package bubblewrap)");
    if (options.confine && RealPath(wine).rfind("/usr/", 0) != 0)
        return failWith(
            RunError::SandboxUnavailable,
            u"The sandbox shows the program only /usr: Wine (" + U(wine) + u") is not there");
    const std::string request = EncodeRunnerRequest(
        ToUtf8(command.commandLine), ToUtf8(command.currentDirectory), options.showWindow);
    if (request.empty())
        return fail(NotStartedFailure(RunError::CommandLineTooLong,
                                      u"the command line is too long for the Wine runner"));

    const std::string cache = SandboxCacheDirectory(options, system.environment);
    std::optional<RunFailure> failure;
    const std::string templatePath =
        EnsureTemplate(cache, wine, server, options.verbose, options.notice, system,
                       report.preparationSeconds, failure);
    host.ProcessMessages();
    if (templatePath.empty())
        return fail(*failure);

    // The run's folder: its prefix, the runner's request and answer, the input folder.
    const auto started = Clock::now();
    auto last = started;
    const auto step = [&](const char* name) {
        const auto now = Clock::now();
        report.steps.push_back({name, std::chrono::duration<double>(now - last).count()});
        last = now;
    };
    int error = 0;
    const std::string run = MakeUniqueFolder(cache + "/runs", "run-", error);
    if (run.empty())
        return failWith(RunError::SandboxFailed, u"The sandbox's folder could not be made in " +
                                                     U(cache) + u" (" + U(std::strerror(error)) +
                                                     u")");
    std::optional<Display> display;
    std::optional<WindowWatch> watch;
    std::unique_ptr<Process> box;
    // Every way out below ends the sandbox and its display, and removes the run's folder
    // unless it is kept.
    struct Cleanup {
        std::function<void()> action;
        ~Cleanup() { action(); }
    } cleanup{[&] {
        if (box)
            End(*box, SIGKILL);
        box.reset();
        watch.reset();
        if (display && display->server)
            End(*display->server, SIGTERM);
        display.reset();
        if (!options.keep)
            RemoveTree(run);
    }};

    // The display starts while the template is copied.
    display = BeginDisplay(system.processes, failure);
    if (!display)
        return fail(*failure);
    const std::string prefix = run + "/prefix";
    if (!CopyTree(templatePath, prefix, kCopyThreads))
        return failWith(RunError::SandboxFailed,
                        u"The Wine prefix could not be copied into " + U(run));
    // What the run writes is measured against the copy's own size.
    bool bounded = false;
    const std::uint64_t copied = FolderUsage(run, kMaxRunEntries, bounded);
    step("copy");
    const bool confine = options.confine;
    const std::string inside = kInside;
    const std::string insidePrefix = confine ? inside + "/prefix" : prefix;
    const std::string insideIo = confine ? inside + "/io" : run + "/io";
    const std::string insideInput = confine ? inside + "/in" : fileFolder;
    const std::string insideRunner = confine ? inside + "/runner.exe" : runner;
    MakeLink(insideInput, prefix + "/dosdevices/" + kInputDrive);
    if (!confine)
        MakeLink("/", prefix + "/dosdevices/z:");
    // The examined file alone is shown in the input folder.
    if (!MakeFolder(run + "/io") || !MakeFolder(run + "/in") ||
        (confine && !WriteWholeFile(run + "/in/" + baseName, "")))
        return failWith(RunError::SandboxFailed, u"The sandbox's input folder could not be made");

    // One program run in the box on the run's prefix, watched on its own display: the install,
    // then (when asked) the uninstall.
    struct Pass {
        bool started = false;
        bool exited = false;
        std::uint32_t exitCode = 0;
        std::optional<RunFailure> failure;
        bool timedOut = false;
        bool cancelled = false;
        bool diskLimitReached = false;
        bool endedAfterWindow = false;
        bool windowsWatched = false;
        std::vector<std::string> titles;
        bool screenshotSaved = false;
        bool boxFailed = false;      // the display or the box could not be started
        bool childrenEnded = false;  // what the program started still ran and was ended
    };
    // `waitForChildren`: after the program has answered, what it started is waited for until
    // the time limit (an uninstaller that hands its work to a copy of itself), and a window
    // ends the run after its short watch even then.
    const auto runPass = [&](const std::string& request, const std::u16string& commandLine,
                             const std::u16string& currentDirectory, const std::string& screenshot,
                             bool waitForChildren, std::chrono::seconds childWait,
                             Clock::time_point deadline, const char* stepPrefix) -> Pass {
        Pass pass;
        const std::string prefixName = stepPrefix;
        const auto passFailed = [&](RunFailure failure) {
            pass.failure = std::move(failure);
            pass.boxFailed = true;
            return pass;
        };
        for (const char* stale : {"/io/answer", "/io/stop", "/io/times"})
            ::unlink((run + stale).c_str());
        if (!WriteWholeFile(run + "/io/request", request))
            return passFailed(
                MakeRunFailure(RunError::SandboxFailed,
                               u"The sandbox's request for the Wine runner could not be written"));
        if (!display) {
            display = BeginDisplay(system.processes, failure);
            if (!display)
                return passFailed(*failure);
        }
        if (!FinishDisplay(*display, failure))
            return passFailed(*failure);
        watch.emplace(display->name, screenshot);
        step((prefixName + "display").c_str());

        auto environment = WineEnvironment(
            system.environment, options.verbose,
            IsolatedWine{insidePrefix,
                         confine ? inside + "/home" : EnvText(system.environment, "HOME"),
                         display->name});
        const std::string settle = waitForChildren ? "2000000000" : "40";
        const std::vector<std::string> script = {"/bin/sh", "-c",     kInsideScript, "sh",  wine,
                                                 server,    insideIo, insideRunner,  settle};
        ProcessOptions boxOptions;
        if (confine) {
            boxOptions.arguments = BubblewrapArguments(
                {bwrap, run, runner, display->socket, filePath, baseName, options.diskLimit},
                LookAtHostTops(), environment, script);
            boxOptions.environment = std::vector<std::string>{};
        } else {
            boxOptions.arguments = script;
            boxOptions.environment = std::move(environment);
        }
        boxOptions.program = boxOptions.arguments[0];
        QuietOutput(boxOptions, options.verbose);
        // A terminal's Ctrl+C reaches us, and we end the sandbox.
        boxOptions.ownProcessGroup = true;
        const double boxStarted = EpochSeconds();
        const auto passStarted = Clock::now();
        box = Start(system.processes, boxOptions);
        if (!box)
            return passFailed(MakeRunFailure(
                RunError::SandboxFailed,
                u"The sandbox could not be started (" + U(boxOptions.program) + u")"));
        host.ProcessMessages();

        // Wait: the time limit and a cancel request end the run; once the program has
        // answered, Wine gets a while to save the registry and end.
        std::optional<Clock::time_point> answered;
        std::optional<Clock::time_point> stopAsked;
        std::optional<Clock::time_point> windowShown;
        auto nextMeasure = Clock::now() + kMeasureEvery;
        while (!box->Wait(kSlice)) {
            host.ProcessMessages();
            const auto now = Clock::now();
            if (!stopAsked) {
                // The host's cancel (Esc or closing the window, a stop signal on the command
                // line) and the caller's own.
                if (host.CancelRequested() ||
                    (options.cancelRequested && options.cancelRequested())) {
                    pass.cancelled = true;
                }
                // The runner first says that it runs, then gives its answer after that line.
                if (!answered && system.files.Stat(run + "/io/answer").size >
                                     static_cast<std::int64_t>(kReadyLine.size()))
                    answered = now;
                // The program itself has ended: what it left running is ended, not timed out.
                const bool childrenTooLong =
                    answered && waitForChildren && (now >= deadline || now - *answered > childWait);
                if (childrenTooLong)
                    pass.childrenEnded = true;
                else if (!pass.cancelled && now >= deadline)
                    pass.timedOut = true;
                if (!pass.cancelled && !pass.timedOut && now >= nextMeasure) {
                    // The run's folder measured from its descriptors; a slow walk is made less
                    // often.
                    const std::uint64_t used = FolderUsage(run, kMaxRunEntries, bounded);
                    pass.diskLimitReached = bounded || used > copied + options.diskLimit;
                    const auto took = Clock::now() - now;
                    nextMeasure =
                        Clock::now() + std::max<Clock::duration>(kMeasureEvery, 10 * took);
                }
                if (!windowShown && watch->WindowSeen())
                    windowShown = now;
                // The first window answers the question: it is not silent; after a short look
                // (its title and picture) the run is ended.
                if ((!answered || waitForChildren) && windowShown &&
                    now - *windowShown >= options.watchAfterWindow && !pass.cancelled &&
                    !pass.timedOut && !pass.diskLimitReached)
                    pass.endedAfterWindow = true;
                const bool settled = answered && !waitForChildren && now - *answered > kSettleTime;
                if (pass.cancelled || pass.timedOut || pass.diskLimitReached ||
                    pass.endedAfterWindow || settled || pass.childrenEnded) {
                    WriteWholeFile(run + "/io/stop", "");
                    stopAsked = now;
                }
            } else if (now - *stopAsked > kStopGrace) {
                End(*box, SIGKILL);
                break;
            }
        }
        box.reset();
        if (prefixName.empty()) {
            AddInsideSteps(ReadFile(system.files, run + "/io/times", 4096), boxStarted,
                           EpochSeconds(), report.steps);
        } else {
            report.steps.push_back({prefixName + "run", SecondsSince(passStarted)});
        }
        last = Clock::now();

        const WindowsSeen seen = watch->Stop();
        watch.reset();
        End(*display->server, SIGTERM);
        display.reset();
        pass.windowsWatched = seen.connected;
        pass.titles = seen.titles;
        pass.screenshotSaved = seen.screenshotSaved;
        step((prefixName + "display-end").c_str());

        // The runner's answer.
        std::string answerBytes = ReadFile(system.files, run + "/io/answer",
                                           kReadyLine.size() + TOVALIS_RUNNER_MAX_ANSWER + 1);
        if (answerBytes.starts_with(kReadyLine))
            answerBytes.erase(0, kReadyLine.size());
        TovalisRunAnswer answer{};
        const bool hasAnswer = TovalisDecodeAnswer(answerBytes.data(), answerBytes.size(),
                                                   &answer) == TOVALIS_PROTOCOL_OK;
        if (hasAnswer && answer.created) {
            pass.started = true;
            pass.exited = true;
            pass.exitCode = answer.exitCode;
        } else if (hasAnswer) {
            pass.failure =
                CreationFailure(answer.error, commandLine, currentDirectory, system.environment);
        } else if (pass.timedOut || pass.cancelled || pass.diskLimitReached ||
                   pass.endedAfterWindow) {
            // Ended before it answered: the program was running.
            pass.started = true;
        } else {
            pass.failure = MakeRunFailure(RunError::RunnerFailed,
                                          u"The Wine runner ended without a result in the sandbox");
        }
        if (pass.timedOut || pass.cancelled)
            pass.failure = StopFailure(pass.timedOut ? RunStop::TimeLimit : RunStop::Cancel,
                                       options.timeout, StopScope::Sandbox);
        else if (pass.endedAfterWindow)
            pass.failure = MakeRunFailure(
                RunError::AfterWindow,
                u"Ended " + IntToText(static_cast<std::int64_t>(options.watchAfterWindow.count())) +
                    u" s after its first window: it is not silent");
        else if (pass.diskLimitReached)
            pass.failure = MakeRunFailure(RunError::DiskLimit,
                                          u"Ended at the disk limit: the run wrote more than " +
                                              U(SizeText(options.diskLimit)) + u" (or more than " +
                                              IntToText(static_cast<std::int64_t>(kMaxRunEntries)) +
                                              u" files and folders)");
        return pass;
    };

    const Pass install =
        runPass(request, command.commandLine, command.currentDirectory, options.screenshot, false,
                std::chrono::seconds(0), started + options.timeout, "");
    if (install.boxFailed)
        return fail(*install.failure);
    report.runSeconds = SecondsSince(started);
    // A pass's verdict into the install's report or the uninstall's, which name it alike.
    const auto takeVerdict = [](const Pass& pass, const std::string& screenshot,
                                const char* didNotRun, auto& into) {
        into.started = pass.started;
        into.exited = pass.exited;
        into.exitCode = pass.exitCode;
        into.failure = pass.failure;
        into.timedOut = pass.timedOut;
        into.cancelled = pass.cancelled;
        into.endedAfterWindow = pass.endedAfterWindow;
        into.windowsWatched = pass.windowsWatched;
        into.windowTitles = pass.titles;
        into.silent = pass.titles.empty();
        if (pass.screenshotSaved)
            into.screenshot = screenshot;
        if (!into.windowsWatched)
            into.silentUnknown = "the display could not be watched";
        else if (!into.started)
            into.silentUnknown = didNotRun;
    };
    takeVerdict(install, options.screenshot, "the program did not run", report);
    report.diskLimitReached = install.diskLimitReached;

    // What it installed.
    InstalledWalk installed = InstalledFolders(templatePath, prefix, WalkBounds{});
    report.newFolders = std::move(installed.folders);
    if (!installed.incomplete.empty())
        report.incomplete.push_back({"newFolders", std::move(installed.incomplete)});
    // The registry files streamed: only the Uninstall keys are held, whatever their size.
    bool registryRead = true;
    for (const bool user : {false, true}) {
        const char* name = user ? "/user.reg" : "/system.reg";
        UninstallRead read = ReadNewUninstallEntries(templatePath + name, prefix + name, user);
        registryRead = registryRead && read.read;
        for (auto& entry : read.entries)
            report.uninstallEntries.push_back(std::move(entry));
        if (!read.incomplete.empty())
            report.incomplete.push_back({"uninstallEntries", std::move(read.incomplete)});
    }
    report.registryRead = registryRead;
    step("scan");

    // The footprint: the drive and the registry compared with the template's, which the run's
    // copy matched file for file (sizes and times are copied).
    const auto describeUntil = Clock::now() + kDescribeTime;
    const DriveSnapshot driveBefore = SnapshotDrive(templatePath, WalkBounds{});
    const DriveSnapshot driveInstalled = SnapshotDrive(prefix, WalkBounds{});
    if (!driveInstalled.read)
        report.incomplete.push_back({"footprint.files", "drive C: could not be opened"});
    else if (!driveInstalled.incomplete.empty())
        report.incomplete.push_back({"footprint.files", driveInstalled.incomplete});
    AddFileFootprint(prefix, driveBefore, driveInstalled, options.describeProgram, describeUntil,
                     report.footprint, report.incomplete);
    const RegistrySnapshot registryBefore = ReadRegistrySnapshot(templatePath);
    const RegistrySnapshot registryInstalled = ReadRegistrySnapshot(prefix);
    if (!registryInstalled.incomplete.empty())
        report.incomplete.push_back({"footprint.registry", registryInstalled.incomplete});
    AddRegistryFootprint(registryBefore, registryInstalled, report.footprint);
    step("footprint");

    if (options.uninstall)
        report.uninstall = [&] {
            UninstallReport un;
            if (!report.exited) {
                un.notRun = "the install did not end by itself";
                return un;
            }
            if (report.uninstallEntries.empty()) {
                un.notRun = "the install registered no Uninstall entry";
                return un;
            }
            const UninstallEntry& entry = report.uninstallEntries.front();
            un.entryKey = entry.key;
            const UninstallCommand chosen = ChooseUninstallCommand(entry, *options.uninstall);
            un.why = chosen.why;
            if (report.uninstallEntries.size() > 1)
                un.why += " (the first of " + std::to_string(report.uninstallEntries.size()) +
                          " new entries)";
            if (chosen.commandLine.empty()) {
                un.notRun = chosen.why;
                return un;
            }
            un.command = chosen.commandLine;
            const std::u16string commandLine = FromUtf8(chosen.commandLine);
            const std::u16string currentDirectory = u"C:\\";
            const std::string unRequest = EncodeRunnerRequest(
                chosen.commandLine, ToUtf8(currentDirectory), options.showWindow);
            if (unRequest.empty()) {
                un.notRun = "the uninstall command is too long for the Wine runner";
                return un;
            }
            const auto unStarted = Clock::now();
            const Pass pass = runPass(
                unRequest, commandLine, currentDirectory, options.uninstall->screenshot, true,
                options.uninstall->childWait, unStarted + options.timeout, "uninstall-");
            un.runSeconds = SecondsSince(unStarted);
            if (pass.boxFailed) {
                un.failure = pass.failure;
                un.notRun = ToUtf8(DetailOf(pass.failure));
                return un;
            }
            takeVerdict(pass, options.uninstall->screenshot, "the uninstall did not run", un);
            if (pass.childrenEnded)
                un.incomplete.push_back(
                    {"uninstall", "what the uninstaller started was still running " +
                                      std::to_string(options.uninstall->childWait.count()) +
                                      " s after it ended (or at the time limit) and was ended"});

            // Is the entry gone, and what did the install make that is still there?
            const bool user = entry.view == "user";
            const char* name = user ? "/user.reg" : "/system.reg";
            UninstallRead after = ReadNewUninstallEntries(templatePath + name, prefix + name, user);
            un.entryGone =
                after.read && std::none_of(after.entries.begin(), after.entries.end(),
                                           [&](const UninstallEntry& left) {
                                               return SameRegistryName(left.key, entry.key);
                                           });
            if (!after.incomplete.empty())
                un.incomplete.push_back({"entryGone", std::move(after.incomplete)});
            const DriveSnapshot driveUninstalled = SnapshotDrive(prefix, WalkBounds{});
            if (!driveUninstalled.incomplete.empty())
                un.incomplete.push_back({"leftovers.files", driveUninstalled.incomplete});
            AddFileLeftovers(driveBefore, driveInstalled, driveUninstalled, un.leftovers);
            const RegistrySnapshot registryUninstalled = ReadRegistrySnapshot(prefix);
            if (!registryUninstalled.incomplete.empty())
                un.incomplete.push_back({"leftovers.registry", registryUninstalled.incomplete});
            AddRegistryLeftovers(registryBefore, registryInstalled, registryUninstalled,
                                 un.leftovers);
            step("leftovers");
            return un;
        }();

    if (options.keep)
        report.keptPrefix = prefix;
    cleanup.action();
    cleanup.action = [] {};
    if (!options.keep)
        step("removal");
    host.ProcessMessages();
    return report;
}

}  // namespace tovalis
