/*
 * Assembles the sandbox run request for the window's run buttons: the file, parameters and show
 * state as given, the first window's picture in the cache directory, and an uninstall step only
 * when asked.
 */
#include "gui/SandboxRequest.h"

#include "app/FileFacts.h"
#include "platform/FileSystem.h"
#include "sandbox/Uninstall.h"

namespace tovalis::gui {

RunRequest WindowSandboxRequest(const std::u16string& file, const std::u16string& parameters,
                                std::uint16_t showWindow, const std::u16string& installerLabel,
                                bool uninstall, const std::string& cacheDirectory) {
    RunRequest request;
    request.file = file;
    request.parameters = parameters;
    request.showWindow = showWindow;
    request.sandbox.screenshot = cacheDirectory + "/last-window.png";
    if (uninstall) {
        request.sandbox.uninstall = UninstallOptionsFor(installerLabel);
        // Set after the options are made; a separate file name keeps the uninstall's picture from
        // replacing the run's.
        request.sandbox.uninstall->screenshot = cacheDirectory + "/last-uninstall-window.png";
    }
    // The machine and version of each program the install (or the uninstall) wrote.
    request.sandbox.describeProgram = [](const std::string& path) {
        return DescribeProgram(RealFileSystem(), path);
    };
    return request;
}

}  // namespace tovalis::gui
