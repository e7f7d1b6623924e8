// What both kinds of run share: Wine's environment, the creation failure's text and the texts
// of a run ended by us.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launch/FakeLaunchSystem.h"
#include "launch/WineProcess.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

bool Has(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST(WineTexts, OneEnvironmentForBothKindsOfRun) {
    test::FakeEnvironment ours;
    ours.Set("PATH", "/home/ann/bin:/usr/bin");
    ours.Set("HOME", "/home/ann");
    ours.Set("LANG", "de_DE.UTF-8");
    ours.Set("SSH_AUTH_SOCK", "/run/user/1000/agent");
    ours.Set("WINEDEBUG", "+relay");
    const IsolatedWine isolated{"/box/prefix", "/box/home", ":7"};
    struct Row {
        const char* what;
        bool verbose;
        bool isolate;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Row rows[] = {
        {"plain, quiet",
         false,
         false,
         {"HOME=/home/ann", "SSH_AUTH_SOCK=/run/user/1000/agent", "WINEDEBUG=-all"},
         {"WINEDEBUG=+relay"}},
        {"plain, verbose", true, false, {"WINEDEBUG=+relay"}, {"WINEDEBUG=-all"}},
        {"isolated, quiet",
         false,
         true,
         {"PATH=/usr/bin:/bin", "HOME=/box/home", "WINEPREFIX=/box/prefix", "DISPLAY=:7",
          "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d", "LANG=de_DE.UTF-8",
          "WINEDEBUG=-all"},
         {"SSH_AUTH_SOCK=/run/user/1000/agent", "HOME=/home/ann", "WINEDEBUG=+relay"}},
        {"isolated, verbose", true, true, {"WINEDEBUG=+relay"}, {"WINEDEBUG=-all"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto entries = WineEnvironment(ours, row.verbose,
                                             row.isolate ? std::optional(isolated) : std::nullopt);
        for (const auto& entry : row.present)
            EXPECT_TRUE(Has(entries, entry)) << entry;
        for (const auto& entry : row.absent)
            EXPECT_FALSE(Has(entries, entry)) << entry;
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const std::string& e) { return e.starts_with("WINEDEBUG="); }),
                  1);
    }
}

TEST(WineTexts, ACreationFailureSaysTheErrorItsMeaningAndTheLocaleHint) {
    test::FakeEnvironment ascii;
    ascii.Set("LANG", "C");
    test::FakeEnvironment utf8;
    utf8.Set("LANG", "C.UTF-8");
    struct Row {
        std::uint32_t error;
        std::u16string commandLine;
        Environment* environment;
        std::string detail;
    };
    const std::string hint = "; names beyond ASCII need a UTF-8 locale (LANG or LC_ALL) for Wine";
    const Row rows[] = {
        {2, u"\"y:\\setup.exe\"", &ascii,
         "The process could not be created (Windows error 2: the file was not found)"},
        {3, u"\"y:\\установка.exe\"", &ascii,
         "The process could not be created (Windows error 3: the path was not found)" + hint},
        {2, u"\"y:\\установка.exe\"", &utf8,
         "The process could not be created (Windows error 2: the file was not found)"},
        {5, u"\"y:\\установка.exe\"", &ascii,
         "The process could not be created (Windows error 5: access is denied)"},
        {1234, u"x", &ascii, "The process could not be created (Windows error 1234)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        const RunFailure failure =
            CreationFailure(row.error, row.commandLine, u"y:\\", *row.environment);
        EXPECT_EQ(failure.code, "not-started");
        EXPECT_EQ(ToUtf8(failure.detail), row.detail);
    }
}

TEST(WineTexts, ARunEndedByUsSaysHowForItsScope) {
    struct Row {
        RunStop stop;
        StopScope scope;
        const char* code;
        const char* detail;
    };
    const Row rows[] = {
        {RunStop::TimeLimit, StopScope::ProgramGroup, "time-limit",
         "Stopped after the time limit of 8 s: the program and everything it started were ended"},
        {RunStop::Cancel, StopScope::ProgramGroup, "cancelled",
         "Cancelled: the program and everything it started were ended"},
        {RunStop::TimeLimit, StopScope::Sandbox, "time-limit", "Ended after the time limit of 8 s"},
        {RunStop::Cancel, StopScope::Sandbox, "cancelled", "Ended by a cancel request"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.detail);
        const RunFailure failure = StopFailure(row.stop, std::chrono::seconds(8), row.scope);
        EXPECT_EQ(failure.code, row.code);
        EXPECT_EQ(ToUtf8(failure.detail), row.detail);
    }
}

}  // namespace
}  // namespace tovalis
