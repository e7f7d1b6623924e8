#include "sandbox/Sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "launch/RunnerProtocol.h"
#include "launch/WineProcess.h"
#include "platform/Text.h"
#include "sandbox/WindowWatch.h"
#include "sandbox/WineRegistry.h"

extern char** environ;

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kSlice = std::chrono::milliseconds(100);
// After the program has ended, Wine's own processes get this long to end before they are ended.
constexpr auto kSettleTime = std::chrono::seconds(10);
// After a stop request, the sandbox gets this long to save the registry before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(5);
// Where things are inside the sandbox.
constexpr const char* kInside = "/tovalis";
// The drive letter that holds the examined file's folder.
constexpr const char* kInputDrive = "y:";
// Folders listed in the report at most.
constexpr std::size_t kMaxFolders = 1000;

std::u16string U(std::string_view text) {
    return FromUtf8(text);
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string ReadFile(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (!in)
        return text;
    text.resize(limit);
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool WriteFile(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out.flush());
}

// A child started with posix_spawn; standard input from /dev/null, its output to /dev/null
// unless `showOutput`, and `extraFd` (when not -1) as its descriptor 3.
struct Child {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

std::optional<Child> Spawn(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, bool showOutput,
                           int extraFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!showOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        // Wine's output goes to our error stream, never into what a front end prints.
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    if (extraFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    Child child;
    const int error =
        posix_spawn(&child.pid, argv[0].c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return std::nullopt;
    return child;
}

bool Poll(Child& child) {
    if (child.ended || child.pid < 0)
        return true;
    const pid_t got = waitpid(child.pid, &child.status, WNOHANG);
    if (got == child.pid || (got < 0 && errno == ECHILD))
        child.ended = true;
    return child.ended;
}

void KillAndReap(Child& child, int signal) {
    if (child.pid < 0 || child.ended)
        return;
    kill(child.pid, signal);
    while (waitpid(child.pid, &child.status, 0) < 0 && errno == EINTR) {
    }
    child.ended = true;
}

// Runs a child to its end, at most `limit`; false when it did not end in time (it is killed).
bool RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              bool showOutput, std::chrono::seconds limit, int* exitStatus = nullptr) {
    auto child = Spawn(argv, environment, showOutput);
    if (!child)
        return false;
    const auto deadline = Clock::now() + limit;
    while (!Poll(*child)) {
        if (Clock::now() > deadline) {
            KillAndReap(*child, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (exitStatus)
        *exitStatus = WIFEXITED(child->status) ? WEXITSTATUS(child->status) : -1;
    return WIFEXITED(child->status) && WEXITSTATUS(child->status) == 0;
}

std::vector<std::string> WineEnvironment(const std::string& prefix, const std::string& home,
                                         const std::string& display, bool verbose) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + home,
        "WINEPREFIX=" + prefix,
        // No Mono or Gecko install dialogs.
        "WINEDLLOVERRIDES=mscoree,mshtml=",
    };
    std::string debug = Env("WINEDEBUG");
    env.push_back("WINEDEBUG=" + (verbose && !debug.empty() ? debug : std::string("-all")));
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    for (const char* name : {"USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ"}) {
        const std::string value = Env(name);
        if (!value.empty())
            env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// Wine's server, found next to the loader that will be used.
std::string FindWineServer(const std::string& wine) {
    std::error_code error;
    const fs::path real = fs::canonical(wine, error);
    if (!error) {
        const fs::path beside = real.parent_path() / "wineserver";
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    for (const char* candidate : {"/usr/lib/wine/wineserver", "/usr/bin/wineserver"}) {
        if (access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string FindProgram(const char* name, std::initializer_list<const char*> places) {
    for (const char* place : places) {
        const std::string candidate = std::string(place) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The stamp that ties a template to the Wine that made it.
std::string WineStamp(const std::string& wine, const std::string& server) {
    std::ostringstream stamp;
    for (const auto& path : {wine, server}) {
        struct stat info {};
        std::error_code error;
        const fs::path real = fs::canonical(path, error);
        stat(error ? path.c_str() : real.c_str(), &info);
        stamp << (error ? path : real.string()) << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec
              << '\n';
    }
    return stamp.str();
}

// Replaces the links Wine made from the profile to the host's folders with empty folders, and
// drops the Z: drive, so that the template maps nothing of the host.
void CutHostLinks(const fs::path& prefix) {
    std::error_code error;
    fs::remove(prefix / "dosdevices" / "z:", error);
    std::vector<fs::path> links;
    fs::recursive_directory_iterator it(prefix / "drive_c" / "users", error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code inner;
        if (it->is_symlink(inner))
            links.push_back(it->path());
    }
    for (const auto& link : links) {
        fs::remove(link, error);
        fs::create_directory(link, error);
    }
}

// Makes the template when there is none for this Wine; its path, or "" with the reason.
std::string EnsureTemplate(const std::string& cache, const std::string& wine,
                           const std::string& server, const SandboxOptions& options,
                           double& preparationSeconds, std::u16string& whyNot) {
    const fs::path path = fs::path(cache) / "wine-template";
    const std::string stamp = WineStamp(wine, server);
    if (ReadFile(path / ".tovalis-stamp", 4096) == stamp)
        return path;
    if (options.notice)
        options.notice(kPreparingPrefixNotice);
    const auto start = Clock::now();
    std::error_code error;
    fs::create_directories(cache, error);
    std::string work = (fs::path(cache) / "wine-template.new-XXXXXX").string();
    if (!mkdtemp(work.data())) {
        whyNot = u"The Wine prefix could not be prepared: " + U(cache) + u" is not writable (" +
                 U(std::strerror(errno)) + u")";
        return {};
    }
    const std::string prefix = work + "/prefix";
    auto env = WineEnvironment(prefix, work, "", options.verbose);
    int status = 0;
    const bool booted = RunToEnd({wine, "wineboot", "--init"}, env, options.verbose,
                                 std::chrono::seconds(300), &status) &&
                        RunToEnd({server, "-w"}, env, options.verbose, std::chrono::seconds(120));
    if (!booted || !fs::exists(fs::path(prefix) / "system.reg")) {
        fs::remove_all(work, error);
        whyNot = u"The Wine prefix could not be prepared (wineboot --init failed)";
        return {};
    }
    CutHostLinks(prefix);
    WriteFile(fs::path(prefix) / ".tovalis-stamp", stamp);
    // Put in place in one step; a template that another run made meanwhile is as good.
    const fs::path old = fs::path(cache) / ("wine-template.old-" + std::to_string(getpid()));
    fs::rename(path, old, error);
    fs::rename(prefix, path, error);
    fs::remove_all(old, error);
    fs::remove_all(work, error);
    preparationSeconds = SecondsSince(start);
    if (ReadFile(path / ".tovalis-stamp", 4096) != stamp) {
        whyNot = u"The Wine prefix could not be put in place in " + U(cache);
        return {};
    }
    return path;
}

// A private virtual display: Xvfb chooses a free display number and tells it on a pipe.
struct Display {
    Child server;
    std::string name;  // ":N"
    std::string socket;
};

std::optional<Display> StartDisplay(std::u16string& whyNot) {
    const std::string xvfb = FindProgram("Xvfb", {"/usr/bin", "/usr/local/bin"});
    if (xvfb.empty()) {
        whyNot = u"The sandbox needs Xvfb for its private display (Debian package xvfb)";
        return std::nullopt;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        whyNot = u"The private display could not be started";
        return std::nullopt;
    }
    auto child = Spawn(
        {xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24", "-nocursor"},
        {"PATH=/usr/bin:/bin"}, false, pipeFds[1]);
    close(pipeFds[1]);
    if (!child) {
        close(pipeFds[0]);
        whyNot = u"The private display could not be started (Xvfb)";
        return std::nullopt;
    }
    // Wait at most 10 s for the display number.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
        char buffer[32];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0) {
            number.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0 || Poll(*child))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(pipeFds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        KillAndReap(*child, SIGKILL);
        whyNot = u"The private display could not be started (Xvfb gave no display number)";
        return std::nullopt;
    }
    return Display{*child, ":" + number, "/tmp/.X11-unix/X" + number};
}

// The request for the Wine runner (launch/RunnerProtocol.h).
std::string EncodeRequest(const std::string& commandLine, const std::string& directory,
                          std::uint16_t showWindow) {
    TovalisRunRequest request{};
    request.show = showWindow;
    request.directory = directory.data();
    request.directoryLength = directory.size();
    request.command = commandLine.data();
    request.commandLength = commandLine.size();
    std::string bytes(TovalisEncodeRequest(&request, nullptr, 0), '\0');
    if (!bytes.empty() &&
        TovalisEncodeRequest(&request, bytes.data(), bytes.size()) != bytes.size())
        bytes.clear();
    return bytes;
}

// What runs inside: the Wine server set to end as soon as its last program has, the runner
// (request in, answer out through the run folder), then the wait for the server so that the
// registry is saved. A "stop" file in the run folder ends the programs through the server.
constexpr const char* kInsideScript = R"(wine=$1; server=$2; run=$3; runner=$4
watch() {
  while kill -0 "$1" 2>/dev/null; do
    if [ -e "$run/stop" ]; then "$server" -k; break; fi
    sleep 0.1
  done
  wait "$1"
}
"$server" -p0
"$wine" "$runner" <"$run/request" >"$run/answer" &
watch $!
"$server" -w &
watch $!
)";

void AddIfExists(std::vector<std::string>& args, const char* option, const std::string& path) {
    if (access(path.c_str(), F_OK) == 0) {
        args.insert(args.end(), {option, path, path});
    }
}

// bubblewrap's arguments: nothing shared but what Wine needs, read-only.
std::vector<std::string> SandboxArguments(const std::string& bwrap, const fs::path& run,
                                          const std::string& inputDir, const std::string& runner,
                                          const Display& display,
                                          const std::vector<std::string>& environment) {
    const std::string inside = kInside;
    std::vector<std::string> args = {bwrap,           "--unshare-all", "--die-with-parent",
                                     "--new-session", "--clearenv",    "--ro-bind",
                                     "/usr",          "/usr"};
    // The top folders that are links into /usr on a merged system, or folders of their own.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        std::error_code error;
        const auto status = fs::symlink_status(top, error);
        if (error || !fs::exists(status))
            continue;
        if (fs::is_symlink(status))
            args.insert(args.end(), {"--symlink", fs::read_symlink(top, error).string(), top});
        else
            args.insert(args.end(), {"--ro-bind", top, top});
    }
    for (const char* part :
         {"/etc/fonts", "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/passwd",
          "/etc/group", "/etc/nsswitch.conf", "/etc/localtime", "/etc/alternatives",
          "/etc/locale.alias", "/etc/wine"})
        AddIfExists(args, "--ro-bind", part);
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
                             (run / "prefix").string(),
                             inside + "/prefix",
                             "--bind",
                             (run / "io").string(),
                             inside + "/io",
                             "--ro-bind",
                             inputDir,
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

// Totals of the files under `folder`, links not followed, at most 64 levels deep.
void Count(const fs::path& folder, InstalledFolder& totals) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it.depth() > 64) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code inner;
        if (it->is_regular_file(inner) && !it->is_symlink(inner)) {
            ++totals.files;
            totals.bytes += it->file_size(inner);
        }
    }
}

std::string WindowsPath(const fs::path& relative) {
    std::string path = "C:";
    for (const auto& part : relative) {
        path += '\\';
        path += part.string();
    }
    return path;
}

// Folders of `after` that `before` does not have, below `relative` (a path under drive_c):
// the topmost new ones, each with its totals.
void NewFolders(const fs::path& before, const fs::path& after, const fs::path& relative, int depth,
                std::vector<InstalledFolder>& found) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(after / relative, error)) {
        if (found.size() >= kMaxFolders)
            return;
        std::error_code inner;
        if (entry.is_symlink(inner) || !entry.is_directory(inner))
            continue;
        const fs::path child = relative / entry.path().filename();
        if (fs::is_directory(before / child, inner)) {
            if (depth < 8)
                NewFolders(before, after, child, depth + 1, found);
            continue;
        }
        InstalledFolder folder;
        folder.path = WindowsPath(child);
        Count(entry.path(), folder);
        found.push_back(std::move(folder));
    }
}

std::vector<InstalledFolder> InstalledFolders(const fs::path& templatePrefix,
                                              const fs::path& runPrefix) {
    std::vector<InstalledFolder> found;
    const fs::path before = templatePrefix / "drive_c";
    const fs::path after = runPrefix / "drive_c";
    for (const char* root : {"Program Files", "Program Files (x86)", "ProgramData", "users"}) {
        std::error_code error;
        if (!fs::is_directory(before / root, error)) {
            if (fs::is_directory(after / root, error)) {
                InstalledFolder folder;
                folder.path = WindowsPath(root);
                Count(after / root, folder);
                found.push_back(std::move(folder));
            }
            continue;
        }
        NewFolders(before, after, root, 0, found);
    }
    return found;
}

std::string Text(const RegistryKey& key, std::string_view name) {
    const RegistryValue* value = key.Find(name);
    return value ? value->text : std::string();
}

// The registry files are at most this large to be read.
constexpr std::size_t kMaxRegistryFile = 256u << 20;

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
    for (const auto& key : old.keys) {
        std::string folded;
        for (char c : key.path)
            folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        known.insert(std::move(folded));
    }
    std::vector<UninstallEntry> entries;
    for (const auto& key : now.keys) {
        for (const auto& root : kRoots) {
            if (key.path.size() <= root.path.size() ||
                !SameRegistryName(std::string_view(key.path).substr(0, root.path.size()),
                                  root.path) ||
                key.path.find('\\', root.path.size()) != std::string::npos)
                continue;
            std::string folded;
            for (char c : key.path)
                folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            if (known.count(folded))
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
        return u"Sandbox: not started: " + std::u16string(RefusalReason(report.whyNot));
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
    if (!options.cacheDirectory.empty())
        return options.cacheDirectory;
    const std::string xdg = Env("XDG_CACHE_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return xdg + "/tovalis";
    const std::string home = Env("HOME");
    return (home.empty() ? std::string("/tmp") : home) + "/.cache/tovalis";
}

SandboxReport RunInSandbox(const std::u16string& file, const std::u16string& parameters,
                           const SandboxOptions& options, LaunchHost& host) {
    SandboxReport report;
    const auto fail = [&](std::u16string why) {
        report.whyNot = std::move(why);
        host.ProcessMessages();
        return report;
    };

    // The file, and what starts it.
    std::error_code error;
    const std::string fileName = ToUtf8(file);
    const fs::path filePath = fs::absolute(fileName, error);
    if (error || !fs::is_regular_file(filePath, error))
        return fail(u"Not started: \"" + file + u"\" is not a file");
    const std::string baseName = filePath.filename().string();
    LaunchCommand command = BuildCommand(U(std::string(kInputDrive) + "\\" + baseName), parameters);
    if (command.route == LaunchRoute::Refused)
        return fail(command.refusal);
    if (command.route != LaunchRoute::Process)
        return fail(u"Not started: the sandbox runs Windows programs and packages only, not " +
                    (command.extension.empty() ? std::u16string(u"files without an extension")
                                               : command.extension + u" files"));

    // The tools.
    std::u16string why;
    const std::string wine = FindWine(&why);
    if (wine.empty())
        return fail(why);
    const std::string runner = FindWineRunner(&why);
    if (runner.empty())
        return fail(why);
    const std::string server = FindWineServer(wine);
    if (server.empty())
        return fail(u"Wine's server (wineserver) was not found beside " + U(wine));
    const std::string bwrap =
        options.confine ? FindProgram("bwrap", {"/usr/bin", "/usr/local/bin", "/bin"}) : "";
    if (options.confine && bwrap.empty())
        return fail(u"The sandbox needs bubblewrap (Debian package bubblewrap)");
    if (options.confine && fs::canonical(wine, error).string().rfind("/usr/", 0) != 0)
        return fail(u"The sandbox shows the program only /usr: Wine (" + U(wine) +
                    u") is not there");

    const std::string cache = SandboxCacheDirectory(options);
    const std::string templatePath =
        EnsureTemplate(cache, wine, server, options, report.preparationSeconds, why);
    host.ProcessMessages();
    if (templatePath.empty())
        return fail(why);

    // The run's folder: its prefix, the runner's request and answer.
    const auto started = Clock::now();
    fs::create_directories(fs::path(cache) / "runs", error);
    std::string runText = (fs::path(cache) / "runs" / "run-XXXXXX").string();
    if (!mkdtemp(runText.data()))
        return fail(u"The sandbox's folder could not be made in " + U(cache) + u" (" +
                    U(std::strerror(errno)) + u")");
    const fs::path run = runText;
    std::optional<Display> display;
    std::optional<WindowWatch> watch;
    std::optional<Child> box;
    // Every way out below ends the sandbox and its display, and removes the run's folder
    // unless it is kept.
    struct Cleanup {
        std::function<void()> action;
        ~Cleanup() { action(); }
    } cleanup{[&] {
        if (box)
            KillAndReap(*box, SIGKILL);
        watch.reset();
        if (display) {
            KillAndReap(display->server, SIGTERM);
            display.reset();
        }
        std::error_code ignored;
        if (!options.keep)
            fs::remove_all(run, ignored);
    }};

    const fs::path prefix = run / "prefix";
    if (!RunToEnd({"/bin/cp", "-a", "--reflink=auto", templatePath, prefix.string()}, {}, false,
                  std::chrono::seconds(300)))
        return fail(u"The Wine prefix could not be copied into " + U(run.string()));
    fs::create_directory(run / "io", error);
    const bool confine = options.confine;
    const std::string insidePrefix = confine ? std::string(kInside) + "/prefix" : prefix.string();
    const std::string insideIo = confine ? std::string(kInside) + "/io" : (run / "io").string();
    const std::string insideInput =
        confine ? std::string(kInside) + "/in" : filePath.parent_path().string();
    const std::string insideRunner = confine ? std::string(kInside) + "/runner.exe" : runner;
    fs::create_directory_symlink(insideInput, prefix / "dosdevices" / kInputDrive, error);
    if (!confine)
        fs::create_directory_symlink("/", prefix / "dosdevices" / "z:", error);
    // The examined file alone is shown in the input folder.
    const fs::path inputDir = run / "in";
    fs::create_directory(inputDir, error);
    if (confine && !WriteFile(inputDir / baseName, ""))
        return fail(u"The sandbox's input folder could not be made");
    const std::string request = EncodeRequest(ToUtf8(command.commandLine),
                                              ToUtf8(command.currentDirectory), options.showWindow);
    if (request.empty() || !WriteFile(run / "io" / "request", request))
        return fail(u"Not started: the command line is too long for the Wine runner");

    display = StartDisplay(why);
    if (!display)
        return fail(why);
    watch.emplace(display->name, options.screenshot);

    auto environment =
        WineEnvironment(insidePrefix, confine ? std::string(kInside) + "/home" : Env("HOME"),
                        display->name, options.verbose);
    std::vector<std::string> argv;
    if (confine) {
        argv = SandboxArguments(bwrap, run, inputDir.string(), runner, *display, environment);
        // The examined file over its empty stand-in, read-only.
        argv.insert(argv.end(),
                    {"--ro-bind", filePath.string(), std::string(kInside) + "/in/" + baseName});
        argv.insert(argv.end(),
                    {"/bin/sh", "-c", kInsideScript, "sh", wine, server, insideIo, insideRunner});
        environment.clear();
    } else {
        argv = {"/bin/sh", "-c", kInsideScript, "sh", wine, server, insideIo, insideRunner};
    }
    box = Spawn(argv, environment, options.verbose);
    if (!box)
        return fail(u"The sandbox could not be started (" + U(argv[0]) + u")");
    host.ProcessMessages();

    // Wait: the time limit and a cancel request end the run; once the program has answered,
    // Wine's own processes get a while to end.
    const auto deadline = started + options.timeout;
    std::optional<Clock::time_point> answered;
    std::optional<Clock::time_point> stopAsked;
    while (!Poll(*box)) {
        host.ProcessMessages();
        const auto now = Clock::now();
        if (!stopAsked) {
            if (options.cancelRequested && options.cancelRequested()) {
                report.cancelled = true;
            } else if (now >= deadline) {
                report.timedOut = true;
            }
            if (!answered && fs::file_size(run / "io" / "answer", error) > 0 && !error)
                answered = now;
            if (report.cancelled || report.timedOut ||
                (answered && now - *answered > kSettleTime)) {
                WriteFile(run / "io" / "stop", "");
                stopAsked = now;
            }
        } else if (now - *stopAsked > kStopGrace) {
            KillAndReap(*box, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(kSlice);
    }
    report.runSeconds = SecondsSince(started);

    const WindowsSeen seen = watch->Stop();
    watch.reset();
    KillAndReap(display->server, SIGTERM);
    display.reset();
    report.windowsWatched = seen.connected;
    report.windowTitles = seen.titles;
    report.silent = seen.titles.empty();
    if (seen.screenshotSaved)
        report.screenshot = options.screenshot;

    // The runner's answer.
    const std::string answerBytes = ReadFile(run / "io" / "answer", TOVALIS_RUNNER_MAX_ANSWER + 1);
    TovalisRunAnswer answer{};
    const bool hasAnswer =
        TovalisDecodeAnswer(answerBytes.data(), answerBytes.size(), &answer) == TOVALIS_PROTOCOL_OK;
    if (hasAnswer && answer.created) {
        report.started = true;
        report.exited = true;
        report.exitCode = answer.exitCode;
    } else if (hasAnswer) {
        report.whyNot =
            u"The process could not be created (Windows error " + IntToText(answer.error) + u")";
    } else if (report.timedOut || report.cancelled) {
        // Ended before it answered: the program was running.
        report.started = true;
    } else {
        report.whyNot = u"The Wine runner ended without a result in the sandbox";
    }
    if (report.timedOut)
        report.whyNot =
            u"Ended after the time limit of " + IntToText(options.timeout.count()) + u" s";
    else if (report.cancelled)
        report.whyNot = u"Ended by a cancel request";

    // What it installed.
    report.newFolders = InstalledFolders(templatePath, prefix);
    const std::string systemBefore =
        ReadFile(fs::path(templatePath) / "system.reg", kMaxRegistryFile);
    const std::string systemAfter = ReadFile(prefix / "system.reg", kMaxRegistryFile);
    const std::string userBefore = ReadFile(fs::path(templatePath) / "user.reg", kMaxRegistryFile);
    const std::string userAfter = ReadFile(prefix / "user.reg", kMaxRegistryFile);
    report.registryRead = !systemAfter.empty() && !userAfter.empty();
    report.uninstallEntries = NewUninstallEntries(systemBefore, systemAfter, false);
    for (auto& entry : NewUninstallEntries(userBefore, userAfter, true))
        report.uninstallEntries.push_back(std::move(entry));
    if (options.keep)
        report.keptPrefix = prefix.string();
    host.ProcessMessages();
    return report;
}

}  // namespace tovalis
