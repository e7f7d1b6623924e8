// The sandbox's private virtual display: an Xvfb of its own, not reachable over the network.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "launch/Launcher.h"
#include "platform/Process.h"

namespace tovalis::sandbox {

// A private virtual display: Xvfb chooses a free display number and tells it on descriptor 3.
struct Display {
    std::unique_ptr<Process> server;
    std::string name;  // ":N"
    std::string socket;
};

// Starts Xvfb; the display is ready once FinishDisplay has its number.
std::optional<Display> BeginDisplay(ProcessStarter& processes, std::optional<RunFailure>& whyNot);
// Waits for the display number Xvfb tells; false (and the display ended) when it tells none.
bool FinishDisplay(Display& display, std::optional<RunFailure>& whyNot);

}  // namespace tovalis::sandbox
