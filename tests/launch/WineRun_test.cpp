// Runs real Windows programs through Wine: exit codes in full, the raw command line and current
// directory as the program sees them, an MSI through msiexec, a .reg import, the pump while a
// child runs, and the reasons given when nothing could be started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launch/LaunchTestSupport.h"
#include "launch/Launcher.h"
#include "launch/WineProcess.h"
#include "platform/Text.h"

extern char** environ;

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;
using test::ScopedEnv;

const fs::path kPrograms = TOVALIS_LAUNCH_PROGRAMS_DIR;

std::u16string U(const fs::path& path) {
    return FromUtf8(path.string());
}
std::string WinForm(const fs::path& path) {
    return ToUtf8(ToWinePath(U(path)));
}

// What the test program wrote: its raw command line, its current directory, and its start-up
// flags and show state.
struct Record {
    std::u16string commandLine;
    std::u16string directory;
    std::u16string window;
};

std::optional<Record> ReadRecord(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        return std::nullopt;
    }
    std::vector<std::u16string> parts(1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (unit == 0) {
            parts.emplace_back();
        } else {
            parts.back().push_back(unit);
        }
    }
    if (parts.size() != 4 || !parts[3].empty()) {
        return std::nullopt;
    }
    return Record{parts[0], parts[1], parts[2]};
}

// Runs a program with an argument vector and collects its standard output.
struct ToolRun {
    int status = -1;
    std::string output;
};

ToolRun RunTool(const std::vector<std::string>& args) {
    ToolRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const auto& arg : args) {
        storage.emplace_back(arg.begin(), arg.end());
        storage.back().push_back('\0');
    }
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    // Wine's server may inherit the pipe and outlive the tool, so stop reading once the tool
    // has ended and nothing more is waiting.
    bool ended = false;
    for (;;) {
        pollfd waitFor{pipeFds[0], POLLIN, 0};
        int ready = ::poll(&waitFor, 1, 100);
        if (ready > 0) {
            char chunk[4096];
            ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
            if (got > 0) {
                run.output.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0) {
                break;
            }
        }
        if (ended) {
            break;
        }
        ended = ::waitpid(pid, &run.status, WNOHANG) == pid;
    }
    ::close(pipeFds[0]);
    if (!ended) {
        ::waitpid(pid, &run.status, 0);
    }
    return run;
}

class WineRun : public ::testing::Test {
  protected:
    // All Wine tests share one prefix: the one the environment names, else one in the build
    // tree. Its first start takes a while.
    static void SetUpTestSuite() {
        ::setenv("WINEPREFIX", TOVALIS_BINARY_DIR "/wineprefix", 0);
        ::setenv("WINEDEBUG", "-all", 0);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
    }

    void SetUp() override {
        std::u16string why;
        m_wine = FindWine(&why);
        ASSERT_FALSE(m_wine.empty()) << ToUtf8(why);
        ASSERT_FALSE(FindWineRunner(&why).empty()) << ToUtf8(why);
        ASSERT_TRUE(fs::is_regular_file(kPrograms / "recorder.exe"))
            << "the test program was not built: x86_64-w64-mingw32-gcc (Debian mingw-w64) is "
               "needed";
        char pattern[] = "/tmp/tovalis-launch-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_work = pattern;
    }

    void TearDown() override {
        if (!m_work.empty()) {
            std::error_code ignored;
            fs::remove_all(m_work, ignored);
        }
    }

    // A copy of the test program under the given name in the work directory.
    fs::path Program(const fs::path& relative) {
        fs::path target = m_work / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(kPrograms / "recorder.exe", target);
        return target;
    }

