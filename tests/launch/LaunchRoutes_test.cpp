// The launcher's routes with a fake process starter, environment and file system: which program
// with which argument vector and request it would start for each kind of file, what it answers
// for each answer of the runner, and the cases where it starts nothing. No Wine is needed.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "launch/FakeLaunchSystem.h"
#include "launch/LaunchTestSupport.h"
#include "launch/Launcher.h"
#include "launch/RunnerProtocol.h"
#include "launch/WineProcess.h"
#include "platform/PeBuilder.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

using test::Answer;
using test::Answering;
using test::FakeChild;
using test::FakeLaunch;
using test::RecordingHost;

struct DecodedRequest {
    std::uint16_t show = 0;
    std::string directory;
    std::string command;
};

// Checks that the request reached the child as a byte buffer on its input, then decodes it with
// the protocol's own decoder. EXPECT rather than ASSERT is used, so a bad request fails the test
// but the function still returns.
DecodedRequest Decode(const ProcessOptions& options) {
    EXPECT_EQ(options.input.kind, Redirect::Kind::Bytes);
    TovalisRunRequest request{};
    EXPECT_EQ(
        TovalisDecodeRequest(options.input.bytes.data(), options.input.bytes.size(), &request),
        TOVALIS_PROTOCOL_OK);
    // Both strings are built from the decoded pointer and its length, so the request fields need
    // not end in a null character.
    return {request.show, std::string(request.directory, request.directoryLength),
            std::string(request.command, request.commandLength)};
}

// Fixture shared by most tests: one fake system and one recording host for every Run in the test.
// Tests that need a clean state for each row build their own FakeLaunch and RecordingHost instead.
class LaunchRoutes : public ::testing::Test {
  protected:
    // Always passes the fixture's host and fake system, so RunAndWait starts nothing real. show
    // defaults to 5 unless a test gives its own.
    RunOutcome Run(const std::u16string& file, const std::u16string& parameters,
                   std::uint16_t show = 5) {
        return RunAndWait(file, parameters, show, host, fake.System());
    }

    // Fake process starter, environment and file system; tests read back what was started,
    // signalled and waited on.
    FakeLaunch fake;
    // Records what the launcher did to the host: pumps, opened files, notices and output.
    RecordingHost host;
};

