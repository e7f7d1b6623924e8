// Run failures: the table of codes, and the code each way a run fails ends with, through fake
// processes. No Wine is needed.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "launch/FakeLaunchSystem.h"
#include "launch/LaunchTestSupport.h"
#include "launch/Launcher.h"
#include "launch/RunnerProtocol.h"
#include "platform/PeBuilder.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

using test::Answer;
using test::Answering;
using test::FakeChild;
using test::FakeLaunch;
using test::RecordingHost;

// Each row is in the place of its error, its code is unique, lower case with dashes, and has
// a meaning.
TEST(RunFailure, TheTableListsEachErrorOnceInOrder) {
    // insert().second is false for a code already seen, which catches duplicates.
    std::set<std::string_view> codes;
    for (std::size_t i = 0; i < std::size(kRunErrors); ++i) {
        const RunErrorInfo& row = kRunErrors[i];
        SCOPED_TRACE(std::string(row.code));
        // Each error's numeric value must equal its row's index, so a row out of place fails here.
        EXPECT_EQ(static_cast<std::size_t>(row.error), i);
        EXPECT_EQ(RunErrorCode(row.error), row.code);
        EXPECT_TRUE(codes.insert(row.code).second);
        EXPECT_FALSE(row.meaning.empty());
        // An ASSERT, because front() and back() below are undefined on an empty code.
        ASSERT_FALSE(row.code.empty());
        EXPECT_NE(row.code.front(), '-');
        EXPECT_NE(row.code.back(), '-');
        for (char c : row.code)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << c;
    }
}

// The lead "Not started: " belongs to the refusals that stand alone; RefusalReason leaves it
// out from the failure itself, not from the text.
TEST(RunFailure, OnlyARefusalHasTheLeadThatRefusalReasonLeavesOut) {
    // NotStartedFailure puts "Not started: " before the reason in the detail; RefusalReason gives
    // back the bare reason.
    const RunFailure refused = NotStartedFailure(RunError::UnsafeName, u"the file name holds x");
    EXPECT_EQ(refused.code, "unsafe-name");
    EXPECT_EQ(refused.detail, u"Not started: the file name holds x");
    EXPECT_EQ(RefusalReason(refused), u"the file name holds x");

    // A sentence that only looks like a refusal is kept whole.
    const RunFailure other = MakeRunFailure(RunError::NotStarted, u"Not started: by Wine");
    EXPECT_EQ(other.code, "not-started");
    EXPECT_EQ(RefusalReason(other), u"Not started: by Wine");
    // DetailOf gives the full detail, and an empty text when there is no failure.
    EXPECT_EQ(DetailOf(other), u"Not started: by Wine");
    EXPECT_EQ(DetailOf(std::nullopt), u"");
}