    void WriteText(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    std::string m_wine;
    fs::path m_work;
};

TEST_F(WineRun, ExitCodesComeBackInFull) {
    fs::path program = Program("exit.exe");
    for (std::uint32_t code : {0u, 255u, 256u, 1602u, 3010u, 0xC0000005u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        ScopedEnv told("TOVALIS_EXIT_CODE", std::to_string(code));
        RecordingHost host;
        std::uint32_t exitCode = 12345;
        std::u16string whyNot;
        EXPECT_TRUE(ExecuteAndWait(U(program), u"", 5, exitCode, host, &whyNot)) << ToUtf8(whyNot);
        EXPECT_EQ(exitCode, code);
    }
}

TEST_F(WineRun, TheProgramSeesTheExactCommandLineAndItsDirectory) {
    fs::path program = Program("dir with blanks/my setup.exe");
    fs::path record = m_work / "record.bin";
    ScopedEnv recordTo("TOVALIS_RECORD_FILE", WinForm(record));
    ScopedEnv told("TOVALIS_EXIT_CODE", "0");
    const std::string quotedProgram = "\"" + WinForm(program) + "\"";
    const std::string directory = WinForm(m_work / "dir with blanks");

    struct Row {
        std::u16string parameters;
        std::uint16_t show;
        std::string commandLine;
    };
    const Row rows[] = {
        {u"/s /sms /v\"/qn REBOOT=ReallySuppress\"", 5,
         quotedProgram + " /s /sms /v\"/qn REBOOT=ReallySuppress\""},
        {u"", 5, quotedProgram + " "},
        {u"  /S  \"a  b\" \\\"x\\\" ", 0, quotedProgram + "   /S  \"a  b\" \\\"x\\\" "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(ToUtf8(row.parameters));
        fs::remove(record);
        RecordingHost host;
        std::uint32_t exitCode = 1;
        std::u16string whyNot;
        ASSERT_TRUE(ExecuteAndWait(U(program), row.parameters, row.show, exitCode, host, &whyNot))
            << ToUtf8(whyNot);
        EXPECT_EQ(exitCode, 0u);
        auto seen = ReadRecord(record);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(ToUtf8(seen->commandLine), row.commandLine);
        EXPECT_EQ(ToUtf8(seen->directory), directory);
        // STARTF_USESHOWWINDOW (1) and the show state asked for.
        EXPECT_EQ(ToUtf8(seen->window), "1 " + std::to_string(row.show));
    }
}

// Wine maps such names to Linux ones through the locale's character set.
TEST_F(WineRun, NamesBeyondAsciiArriveIntactInAUtf8Locale) {
    fs::path program = Program(fs::path(u8"Программы/установка 1.exe"));
    fs::path record = m_work / "record.bin";
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    ScopedEnv recordTo("TOVALIS_RECORD_FILE", WinForm(record));
    ScopedEnv told("TOVALIS_EXIT_CODE", "3010");
    RecordingHost host;
    std::uint32_t exitCode = 0;
    std::u16string whyNot;
    ASSERT_TRUE(ExecuteAndWait(U(program), u"/ключ", 5, exitCode, host, &whyNot)) << ToUtf8(whyNot);
    EXPECT_EQ(exitCode, 3010u);
    auto seen = ReadRecord(record);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(ToUtf8(seen->commandLine), "\"" + WinForm(program) + "\" " + ToUtf8(u"/ключ"));
}

TEST_F(WineRun, NamesBeyondAsciiInAnotherLocaleSayWhatIsNeeded) {
    fs::path program = Program(fs::path(u8"установка.exe"));
    ScopedEnv locale("LC_ALL", "C");
    RecordingHost host;
    std::uint32_t exitCode = 0;
    std::u16string whyNot;
    EXPECT_FALSE(ExecuteAndWait(U(program), u"", 5, exitCode, host, &whyNot));
    EXPECT_NE(ToUtf8(whyNot).find("UTF-8 locale"), std::string::npos) << ToUtf8(whyNot);
}

TEST_F(WineRun, ScriptsRunThroughTheCommandInterpreter) {
    fs::path script = m_work / "my scripts" / "pass on.bat";
    fs::create_directories(script.parent_path());
    WriteText(script, "@exit /b %1\r\n");
    RecordingHost host;
    std::uint32_t exitCode = 0;
    std::u16string whyNot;
    ASSERT_TRUE(ExecuteAndWait(U(script), u"1602", 5, exitCode, host, &whyNot)) << ToUtf8(whyNot);
    EXPECT_EQ(exitCode, 1602u);

    fs::path cmd = m_work / "done.CMD";
    WriteText(cmd, "@exit /b 3010\r\n");
    ASSERT_TRUE(ExecuteAndWait(U(cmd), u"", 5, exitCode, host, &whyNot)) << ToUtf8(whyNot);
    EXPECT_EQ(exitCode, 3010u);
}

TEST_F(WineRun, AnMsiInstallsQuietlyThroughMsiexec) {
    ASSERT_TRUE(fs::is_regular_file(kPrograms / "tiny.msi"))
        << "the test package was not built: wixl (Debian wixl) is needed";
    fs::path package = m_work / "my package.MSI";
    fs::copy_file(kPrograms / "tiny.msi", package);
    RecordingHost host;
    std::uint32_t exitCode = 1;
    std::u16string whyNot;
    ASSERT_TRUE(ExecuteAndWait(U(package), u"/quiet /norestart", 5, exitCode, host, &whyNot))
        << ToUtf8(whyNot);
    EXPECT_EQ(exitCode, 0u);

    // It was installed: removing it succeeds (an unknown product would give 1605).
    ToolRun removal = RunTool({m_wine, "msiexec", "/x", WinForm(package), "/quiet"});
    EXPECT_TRUE(WIFEXITED(removal.status) && WEXITSTATUS(removal.status) == 0) << removal.status;
}

TEST_F(WineRun, ARegFileIsImportedAndItsParametersDropped) {
    const std::string value =
        "imported-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    fs::path file = m_work / "set values.reg";
    WriteText(file,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\TovalisLaunchTest]\r\n"
              "\"Value\"=\"" +
                  value + "\"\r\n");
    RecordingHost host;
    std::uint32_t exitCode = 1;
    std::u16string whyNot;
    ASSERT_TRUE(ExecuteAndWait(U(file), u"/this /would /break /reg", 5, exitCode, host, &whyNot))
        << ToUtf8(whyNot);
    EXPECT_EQ(exitCode, 0u);

    ToolRun query =
        RunTool({m_wine, "reg", "query", "HKCU\\Software\\TovalisLaunchTest", "/v", "Value"});
    EXPECT_NE(query.output.find(value), std::string::npos) << query.output;
    RunTool({m_wine, "reg", "delete", "HKCU\\Software\\TovalisLaunchTest", "/f"});
}

TEST_F(WineRun, TheWindowIsPumpedWhileALongChildRuns) {
    fs::path program = Program("slow.exe");
    ScopedEnv sleep("TOVALIS_SLEEP_MS", "3000");
    ScopedEnv told("TOVALIS_EXIT_CODE", "1602");
    RecordingHost host;
    std::uint32_t exitCode = 0;
    std::u16string whyNot;
    ASSERT_TRUE(ExecuteAndWait(U(program), u"/S", 5, exitCode, host, &whyNot)) << ToUtf8(whyNot);
    EXPECT_EQ(exitCode, 1602u);
    // Three seconds are fifteen slices of 200 ms, plus the pumps around the start.
    EXPECT_GE(host.pumps, 10);
}

TEST_F(WineRun, AProcessThatCannotBeCreatedSaysWhy) {
    fs::path notAProgram = m_work / "notes.exe";
    WriteText(notAProgram, "plain text, not a program\n");
    struct Row {
        fs::path file;
        std::u16string parameters;
        std::string reason;
    };
    const Row rows[] = {
        {m_work / "missing.exe", u"/S", "Windows error 2"},
        {m_work / "no such dir" / "setup.exe", u"/S", "Windows error"},
        {notAProgram, u"", "Windows error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.string());
        RecordingHost host;
        std::uint32_t exitCode = 99;
        std::u16string whyNot;
        EXPECT_FALSE(ExecuteAndWait(U(row.file), row.parameters, 5, exitCode, host, &whyNot));
        EXPECT_EQ(exitCode, 0u);
        EXPECT_NE(ToUtf8(whyNot).find(row.reason), std::string::npos) << ToUtf8(whyNot);
        EXPECT_NE(ToUtf8(whyNot).find("could not be created"), std::string::npos);
    }
}

TEST_F(WineRun, AMissingWineOrRunnerIsNamed) {
    fs::path program = Program("setup.exe");
    RecordingHost host;
    std::uint32_t exitCode = 5;
    std::u16string whyNot;
    {
        ScopedEnv runner("TOVALIS_WINE_RUNNER", (m_work / "absent-runner.exe").string());
        EXPECT_FALSE(ExecuteAndWait(U(program), u"/S", 5, exitCode, host, &whyNot));
        EXPECT_EQ(exitCode, 0u);
        EXPECT_NE(ToUtf8(whyNot).find("Wine runner was not found"), std::string::npos)
            << ToUtf8(whyNot);
    }
    {
        ScopedEnv wine("TOVALIS_WINE", (m_work / "absent-wine").string());
        exitCode = 5;
        EXPECT_FALSE(ExecuteAndWait(U(program), u"/S", 5, exitCode, host, &whyNot));
        EXPECT_EQ(exitCode, 0u);
        EXPECT_NE(ToUtf8(whyNot).find("Wine was not found"), std::string::npos) << ToUtf8(whyNot);
    }
}

// The command line of the process whose /proc folder is `folder`; empty once it has ended (a
// process may end while it is read, which a stream would throw for).
std::string CommandLineOf(const fs::path& folder) {
    std::string text;
    const int fd = ::open((folder / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The processes whose command line names `marker`, from /proc.
std::vector<int> ProcessesNaming(const std::string& marker) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (CommandLineOf(entry.path()).find(marker) != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Whether the processes naming `marker` are gone within `patience` (Wine's server ends them
// a moment after the runner).
bool GoneWithin(const std::string& marker, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!ProcessesNaming(marker).empty()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class HangingRun : public WineRun {
  protected:
    void SetUp() override {
        WineRun::SetUp();
        m_marker = "hang-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".exe";
        m_program = Program(m_marker);
    }
    void TearDown() override {
        // Whatever a failed test left running is ended, so that it cannot hold the next one.
        for (int pid : ProcessesNaming(m_marker)) {
            ::kill(pid, SIGKILL);
        }
        WineRun::TearDown();
    }
    std::string m_marker;
    fs::path m_program;
};

// A program that would run for ten minutes is ended with everything of the run at the limit.
TEST_F(HangingRun, TheTimeLimitEndsTheProgram) {
    ScopedEnv sleep("TOVALIS_SLEEP_MS", "600000");
    RecordingHost host;
    LaunchOptions options;
    options.timeout = std::chrono::seconds(8);
    const RunOutcome outcome = RunAndWait(U(m_program), u"/S", 5, host, options);
    EXPECT_TRUE(outcome.started) << ToUtf8(DetailOf(outcome.failure));
    EXPECT_EQ(outcome.stopped, RunStop::TimeLimit);
    EXPECT_NE(ToUtf8(DetailOf(outcome.failure)).find("time limit of 8 s"), std::string::npos);
    EXPECT_TRUE(GoneWithin(m_marker, std::chrono::seconds(10)))
        << "still running: " << ProcessesNaming(m_marker).size();
}

// The host's cancel, once the program runs, ends it.
TEST_F(HangingRun, ACancelEndsTheProgram) {
    ScopedEnv sleep("TOVALIS_SLEEP_MS", "600000");
    class CancellingHost : public RecordingHost {
      public:
        explicit CancellingHost(std::string marker) : m_marker(std::move(marker)) {}
        bool CancelRequested() override {
            seen = seen || !ProcessesNaming(m_marker).empty();
            return seen;
        }
        bool seen = false;

      private:
        std::string m_marker;
    } host(m_marker);
    LaunchOptions options;
    options.timeout = std::chrono::seconds(120);
    const RunOutcome outcome = RunAndWait(U(m_program), u"", 5, host, options);
    EXPECT_TRUE(host.seen) << "the program was never seen running";
    EXPECT_EQ(outcome.stopped, RunStop::Cancel) << ToUtf8(DetailOf(outcome.failure));
    EXPECT_TRUE(GoneWithin(m_marker, std::chrono::seconds(10)));
}

// A caller that is asked to stop (TERM, as `timeout` sends) ends the program and itself, and a
// reader of its output (a "$(...)" around it) sees the end at once: nothing of the run holds
// the caller's output.
TEST_F(HangingRun, AStoppedCallerLeavesNothingAndFreesItsOutput) {
    ScopedEnv sleep("TOVALIS_SLEEP_MS", "600000");
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        InstallStopRequestHandlers();
        class SignalledHost : public RecordingHost {
          public:
            bool CancelRequested() override { return StopRequestSignal() != 0; }
        } host;
        RunOutcome outcome = RunAndWait(U(m_program), u"", 5, host, LaunchOptions{});
        // What the run says goes to the test through the output, for a failure's message.
        const std::string said = "started " + std::to_string(outcome.started) + ", stopped " +
                                 std::to_string(static_cast<int>(outcome.stopped)) + ": " +
                                 ToUtf8(DetailOf(outcome.failure)) + "\n";
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, said.data(), said.size());
        ::_exit(outcome.stopped == RunStop::Cancel ? 42 : 1);
    }
    ::close(output[1]);
    // The program appears, or the caller ends without it (its run did not start).
    bool appeared = false;
    bool callerEnded = false;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!appeared && !callerEnded && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        appeared = !ProcessesNaming(m_marker).empty();
        callerEnded = ::waitpid(caller, &status, WNOHANG) == caller;
    }
    if (!callerEnded) {
        ::kill(caller, SIGTERM);
        ::waitpid(caller, &status, 0);
    }
    // Every writer of the output is gone: the read ends at once instead of blocking.
    pollfd readable{output[0], POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "someone still holds the caller's output";
    std::string said;
    char byte;
    while (::read(output[0], &byte, 1) > 0) {
        said += byte;
    }
    EXPECT_EQ(::read(output[0], &byte, 1), 0);
    ::close(output[0]);
    EXPECT_TRUE(appeared) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status << "; " << said;
    EXPECT_TRUE(GoneWithin(m_marker, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tovalis