// Runnable kinds go through Wine. A Unix path becomes a quoted Z: path, followed by a space and
// the parameters. An empty parameter string still leaves that space. An msi goes through msiexec
// with its trailing blank dropped, an msu through wusa, and a reg through cmd's REG IMPORT with
// its parameters dropped. Relative names resolve against the fake's working folder.
TEST_F(LaunchRoutes, EachKindOfFileStartsTheRunnerWithItsCommandLine) {
    struct Row {
        std::u16string file;
        std::u16string parameters;
        std::string command;
        std::string directory;
    };
    // Each row holds the file as given, its parameters, the expected command line and the expected
    // working directory. For programs and scripts the directory is the file's own folder; for msi,
    // msu and reg it is the system program's folder.
    const Row rows[] = {
        {u"/srv/pkg/setup.exe", u"/S", "\"Z:\\srv\\pkg\\setup.exe\" /S", "Z:\\srv\\pkg\\"},
        {u"/srv/pkg/Setup.EXE", u"", "\"Z:\\srv\\pkg\\Setup.EXE\" ", "Z:\\srv\\pkg\\"},
        {u"/srv/pkg/product.msi", u"/qn ",
         "\"C:\\windows\\system32\\msiexec.exe\" /i \"Z:\\srv\\pkg\\product.msi\" /qn",
         "C:\\windows\\system32\\"},
        {u"/srv/upd/kb1.msu", u"/quiet",
         "\"C:\\windows\\System32\\wusa.exe\" \"Z:\\srv\\upd\\kb1.msu\" /quiet",
         "C:\\windows\\System32\\"},
        {u"/srv/cfg/a.reg", u"/ignored",
         "\"C:\\windows\\system32\\cmd.exe\" /c REG IMPORT \"Z:\\srv\\cfg\\a.reg\"",
         "C:\\windows\\system32\\"},
        {u"/srv/pkg/go.cmd", u"-q", "\"Z:\\srv\\pkg\\go.cmd\" -q", "Z:\\srv\\pkg\\"},
        {u"/srv/pkg/go.BAT", u"1 2", "\"Z:\\srv\\pkg\\go.BAT\" 1 2", "Z:\\srv\\pkg\\"},
        {u"setup.exe", u"/S", "\"Z:\\home\\ann\\setup.exe\" /S", "Z:\\home\\ann\\"},
        {u"sub dir/установка.exe", u"/ключ",
         ToUtf8(u"\"Z:\\home\\ann\\sub dir\\установка.exe\" /ключ"),
         ToUtf8(u"Z:\\home\\ann\\sub dir\\")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(ToUtf8(row.file));
        // Cleared so that index 0 is this row's start and the size check sees only this row.
        fake.processes.started.clear();
        // The runner reports a created process with exit code 0, so every row can end as started.
        fake.processes.next = Answering(Answer(1, 0, 0));
        // Show 3 differs from the default 5, so the check on request.show proves the value is
        // passed through.
        const RunOutcome outcome = Run(row.file, row.parameters, 3);
        EXPECT_TRUE(outcome.started) << ToUtf8(DetailOf(outcome.failure));
        ASSERT_EQ(fake.processes.started.size(), 1u);
        const ProcessOptions& options = fake.processes.started[0];
        // The started program is FakeLaunch::kGuard. Its argument vector names it, then Wine, then
        // the runner, in that order, and the program is not looked up through a search path.
        EXPECT_EQ(options.program, FakeLaunch::kGuard);
        EXPECT_FALSE(options.searchPath);
        EXPECT_EQ(
            options.arguments,
            (std::vector<std::string>{FakeLaunch::kGuard, FakeLaunch::kWine, FakeLaunch::kRunner}));
        EXPECT_EQ(options.output.kind, Redirect::Kind::Capture);
        // Wine's output is not ours, and its debug channels are off.
        EXPECT_EQ(options.error.kind, Redirect::Kind::Null);
        // Its own process group lets the time limit and a cancel signal Wine and everything it
        // started together.
        EXPECT_TRUE(options.ownProcessGroup);
        EXPECT_TRUE(options.extra.empty());
        ASSERT_TRUE(options.environment.has_value());
        // The expected environment is the fake's entries in their order, with WINEDEBUG=-all
        // appended last; nothing else may be added.
        std::vector<std::string> environment = fake.environment.Entries();
        environment.push_back("WINEDEBUG=-all");
        EXPECT_EQ(*options.environment, environment);
        const DecodedRequest request = Decode(options);
        EXPECT_EQ(request.command, row.command);
        EXPECT_EQ(request.directory, row.directory);
        EXPECT_EQ(request.show, 3);
        // Runnable kinds never touch the host's open action.
        EXPECT_TRUE(host.opened.empty());
    }
}

// windir replaces the system folder for msiexec. COMSPEC, given as a Unix path, is mapped to the
// Z: drive like any other file.
TEST_F(LaunchRoutes, SystemProgramsComeFromTheGivenEnvironment) {
    fake.environment.Set("windir", "D:\\Win");
    fake.environment.Set("COMSPEC", "/opt/wine/cmd.exe");
    fake.processes.next = Answering(Answer(1, 0, 0));
    ASSERT_TRUE(Run(u"/p/a.msi", u"").started);
    ASSERT_TRUE(Run(u"/p/a.reg", u"").started);
    ASSERT_EQ(fake.processes.started.size(), 2u);
    EXPECT_EQ(Decode(fake.processes.started[0]).command,
              "\"D:\\Win\\system32\\msiexec.exe\" /i \"Z:\\p\\a.msi\"");
    EXPECT_EQ(Decode(fake.processes.started[1]).command,
              "\"Z:\\opt\\wine\\cmd.exe\" /c REG IMPORT \"Z:\\p\\a.reg\"");
}

// Files with another extension, with none, or with a suffix after .exe are handed to the host's
// open action. Nothing is started and the parameters play no part.
TEST_F(LaunchRoutes, OtherFilesGoToTheOpenActionAndStartNothing) {
    for (std::u16string file : {u"/srv/readme.txt", u"/srv/setup", u"/srv/setup.exe.bak"}) {
        SCOPED_TRACE(ToUtf8(file));
        host.opened.clear();
        host.shellAccepts = true;
        RunOutcome outcome = Run(file, u"/S");
        // Accepted by the open action: reported as started, with exit code 0 and no failure
        // detail.
        EXPECT_TRUE(outcome.started);
        EXPECT_EQ(outcome.exitCode, 0u);
        EXPECT_TRUE(DetailOf(outcome.failure).empty());
        ASSERT_EQ(host.opened.size(), 1u);
        EXPECT_EQ(ToUtf8(host.opened[0].first), ToUtf8(file));

        // The same file refused by the open action becomes an outcome that did not start and says
        // why.
        host.shellAccepts = false;
        outcome = Run(file, u"/S");
        EXPECT_FALSE(outcome.started);
        EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find("open action did not accept"),
                  std::string::npos);
    }
    EXPECT_TRUE(fake.processes.started.empty());
    // Unlike runs through Wine, which pump the host around the start, the open route never pumps.
    EXPECT_EQ(host.pumps, 0);
}

// The refusal stands alone as a message with one lead; a caller that writes its own lead takes
// the reason without it.
TEST_F(LaunchRoutes, RefusalHasOneLead) {
    // Shared tail of every refusal sentence; each case adds what the offending character was.
    const std::string rest =
        ", which Windows does not allow in file names, so its command line could run something "
        "else";
    // A quote and a pipe are named as characters. The newline is named as a control character by
    // its code point.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"/srv/a\"b.exe", "the file name holds the character '\"'" + rest},
        {u"/srv/a|b.msi", "the file name holds the character '|'" + rest},
        {u"/srv/a\nb.bat", "the file name holds the control character U+000A" + rest},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(ToUtf8(file));
        const RunOutcome outcome = Run(file, u"/S");
        EXPECT_FALSE(outcome.started);
        EXPECT_EQ(ToUtf8(DetailOf(outcome.failure)), "Not started: " + reason);
        EXPECT_EQ(ToUtf8(RefusalReason(*outcome.failure)), reason);
    }
    // Text that does not begin with the exact lead comes back unchanged, including an empty string
    // and a bare "Not started" without its colon.
    for (const char16_t* other : {u"", u"wine is not installed", u"Not started"}) {
        EXPECT_EQ(RefusalReason(other), std::u16string_view(other));
    }
    // No refusal ever reaches the process starter.
    EXPECT_TRUE(fake.processes.started.empty());
}

