/*
 * Starts a private Xvfb and learns the display number it chose, in two calls made in order.
 * BeginDisplay finds Xvfb and starts it with -displayfd 3 and a pipe on descriptor 3.
 * FinishDisplay reads that pipe until a newline arrives, the server ends or ten seconds pass. It
 * then builds the display name and socket path from the digits read. Both report failure through
 * whyNot.
 */
#include "sandbox/PrivateDisplay.h"

#include <signal.h>

#include "sandbox/Children.h"

namespace tovalis::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// Xvfb tells its display number within this time.
constexpr auto kDisplayWait = std::chrono::seconds(10);

}  // namespace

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
    // "-displayfd 3" matches the pipe added on descriptor 3 below; "-nolisten tcp" keeps the
    // display off the network.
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
    // Polls in 5 ms waits, draining up to 64 bytes of descriptor 3 each time, and stops once a
    // full line has come.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        const bool ended = display.server->Wait(std::chrono::milliseconds(5));
        number += display.server->Drain(3, 64);
        // The break comes after the drain, so what a server wrote before it ended is still read.
        if (ended)
            break;
    }
    // Trailing newlines and spaces are cut, so "99\n" becomes "99".
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    // Only 1 to 9 digits are taken: "1 2" or an empty read fails, and the server is killed so that
    // no Xvfb is left running.
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
        End(*display.server, SIGKILL);
        whyNot = MakeRunFailure(
            RunError::SandboxFailed,
            u"The private display could not be started (Xvfb gave no display number)");
        return false;
    }
    display.name = ":" + number;
    // For 99, the name is ":99" and the socket "/tmp/.X11-unix/X99".
    display.socket = "/tmp/.X11-unix/X" + number;
    return true;
}

}  // namespace tovalis::sandbox
