#include "sandbox/TemplatePrefix.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <optional>

#include "launch/WineProcess.h"
#include "platform/Text.h"
#include "sandbox/Children.h"
#include "sandbox/SandboxFiles.h"

namespace tovalis::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

std::u16string U(std::string_view text) {
    return FromUtf8(text);
}

std::string ReadFile(FileSystem& files, const std::string& path, std::size_t limit) {
    return ReadFileHead(files, path, limit).value_or(std::string());
}

// "device inode size mtime" of the file `path` names, its links resolved; "missing" when none.
std::string Identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "missing";
    return std::to_string(info.st_dev) + ' ' + std::to_string(info.st_ino) + ' ' +
           std::to_string(info.st_size) + ' ' + std::to_string(info.st_mtim.tv_sec);
}

constexpr const char* kStampFile = "/.tovalis-stamp";
constexpr auto kUnusedTemplate = std::chrono::hours(24 * 30);
constexpr auto kOldScreenshot = std::chrono::hours(24 * 30);
constexpr auto kLeftover = std::chrono::hours(48);

// When `path` was last changed (a folder: its own time, not its files'), without following a link.
std::optional<std::chrono::system_clock::time_point> ChangedAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec)));
}

}  // namespace

std::string WineBuildStamp(const std::string& server, const std::string& setupFile) {
    return "server " + Identity(server) + "\nsetup " + Identity(setupFile) + '\n';
}

std::string TemplateFolder(const std::string& cache, const std::string& stamp) {
    // FNV-1a, 64 bits: a name, not a check (the stamp file holds the whole stamp).
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : stamp) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string name = "wine-template-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += kHex[(hash >> shift) & 0xf];
    return cache + "/" + name;
}

void PruneCache(const std::string& cache, const std::string& inUse,
                std::chrono::system_clock::time_point now) {
    const auto olderThan = [&](const std::string& path, auto age) {
        const auto at = ChangedAt(path);
        return at && now - *at > age;
    };
    for (const std::string& name : FolderNames(cache)) {
        const std::string path = cache + "/" + name;
        if (path == inUse)
            continue;
        // A template's last use is its stamp file's time; the template of the earlier naming
        // ("wine-template") is pruned the same way.
        if (name.rfind("wine-template-", 0) == 0 || name == "wine-template") {
            const bool unused = ChangedAt(path + kStampFile)
                                    ? olderThan(path + kStampFile, kUnusedTemplate)
                                    : olderThan(path, kLeftover);
            if (unused)
                RemoveTree(path);
        } else if (name.rfind("wine-template.new-", 0) == 0 && olderThan(path, kLeftover)) {
            RemoveTree(path);
        }
    }
    for (const std::string& name : FolderNames(cache + "/runs")) {
        if (olderThan(cache + "/runs/" + name, kLeftover))
            RemoveTree(cache + "/runs/" + name);
    }
    for (const std::string& name : FolderNames(cache + "/screenshots")) {
        if (olderThan(cache + "/screenshots/" + name, kOldScreenshot))
            RemoveTree(cache + "/screenshots/" + name);
    }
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

// Makes the template when there is none for this Wine; its path, or "" with the reason.
// wineboot makes the prefix; "wineserver -w" returns once Wine has ended and saved it.
std::string EnsureTemplate(const std::string& cache, const std::string& wine,
                           const std::string& server, bool verbose,
                           const std::function<void(const std::u16string&)>& notice,
                           const LaunchSystem& system, double& preparationSeconds,
                           std::optional<RunFailure>& failure) {
    const auto fail = [&](std::u16string detail) {
        failure = MakeRunFailure(RunError::PrefixNotPrepared, std::move(detail));
        return std::string();
    };
    const std::string stamp = WineBuildStamp(server);
    const std::string path = TemplateFolder(cache, stamp);
    if (ReadFile(system.files, path + kStampFile, 4096) == stamp) {
        // Its use is marked on its stamp, what the pruning of other builds' templates reads.
        ::utimensat(AT_FDCWD, (path + kStampFile).c_str(), nullptr, 0);
        PruneCache(cache, path, std::chrono::system_clock::now());
        return path;
    }
    if (notice)
        notice(kPreparingPrefixNotice);
    const auto start = Clock::now();
    int error = 0;
    const std::string work = MakeUniqueFolder(cache, "wine-template.new-", error);
    if (work.empty()) {
        return fail(u"The Wine prefix could not be prepared: " + U(cache) + u" is not writable (" +
                    U(std::strerror(error)) + u")");
    }
    const std::string prefix = work + "/prefix";
    ProcessOptions step;
    step.environment = WineEnvironment(system.environment, verbose, IsolatedWine{prefix, work, ""});
    QuietOutput(step, verbose);
    const auto run = [&](std::vector<std::string> arguments, std::chrono::seconds limit) {
        step.program = arguments[0];
        step.arguments = std::move(arguments);
        return RunToEnd(system.processes, step, limit);
    };
    const bool booted = run({wine, "wineboot", "--init"}, std::chrono::seconds(300)) &&
                        run({server, "-w"}, std::chrono::seconds(120));
    if (!booted || system.files.Stat(prefix + "/system.reg").kind != EntryKind::Regular) {
        RemoveTree(work);
        return fail(u"The Wine prefix could not be prepared (wineboot --init failed)");
    }
    CutHostLinks(prefix);
    WriteWholeFile(prefix + kStampFile, stamp);
    // Put in place in one step; a template that another run made meanwhile is as good.
    const std::string old = work + "/old";
    RenamePath(path, old);
    RenamePath(prefix, path);
    RemoveTree(work);
    preparationSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ReadFile(system.files, path + kStampFile, 4096) != stamp)
        return fail(u"The Wine prefix could not be put in place in " + U(cache));
    PruneCache(cache, path, std::chrono::system_clock::now());
    return path;
}

}  // namespace tovalis::sandbox
