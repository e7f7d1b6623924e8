// What the window's run buttons ask of the sandbox under --sandbox: the file, its parameters and
// show state, the first window's picture in the cache, the facts of the programs the run writes,
// and with --uninstall the uninstall afterwards with the switches of the installer's builder.
#pragma once

#include <cstdint>
#include <string>

#include "sandbox/Run.h"

namespace tovalis::gui {

// `installerLabel` is the Installer field's text; `cacheDirectory` where the pictures of the
// first windows are kept (last-window.png, last-uninstall-window.png).
RunRequest WindowSandboxRequest(const std::u16string& file, const std::u16string& parameters,
                                std::uint16_t showWindow, const std::u16string& installerLabel,
                                bool uninstall, const std::string& cacheDirectory);

}  // namespace tovalis::gui
