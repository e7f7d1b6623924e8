#include "sandbox/Sandbox.h"

#include <signal.h>

#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "launch/RunnerProtocol.h"
#include "launch/WineProcess.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "sandbox/SandboxFiles.h"
#include "sandbox/WindowWatch.h"
#include "sandbox/WineRegistry.h"

namespace tovalis {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSlice = std::chrono::milliseconds(100);
// After the program has ended, Wine gets this long to save its registry and end.
constexpr auto kSettleTime = std::chrono::seconds(10);
// After a stop request, the sandbox gets this long to save the registry before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(5);
// A killed child is waited for at most this long.
constexpr auto kKilledWait = std::chrono::seconds(5);
// Xvfb tells its display number within this time.
constexpr auto kDisplayWait = std::chrono::seconds(10);
// Where things are inside the sandbox.
constexpr const char* kInside = "/tovalis";
// The drive letter that holds the examined file's folder.
constexpr const char* kInputDrive = "y:";
// Folders listed in the report at most.
constexpr std::size_t kMaxFolders = 1000;
// The registry files are at most this large to be read.
constexpr std::size_t kMaxRegistryFile = 256u << 20;
// Threads that copy the template's files.
constexpr unsigned kCopyThreads = 2;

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

// Standard input from /dev/null; the output to /dev/null, or with `verbose` to our error
// stream (never into what a front end prints).
void QuietOutput(ProcessOptions& options, bool verbose) {
    options.input = Redirect::Null();
    options.output = verbose ? Redirect::Descriptor(2) : Redirect::Null();
    options.error = verbose ? Redirect::Descriptor(2) : Redirect::Null();
}

std::unique_ptr<Process> Start(ProcessStarter& starter, const ProcessOptions& options) {
    auto started = starter.Start(options);
    auto* process = std::get_if<std::unique_ptr<Process>>(&started);
    return process ? std::move(*process) : nullptr;
}

// Sends `signal` and waits a while for the child to end.
void End(Process& process, int signal) {
    process.Signal(signal);
    process.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kKilledWait));
}

// Runs a child to its end, at most `limit`; false when it did not end in time (its group is
// killed) or ended with anything but status 0.
bool RunToEnd(ProcessStarter& starter, ProcessOptions options, std::chrono::seconds limit) {
    options.ownProcessGroup = true;
    auto process = Start(starter, options);
    if (!process)
        return false;
    const auto deadline = Clock::now() + limit;
    while (!process->Wait(kSlice)) {
        if (Clock::now() > deadline) {
            End(*process, SIGKILL);
            return false;
        }
    }
    const ExitStatus status = process->Status();
    return status.kind == ExitStatus::Kind::Exited && status.value == 0;
}

// Wine's server, found next to the loader that will be used.
std::string FindWineServer(const std::string& wine, ProcessStarter& processes) {
    const std::string real = RealPath(wine);
    if (!real.empty()) {
        const std::string beside = real.substr(0, real.rfind('/') + 1) + "wineserver";
        if (processes.CanExecute(beside))
            return beside;
    }
    for (const char* candidate : {"/usr/lib/wine/wineserver", "/usr/bin/wineserver"}) {
        if (processes.CanExecute(candidate))
            return candidate;
    }
    return {};
}

std::string FindProgram(ProcessStarter& processes, const char* name,
                        std::initializer_list<const char*> places) {
    for (const char* place : places) {
        const std::string candidate = std::string(place) + "/" + name;
        if (processes.CanExecute(candidate))
            return candidate;
    }
    return {};
}

// The stamp that ties a template to the Wine that made it: its loader, its server and the
// setup file whose time Wine compares with the prefix's (a prefix made from another one is
// updated at its first start).
std::string WineStamp(const std::string& wine, const std::string& server) {
    std::string stamp;
    for (const auto& path : {wine, server, std::string("/usr/share/wine/wine.inf")})
        stamp += FileStamp(path) + '\n';
    return stamp;
}

