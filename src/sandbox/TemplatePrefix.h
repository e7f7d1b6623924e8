// The template Wine prefix that every sandboxed run copies: made once per Wine build (wineboot),
// kept in the cache folder under a name of that build, beside the templates of other builds.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "launch/Launcher.h"
#include "platform/Process.h"

namespace tovalis::sandbox {

// Wine's server, found next to the loader that will be used; empty when there is none.
std::string FindWineServer(const std::string& wine, ProcessStarter& processes);

// What tells one Wine build from another: the identity (device, inode, size, time) of its server
// and of its setup file, their links resolved. Loaders of one build (a wrapper script, the
// 64-bit loader) share them, so they share one template.
std::string WineBuildStamp(const std::string& server,
                           const std::string& setupFile = "/usr/share/wine/wine.inf");

// The template's folder in `cache` for the build with `stamp`: "wine-template-" and 16 hex
// digits of the stamp's hash.
std::string TemplateFolder(const std::string& cache, const std::string& stamp);

// Removes from `cache` what is no longer used: templates of other builds not used for 30 days,
// screenshots older than 30 days, runs' folders and unfinished templates older than 2 days
// (left by a run that was killed). `inUse` is never removed.
void PruneCache(const std::string& cache, const std::string& inUse,
                std::chrono::system_clock::time_point now);

// The template's path in `cache` once it is there for this Wine, made first when it is not
// (`notice` is told, and `preparationSeconds` receives the time it took); empty, with the
// failure, when it could not be made.
std::string EnsureTemplate(const std::string& cache, const std::string& wine,
                           const std::string& server, bool verbose,
                           const std::function<void(const std::u16string&)>& notice,
                           const LaunchSystem& system, double& preparationSeconds,
                           std::optional<RunFailure>& failure);

}  // namespace tovalis::sandbox
