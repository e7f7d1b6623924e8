// The Wine guard with stand-ins for Wine (shell scripts): a stop ends everything the run started,
// however it hides (children that ignore TERM, detached ones, a loop that keeps starting more),
// also when the caller itself is killed; Wine's server is spared; a normal end waits for nothing
// left behind; nothing of the caller's descriptors reaches Wine. No Wine is needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "launch/LaunchTestSupport.h"
#include "launch/RunnerProtocol.h"
#include "launch/WineProcess.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;
using test::ScopedEnv;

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

// The processes whose command line holds `marker`. A zombie's command line is empty: only
// processes still running are found.
std::vector<int> ProcessesNaming(const std::string& marker) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (CommandLineOf(entry.path()).find(marker) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Whether `count` processes naming `marker` run within `patience`.
bool Appeared(const std::string& marker, std::size_t count, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (ProcessesNaming(marker).size() < count) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether the processes naming `marker` are gone within `patience`.
bool GoneWithin(const std::string& marker, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!ProcessesNaming(marker).empty()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void KillAll(const std::string& marker) {
    for (int pid : ProcessesNaming(marker))
        ::kill(pid, SIGKILL);
}

class WineGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tovalis-guard-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "prefix");
        std::ofstream(m_dir / "runner.exe") << "not read by the stand-ins\n";
        // A number no other process names: `sleep` with it as its length runs for days.
        char digits[32];
        std::snprintf(digits, sizeof digits, "86%07d", static_cast<int>(::getpid() % 10000000));
        m_marker = digits;
        ASSERT_FALSE(FindWineGuard(RealLaunchSystem()).empty()) << "the guard was not built";
    }
    void TearDown() override {
        for (int row = 0; row < 10; ++row)
            KillAll(Marker(row));
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string Marker(int row) const { return m_marker + std::to_string(row); }

    // A stand-in for Wine: a shell script with `body`.
    fs::path Script(const std::string& name, const std::string& body) {
        const fs::path path = m_dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }

    WineRunResult Run(const fs::path& wine, RecordingHost& host, LaunchOptions options = {}) {
        ScopedEnv chosen("TOVALIS_WINE", wine.string());
        ScopedEnv runner("TOVALIS_WINE_RUNNER", (m_dir / "runner.exe").string());
        ScopedEnv prefix("WINEPREFIX", (m_dir / "prefix").string());
        return RunThroughWine(u"\"Z:\\x\\setup.exe\" /S", u"Z:\\x\\", 5, host, RealLaunchSystem(),
                              options);
    }

    fs::path m_dir;
    std::string m_marker;
};

// Cancels once `count` processes naming `marker` run.
class CancelWhenRunning : public RecordingHost {
  public:
    CancelWhenRunning(std::string marker, std::size_t count)
        : m_marker(std::move(marker)), m_count(count) {}
    bool CancelRequested() override {
        seen = seen || ProcessesNaming(m_marker).size() >= m_count;
        return seen;
    }
    bool seen = false;

  private:
    std::string m_marker;
    std::size_t m_count;
};

// Whatever the stand-in leaves running and however it hides, a cancel ends all of it before
// the run returns.
TEST_F(WineGuard, ACancelEndsEveryProcessOfTheRun) {
    struct Row {
        const char* what;
        std::string body;  // MARK stands for the row's marker
        std::size_t running;
    };
    const Row rows[] = {
        {"children that ignore TERM",
         "trap '' TERM INT HUP\n"
         "(trap '' TERM INT HUP; sleep MARK) &\n(trap '' TERM INT HUP; sleep MARK) &\n"
         "sleep MARK\n",
         3},
        {"a detached grandchild whose parent has ended",
         "setsid sh -c \"trap '' TERM HUP; sleep MARK & exit 0\"\nsleep MARK\n", 2},
        {"a loop that keeps starting more",
         "trap '' TERM\nwhile :; do sleep MARK & sleep 0.01; done\n", 5},
        {"a process group and session of its own",
         "setsid sh -c \"trap '' TERM HUP; sleep MARK\" &\nexec sleep MARK\n", 2},
    };
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string marker = Marker(number++);
        std::string body = row.body;
        for (std::size_t at; (at = body.find("MARK")) != std::string::npos;)
            body.replace(at, 4, marker);
        const fs::path wine = Script("wine-" + marker, body);
        CancelWhenRunning host(marker, row.running);
        LaunchOptions options;
        options.timeout = std::chrono::seconds(120);
        const WineRunResult result = Run(wine, host, options);
        EXPECT_TRUE(host.seen) << "the stand-in never ran";
        EXPECT_EQ(result.stopped, RunStop::Cancel);
        // The guard has ended: every process of the run is dead by now.
        EXPECT_EQ(ProcessesNaming(marker).size(), 0u);
        EXPECT_TRUE(GoneWithin(marker, std::chrono::seconds(10)));
    }
}

// A Wine that never gets as far as the runner is ended at Wine's start limit, with all it
// started, and the run says what it waited for.
TEST_F(WineGuard, AWineThatNeverStartsIsEndedWithAllItStarted) {
    const std::string marker = Marker(5);
    const fs::path wine =
        Script("wine", "trap '' TERM\nsleep " + marker + " &\nsleep " + marker + "\n");
    RecordingHost host;
    LaunchOptions options;
    options.wineStartLimit = std::chrono::seconds(1);
    const WineRunResult result = Run(wine, host, options);
    EXPECT_FALSE(result.created);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->code, "wine-not-ready");
    EXPECT_NE(ToUtf8(result.failure->detail).find("Wine's server did not answer"),
              std::string::npos)
        << ToUtf8(result.failure->detail);
    EXPECT_EQ(ProcessesNaming(marker).size(), 0u);
}