TEST_F(LaunchRoutes, RefusedNamesStartNothing) {
    // Besides the characters above, a backslash in a Unix name and a Windows-style drive path are
    // also refused.
    for (std::u16string file : {u"/srv/a\"b.exe", u"/srv/a|b.msi", u"/srv/a\\b.reg",
                                u"C:\\setup.exe", u"/srv/a\nb.bat"}) {
        SCOPED_TRACE(ToUtf8(file));
        const RunOutcome outcome = Run(file, u"/S");
        EXPECT_FALSE(outcome.started);
        // A refusal leaves the exit code at 0.
        EXPECT_EQ(outcome.exitCode, 0u);
        EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find("Not started"), std::string::npos);
    }
    // A quote in the system folder is refused when it builds msiexec's path, even though the file
    // name itself is fine. This spelling of the variable still reaches that check.
    fake.environment.Set("WinDir", "C:\\a\" & calc & \"");
    const RunOutcome outcome = Run(u"/srv/a.msi", u"");
    EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find("program path"), std::string::npos);
    EXPECT_TRUE(fake.processes.started.empty());
    EXPECT_TRUE(host.opened.empty());
    // Refusals happen before the host is pumped at all.
    EXPECT_EQ(host.pumps, 0);
}

// Exit codes pass through as full 32-bit values and count as started, even a crash code. Creation
// errors and malformed answers become failures whose text says what went wrong.
TEST_F(LaunchRoutes, TheRunnersAnswerBecomesTheOutcome) {
    struct Row {
        const char* what;
        FakeChild child;
        bool started;
        std::uint32_t exitCode;
        // Only a fragment of the detail is checked, so each row pins just the part it is about.
        std::string reason;  // part of whyNot; empty when started
    };
    // Header line of the current answer format. The rows that build raw answers put their damaged
    // bodies after it.
    const std::string head = "tovalis-answer 2\n";
    // Going by the rows, Answer takes whether the process was created, the Windows error, and the
    // exit code. Error 2 gets a sentence and error 1234 only its number. The last rows cover an
    // empty, cut, oversized, headerless and self-contradicting answer, then a kill and a lost
    // status.
    const Row rows[] = {
        {"exit code 0", Answering(Answer(1, 0, 0)), true, 0, ""},
        {"exit code 3010", Answering(Answer(1, 0, 3010)), true, 3010, ""},
        {"all 32 bits", Answering(Answer(1, 0, 0xFFFFFFFFu)), true, 0xFFFFFFFFu, ""},
        {"an access violation", Answering(Answer(1, 0, 0xC0000005u)), true, 0xC0000005u, ""},
        {"file not found", Answering(Answer(0, 2, 0)), false, 0,
         "The process could not be created (Windows error 2: the file was not found)"},
        {"not a program", Answering(Answer(0, 193, 0)), false, 0, "Windows error 193: not a valid"},
        {"an unknown error", Answering(Answer(0, 1234, 0)), false, 0, "(Windows error 1234)"},
        {"no answer", Answering("", 2), false, 0,
         "The Wine runner ended without a result (exit status 2; its answer: it is empty)"},
        {"a cut answer", Answering(head + "created=1\nerr", 3), false, 0, "it is cut short"},
        {"an answer too large", Answering(Answer(1, 0, 0) + std::string(4096, 'x')), false, 0,
         "it is too large"},
        {"an old runner's answer", Answering("created=1\nerror=0\nexit=0\n"), false, 0,
         "does not start as"},
        {"a contradiction", Answering(head + "created=0\nerror=0\nexit=5\n"), false, 0,
         "contradict"},
        {"killed",
         [] {
             // Killed by signal 9 before writing anything; the detail gives both the signal and
             // the empty answer.
             FakeChild child;
             child.status = {ExitStatus::Kind::Signalled, 9};
             return child;
         }(),
         false, 0, "(signal 9; its answer: it is empty)"},
        {"collected elsewhere",
         [] {
             // An empty status stands for a child whose exit was collected elsewhere, reported as
             // an unknown status.
             FakeChild child;
             child.status = {};
             return child;
         }(),
         false, 0, "(status unknown;"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row replaces the child that the next start will get.
        fake.processes.next = row.child;
        const RunOutcome outcome = Run(u"/srv/setup.exe", u"/S");
        EXPECT_EQ(outcome.started, row.started);
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        if (row.reason.empty()) {
            EXPECT_TRUE(DetailOf(outcome.failure).empty()) << ToUtf8(DetailOf(outcome.failure));
        } else {
            EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find(row.reason), std::string::npos)
                << ToUtf8(DetailOf(outcome.failure));
        }
    }
}

// Wine's internal error on creation means the new process died before any of its code ran:
// the runner is started again, at most three times in all; other errors are final at once.
TEST_F(LaunchRoutes, ACreationThatWineFailedInternallyIsTriedAgain) {
    // Each answer is used by one start in order. starts is how many starts are expected before the
    // outcome is settled.
    struct Row {
        const char* what;
        std::vector<std::string> answers;  // the runner's answer at each start
        std::size_t starts;
        bool started;
        std::string reason;
    };
    // Error 1359 is the one this test treats as Wine's internal error on creation.
    const std::string internal = Answer(0, 1359, 0);
    const Row rows[] = {
        {"once, then created", {internal, Answer(1, 0, 7)}, 2, true, ""},
        {"twice, then created", {internal, internal, Answer(1, 0, 7)}, 3, true, ""},
        {"every time",
         {internal, internal, internal, Answer(1, 0, 7)},
         3,
         false,
         "(Windows error 1359"},
        {"another error", {Answer(0, 2, 0), Answer(1, 0, 7)}, 1, false, "(Windows error 2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fake.processes.started.clear();
        std::size_t next = 0;
        // Hands out the answers in start order. at() throws if the launcher started more often
        // than there are answers, which fails the test.
        fake.processes.respond = [&](const ProcessOptions&) {
            return Answering(row.answers.at(next++));
        };
        const RunOutcome outcome = Run(u"/srv/setup.exe", u"/S");
        EXPECT_EQ(fake.processes.started.size(), row.starts);
        EXPECT_EQ(outcome.started, row.started);
        if (row.started) {
            EXPECT_EQ(outcome.exitCode, 7u);
            // Every start asked for the same program with the same request.
            for (const ProcessOptions& options : fake.processes.started)
                EXPECT_EQ(Decode(options).command, "\"Z:\\srv\\setup.exe\" /S");
        } else {
            EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find(row.reason), std::string::npos)
                << ToUtf8(DetailOf(outcome.failure));
        }
    }
}

