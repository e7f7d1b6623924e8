#include "launch/WineProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Text.h"

extern char** environ;

namespace tovalis {
namespace {

constexpr auto kSlice = std::chrono::milliseconds(200);
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr std::size_t kMaxResultBytes = 4096;

std::u16string U(std::string_view text) {
    return FromUtf8(text);
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Directory of the running program ("" when it cannot be told).
std::string OwnDirectory() {
    std::vector<char> buffer(4096);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            auto slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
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
bool LocaleIsUtf8() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = EnvText(name);
        if (!locale.empty()) {
            break;
        }
    }
    std::string lower;
    for (char c : locale) {
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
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

// A directory for the request and result files whose path needs no quoting or re-encoding on
// its way into Wine: $TMPDIR when it is plain ASCII, else /tmp.
std::optional<std::string> MakeExchangeDirectory() {
    std::string base = EnvText("TMPDIR");
    bool plain = !base.empty() && base[0] == '/';
    for (char c : base) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '/' || c == '.' || c == '_' || c == '-';
        plain = plain && ok;
    }
    if (!plain) {
        base = "/tmp";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string pattern = base + "/tovalis-run-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        return std::nullopt;
    }
    return std::string(name.data());
}

void AppendField(std::string& request, std::string_view name, std::string_view value) {
    request.append(name);
    request.push_back('=');
    request.append(std::to_string(value.size()));
    request.push_back(':');
    request.append(value);
    request.push_back('\n');
}

bool WriteWholeFile(const std::string& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return ::close(fd) == 0;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string data;
    char chunk[512];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || data.size() + static_cast<std::size_t>(got) > kMaxResultBytes) {
            break;
        }
        data.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return data;
}

// Reads "name=<unsigned decimal>" from the runner's result lines.
std::optional<std::uint32_t> ResultValue(std::string_view result, std::string_view name) {
    std::size_t pos = 0;
    while (pos < result.size()) {
        std::size_t end = result.find('\n', pos);
        if (end == std::string_view::npos) {
            end = result.size();
        }
        std::string_view line = result.substr(pos, end - pos);
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == '=') {
            std::string_view digits = line.substr(name.size() + 1);
            if (digits.empty() || digits.size() > 10) {
                return std::nullopt;
            }
            std::uint64_t value = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') {
                    return std::nullopt;
                }
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (value > 0xFFFFFFFFu) {
                return std::nullopt;
            }
            return static_cast<std::uint32_t>(value);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

// Removes the exchange directory and the files the run left in it.
void RemoveExchangeDirectory(const std::string& directory) {
    ::unlink((directory + "/request").c_str());
    ::unlink((directory + "/result").c_str());
    ::rmdir(directory.c_str());
}

std::u16string StatusText(int status) {
    if (WIFEXITED(status)) {
        return u"exit status " + IntToText(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return u"signal " + IntToText(WTERMSIG(status));
    }
    return u"status " + IntToText(status);
}

}  // namespace

std::string FindWine(std::u16string* whyNot) {
    std::string chosen = EnvText("TOVALIS_WINE");
    if (!chosen.empty()) {
        if (IsExecutableFile(chosen)) {
            return chosen;
        }
        if (whyNot) {
            *whyNot = u"Wine was not found: TOVALIS_WINE names \"" + U(chosen) +
                      u"\", which is not an executable file";
        }
        return {};
    }
    std::string path = EnvText("PATH");
    for (const char* name : {"wine64", "wine"}) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(':', start);
            if (end == std::string::npos) {
                end = path.size();
            }
            std::string directory = path.substr(start, end - start);
            if (!directory.empty() && directory[0] == '/') {
                std::string candidate = directory + "/" + name;
                if (IsExecutableFile(candidate)) {
                    return candidate;
                }
            }
            start = end + 1;
        }
    }
    for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/lib/wine/wine"}) {
        if (IsExecutableFile(candidate)) {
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

std::string FindWineRunner(std::u16string* whyNot) {
    std::string chosen = EnvText("TOVALIS_WINE_RUNNER");
    if (!chosen.empty()) {
        if (IsRegularFile(chosen)) {
            return chosen;
        }
        if (whyNot) {
            *whyNot = u"The Wine runner was not found: TOVALIS_WINE_RUNNER names \"" + U(chosen) +
                      u"\", which is not a file";
        }
        return {};
    }
    std::vector<std::string> candidates;
    std::string own = OwnDirectory();
    if (!own.empty()) {
        candidates.push_back(own + "/" + kWineRunnerName);
        candidates.push_back(own + "/../libexec/tovalis/" + kWineRunnerName);
    }
#ifdef TOVALIS_WINE_RUNNER_BUILD_PATH
    candidates.emplace_back(TOVALIS_WINE_RUNNER_BUILD_PATH);
#endif
    std::u16string looked;
    for (const auto& candidate : candidates) {
        if (IsRegularFile(candidate)) {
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

WineRunResult RunThroughWine(const std::u16string& commandLine,
                             const std::u16string& currentDirectory, std::uint16_t showWindow,
                             LaunchHost& host) {
    WineRunResult result;
    std::string wine = FindWine(&result.whyNot);
    std::string runner = wine.empty() ? std::string() : FindWineRunner(&result.whyNot);
    if (wine.empty() || runner.empty()) {
        host.ProcessMessages();
        return result;
    }

    auto exchange = MakeExchangeDirectory();
    if (!exchange) {
        result.whyNot = u"The process was not started: no temporary directory could be made (" +
                        U(std::strerror(errno)) + u")";
        host.ProcessMessages();
        return result;
    }
    const std::string requestPath = *exchange + "/request";
    const std::string resultPath = *exchange + "/result";

    std::string request = "tovalis-run 1\n";
    AppendField(request, "show", std::to_string(showWindow));
    AppendField(request, "result", ToUtf8(ToWinePath(FromUtf8(resultPath))));
    AppendField(request, "directory", ToUtf8(currentDirectory));
    AppendField(request, "command", ToUtf8(commandLine));

    int requestFd = -1;
    if (WriteWholeFile(requestPath, request)) {
        requestFd = ::open(requestPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (requestFd < 0) {
        result.whyNot =
            u"The process was not started: the request for the Wine runner could "
            u"not be written (" +
            U(std::strerror(errno)) + u")";
        RemoveExchangeDirectory(*exchange);
        host.ProcessMessages();
        return result;
    }

    // The request is the runner's standard input; Wine's own output goes to our error stream so
    // that it never mixes with what a front end prints.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requestFd, STDIN_FILENO);
    if (::fcntl(STDERR_FILENO, F_GETFD) != -1) {
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char> wineArg(wine.begin(), wine.end());
    std::vector<char> runnerArg(runner.begin(), runner.end());
    wineArg.push_back('\0');
    runnerArg.push_back('\0');
    char* argv[] = {wineArg.data(), runnerArg.data(), nullptr};
    pid_t pid = -1;
    int spawnError = ::posix_spawn(&pid, wine.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(requestFd);
    host.ProcessMessages();
    if (spawnError != 0) {
        result.whyNot =
            u"Wine could not be started (" + U(wine) + u": " + U(std::strerror(spawnError)) + u")";
        RemoveExchangeDirectory(*exchange);
        return result;
    }

    // Wait in slices of 200 ms; between slices the window gets its pending events.
    int status = 0;
    bool haveStatus = false;
    for (bool ended = false; !ended;) {
        auto sliceEnd = std::chrono::steady_clock::now() + kSlice;
        for (;;) {
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                ended = haveStatus = true;
                break;
            }
            if (done < 0 && errno != EINTR) {
                ended = true;  // reaped elsewhere: the result file still tells
                break;
            }
            auto now = std::chrono::steady_clock::now();
            if (now >= sliceEnd) {
                break;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(kPoll, sliceEnd - now));
        }
        if (!ended) {
            host.ProcessMessages();
        }
    }

    auto answer = ReadSmallFile(resultPath);
    RemoveExchangeDirectory(*exchange);
    // -1 stands for a value the runner did not write.
    const auto number = [&answer](std::string_view name) -> std::int64_t {
        if (!answer)
            return -1;
        const auto value = ResultValue(*answer, name);
        return value ? static_cast<std::int64_t>(*value) : -1;
    };
    const std::int64_t created = number("created");
    const std::int64_t errorNumber = number("error");
    const std::int64_t exitNumber = number("exit");
    if (created < 0 || created > 1 || errorNumber < 0 || exitNumber < 0) {
        result.whyNot = u"The Wine runner ended without a result (" +
                        (haveStatus ? StatusText(status) : std::u16string(u"status unknown")) +
                        u")";
        return result;
    }
    if (created == 1) {
        result.created = true;
        result.exitCode = static_cast<std::uint32_t>(exitNumber);
        return result;
    }
    const auto error = static_cast<std::uint32_t>(errorNumber);
    result.winError = error;
    std::u16string text = WindowsErrorText(error);
    result.whyNot = u"The process could not be created (Windows error " + IntToText(error) +
                    (text.empty() ? u"" : u": " + text) + u")";
    if ((error == 2 || error == 3) && !LocaleIsUtf8() &&
        (HasNonAscii(commandLine) || HasNonAscii(currentDirectory))) {
        result.whyNot += u"; names beyond ASCII need a UTF-8 locale (LANG or LC_ALL) for Wine";
    }
    return result;
}

}  // namespace tovalis