// Makes the template when there is none for this Wine; its path, or "" with the reason.
// wineboot makes the prefix; "wineserver -w" returns once Wine has ended and saved it.
std::string EnsureTemplate(const std::string& cache, const std::string& wine,
                           const std::string& server, const SandboxOptions& options,
                           const LaunchSystem& system, double& preparationSeconds,
                           std::u16string& whyNot) {
    const std::string path = cache + "/wine-template";
    const std::string stamp = WineStamp(wine, server);
    if (ReadFile(system.files, path + "/.tovalis-stamp", 4096) == stamp)
        return path;
    if (options.notice)
        options.notice(kPreparingPrefixNotice);
    const auto start = Clock::now();
    int error = 0;
    const std::string work = MakeUniqueFolder(cache, "wine-template.new-", error);
    if (work.empty()) {
        whyNot = u"The Wine prefix could not be prepared: " + U(cache) + u" is not writable (" +
                 U(std::strerror(error)) + u")";
        return {};
    }
    const std::string prefix = work + "/prefix";
    ProcessOptions step;
    step.environment =
        WineEnvironment(system.environment, options.verbose, IsolatedWine{prefix, work, ""});
    QuietOutput(step, options.verbose);
    const auto run = [&](std::vector<std::string> arguments, std::chrono::seconds limit) {
        step.program = arguments[0];
        step.arguments = std::move(arguments);
        return RunToEnd(system.processes, step, limit);
    };
    const bool booted = run({wine, "wineboot", "--init"}, std::chrono::seconds(300)) &&
                        run({server, "-w"}, std::chrono::seconds(120));
    if (!booted || system.files.Stat(prefix + "/system.reg").kind != EntryKind::Regular) {
        RemoveTree(work);
        whyNot = u"The Wine prefix could not be prepared (wineboot --init failed)";
        return {};
    }
    CutHostLinks(prefix);
    WriteWholeFile(prefix + "/.tovalis-stamp", stamp);
    // Put in place in one step; a template that another run made meanwhile is as good.
    const std::string old = work + "/old";
    RenamePath(path, old);
    RenamePath(prefix, path);
    RemoveTree(work);
    preparationSeconds = SecondsSince(start);
    if (ReadFile(system.files, path + "/.tovalis-stamp", 4096) != stamp) {
        whyNot = u"The Wine prefix could not be put in place in " + U(cache);
        return {};
    }
    return path;
}

// A private virtual display: Xvfb chooses a free display number and tells it on descriptor 3.
struct Display {
    std::unique_ptr<Process> server;
    std::string name;  // ":N"
    std::string socket;
};

// Starts Xvfb; the display is ready once FinishDisplay has its number.
std::optional<Display> BeginDisplay(ProcessStarter& processes, std::optional<RunFailure>& whyNot) {
    const std::string xvfb = FindProgram(processes, "Xvfb", {"/usr/bin", "/usr/local/bin"});
    if (xvfb.empty()) {
        whyNot = MakeRunFailure(RunError::SandboxUnavailable,
                                u"The sandbox needs Xvfb for its private display (Debian package "
                                u"xvfb)");
        return std::nullopt;
    }
    ProcessOptions options;
    options.program = xvfb;
    options.arguments = {xvfb,      "-displayfd", "3",           "-nolisten", "tcp",
                         "-screen", "0",          "1024x768x24", "-nocursor"};
    options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    QuietOutput(options, false);
    options.extra.emplace_back(3, Redirect::Pipe());
    // A terminal's Ctrl+C reaches us only; we end the display after the sandbox.
    options.ownProcessGroup = true;
    Display display;
    display.server = Start(processes, options);
    if (!display.server) {
        whyNot = MakeRunFailure(RunError::SandboxFailed,
                                u"The private display could not be started (Xvfb)");
        return std::nullopt;
    }
    return display;
}

bool FinishDisplay(Display& display, std::optional<RunFailure>& whyNot) {
    std::string number;
    const auto deadline = Clock::now() + kDisplayWait;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        const bool ended = display.server->Wait(std::chrono::milliseconds(5));
        number += display.server->Drain(3, 64);
        if (ended)
            break;
    }
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
        End(*display.server, SIGKILL);
        whyNot = MakeRunFailure(
            RunError::SandboxFailed,
            u"The private display could not be started (Xvfb gave no display number)");
        return false;
    }
    display.name = ":" + number;
    display.socket = "/tmp/.X11-unix/X" + number;
    return true;
}

