// One way to run a program: the sandbox's report as a run's outcome, and Run in both modes
// through the launcher's fakes (nothing is started in the sandbox mode: the fakes stop it at
// its checks).
#include <gtest/gtest.h>

#include <string>

#include "launch/FakeLaunchSystem.h"
#include "launch/LaunchTestSupport.h"
#include "launch/RunnerProtocol.h"
#include "platform/Text.h"
#include "sandbox/Run.h"

namespace tovalis {
namespace {

// A program that ended by itself keeps its exit code even when the time limit or a cancel cut
// the sandbox's shutdown short; one that did not end by itself has the report's failure and
// how it was stopped.
TEST(RunModes, TheSandboxReportBecomesTheOutcome) {
    struct Row {
        const char* what;
        bool started, exited;
        std::uint32_t exitCode;
        bool timedOut, cancelled;
        std::optional<RunFailure> failure;
        RunStop stopped;
        bool keepsFailure;
    };
    const RunFailure timeLimit = MakeRunFailure(RunError::TimeLimit, u"Ended after the time limit");
    const RunFailure cancelled = MakeRunFailure(RunError::Cancelled, u"Ended by a cancel request");
    const RunFailure refused = NotStartedFailure(RunError::NotAFile, u"\"x\" is not a file");
    const Row rows[] = {
        {"ended by itself", true, true, 3010, false, false, std::nullopt, RunStop::None, false},
        {"ended by itself, shutdown cut by the time limit", true, true, 7, true, false, timeLimit,
         RunStop::None, false},
        {"ended by itself, shutdown cut by a cancel", true, true, 0, false, true, cancelled,
         RunStop::None, false},
        {"stopped at the time limit", true, false, 0, true, false, timeLimit, RunStop::TimeLimit,
         true},
        {"cancelled", true, false, 0, false, true, cancelled, RunStop::Cancel, true},
        {"refused", false, false, 0, false, false, refused, RunStop::None, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SandboxReport report;
        report.started = row.started;
        report.exited = row.exited;
        report.exitCode = row.exitCode;
        report.timedOut = row.timedOut;
        report.cancelled = row.cancelled;
        report.failure = row.failure;
        const RunOutcome outcome = OutcomeOf(report);
        EXPECT_EQ(outcome.started, row.started);
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        EXPECT_EQ(outcome.stopped, row.stopped);
        ASSERT_EQ(outcome.failure.has_value(), row.keepsFailure);
        if (row.keepsFailure) {
            EXPECT_EQ(outcome.failure->code, row.failure->code);
            EXPECT_EQ(outcome.failure->detail, row.failure->detail);
        }
    }
}

TEST(RunModes, RunTakesEachModeWithTheRequestsExtension) {
    test::FakeLaunch fake;
    fake.files.regularFiles.insert("/srv/setup.bin");
    test::RecordingHost host;
    RunRequest request;
    request.file = u"/srv/setup.bin";
    request.parameters = u"/S";
    request.showWindow = 5;
    request.extension = u".exe";
    request.sandbox.cacheDirectory = "/nonexistent/tovalis-cache";

    // Through Wine: started as a program, the runner answers exit code 0.
    test::FakeChild child;
    child.status = {ExitStatus::Kind::Exited, 0};
    const TovalisRunAnswer answer{1, 0, 0};
    std::string bytes(TovalisEncodeAnswer(&answer, nullptr, 0), '\0');
    TovalisEncodeAnswer(&answer, bytes.data(), bytes.size());
    child.writes[1] = bytes;
    fake.processes.next = child;
    const RunResult plain = tovalis::Run(request, RunMode::Wine, host, fake.System());
    EXPECT_TRUE(plain.outcome.started) << ToUtf8(DetailOf(plain.outcome.failure));
    EXPECT_FALSE(plain.sandbox.has_value());
    ASSERT_EQ(fake.processes.started.size(), 1u);

    // In the sandbox: the fakes have no Wine server, so it stops at its checks, with the
    // report and a typed failure; as a program, not refused for its name.
    fake.processes.started.clear();
    const RunResult boxed = tovalis::Run(request, RunMode::Sandbox, host, fake.System());
    ASSERT_TRUE(boxed.sandbox.has_value());
    EXPECT_FALSE(boxed.outcome.started);
    ASSERT_TRUE(boxed.outcome.failure.has_value());
    EXPECT_EQ(boxed.outcome.failure->code, "wineserver-missing");
    EXPECT_TRUE(fake.processes.started.empty());

    // Without the extension the sandbox runs no ".bin" file.
    request.extension.clear();
    const RunResult named = tovalis::Run(request, RunMode::Sandbox, host, fake.System());
    ASSERT_TRUE(named.outcome.failure.has_value());
    EXPECT_EQ(named.outcome.failure->code, "not-a-program");
    EXPECT_EQ(ToUtf8(RefusalReason(*named.outcome.failure)),
              "the sandbox runs Windows programs and packages only, not .bin files");
}

}  // namespace
}  // namespace tovalis
