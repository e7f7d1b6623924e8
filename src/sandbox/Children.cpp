#include "sandbox/Children.h"

#include <signal.h>

#include <variant>

namespace tovalis::sandbox {
namespace {

// A killed child is waited for at most this long.
constexpr auto kKilledWait = std::chrono::seconds(5);

}  // namespace

// Standard input from /dev/null; the output to /dev/null, or with `verbose` to our error
// stream (never into what a front end prints).
void QuietOutput(ProcessOptions& options, bool verbose) {
    options.input = Redirect::Null();
    options.output = verbose ? Redirect::Descriptor(2) : Redirect::Null();
    options.error = verbose ? Redirect::Descriptor(2) : Redirect::Null();
}

std::unique_ptr<Process> Start(ProcessStarter& starter, const ProcessOptions& options) {
    auto started = starter.Start(options);
    auto* process = std::get_if<std::unique_ptr<Process>>(&started);
    return process ? std::move(*process) : nullptr;
}

// Sends `signal` and waits a while for the child to end.
void End(Process& process, int signal) {
    process.Signal(signal);
    process.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kKilledWait));
}

// Runs a child to its end, at most `limit`; false when it did not end in time (its group is
// killed) or ended with anything but status 0.
bool RunToEnd(ProcessStarter& starter, ProcessOptions options, std::chrono::seconds limit) {
    options.ownProcessGroup = true;
    auto process = Start(starter, options);
    if (!process)
        return false;
    if (!process->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(limit))) {
        End(*process, SIGKILL);
        return false;
    }
    const ExitStatus status = process->Status();
    return status.kind == ExitStatus::Kind::Exited && status.value == 0;
}

std::string FindProgram(ProcessStarter& processes, const char* name,
                        std::initializer_list<const char*> places) {
    for (const char* place : places) {
        const std::string candidate = std::string(place) + "/" + name;
        if (processes.CanExecute(candidate))
            return candidate;
    }
    return {};
}

}  // namespace tovalis::sandbox