// ExecuteAndWait is not given the fake system, so only routes that start no process are exercised
// here: a refusal and the open action.
TEST_F(LaunchRoutes, ExecuteAndWaitSpreadsTheSameOutcome) {
    // The thin wrapper reads the process's own world; a refused name never reaches it.
    std::uint32_t exitCode = 5;
    std::u16string whyNot = u"old";
    // On refusal it returns false, sets exitCode to 0 and overwrites whyNot with the same detail
    // RunAndWait gives.
    EXPECT_FALSE(ExecuteAndWait(u"/srv/a\"b.exe", u"", 5, exitCode, host, &whyNot));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(whyNot, DetailOf(RunAndWait(u"/srv/a\"b.exe", u"", 5, host).failure));
    // The reason pointer is optional; without it the call still reports failure.
    EXPECT_FALSE(ExecuteAndWait(u"/srv/a\"b.exe", u"", 5, exitCode, host));

    host.shellAccepts = true;
    exitCode = 5;
    EXPECT_TRUE(ExecuteAndWait(u"/srv/notes.txt", u"", 5, exitCode, host, &whyNot));
    EXPECT_EQ(exitCode, 0u);
    // A success clears the reason left from the earlier call.
    EXPECT_TRUE(whyNot.empty());
}

// A not-found error for a name beyond ASCII, under a non-UTF-8 locale, adds a hint about the
// locale. ASCII names never get the hint. LC_ALL set to a UTF-8 locale overrides LANG and removes
// the hint.
TEST_F(LaunchRoutes, NamesBeyondAsciiNotFoundOutsideUtf8AskForIt) {
    fake.processes.next = Answering(Answer(0, 2, 0));
    fake.environment.Set("LANG", "C");
    EXPECT_NE(ToUtf8(DetailOf(Run(u"/srv/установка.exe", u"").failure)).find("need a UTF-8 locale"),
              std::string::npos);
    EXPECT_EQ(ToUtf8(DetailOf(Run(u"/srv/setup.exe", u"").failure)).find("UTF-8"),
              std::string::npos);
    fake.environment.Set("LC_ALL", "ru_RU.utf8");
    EXPECT_EQ(ToUtf8(DetailOf(Run(u"/srv/установка.exe", u"").failure)).find("UTF-8"),
              std::string::npos);
}

TEST_F(LaunchRoutes, TheHostIsPumpedAroundTheStartAndAfterEverySlice) {
    FakeChild child = Answering(Answer(1, 0, 1602));
    // The child is still running after 15 waits and ends on the next check, so there are exactly
    // 15 waits.
    child.slicesRunning = 15;
    fake.processes.next = child;
    const RunOutcome outcome = Run(u"/srv/slow.exe", u"/S");
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exitCode, 1602u);
    // Two before the start, one after it, one per slice that ended with the child running.
    EXPECT_EQ(host.pumps, 2 + 1 + 15);
    ASSERT_EQ(fake.processes.waits.size(), 15u);
    for (auto slice : fake.processes.waits)
        EXPECT_EQ(slice, std::chrono::milliseconds(200));
}

// Each row removes or misdirects one thing the start needs; the detail names what was looked for
// and where.
TEST_F(LaunchRoutes, WhatIsMissingIsNamedAndNothingStarts) {
    struct Row {
        const char* what;
        std::function<void(FakeLaunch&)> change;
        std::string reason;
    };
    const Row rows[] = {
        {"no Wine anywhere", [](FakeLaunch& f) { f.processes.executables.clear(); },
         "Wine was not found (looked for wine64 and wine"},
        {"TOVALIS_WINE names nothing",
         [](FakeLaunch& f) { f.environment.Set("TOVALIS_WINE", "/nowhere/wine"); },
         "TOVALIS_WINE names \"/nowhere/wine\""},
        {"no runner beside the program", [](FakeLaunch& f) { f.files.regularFiles.clear(); },
         "The Wine runner tovalis-wine-runner.exe was not found (looked in: "
         "/opt/tovalis/bin/tovalis-wine-runner.exe, "
         "/opt/tovalis/bin/../libexec/tovalis/tovalis-wine-runner.exe"},
        {"TOVALIS_WINE_RUNNER names nothing",
         [](FakeLaunch& f) { f.environment.Set("TOVALIS_WINE_RUNNER", "/nowhere/r.exe"); },
         "TOVALIS_WINE_RUNNER names \"/nowhere/r.exe\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh fake for each row, so the change made by one row does not carry into the next.
        FakeLaunch local;
        row.change(local);
        RecordingHost localHost;
        const RunOutcome outcome =
            RunAndWait(u"/srv/setup.exe", u"/S", 5, localHost, local.System());
        EXPECT_FALSE(outcome.started);
        EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find(row.reason), std::string::npos)
            << ToUtf8(DetailOf(outcome.failure));
        EXPECT_TRUE(local.processes.started.empty());
        // Three pumps even though nothing starts, as many as surround a real start before any
        // slice.
        EXPECT_EQ(localHost.pumps, 3);
    }
}