// What runs inside: the Wine server set to end as soon as its last program has, the runner
// (request in, answer out through the run folder), then a short wait for any process but
// Wine's own services (a console window's host, say, whose window must be seen), then the
// server told to save the registry and end at once (TERM) instead of waiting for its services
// to wind down. A "stop" file in the run folder ends the run the same way, without the wait.
// The times of the steps go to "times".
constexpr const char* kInsideScript = R"(wine=$1; server=$2; run=$3; runner=$4
services='bwrap|sh|cat|grep|sleep|date|wineserver|wineserver64|services.exe|winedevice.exe|plugplay.exe|svchost.exe|rpcss.exe|explorer.exe'
date +%s.%N >>"$run/times"
"$server" -p0
date +%s.%N >>"$run/times"
"$wine" "$runner" <"$run/request" >"$run/answer" &
pid=$!
while kill -0 "$pid" 2>/dev/null && [ ! -e "$run/stop" ]; do sleep 0.05; done
date +%s.%N >>"$run/times"
waited=0
while [ ! -e "$run/stop" ] && [ $waited -lt 40 ] &&
      cat /proc/[0-9]*/comm 2>/dev/null | grep -qvxE "$services"; do
  sleep 0.05; waited=$((waited + 1))
done
date +%s.%N >>"$run/times"
"$server" -k15
"$server" -w
date +%s.%N >>"$run/times"
)";
// The names of the steps the script times, from the start of the sandbox on.
constexpr const char* kInsideSteps[] = {"sandbox-start", "server-start", "program", "settle",
                                        "server-end"};

// bubblewrap's arguments: nothing shared but what Wine needs, read-only.
std::vector<std::string> SandboxArguments(const std::string& bwrap, const std::string& run,
                                          const std::string& runner, const Display& display,
                                          const std::vector<std::string>& environment,
                                          FileSystem& files) {
    const std::string inside = kInside;
    std::vector<std::string> args = {bwrap,           "--unshare-all", "--die-with-parent",
                                     "--new-session", "--clearenv",    "--ro-bind",
                                     "/usr",          "/usr"};
    // The top folders that are links into /usr on a merged system, or folders of their own.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        const TopEntry entry = LookAtTopEntry(top);
        if (!entry.exists)
            continue;
        if (entry.linkTarget)
            args.insert(args.end(), {"--symlink", *entry.linkTarget, top});
        else
            args.insert(args.end(), {"--ro-bind", top, top});
    }
    for (const char* part :
         {"/etc/fonts", "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/passwd",
          "/etc/group", "/etc/nsswitch.conf", "/etc/localtime", "/etc/alternatives",
          "/etc/locale.alias", "/etc/wine"}) {
        if (files.Stat(part).kind != EntryKind::None)
            args.insert(args.end(), {"--ro-bind", part, part});
    }
    args.insert(args.end(), {"--proc",
                             "/proc",
                             "--dev",
                             "/dev",
                             "--tmpfs",
                             "/tmp",
                             "--dir",
                             "/tmp/.X11-unix",
                             "--ro-bind",
                             display.socket,
                             display.socket,
                             "--bind",
                             run + "/prefix",
                             inside + "/prefix",
                             "--bind",
                             run + "/io",
                             inside + "/io",
                             "--ro-bind",
                             run + "/in",
                             inside + "/in",
                             "--ro-bind",
                             runner,
                             inside + "/runner.exe",
                             "--dir",
                             inside + "/home",
                             "--chdir",
                             inside + "/home"});
    for (const auto& entry : environment) {
        const auto equals = entry.find('=');
        args.insert(args.end(), {"--setenv", entry.substr(0, equals), entry.substr(equals + 1)});
    }
    return args;
}

