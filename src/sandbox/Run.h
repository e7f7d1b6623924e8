// One way to run a program: through Wine as it is, or in the sandbox, with one outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "launch/Launcher.h"
#include "sandbox/Sandbox.h"

namespace tovalis {

enum class RunMode {
    Wine,     // RunAndWait: the user's own Wine prefix
    Sandbox,  // RunInSandbox: a throwaway prefix, no network, a private display
};

// What to run, and how.
struct RunRequest {
    std::u16string file;  // a Linux path; a relative one is taken from the current directory
    std::u16string parameters;
    std::uint16_t showWindow = 1;
    // The extension the file is started as when its content rather than its name decides;
    // empty: its name's. Used in both modes (the options' own are not read).
    std::u16string extension;
    LaunchOptions launch;    // RunMode::Wine: the time limit and the verbose choice
    SandboxOptions sandbox;  // RunMode::Sandbox: its options
};

// How a run ended; for a sandboxed run, with the sandbox's report.
struct RunResult {
    RunOutcome outcome;
    std::optional<SandboxReport> sandbox;
};

// The sandbox's report as a run's outcome. A program that ended by itself keeps its exit code
// and has no failure, even when the time limit or a cancel then cut the sandbox's own shutdown
// short; otherwise the report's failure, and how the run was stopped.
RunOutcome OutcomeOf(const SandboxReport& report);

// Runs the request in `mode`, waiting for its end while the host pumps its events.
RunResult Run(const RunRequest& request, RunMode mode, LaunchHost& host);
RunResult Run(const RunRequest& request, RunMode mode, LaunchHost& host,
              const LaunchSystem& system);

}  // namespace tovalis
