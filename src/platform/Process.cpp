#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

extern char** environ;

namespace tovalis {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);

// An owned descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    void Reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd = -1;
};

// A file with no name, for a child's input or captured output.
Fd AnonymousFile() {
    int fd = ::memfd_create("tovalis-child", MFD_CLOEXEC);
    if (fd < 0)
        fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return Fd(fd);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// A NULL-terminated vector of C strings over `texts`, which must outlive it.
std::vector<char*> CVector(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

class PosixProcess final : public Process {
  public:
    PosixProcess(pid_t pid, bool groupLeader, std::vector<std::pair<int, Fd>> captures,
                 std::vector<std::pair<int, Fd>> pipes)
        : m_pid(pid),
          m_groupLeader(groupLeader),
          m_captures(std::move(captures)),
          m_pipes(std::move(pipes)) {}
    PosixProcess(const PosixProcess&) = delete;
    PosixProcess& operator=(const PosixProcess&) = delete;
    ~PosixProcess() override {
        if (!m_ended) {
            int status = 0;
            ::waitpid(m_pid, &status, WNOHANG);
        }
    }

    bool Wait(std::chrono::milliseconds slice) override {
        const auto end = std::chrono::steady_clock::now() + slice;
        while (!m_ended) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_ended = true;
                if (WIFEXITED(status))
                    m_status = {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
                else if (WIFSIGNALED(status))
                    m_status = {ExitStatus::Kind::Signalled, WTERMSIG(status)};
                break;
            }
            if (done < 0 && errno != EINTR) {
                m_ended = true;  // collected elsewhere
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
                break;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(kPoll, end - now));
        }
        return m_ended;
    }

    ExitStatus Status() const override { return m_status; }

    std::string Captured(int childFd, std::size_t limit) override {
        std::string data;
        for (const auto& [number, fd] : m_captures) {
            if (number != childFd)
                continue;
            const std::size_t want = limit + (limit < SIZE_MAX ? 1 : 0);
            char chunk[4096];
            while (data.size() < want) {
                const std::size_t ask = std::min(sizeof chunk, want - data.size());
                const ssize_t got = ::pread(fd.Get(), chunk, ask, static_cast<off_t>(data.size()));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                data.append(chunk, static_cast<std::size_t>(got));
            }
        }
        return data;
    }

    std::string Drain(int childFd, std::size_t limit) override {
        std::string data;
        for (const auto& [number, fd] : m_pipes) {
            if (number != childFd)
                continue;
            char chunk[4096];
            while (data.size() < limit) {
                const std::size_t ask = std::min(sizeof chunk, limit - data.size());
                const ssize_t got = ::read(fd.Get(), chunk, ask);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;  // nothing more now (EAGAIN), or every writer has closed it
                data.append(chunk, static_cast<std::size_t>(got));
            }
        }
        return data;
    }

    void Signal(int signal) override {
        // A group outlives its leader while members remain; its number is not reused meanwhile.
        if (m_groupLeader)
            ::kill(-m_pid, signal);
        else if (!m_ended)
            ::kill(m_pid, signal);
    }

  private:
    pid_t m_pid;
    bool m_groupLeader;
    bool m_ended = false;
    ExitStatus m_status;
    std::vector<std::pair<int, Fd>> m_captures;
    std::vector<std::pair<int, Fd>> m_pipes;  // our read ends, not blocking
};

class PosixProcessStarter final : public ProcessStarter {
  public:
    std::variant<std::unique_ptr<Process>, int> Start(const ProcessOptions& options) override {
        if (options.program.empty() || HasNul(options.program))
            return EINVAL;
        std::vector<std::string> arguments = options.arguments;
        if (arguments.empty())
            arguments.push_back(options.program);
        std::vector<std::string> environment;
        if (options.environment)
            environment = *options.environment;
        for (const auto& text : arguments)
            if (HasNul(text))
                return EINVAL;
        for (const auto& text : environment)
            if (HasNul(text))
                return EINVAL;

        std::vector<std::pair<int, const Redirect*>> wanted = {{STDIN_FILENO, &options.input},
                                                               {STDOUT_FILENO, &options.output},
                                                               {STDERR_FILENO, &options.error}};
        int highest = STDERR_FILENO;
        for (const auto& [number, redirect] : options.extra) {
            if (number <= STDERR_FILENO)
                return EINVAL;
            wanted.emplace_back(number, &redirect);
            highest = std::max(highest, number);
        }

        // Every source sits above the child's highest number, so that no dup2 below replaces
        // the source of a later one.
        std::vector<std::pair<int, Fd>> sources;
        std::vector<std::pair<int, Fd>> captures;
        std::vector<std::pair<int, Fd>> pipes;
        for (const auto& [number, redirect] : wanted) {
            Fd source;
            switch (redirect->kind) {
                case Redirect::Kind::Inherit:
                    continue;
                case Redirect::Kind::Null:
                    source = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
                    break;
                case Redirect::Kind::Bytes:
                    source = AnonymousFile();
                    if (source.Valid() && !WriteAll(source.Get(), redirect->bytes))
                        return errno ? errno : EIO;
                    break;
                case Redirect::Kind::Capture:
                    source = AnonymousFile();
                    break;
                case Redirect::Kind::Descriptor:
                    source = Fd(::fcntl(redirect->fd, F_DUPFD_CLOEXEC, highest + 1));
                    break;
                case Redirect::Kind::Pipe: {
                    int ends[2];
                    if (::pipe2(ends, O_CLOEXEC) != 0)
                        return errno;
                    Fd readEnd(ends[0]);
                    source = Fd(ends[1]);
                    if (::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK) != 0)
                        return errno;
                    pipes.emplace_back(number, std::move(readEnd));
                    break;
                }
            }
            if (!source.Valid())
                return errno;
            if (source.Get() <= highest) {
                Fd moved(::fcntl(source.Get(), F_DUPFD_CLOEXEC, highest + 1));
                if (!moved.Valid())
                    return errno;
                source = std::move(moved);
            }
            if (redirect->kind == Redirect::Kind::Capture) {
                Fd kept(::fcntl(source.Get(), F_DUPFD_CLOEXEC, 0));
                if (!kept.Valid())
                    return errno;
                captures.emplace_back(number, std::move(kept));
            }
            sources.emplace_back(number, std::move(source));
        }

        posix_spawn_file_actions_t actions;
        if (const int error = posix_spawn_file_actions_init(&actions); error != 0)
            return error;
        posix_spawnattr_t attributes;
        if (const int error = posix_spawnattr_init(&attributes); error != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return error;
        }
        int error = 0;
        for (const auto& [number, source] : sources) {
            if (error == 0)
                error = posix_spawn_file_actions_adddup2(&actions, source.Get(), number);
        }
        sigset_t noSignals;
        sigset_t allSignals;
        sigemptyset(&noSignals);
        sigfillset(&allSignals);
        if (error == 0)
            error = posix_spawnattr_setsigmask(&attributes, &noSignals);
        if (error == 0)
            error = posix_spawnattr_setsigdefault(&attributes, &allSignals);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (options.ownProcessGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            if (error == 0)
                error = posix_spawnattr_setpgroup(&attributes, 0);
        }
        if (error == 0)
            error = posix_spawnattr_setflags(&attributes, flags);

        pid_t pid = -1;
        if (error == 0) {
            std::vector<char*> argv = CVector(arguments);
            std::vector<char*> envp = CVector(environment);
            char* const* childEnvironment = options.environment ? envp.data() : environ;
            error = options.searchPath ? ::posix_spawnp(&pid, options.program.c_str(), &actions,
                                                        &attributes, argv.data(), childEnvironment)
                                       : ::posix_spawn(&pid, options.program.c_str(), &actions,
                                                       &attributes, argv.data(), childEnvironment);
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0)
            return error;
        // Our copies of the children's ends go now: a pipe then ends when the last child lets
        // its end go.
        sources.clear();
        return std::unique_ptr<Process>(std::make_unique<PosixProcess>(
            pid, options.ownProcessGroup, std::move(captures), std::move(pipes)));
    }

    bool CanExecute(const std::string& path) override {
        struct stat info {};
        return !path.empty() && !HasNul(path) && ::stat(path.c_str(), &info) == 0 &&
               S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    }

    bool Runs32BitCode() override { return KernelRuns32BitCode(); }
};

