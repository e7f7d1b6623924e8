// The sandbox's own children (Wine's setup, the display, the sandbox itself): started quietly,
// run to their end or ended.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/Process.h"

namespace tovalis::sandbox {

// Standard input from /dev/null; the output to /dev/null, or with `verbose` to our error
// stream (never into what a front end prints).
void QuietOutput(ProcessOptions& options, bool verbose);

// The started child, or null when it could not be started.
std::unique_ptr<Process> Start(ProcessStarter& starter, const ProcessOptions& options);

// Sends `signal` and waits a while for the child to end.
void End(Process& process, int signal);

// Runs a child to its end, at most `limit`; false when it did not end in time (its group is
// killed) or ended with anything but status 0.
bool RunToEnd(ProcessStarter& starter, ProcessOptions options, std::chrono::seconds limit);

// The first of `places` that holds an executable `name`; empty when none does.
std::string FindProgram(ProcessStarter& processes, const char* name,
                        std::initializer_list<const char*> places);

}  // namespace tovalis::sandbox
