// The real process starter and environment, with small Linux programs: descriptors set up as
// asked, the argument vector passed as is, the environment given or inherited, the way a child
// ended, and waiting in slices while a child still runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "launch/LaunchTestSupport.h"
#include "platform/Environment.h"
#include "platform/Process.h"

namespace tovalis {
namespace {

using namespace std::chrono_literals;

// RealProcessStarter().Start returns either an error number or the started process; on an error
// this records a failure that does not stop the test and returns null, so each caller's
// ASSERT_TRUE(process) ends the test there.
std::unique_ptr<Process> Start(const ProcessOptions& options) {
    auto started = RealProcessStarter().Start(options);
    if (const int* error = std::get_if<int>(&started)) {
        ADD_FAILURE() << "not started: error " << *error;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Process>>(started));
}

// With sh -c, the first word after the script becomes $0, so the second "sh" is $0 and any
// argument a test appends becomes $1, $2 and so on; appending "a b" makes $1 exactly "a b".
ProcessOptions Shell(const std::string& script) {
    ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"sh", "-c", script, "sh"};
    return options;
}

// Waits without a limit, one slice after another; the slices a child needed.
int WaitToTheEnd(Process& process) {
    // Counts only the calls that return false, so a child that ends within the first slice gives
    // 0.
    int slices = 0;
    while (!process.Wait(50ms))
        ++slices;
    return slices;
}

// A directory of files made for one test, removed afterwards.
class ScratchFiles {
  public:
    ScratchFiles() {
        // mkdtemp rewrites the trailing X's in place, which is why the pattern is a writable array
        // and is read back after the call.
        char pattern[] = "/tmp/tovalis-process-test-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }
    ~ScratchFiles() {
        // Only files made through Make are removed, and rmdir succeeds only on an empty directory,
        // so any other file left in it keeps the directory.
        for (const auto& path : m_files)
            ::unlink(path.c_str());
        ::rmdir(m_directory.c_str());
    }
    // A file holding `text` with permission bits `mode`.
    std::string Make(const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = m_directory + "/" + name;
        // O_EXCL makes a second Make with the same name fail instead of overwriting, and O_CLOEXEC
        // keeps this descriptor out of the children the tests start.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        ::chmod(path.c_str(), mode);
        m_files.push_back(path);
        return path;
    }
    const std::string& Directory() const { return m_directory; }

  private:
    std::string m_directory;
    std::vector<std::string> m_files;
};

// Both ends are close-on-exec, so no child inherits either end as is; -1 marks an end already
// closed, so the destructor never closes it twice.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    // Closing our copy of the write end is what lets a reader see end of file once no child holds
    // a copy either.
    void CloseWriteEnd() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

TEST(RealProcess, InputBytesCaptureAndTheArgumentVectorArriveAsGiven) {
    std::string input = "line one\n";
    // The length is given so the leading NUL is kept: 8 bytes, from the NUL through the 0xff.
    input += std::string("\0binary\xff", 8);
    input += std::string(200000, 'z');  // more than a pipe holds
    // cat copies standard input to standard output; printf then writes each argument followed by
    // "|" to standard error, and the quoted "$@" keeps every argument whole.
    ProcessOptions options = Shell("cat; printf '%s|' \"$@\" >&2");
    // A blank, an empty string, quotes, "$HOME" and "*" must reach the child unchanged; the empty
    // one shows as "||" in the expected text.
    options.arguments.insert(options.arguments.end(), {"a b", "", "\"q\"", "$HOME", "*"});
    options.input = Redirect::FromBytes(input);
    options.output = Redirect::Capture();
    options.error = Redirect::Capture();
    auto process = Start(options);
    ASSERT_TRUE(process);
    WaitToTheEnd(*process);
    EXPECT_EQ(process->Status().kind, ExitStatus::Kind::Exited);
    EXPECT_EQ(process->Status().value, 0);
    // Captured returns at most one byte past its limit, so equality with a limit of input.size()
    // shows that nothing extra was captured.
    EXPECT_EQ(process->Captured(1, input.size()), input);
    EXPECT_EQ(process->Captured(2, 1000), "a b||\"q\"|$HOME|*|");
    EXPECT_EQ(process->Captured(0, 1000), "") << "not a captured descriptor";
    EXPECT_EQ(process->Captured(7, 1000), "");
}

TEST(RealProcess, CapturedGivesOneByteMoreThanTheLimitAtMost) {
    ProcessOptions options = Shell("printf 0123456789");
    options.output = Redirect::Capture();
    auto process = Start(options);
    ASSERT_TRUE(process);
    WaitToTheEnd(*process);
    // Ten bytes were written: a limit of 4 gives 5 of them, a limit of 10 gives all 10, and a
    // limit of 0 gives 1. A result longer than the limit therefore tells the caller that the
    // output was cut.
    EXPECT_EQ(process->Captured(1, 4), "01234");
    EXPECT_EQ(process->Captured(1, 10), "0123456789");
    EXPECT_EQ(process->Captured(1, 0), "0");
}

TEST(RealProcess, ExitStatusesAndSignals) {
    struct Row {
        const char* script;
        ExitStatus::Kind kind;
        int value;
    };
    const Row rows[] = {
        {"exit 0", ExitStatus::Kind::Exited, 0},
        {"exit 3", ExitStatus::Kind::Exited, 3},
        {"exit 255", ExitStatus::Kind::Exited, 255},
        {"kill -KILL $$", ExitStatus::Kind::Signalled, SIGKILL},
        {"kill -TERM $$", ExitStatus::Kind::Signalled, SIGTERM},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        auto process = Start(Shell(row.script));
        ASSERT_TRUE(process);
        WaitToTheEnd(*process);
        EXPECT_EQ(process->Status().kind, row.kind);
        EXPECT_EQ(process->Status().value, row.value);
        EXPECT_TRUE(process->Wait(0ms)) << "an ended child stays ended";
    }
}

// The child runs until the test closes the pipe it reads: until then every slice ends with it
// running, and its status is not known.
TEST(RealProcess, WaitsInSlicesWhileTheChildRuns) {
    Pipe pipe;
    ProcessOptions options = Shell("cat >/dev/null; exit 7");
    // The read end becomes standard input while the test holds the only write end, so cat blocks
    // until CloseWriteEnd.
    options.input = Redirect::Descriptor(pipe.fds[0]);
    auto process = Start(options);
    ASSERT_TRUE(process);
    // A zero slice only checks whether the child has ended and does not wait.
    EXPECT_FALSE(process->Wait(0ms));
    EXPECT_FALSE(process->Wait(20ms));
    EXPECT_EQ(process->Status().kind, ExitStatus::Kind::Unknown);
    pipe.CloseWriteEnd();
    WaitToTheEnd(*process);
    EXPECT_EQ(process->Status().kind, ExitStatus::Kind::Exited);
    EXPECT_EQ(process->Status().value, 7);
}

TEST(RealProcess, ExtraDescriptorsNullAndCopiesOfOurs) {
    Pipe pipe;
    ProcessOptions options = Shell(
        "echo three >&3; echo four >&4; read x || echo eof >&3; echo to-pipe >&5; "
        "[ -t 0 ] || echo not-a-tty >&3");
    options.input = Redirect::Null();
    options.extra = {
        {3, Redirect::Capture()}, {4, Redirect::Capture()}, {5, Redirect::Descriptor(pipe.fds[1])}};
    auto process = Start(options);
    ASSERT_TRUE(process);
    WaitToTheEnd(*process);
    EXPECT_EQ(process->Captured(3, 100), "three\neof\nnot-a-tty\n");
    EXPECT_EQ(process->Captured(4, 100), "four\n");
    // Our write end is closed only after the child ended, so the single read returns the 8
    // buffered bytes "to-pipe\n".
    pipe.CloseWriteEnd();
    char buffer[64] = {};
    EXPECT_EQ(::read(pipe.fds[0], buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer), "to-pipe\n");
}

// Standard output and error may be swapped: every source is set aside before any is placed.
TEST(RealProcess, DescriptorsCanTradePlaces) {
    Pipe out;
    Pipe err;
    ProcessOptions options = Shell("echo to-out; echo to-err >&2");
    // Standard output goes to the pipe named err and standard error to the pipe named out, which
    // is why each pipe's read below expects the other stream's text.
    options.output = Redirect::Descriptor(err.fds[1]);
    options.error = Redirect::Descriptor(out.fds[1]);
    auto process = Start(options);
    ASSERT_TRUE(process);
    WaitToTheEnd(*process);
    out.CloseWriteEnd();
    err.CloseWriteEnd();
    char buffer[64] = {};
    ASSERT_GT(::read(out.fds[0], buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), "to-err\n");
    // Zeroing again keeps the second string ending at the NUL right after its own bytes.
    std::fill(std::begin(buffer), std::end(buffer), 0);
    ASSERT_GT(::read(err.fds[0], buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), "to-out\n");
}

TEST(RealProcess, TheEnvironmentIsTheGivenOneOrOurs) {
    test::ScopedEnv ours("TOVALIS_PROCESS_TEST", "inherited");
    ProcessOptions options = Shell("printf '%s/%s' \"$TOVALIS_PROCESS_TEST\" \"$ONLY_THIS\"");
    options.output = Redirect::Capture();
    auto inherited = Start(options);
    ASSERT_TRUE(inherited);
    WaitToTheEnd(*inherited);
    // With no environment given, the child sees our variable, and ONLY_THIS is unset, so it prints
    // as an empty string after the slash.
    EXPECT_EQ(inherited->Captured(1, 100), "inherited/");

    // A given environment replaces ours wholly, so the inherited variable is now empty and only
    // ONLY_THIS shows.
    options.environment = std::vector<std::string>{"ONLY_THIS=given"};
    auto given = Start(options);
    ASSERT_TRUE(given);
    WaitToTheEnd(*given);
    EXPECT_EQ(given->Captured(1, 100), "/given");
}

TEST(RealProcess, SignalsStartAtTheirDefaults) {
    // An ignored SIGTERM here is not ignored in the child.
    struct sigaction ignore {};
    struct sigaction old {};
    // A disposition of SIG_IGN survives exec, so the child dies by SIGTERM only if the starter
    // resets it; otherwise "exit 0" runs and the status would be Exited.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &old);
    auto process = Start(Shell("kill -TERM $$; exit 0"));
    ::sigaction(SIGTERM, &old, nullptr);
    ASSERT_TRUE(process);
    WaitToTheEnd(*process);
    EXPECT_EQ(process->Status().kind, ExitStatus::Kind::Signalled);
}

TEST(RealProcess, SearchPathFindsANameAndAPathIsUsedAsIs) {
    ProcessOptions options;
    options.program = "true";
    // With searchPath, a bare name is looked up through PATH.
    options.searchPath = true;
    auto found = Start(options);
    ASSERT_TRUE(found);
    WaitToTheEnd(*found);
    EXPECT_EQ(found->Status().value, 0);

    options.searchPath = false;  // "true" in the current directory
    auto started = RealProcessStarter().Start(options);
    ASSERT_TRUE(std::holds_alternative<int>(started));
    EXPECT_EQ(std::get<int>(started), ENOENT);
}

TEST(RealProcess, WhatCannotBeStartedGivesTheErrorNumber) {
    struct Row {
        const char* what;
        ProcessOptions options;
        int error;
    };
    ProcessOptions missing;
    missing.program = "/nonexistent/program";
    ProcessOptions empty;
    ProcessOptions nulInArgument = Shell("exit 0");
    // The length 3 keeps the NUL inside, which cannot pass through a C string argument vector, so
    // it is refused with EINVAL.
    nulInArgument.arguments.push_back(std::string("a\0b", 3));
    ProcessOptions nulInEnvironment = Shell("exit 0");
    nulInEnvironment.environment = std::vector<std::string>{std::string("A=\0", 3)};
    ProcessOptions closedDescriptor = Shell("exit 0");
    // Descriptor 1000 is taken to be closed in the test process, so placing it gives EBADF.
    closedDescriptor.output = Redirect::Descriptor(1000);
    ProcessOptions standardAsExtra = Shell("exit 0");
    // Descriptors 0 to 2 are set through input, output and error, so naming 1 among the extra ones
    // is EINVAL.
    standardAsExtra.extra = {{1, Redirect::Null()}};
    ScratchFiles files;
    ProcessOptions notExecutable;
    notExecutable.program = files.Make("plain.txt", "text\n", 0644);
    ProcessOptions notAProgram;
    // Sixty-four bytes of 0x01 with execute bits set are neither a "#!" script nor a known binary
    // format, so ENOEXEC.
    notAProgram.program = files.Make("garbage", std::string(64, '\x01'), 0755);
    const Row rows[] = {
        {"missing", missing, ENOENT},
        {"no program", empty, EINVAL},
        {"a NUL in an argument", nulInArgument, EINVAL},
        {"a NUL in the environment", nulInEnvironment, EINVAL},
        {"a closed descriptor", closedDescriptor, EBADF},
        {"a standard descriptor among the extra ones", standardAsExtra, EINVAL},
        {"not executable", notExecutable, EACCES},
        {"not a program", notAProgram, ENOEXEC},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto started = RealProcessStarter().Start(row.options);
        ASSERT_TRUE(std::holds_alternative<int>(started));
        EXPECT_EQ(std::get<int>(started), row.error);
    }
}

TEST(RealProcess, CanExecuteOnlyRegularExecutableFiles) {
    ScratchFiles files;
    EXPECT_TRUE(RealProcessStarter().CanExecute("/bin/sh"));
    EXPECT_TRUE(RealProcessStarter().CanExecute(files.Make("run", "#!/bin/sh\n", 0700)));
    EXPECT_FALSE(RealProcessStarter().CanExecute(files.Make("plain", "text\n", 0644)));
    // A directory has execute bits but is not a regular file, so it is refused.
    EXPECT_FALSE(RealProcessStarter().CanExecute(files.Directory()));
    EXPECT_FALSE(RealProcessStarter().CanExecute("/nonexistent"));
    EXPECT_FALSE(RealProcessStarter().CanExecute(""));
    // The length 9 keeps the NUL, and the path must not be cut at it into "/bin/sh".
    EXPECT_FALSE(RealProcessStarter().CanExecute(std::string("/bin/sh\0x", 9)));
}

TEST(RealEnvironment, GetAndEntriesSeeTheEnvironmentNow) {
    test::ScopedEnv set("TOVALIS_ENV_TEST", "a=b c");
    test::ScopedEnv empty("TOVALIS_ENV_EMPTY", "");
    test::ScopedEnv unset("TOVALIS_ENV_UNSET", std::nullopt);
    Environment& environment = RealEnvironment();
    // The value may itself hold "=" and blanks; it is everything after the name's first "=".
    EXPECT_EQ(environment.Get("TOVALIS_ENV_TEST"), "a=b c");
    // A variable set to the empty string gives "", not nullopt.
    EXPECT_EQ(environment.Get("TOVALIS_ENV_EMPTY"), "");
    EXPECT_EQ(environment.Get("TOVALIS_ENV_UNSET"), std::nullopt);
    EXPECT_EQ(environment.Get("tovalis_env_test"), std::nullopt) << "names are exact";
    EXPECT_EQ(environment.Get(""), std::nullopt);
    // A name holding "=" is refused, or "TOVALIS_ENV_TEST=a" would match the entry
    // "TOVALIS_ENV_TEST=a=b c" by its prefix and give "b c".
    EXPECT_EQ(environment.Get("TOVALIS_ENV_TEST=a"), std::nullopt);
    // The length 18 keeps the NUL and the X after it.
    EXPECT_EQ(environment.Get(std::string("TOVALIS_ENV_TEST\0X", 18)), std::nullopt);
    const auto entries = environment.Entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "TOVALIS_ENV_TEST=a=b c"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "TOVALIS_ENV_EMPTY="), entries.end());
    // rfind(prefix, 0) == 0 means "starts with", so no entry may belong to the unset name.
    for (const auto& entry : entries)
        EXPECT_NE(entry.rfind("TOVALIS_ENV_UNSET=", 0), 0u);
}

}  // namespace
}  // namespace tovalis
