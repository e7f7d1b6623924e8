/*
 * Runs a request either through Wine directly or in the sandbox and reports both as one
 * RunOutcome. In sandbox mode the sandbox's report is kept beside the outcome derived from it.
 */
#include "sandbox/Run.h"

namespace tovalis {

RunOutcome OutcomeOf(const SandboxReport& report) {
    RunOutcome outcome;
    outcome.started = report.started;
    outcome.exitCode = report.exitCode;
    // Only a run that did not end by itself takes the failure and a stop reason; the first flag
    // set in this order wins, so a run both timed out and cancelled is TimeLimit.
    if (!report.exited) {
        outcome.failure = report.failure;
        if (report.timedOut)
            outcome.stopped = RunStop::TimeLimit;
        else if (report.cancelled)
            outcome.stopped = RunStop::Cancel;
        else if (report.diskLimitReached)
            outcome.stopped = RunStop::DiskLimit;
        else if (report.endedAfterWindow)
            outcome.stopped = RunStop::AfterWindow;
    }
    return outcome;
}

RunResult Run(const RunRequest& request, RunMode mode, LaunchHost& host) {
    return Run(request, mode, host, RealLaunchSystem());
}

RunResult Run(const RunRequest& request, RunMode mode, LaunchHost& host,
              const LaunchSystem& system) {
    RunResult result;
    // Wine mode leaves result.sandbox empty.
    if (mode == RunMode::Wine) {
        LaunchOptions options = request.launch;
        options.extension = request.extension;
        result.outcome =
            RunAndWait(request.file, request.parameters, request.showWindow, host, system, options);
        return result;
    }
    SandboxOptions options = request.sandbox;
    options.extension = request.extension;
    options.showWindow = request.showWindow;
    result.sandbox = RunInSandbox(request.file, request.parameters, options, host, system);
    result.outcome = OutcomeOf(*result.sandbox);
    return result;
}

}  // namespace tovalis