TEST_F(LaunchRoutes, WineAndTheRunnerAreLookedForInOrder) {
    // Relative PATH entries are skipped; the first executable wins; wine64 before wine.
    fake.processes.executables = {"/usr/bin/wine", "/usr/bin/wine64", "relative/bin/wine64",
                                  "/usr/lib/wine/wine64"};
    EXPECT_EQ(FindWine(fake.System()), "/usr/bin/wine64");
    fake.processes.executables = {"/usr/local/bin/wine", "/usr/bin/wine64"};
    EXPECT_EQ(FindWine(fake.System()), "/usr/bin/wine64");
    // With only the 32-bit name present, that one is used.
    fake.processes.executables = {"/usr/lib/wine/wine"};
    EXPECT_EQ(FindWine(fake.System()), "/usr/lib/wine/wine");
    // TOVALIS_WINE wins over the search once it names an executable.
    fake.environment.Set("TOVALIS_WINE", "/opt/w/wine");
    fake.processes.executables.insert("/opt/w/wine");
    EXPECT_EQ(FindWine(fake.System()), "/opt/w/wine");

    // With nothing beside the program, the runner is taken from the libexec folder next to it.
    fake.files.regularFiles = {"/opt/tovalis/bin/../libexec/tovalis/tovalis-wine-runner.exe"};
    EXPECT_EQ(FindWineRunner(fake.System()),
              "/opt/tovalis/bin/../libexec/tovalis/tovalis-wine-runner.exe");
    // TOVALIS_WINE_RUNNER wins once it names a regular file.
    fake.environment.Set("TOVALIS_WINE_RUNNER", "/x/r.exe");
    fake.files.regularFiles.insert("/x/r.exe");
    EXPECT_EQ(FindWineRunner(fake.System()), "/x/r.exe");
}

TEST_F(LaunchRoutes, AStartThatFailsSaysWhy) {
    // The start itself fails with ENOEXEC. The attempt is still recorded, and the detail names the
    // Wine path the default fake finds.
    fake.processes.startError = ENOEXEC;
    const RunOutcome outcome = Run(u"/srv/setup.exe", u"/S");
    EXPECT_FALSE(outcome.started);
    EXPECT_NE(
        ToUtf8(DetailOf(outcome.failure)).find("Wine could not be started (/usr/bin/wine64: "),
        std::string::npos)
        << ToUtf8(DetailOf(outcome.failure));
    EXPECT_EQ(fake.processes.started.size(), 1u);
    EXPECT_EQ(host.pumps, 3);
}

TEST_F(LaunchRoutes, ACommandLineTooLongForTheRunnerStartsNothing) {
    // The parameters alone reach the runner's request limit, so with the program path added the
    // request is too long. This is caught before any start.
    const RunOutcome outcome =
        Run(u"/srv/setup.exe", std::u16string(TOVALIS_RUNNER_MAX_REQUEST, u'a'));
    EXPECT_FALSE(outcome.started);
    EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find("too long for the Wine runner"),
              std::string::npos);
    EXPECT_TRUE(fake.processes.started.empty());
}

// Windows takes at most 32,767 UTF-16 units; one more is refused before anything starts
// instead of the program seeing its command line cut short.
TEST_F(LaunchRoutes, ACommandLineLongerThanWindowsTakesIsRefused) {
    // The command line starts with this quoted program and its space. The parameters are padded so
    // that the total is exactly length.
    const std::u16string program = u"\"Z:\\srv\\setup.exe\" ";
    // Traced: kMaxCommandLine units start the runner once; one unit more starts nothing and names
    // the limit.
    for (std::size_t length : {kMaxCommandLine, kMaxCommandLine + 1}) {
        SCOPED_TRACE(length);
        fake.processes.started.clear();
        fake.processes.next = Answering(Answer(1, 0, 0));
        const RunOutcome outcome =
            Run(u"/srv/setup.exe", std::u16string(length - program.size(), u'x'));
        const bool fits = length <= kMaxCommandLine;
        EXPECT_EQ(outcome.started, fits) << ToUtf8(DetailOf(outcome.failure));
        EXPECT_EQ(fake.processes.started.size(), fits ? 1u : 0u);
        if (!fits) {
            EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find("at most 32,767"), std::string::npos)
                << ToUtf8(DetailOf(outcome.failure));
        }
    }
}

