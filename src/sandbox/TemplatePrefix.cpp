#include "sandbox/TemplatePrefix.h"

#include <cstring>
#include <functional>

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

// The stamp that ties a template to the Wine that made it: its loader, its server and the
// setup file whose time Wine compares with the prefix's (a prefix made from another one is
// updated at its first start).
std::string WineStamp(const std::string& wine, const std::string& server) {
    std::string stamp;
    for (const auto& path : {wine, server, std::string("/usr/share/wine/wine.inf")})
        stamp += FileStamp(path) + '\n';
    return stamp;
}

}  // namespace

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
    const std::string path = cache + "/wine-template";
    const std::string stamp = WineStamp(wine, server);
    if (ReadFile(system.files, path + "/.tovalis-stamp", 4096) == stamp)
        return path;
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
    WriteWholeFile(prefix + "/.tovalis-stamp", stamp);
    // Put in place in one step; a template that another run made meanwhile is as good.
    const std::string old = work + "/old";
    RenamePath(path, old);
    RenamePath(prefix, path);
    RemoveTree(work);
    preparationSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ReadFile(system.files, path + "/.tovalis-stamp", 4096) != stamp)
        return fail(u"The Wine prefix could not be put in place in " + U(cache));
    return path;
}

}  // namespace tovalis::sandbox