std::string Text(const RegistryKey& key, std::string_view name) {
    const RegistryValue* value = key.Find(name);
    return value ? value->text : std::string();
}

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

double EpochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::vector<UninstallEntry> NewUninstallEntries(std::string_view before, std::string_view after,
                                                bool user) {
    struct Root {
        std::string_view path;
        const char* view;
    };
    static constexpr Root kRoots[] = {
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\", "64-bit"},
        {"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\", "32-bit"},
    };
    const WineRegistry old = ParseWineRegistry(before);
    const WineRegistry now = ParseWineRegistry(after);
    std::set<std::string> known;
    for (const auto& key : old.keys)
        known.insert(AsciiLower(key.path));
    std::vector<UninstallEntry> entries;
    for (const auto& key : now.keys) {
        for (const auto& root : kRoots) {
            if (key.path.size() <= root.path.size() ||
                !SameRegistryName(std::string_view(key.path).substr(0, root.path.size()),
                                  root.path) ||
                key.path.find('\\', root.path.size()) != std::string::npos)
                continue;
            if (known.count(AsciiLower(key.path)))
                continue;
            UninstallEntry entry;
            entry.key = (user ? "HKCU\\" : "HKLM\\") + key.path;
            entry.view = user ? "user" : root.view;
            entry.displayName = Text(key, "DisplayName");
            entry.displayVersion = Text(key, "DisplayVersion");
            entry.publisher = Text(key, "Publisher");
            entry.installLocation = Text(key, "InstallLocation");
            entry.uninstallString = Text(key, "UninstallString");
            entry.quietUninstallString = Text(key, "QuietUninstallString");
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::u16string SandboxSummary(const SandboxReport& report) {
    if (!report.started)
        return u"Sandbox: not started: " +
               std::u16string(report.failure ? RefusalReason(*report.failure) : u"");
    std::u16string text = u"Sandbox: ";
    if (report.exited)
        text += u"exit code " + IntToText(report.exitCode);
    else
        text += report.timedOut ? u"ended after the time limit" : u"ended by cancel";
    text += report.windowsWatched ? (report.silent ? u", silent: yes" : u", silent: no")
                                  : u", silent: unknown";
    const auto folders = static_cast<std::int64_t>(report.newFolders.size());
    text += u", " + IntToText(folders) + (folders == 1 ? u" new folder" : u" new folders");
    return text;
}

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
    const std::string templatePath =
        EnsureTemplate(cache, wine, server, options, system, report.preparationSeconds, why);
    host.ProcessMessages();
    if (templatePath.empty())
        return failWith(RunError::PrefixNotPrepared, why);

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
    std::optional<RunFailure> displayFailure;
    display = BeginDisplay(system.processes, displayFailure);
    if (!display)
        return fail(*displayFailure);
    const std::string prefix = run + "/prefix";
    if (!CopyTree(templatePath, prefix, kCopyThreads))
        return failWith(RunError::SandboxFailed,
                        u"The Wine prefix could not be copied into " + U(run));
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
    if (!WriteWholeFile(run + "/io/request", request))
        return failWith(RunError::SandboxFailed,
                        u"The sandbox's request for the Wine runner could not be written");

    if (!FinishDisplay(*display, displayFailure))
        return fail(*displayFailure);
    watch.emplace(display->name, options.screenshot);
    step("display");

    auto environment = WineEnvironment(
        system.environment, options.verbose,
        IsolatedWine{insidePrefix, confine ? inside + "/home" : EnvText(system.environment, "HOME"),
                     display->name});
    const std::vector<std::string> script = {"/bin/sh", "-c",   kInsideScript, "sh",
                                             wine,      server, insideIo,      insideRunner};
    ProcessOptions boxOptions;
    if (confine) {
        boxOptions.arguments =
            SandboxArguments(bwrap, run, runner, *display, environment, system.files);
        // The examined file over its empty stand-in, read-only.
        boxOptions.arguments.insert(boxOptions.arguments.end(),
                                    {"--ro-bind", filePath, inside + "/in/" + baseName});
        boxOptions.arguments.insert(boxOptions.arguments.end(), script.begin(), script.end());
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
    box = Start(system.processes, boxOptions);
    if (!box)
        return failWith(RunError::SandboxFailed,
                        u"The sandbox could not be started (" + U(boxOptions.program) + u")");
    host.ProcessMessages();

    // Wait: the time limit and a cancel request end the run; once the program has answered,
    // Wine gets a while to save the registry and end.
    const auto deadline = started + options.timeout;
    std::optional<Clock::time_point> answered;
    std::optional<Clock::time_point> stopAsked;
    while (!box->Wait(kSlice)) {
        host.ProcessMessages();
        const auto now = Clock::now();
        if (!stopAsked) {
            // The host's cancel (Esc or closing the window, a stop signal on the command line)
            // and the caller's own.
            if (host.CancelRequested() || (options.cancelRequested && options.cancelRequested())) {
                report.cancelled = true;
            } else if (now >= deadline) {
                report.timedOut = true;
            }
            if (!answered && system.files.Stat(run + "/io/answer").size > 0)
                answered = now;
            if (report.cancelled || report.timedOut ||
                (answered && now - *answered > kSettleTime)) {
                WriteWholeFile(run + "/io/stop", "");
                stopAsked = now;
            }
        } else if (now - *stopAsked > kStopGrace) {
            End(*box, SIGKILL);
            break;
        }
    }
    box.reset();
    report.runSeconds = SecondsSince(started);
    AddInsideSteps(ReadFile(system.files, run + "/io/times", 4096), boxStarted, EpochSeconds(),
                   report.steps);
    last = Clock::now();

    const WindowsSeen seen = watch->Stop();
    watch.reset();
    End(*display->server, SIGTERM);
    display.reset();
    report.windowsWatched = seen.connected;
    report.windowTitles = seen.titles;
    report.silent = seen.titles.empty();
    if (seen.screenshotSaved)
        report.screenshot = options.screenshot;
    step("display-end");

    // The runner's answer.
    const std::string answerBytes =
        ReadFile(system.files, run + "/io/answer", TOVALIS_RUNNER_MAX_ANSWER + 1);
    TovalisRunAnswer answer{};
    const bool hasAnswer =
        TovalisDecodeAnswer(answerBytes.data(), answerBytes.size(), &answer) == TOVALIS_PROTOCOL_OK;
    if (hasAnswer && answer.created) {
        report.started = true;
        report.exited = true;
        report.exitCode = answer.exitCode;
    } else if (hasAnswer) {
        report.failure = CreationFailure(answer.error, command.commandLine,
                                         command.currentDirectory, system.environment);
    } else if (report.timedOut || report.cancelled) {
        // Ended before it answered: the program was running.
        report.started = true;
    } else {
        report.failure = MakeRunFailure(RunError::RunnerFailed,
                                        u"The Wine runner ended without a result in the sandbox");
    }
    if (report.timedOut || report.cancelled)
        report.failure = StopFailure(report.timedOut ? RunStop::TimeLimit : RunStop::Cancel,
                                     options.timeout, StopScope::Sandbox);

    // What it installed.
    report.newFolders = InstalledFolders(templatePath, prefix, kMaxFolders);
    const auto registry = [&](const std::string& folder, const char* name) {
        return ReadFile(system.files, folder + "/" + name, kMaxRegistryFile);
    };
    const std::string systemAfter = registry(prefix, "system.reg");
    const std::string userAfter = registry(prefix, "user.reg");
    report.registryRead = !systemAfter.empty() && !userAfter.empty();
    report.uninstallEntries =
        NewUninstallEntries(registry(templatePath, "system.reg"), systemAfter, false);
    for (auto& entry : NewUninstallEntries(registry(templatePath, "user.reg"), userAfter, true))
        report.uninstallEntries.push_back(std::move(entry));
    if (options.keep)
        report.keptPrefix = prefix;
    step("scan");
    cleanup.action();
    cleanup.action = [] {};
    if (!options.keep)
        step("removal");
    host.ProcessMessages();
    return report;
}

}  // namespace tovalis