// The time limit and the host's cancel end Wine's process group: TERM, then after a grace of
// ten slices at most KILL for whatever of the group is left. The outcome says the program
// started but was stopped, with the reason.
TEST_F(LaunchRoutes, TheTimeLimitAndACancelEndTheRunnersGroup) {
    // cancelAtPump counts host pumps: 2 + 1 around the start, then one per slice. Slices are 200
    // ms, so the time limits of 2 s and 1 s fall after 10 and 5 slices. A TERM that is ignored
    // adds the 10 slices of grace before KILL.
    struct Row {
        const char* what;
        std::optional<std::chrono::seconds> timeout;
        int cancelAtPump;
        bool ignoresTerm;
        RunStop stop;
        std::vector<int> signals;
        std::string reason;
        std::size_t slicesWaited;
    };
    const Row rows[] = {
        {"time limit",
         std::chrono::seconds(2),
         0,
         false,
         RunStop::TimeLimit,
         {SIGTERM, SIGKILL},
         "Stopped after the time limit of 2 s",
         10},
        {"time limit, TERM ignored",
         std::chrono::seconds(1),
         0,
         true,
         RunStop::TimeLimit,
         {SIGTERM, SIGKILL},
         "time limit of 1 s",
         5 + 10},
        {"cancel",
         std::nullopt,
         2 + 1 + 4,
         false,
         RunStop::Cancel,
         {SIGTERM, SIGKILL},
         "Cancelled",
         4},
        {"cancel before the time limit",
         std::chrono::seconds(60),
         2 + 1 + 1,
         true,
         RunStop::Cancel,
         {SIGTERM, SIGKILL},
         "Cancelled",
         1 + 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeLaunch local;
        FakeChild child = Answering(Answer(1, 0, 0));
        // Far more slices than any limit here, so the child never ends by itself.
        child.slicesRunning = 1000;
        child.ignoresTerm = row.ignoresTerm;
        local.processes.next = child;
        RecordingHost localHost;
        localHost.cancelAtPump = row.cancelAtPump;
        LaunchOptions options;
        options.timeout = row.timeout;
        const RunOutcome outcome =
            RunAndWait(u"/srv/hang.exe", u"/S", 5, localHost, local.System(), options);
        // Stopped runs still count as started, with exit code 0; the failure detail carries the
        // reason.
        EXPECT_TRUE(outcome.started);
        EXPECT_EQ(outcome.stopped, row.stop);
        EXPECT_EQ(outcome.exitCode, 0u);
        EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find(row.reason), std::string::npos)
            << ToUtf8(DetailOf(outcome.failure));
        EXPECT_EQ(local.processes.signals, row.signals);
        EXPECT_EQ(local.processes.waits.size(), row.slicesWaited);
    }
}

// A Wine that never starts (its prefix being made, or its server not answering) is ended at
// Wine's start limit, with what it waited for; the runner's line that it runs lifts the limit.
TEST_F(LaunchRoutes, AWineThatNeverStartsIsEndedAtItsStartLimit) {
    // A prefix not yet there, or present with no word from the runner, is ended after the 2 s
    // limit, i.e. 10 of the child's 20 slices. The reason names the prefix and the cause.
    struct Row {
        const char* what;
        bool prefixExists;
        std::string written;  // what the runner wrote
        std::string reason;   // empty: not ended
    };
    const Row rows[] = {
        {"prefix being made", false, "",
         "Wine did not start within 2 s: the Wine prefix \"/home/ann/pfx\" was still being "
         "prepared (wineboot); the run was ended before the program was started"},
        {"server not answering", true, "",
         "Wine did not start within 2 s: Wine's server did not answer for the Wine prefix "
         "\"/home/ann/pfx\"; the run was ended before the program was started"},
        {"the runner runs", true, TOVALIS_RUNNER_READY, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeLaunch local;
        local.environment.Set("WINEPREFIX", "/home/ann/pfx");
        if (!row.prefixExists)
            local.access.folders["/home/ann/pfx"] = FolderAccess{};
        // What the runner writes before its 20 slices run out; the ready line is the only content
        // in the third row.
        FakeChild child = Answering(row.written);
        child.slicesRunning = 20;
        local.processes.next = child;
        RecordingHost localHost;
        LaunchOptions options;
        options.wineStartLimit = std::chrono::seconds(2);
        const RunOutcome outcome =
            RunAndWait(u"/srv/setup.exe", u"/S", 5, localHost, local.System(), options);
        EXPECT_FALSE(outcome.started);
        ASSERT_TRUE(outcome.failure.has_value());
        if (row.reason.empty()) {
            // Not ended: the runner ran and ended without an answer.
            EXPECT_EQ(outcome.failure->code, "runner-failed");
            EXPECT_TRUE(local.processes.signals.empty());
            continue;
        }
        EXPECT_EQ(outcome.failure->code, "wine-not-ready");
        EXPECT_EQ(ToUtf8(outcome.failure->detail), row.reason);
        // Ending at the start limit sends TERM then KILL, as the time limit does.
        EXPECT_EQ(local.processes.signals, (std::vector<int>{SIGTERM, SIGKILL}));
    }
}

// A program that ends by itself within the limit is not signalled.
TEST_F(LaunchRoutes, AProgramWithinTheTimeLimitEndsByItself) {
    FakeChild child = Answering(Answer(1, 0, 3010));
    // 9 slices of 200 ms are 1.8 s, inside the 2 s limit, so the child ends by itself.
    child.slicesRunning = 9;
    fake.processes.next = child;
    LaunchOptions options;
    options.timeout = std::chrono::seconds(2);
    const RunOutcome outcome = RunAndWait(u"/srv/setup.exe", u"", 5, host, fake.System(), options);
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(outcome.stopped, RunStop::None);
    EXPECT_EQ(outcome.exitCode, 3010u);
    EXPECT_TRUE(DetailOf(outcome.failure).empty());
    EXPECT_TRUE(fake.processes.signals.empty());
}

// Quiet runs drop Wine's output and turn its debug channels off whatever the environment says;
// verbose runs hand the output to the host and keep the channels as set.
TEST_F(LaunchRoutes, WinesOutputIsDroppedUnlessVerbose) {
    // A WINEDEBUG setting that quiet runs must override and verbose runs must keep.
    fake.environment.Set("WINEDEBUG", "+relay");
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        fake.processes.started.clear();
        FakeChild child = Answering(Answer(1, 0, 0));
        child.slicesRunning = 2;
        // Written to descriptor 2, Wine's error stream, while the child runs.
        child.writes[2] = "fixme:wine says\n";
        fake.processes.next = child;
        RecordingHost local;
        LaunchOptions options;
        options.verbose = verbose;
        EXPECT_TRUE(RunAndWait(u"/srv/setup.exe", u"", 5, local, fake.System(), options).started);
        ASSERT_EQ(fake.processes.started.size(), 1u);
        const ProcessOptions& started = fake.processes.started[0];
        // Verbose runs pipe standard error to the host; quiet runs discard it. Standard output is
        // captured either way.
        EXPECT_EQ(started.error.kind, verbose ? Redirect::Kind::Pipe : Redirect::Kind::Null);
        EXPECT_EQ(started.output.kind, Redirect::Kind::Capture);
        const auto& entries = *started.environment;
        const auto has = [&](const char* entry) {
            return std::find(entries.begin(), entries.end(), entry) != entries.end();
        };
        // Exactly one WINEDEBUG entry is present: the user's when verbose, -all when quiet.
        EXPECT_EQ(has("WINEDEBUG=+relay"), verbose);
        EXPECT_EQ(has("WINEDEBUG=-all"), !verbose);
        EXPECT_EQ(local.output, verbose ? "fixme:wine says\n" : "");
    }
}

