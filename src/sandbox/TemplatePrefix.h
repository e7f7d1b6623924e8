// The template Wine prefix that every sandboxed run copies: made once per Wine (wineboot), kept
// in the cache folder with a stamp of the Wine that made it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "launch/Launcher.h"
#include "platform/Process.h"

namespace tovalis::sandbox {

// Wine's server, found next to the loader that will be used; empty when there is none.
std::string FindWineServer(const std::string& wine, ProcessStarter& processes);

// The template's path in `cache` once it is there for this Wine, made first when it is not
// (`notice` is told, and `preparationSeconds` receives the time it took); empty, with the
// failure, when it could not be made.
std::string EnsureTemplate(const std::string& cache, const std::string& wine,
                           const std::string& server, bool verbose,
                           const std::function<void(const std::u16string&)>& notice,
                           const LaunchSystem& system, double& preparationSeconds,
                           std::optional<RunFailure>& failure);

}  // namespace tovalis::sandbox