// A 32-bit x86 Linux program of one loaded segment that ends at once with exit status 0: the ELF
// header, its one program header, and "mov eax, 1; xor ebx, ebx; int 0x80".
constexpr unsigned char kTiny32BitProgram[] = {
    // ELF header: class 32-bit, little-endian, version 1; an executable for i386
    0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    2, 0, 3, 0, 1, 0, 0, 0,                                   // type, machine, version
    0x54, 0x80, 0x04, 0x08,                                   // entry 0x08048054
    52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                      // program headers at 52, no sections
    52, 0, 32, 0, 1, 0, 0, 0, 0, 0, 0, 0,                     // sizes; one program header
    // program header: a loadable segment, the whole file at 0x08048000, readable and executable
    1, 0, 0, 0, 0, 0, 0, 0,                                  //
    0x00, 0x80, 0x04, 0x08, 0x00, 0x80, 0x04, 0x08,          //
    93, 0, 0, 0, 93, 0, 0, 0, 5, 0, 0, 0, 0x00, 0x10, 0, 0,  //
    // code
    0xb8, 1, 0, 0, 0, 0x31, 0xdb, 0xcd, 0x80};
static_assert(sizeof kTiny32BitProgram == 93);

volatile sig_atomic_t g_stopSignal = 0;

extern "C" void NoteStopRequest(int signal) {
    if (g_stopSignal == 0)
        g_stopSignal = signal;
}

}  // namespace

ProcessStarter& RealProcessStarter() {
    static PosixProcessStarter starter;
    return starter;
}

bool KernelRuns32BitCode() {
    static const bool runs = [] {
        Fd program(::memfd_create("tovalis-32-bit-probe", MFD_CLOEXEC));
        if (!program.Valid() ||
            !WriteAll(program.Get(), std::string(reinterpret_cast<const char*>(kTiny32BitProgram),
                                                 sizeof kTiny32BitProgram)) ||
            ::fchmod(program.Get(), 0700) != 0)
            return true;
        // Started through our own /proc entry, so that the child needs no copy of the descriptor.
        const std::string path =
            "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(program.Get());
        char* const argv[] = {const_cast<char*>("tovalis-32-bit-probe"), nullptr};
        char* const envp[] = {nullptr};
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp);
        if (error != 0)
            return error != ENOEXEC;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return true;
    }();
    return runs;
}

void InstallStopRequestHandlers() {
    struct sigaction action {};
    action.sa_handler = NoteStopRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

int StopRequestSignal() {
    return g_stopSignal;
}

}  // namespace tovalis