// A prefix Wine would refuse is named before anything starts; one that does not exist yet is
// announced, since Wine takes a while to make it.
TEST_F(LaunchRoutes, ThePrefixIsCheckedAndAFirstRunAnnounced) {
    // Going by the rows, the third flag false means not owned, the fourth false not writable, and
    // the second false not a folder. All four false is a prefix still to be made.
    struct Row {
        const char* what;
        FolderAccess access;
        bool started;
        std::string reason;
        std::size_t notices;
    };
    const Row rows[] = {
        {"ours", {true, true, true, true}, true, "", 0},
        {"not there yet", {false, false, false, false}, true, "", 1},
        {"another user's",
         {true, true, false, true},
         false,
         "The Wine prefix \"/home/ann/wp\" is not owned by you",
         0},
        {"read-only",
         {true, true, true, false},
         false,
         "The Wine prefix \"/home/ann/wp\" is not writable",
         0},
        {"a file", {true, false, true, true}, false, "\"/home/ann/wp\" is not a folder", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeLaunch local;
        local.environment.Set("WINEPREFIX", "/home/ann/wp");
        local.access.folders["/home/ann/wp"] = row.access;
        local.processes.next = Answering(Answer(1, 0, 0));
        RecordingHost localHost;
        const RunOutcome outcome =
            RunAndWait(u"/srv/setup.exe", u"/S", 5, localHost, local.System());
        EXPECT_EQ(outcome.started, row.started) << ToUtf8(DetailOf(outcome.failure));
        EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find(row.reason), std::string::npos)
            << ToUtf8(DetailOf(outcome.failure));
        EXPECT_EQ(local.processes.started.size(), row.started ? 1u : 0u);
        // Only the first-run case announces anything; refused prefixes give no notice.
        ASSERT_EQ(localHost.notices.size(), row.notices);
        if (row.notices) {
            EXPECT_EQ(ToUtf8(localHost.notices[0]), "Preparing the Wine prefix (first run) ...");
        }
    }
    // Without WINEPREFIX, Wine's default in the home folder.
    FakeLaunch local;
    local.environment.Set("HOME", "/home/bob");
    local.processes.next = Answering(Answer(1, 0, 0));
    RunAndWait(u"/srv/setup.exe", u"/S", 5, host, local.System());
    EXPECT_EQ(local.access.asked, std::vector<std::string>{"/home/bob/.wine"});
}