// A caller killed outright (SIGKILL: nothing of it runs any more) still ends its run: the guard
// learns of its death. Its output is let go at once.
TEST_F(WineGuard, AKilledCallerLeavesNothingAndFreesItsOutput) {
    const std::string marker = Marker(0);
    const fs::path wine = Script("wine", "trap '' TERM INT HUP\n(trap '' TERM HUP; sleep " +
                                             marker + ") &\nsleep " + marker + "\n");
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        RecordingHost host;
        Run(wine, host);
        ::_exit(1);
    }
    ::close(output[1]);
    const bool appeared = Appeared(marker, 2, std::chrono::seconds(60));
    ::kill(caller, SIGKILL);
    int status = 0;
    ::waitpid(caller, &status, 0);
    EXPECT_TRUE(appeared);
    EXPECT_TRUE(GoneWithin(marker, std::chrono::seconds(30)))
        << "still running: " << ProcessesNaming(marker).size();
    pollfd readable{output[0], POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, 10000), 1) << "someone still holds the caller's output";
    char byte;
    EXPECT_EQ(::read(output[0], &byte, 1), 0);
    ::close(output[0]);
}

// Wine's server is left to end by itself (it saves the prefix's registry as it does); what else
// the run started is ended.
TEST_F(WineGuard, AStopSparesWinesServer) {
    const std::string server = Marker(1);
    const std::string program = Marker(2);
    const fs::path sleeper = m_dir / "wineserver64";
    fs::copy_file("/bin/sleep", sleeper);
    const fs::path wine =
        Script("wine", "\"" + sleeper.string() + "\" " + server + " &\nsleep " + program + "\n");
    CancelWhenRunning host(program, 1);
    const bool serverSeen = [&] {
        const WineRunResult result = Run(wine, host);
        EXPECT_EQ(result.stopped, RunStop::Cancel);
        return !ProcessesNaming(server).empty();
    }();
    EXPECT_TRUE(host.seen);
    EXPECT_TRUE(serverSeen) << "the server was ended";
    EXPECT_TRUE(GoneWithin(program, std::chrono::seconds(10)));
}

// When Wine ends by itself, the run ends with it at once: what it left behind (Wine's server and
// services) is not waited for.
TEST_F(WineGuard, ANormalEndWaitsForNothingLeftBehind) {
    const std::string left = Marker(3);
    TovalisRunAnswer answer{1, 0, 3010};
    std::string bytes(TovalisEncodeAnswer(&answer, nullptr, 0), '\0');
    TovalisEncodeAnswer(&answer, bytes.data(), bytes.size());
    std::ofstream(m_dir / "answer") << bytes;
    const fs::path wine =
        Script("wine", "sleep " + left + " &\ncat \"" + (m_dir / "answer").string() + "\"\n");
    RecordingHost host;
    LaunchOptions options;
    options.timeout = std::chrono::seconds(600);
    const WineRunResult result = Run(wine, host, options);
    EXPECT_TRUE(result.created) << ToUtf8(result.failure ? result.failure->detail : u"");
    EXPECT_EQ(result.exitCode, 3010u);
    EXPECT_EQ(result.stopped, RunStop::None);
    EXPECT_FALSE(result.failure.has_value());
}

// The descriptors of process `pid`: each number with what it refers to.
std::vector<std::pair<int, std::string>> DescriptorsOf(int pid) {
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        found.emplace_back(std::stoi(entry.path().filename().string()),
                           fs::read_symlink(entry.path(), error).string());
    return found;
}

// Wine gets the three standard descriptors the launcher chose and nothing else of ours: not our
// output, not a descriptor we left open across exec.
TEST_F(WineGuard, WineHoldsNoDescriptorOfTheCaller) {
    const std::string marker = Marker(4);
    const fs::path wine = Script("wine", "exec sleep " + marker + "\n");
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);  // inherited across exec, as a careless caller's would be
    struct stat ours {};
    ASSERT_EQ(::fstat(leaked[0], &ours), 0);
    struct stat out {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &out), 0);
    class Looking : public CancelWhenRunning {
      public:
        explicit Looking(const std::string& marker)
            : CancelWhenRunning(marker, 1), m_marker(marker) {}
        bool CancelRequested() override {
            if (!CancelWhenRunning::CancelRequested())
                return false;
            if (seenDescriptors.empty())
                for (int pid : ProcessesNaming(m_marker))
                    seenDescriptors = DescriptorsOf(pid);
            return true;
        }
        std::vector<std::pair<int, std::string>> seenDescriptors;

      private:
        std::string m_marker;
    } host(marker);
    Run(wine, host);
    ::close(leaked[0]);
    ::close(leaked[1]);
    ASSERT_EQ(host.seenDescriptors.size(), 3u);
    const std::string leakedPipe = "pipe:[" + std::to_string(ours.st_ino) + "]";
    const std::string ourOutput = "pipe:[" + std::to_string(out.st_ino) + "]";
    for (const auto& [number, target] : host.seenDescriptors) {
        SCOPED_TRACE(target);
        EXPECT_LE(number, 2);
        EXPECT_NE(target, leakedPipe);
        if (S_ISFIFO(out.st_mode)) {
            EXPECT_NE(target, ourOutput);
        }
    }
}

}  // namespace
}  // namespace tovalis