// Every way a run through Wine fails or is stopped, with the code a script reads.
TEST(RunFailure, EachWayARunFailsHasItsCode) {
    // A PE32 image, not PE32+, whose file header field is set to 0x14c; row "a 32-bit program"
    // uses it as the file's contents.
    const auto i386 = [] {
        test::PeLayout layout;
        layout.pe32Plus = false;
        test::BuiltPe pe = test::BuildPe(layout);
        test::PutU16(pe.bytes, pe.at.at("FileHeader"), 0x14c);
        return std::string(reinterpret_cast<const char*>(pe.bytes.data()), pe.bytes.size());
    }();
    struct Row {
        const char* what;
        std::u16string file;
        std::u16string parameters;
        // Adjusts the fake system, host and options before the run; an empty function keeps the
        // defaults set in the loop.
        std::function<void(FakeLaunch&, RecordingHost&, LaunchOptions&)> change;
        const char* code;
        bool started;
    };
    // The child answers but stays running for 1000 slices, so only the time limit or a cancel ends
    // the run, and the run counts as started.
    const auto hanging = [](FakeLaunch& f) {
        FakeChild child = Answering(Answer(1, 0, 0));
        child.slicesRunning = 1000;
        f.processes.next = child;
    };
    const Row rows[] = {
        {"a quote in the name", u"/srv/a\"b.exe", u"", {}, "unsafe-name", false},
        {"a blank at the end", u"/srv/setup.exe ", u"", {}, "unsafe-name", false},
        {"no Wine", u"/srv/setup.exe", u"",
         [](FakeLaunch& f, RecordingHost&, LaunchOptions&) { f.processes.executables.clear(); },
         "wine-missing", false},
        {"no runner", u"/srv/setup.exe", u"",
         [](FakeLaunch& f, RecordingHost&, LaunchOptions&) { f.files.regularFiles.clear(); },
         "wine-runner-missing", false},
        {"too long for the runner",
         u"/srv/setup.exe",
         std::u16string(TOVALIS_RUNNER_MAX_REQUEST, u'a'),
         {},
         "command-line-too-long",
         false},
        {"longer than Windows takes",
         u"/srv/setup.exe",
         std::u16string(kMaxCommandLine, u'a'),
         {},
         "command-line-too-long",
         false},
        {"a 32-bit program without wine32", u"/srv/setup.exe", u"",
         [&](FakeLaunch& f, RecordingHost&, LaunchOptions&) {
             f.files.contents["/srv/setup.exe"] = i386;
         },
         "wine32-missing", false},
        {"a prefix of someone else", u"/srv/setup.exe", u"",
         [](FakeLaunch& f, RecordingHost&, LaunchOptions&) {
             f.environment.Set("WINEPREFIX", "/home/ann/wp");
             // The fake's access flags for this folder make it one the run refuses as a prefix.
             f.access.folders["/home/ann/wp"] = {true, true, false, true};
         },
         "prefix-unusable", false},
        {"Wine does not start", u"/srv/setup.exe", u"",
         [](FakeLaunch& f, RecordingHost&, LaunchOptions&) { f.processes.startError = ENOEXEC; },
         "wine-not-started", false},
        {"Windows error 2", u"/srv/setup.exe", u"",
         [](FakeLaunch& f, RecordingHost&, LaunchOptions&) {
             // The runner answers that no process was created, with Windows error 2.
             f.processes.next = Answering(Answer(0, 2, 0));
         },
         "not-started", false},
        {"no answer", u"/srv/setup.exe", u"",
         [](FakeLaunch& f, RecordingHost&, LaunchOptions&) { f.processes.next = Answering(""); },
         "runner-failed", false},
        {"the time limit", u"/srv/setup.exe", u"",
         [&](FakeLaunch& f, RecordingHost&, LaunchOptions& o) {
             hanging(f);
             o.timeout = std::chrono::seconds(1);
         },
         "time-limit", true},
        {"a cancel", u"/srv/setup.exe", u"",
         [&](FakeLaunch& f, RecordingHost& h, LaunchOptions&) {
             hanging(f);
             h.cancelAtPump = 5;
         },
         "cancelled", true},
        {"a document the desktop refuses", u"/srv/notes.txt", u"",
         [](FakeLaunch&, RecordingHost& h, LaunchOptions&) { h.shellAccepts = false; },
         "open-action-failed", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeLaunch local;
        // Each row starts from an answer that would succeed, so the row's change alone causes its
        // failure.
        local.processes.next = Answering(Answer(1, 0, 0));
        RecordingHost host;
        LaunchOptions options;
        if (row.change)
            row.change(local, host, options);
        const RunOutcome outcome =
            RunAndWait(row.file, row.parameters, 5, host, local.System(), options);
        EXPECT_EQ(outcome.started, row.started);
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_EQ(outcome.failure->code, row.code) << ToUtf8(outcome.failure->detail);
        // Every failure carries a text as well as its code.
        EXPECT_FALSE(outcome.failure->detail.empty());
    }
}

// A run that ends by itself has no failure, whatever its exit code.
TEST(RunFailure, ARunThatEndsByItselfHasNone) {
    FakeLaunch local;
    // Exit code 1602 is passed on as it is and is not treated as a failure.
    local.processes.next = Answering(Answer(1, 0, 1602));
    RecordingHost host;
    const RunOutcome outcome = RunAndWait(u"/srv/setup.exe", u"/S", 5, host, local.System());
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exitCode, 1602u);
    EXPECT_FALSE(outcome.failure.has_value());
}

}  // namespace
}  // namespace tovalis