// A 32-bit program is refused before the start when Wine's 32-bit part is missing; a 64-bit
// one, or a 32-bit one with wine32 installed, starts.
TEST_F(LaunchRoutes, A32BitProgramNeedsWine32) {
    // Builds a minimal PE image and overwrites its machine field. The rows label 0x14c as i386 and
    // 0x8664 as x64.
    auto image = [](std::uint16_t machine, bool pe32Plus) {
        test::PeLayout layout;
        layout.pe32Plus = pe32Plus;
        test::BuiltPe pe = test::BuildPe(layout);
        test::PutU16(pe.bytes, pe.at.at("FileHeader"), machine);
        return std::string(reinterpret_cast<const char*>(pe.bytes.data()), pe.bytes.size());
    };
    struct Row {
        const char* what;
        std::string bytes;
        bool wine32;
        bool started;
    };
    const Row rows[] = {
        {"i386 without wine32", image(0x14c, false), false, false},
        {"i386 with wine32", image(0x14c, false), true, true},
        {"x64 without wine32", image(0x8664, true), false, true},
        {"not a program", "plain text", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeLaunch local;
        local.files.contents["/srv/setup.exe"] = row.bytes;
        // Wine's 32-bit part counts as installed when this file is a regular file.
        if (row.wine32)
            local.files.regularFiles.insert("/usr/lib/wine/wine");
        local.processes.next = Answering(Answer(1, 0, 0));
        RecordingHost localHost;
        const RunOutcome outcome =
            RunAndWait(u"/srv/setup.exe", u"/S", 5, localHost, local.System());
        EXPECT_EQ(outcome.started, row.started) << ToUtf8(DetailOf(outcome.failure));
        EXPECT_EQ(local.processes.started.size(), row.started ? 1u : 0u);
        if (!row.started) {
            EXPECT_EQ(ToUtf8(DetailOf(outcome.failure)),
                      "32-bit program: Wine's 32-bit support (wine32) is needed");
            // The refusal comes after the three pumps that surround a start, yet nothing is
            // started.
            EXPECT_EQ(localHost.pumps, 3);
        }
    }
}

// Wine's loader suits the program: the 64-bit one for a 64-bit program (and for Wine's own
// programs) even when `wine` on PATH may start the 32-bit one; a 32-bit program on a kernel that
// runs no 32-bit code is refused before anything starts, with a sentence that says so.
TEST_F(LaunchRoutes, TheWineLoaderSuitsTheProgram) {
    // Same image builder as in the wine32 test above.
    auto image = [](std::uint16_t machine, bool pe32Plus) {
        test::PeLayout layout;
        layout.pe32Plus = pe32Plus;
        test::BuiltPe pe = test::BuildPe(layout);
        test::PutU16(pe.bytes, pe.at.at("FileHeader"), machine);
        return std::string(reinterpret_cast<const char*>(pe.bytes.data()), pe.bytes.size());
    };
    struct Row {
        const char* what;
        std::u16string file;
        std::string bytes;
        bool kernelRuns32Bit;
        const char* loader;  // nullptr: refused
    };
    // x64 programs and packages run by Wine's own msiexec get the 64-bit loader, whatever the
    // kernel. i386 gets the wrapper on PATH. i386 on a kernel without 32-bit code is refused.
    const Row rows[] = {
        {"x64", u"/srv/setup.exe", image(0x8664, true), true, "/usr/lib/wine/wine64"},
        {"x64, kernel without 32-bit code", u"/srv/setup.exe", image(0x8664, true), false,
         "/usr/lib/wine/wine64"},
        {"a package (msiexec)", u"/srv/setup.msi", "package", false, "/usr/lib/wine/wine64"},
        {"i386", u"/srv/setup.exe", image(0x14c, false), true, "/usr/bin/wine"},
        {"i386, kernel without 32-bit code", u"/srv/setup.exe", image(0x14c, false), false,
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeLaunch local;
        // Debian with wine and wine32: the wrapper on PATH, both loaders in /usr/lib/wine.
        local.processes.executables = {"/usr/bin/wine", "/usr/lib/wine/wine64",
                                       "/usr/lib/wine/wine", FakeLaunch::kGuard};
        local.files.regularFiles.insert("/usr/lib/wine/wine");
        local.files.contents[ToUtf8(row.file)] = row.bytes;
        // Sets what the fake starter reports about running 32-bit code.
        local.processes.runs32Bit = row.kernelRuns32Bit;
        local.processes.next = Answering(Answer(1, 0, 0));
        RecordingHost localHost;
        const RunOutcome outcome = RunAndWait(row.file, u"/S", 5, localHost, local.System());
        if (row.loader) {
            EXPECT_TRUE(outcome.started) << ToUtf8(DetailOf(outcome.failure));
            ASSERT_EQ(local.processes.started.size(), 1u);
            // Argument 1 is the Wine program, following the guard, as in the argument vector
            // checked earlier.
            EXPECT_EQ(local.processes.started[0].arguments.at(1), row.loader);
            continue;
        }
        EXPECT_FALSE(outcome.started);
        EXPECT_TRUE(local.processes.started.empty());
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_EQ(outcome.failure->code, "kernel-cannot-run-32-bit");
        EXPECT_EQ(ToUtf8(outcome.failure->detail),
                  "Not started: 32-bit program: this system's kernel does not run 32-bit code "
                  "(its IA-32 emulation is off or missing), so Wine cannot run the program here; a "
                  "64-bit version of it, or a system whose kernel runs 32-bit programs, is needed");
    }
}

// The kernel's answer about 32-bit code is the same each time it is asked.
TEST(KernelProbe, AnswersTheSameEachTime) {
    // Uses the real probe with no fake. Its answer must be stable, and the real process starter
    // must agree with it.
    const bool first = KernelRuns32BitCode();
    EXPECT_EQ(KernelRuns32BitCode(), first);
    EXPECT_EQ(RealProcessStarter().Runs32BitCode(), first);
}

// The open action's own reason reaches the outcome.
TEST_F(LaunchRoutes, ARefusedOpenActionGivesItsReason) {
    // Overrides only the three-argument ShellOpen to refuse with its own reason.
    class ReasonHost : public RecordingHost {
      public:
        using RecordingHost::ShellOpen;
        bool ShellOpen(const std::u16string&, const std::u16string&,
                       std::u16string& whyNot) override {
            whyNot = u"Tovalis itself opens such files";
            return false;
        }
    } reasonHost;
    // A .dll is not a runnable kind, so it goes to the open action.
    const RunOutcome outcome = RunAndWait(u"/srv/lib.dll", u"/S", 5, reasonHost, fake.System());
    EXPECT_FALSE(outcome.started);
    // The host's reason becomes the whole detail, with no "Not started: " lead added.
    EXPECT_EQ(ToUtf8(DetailOf(outcome.failure)), "Tovalis itself opens such files");
    EXPECT_TRUE(fake.processes.started.empty());
}

}  // namespace
}  // namespace tovalis
