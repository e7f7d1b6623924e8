// Fakes of the launcher's outside world: a process starter that records what it is asked to
// start and plays back how each child ends, an environment of its own, and a file system that
// knows a few paths. Nothing here starts a process or touches a file.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "launch/Launcher.h"
#include "launch/RunnerProtocol.h"

namespace tovalis::test {

// How a fake child behaves.
struct FakeChild {
    int slicesRunning = 0;  // Wait answers false this many times before the child ends
    ExitStatus status{ExitStatus::Kind::Exited, 0};
    std::map<int, std::string> writes;  // what it writes, by its descriptor number
    bool ignoresTerm = false;           // TERM does not end it (KILL always does)
};

// The Wine runner's answer as it writes it: created or not, the Windows error, the exit code.
inline std::string Answer(int created, std::uint32_t error, std::uint32_t exitCode) {
    const TovalisRunAnswer answer{created, error, exitCode};
    std::string bytes(TovalisEncodeAnswer(&answer, nullptr, 0), '\0');
    TovalisEncodeAnswer(&answer, bytes.data(), bytes.size());
    return bytes;
}

// A runner that writes `answer` and ends with `exitStatus`.
inline FakeChild Answering(std::string answer, int exitStatus = 0) {
    FakeChild child;
    child.status = {ExitStatus::Kind::Exited, exitStatus};
    child.writes[1] = std::move(answer);
    return child;
}

class FakeProcessStarter : public ProcessStarter {
  public:
    std::variant<std::unique_ptr<Process>, int> Start(const ProcessOptions& options) override {
        started.push_back(options);
        if (startError != 0)
            return startError;
        FakeChild child = respond ? respond(options) : next;
        // Only a descriptor set up for capture keeps what the child writes to it.
        std::map<int, std::string> captured;
        const std::pair<int, const Redirect*> standard[] = {
            {0, &options.input}, {1, &options.output}, {2, &options.error}};
        for (const auto& [number, redirect] : standard)
            if (redirect->kind == Redirect::Kind::Capture)
                captured[number] = child.writes[number];
        for (const auto& [number, redirect] : options.extra)
            if (redirect.kind == Redirect::Kind::Capture)
                captured[number] = child.writes[number];
        auto process = std::make_unique<FakeProcess>(*this, child, std::move(captured));
        for (const auto& [number, redirect] : standard)
            if (redirect->kind == Redirect::Kind::Pipe)
                process->m_pipes.insert(number);
        return std::unique_ptr<Process>(std::move(process));
    }

    bool CanExecute(const std::string& path) override { return executables.contains(path); }
    bool Runs32BitCode() override { return runs32Bit; }

    std::vector<ProcessOptions> started;           // every options given to Start, in order
    std::vector<std::chrono::milliseconds> waits;  // every slice a child was waited for
    std::vector<int> signals;                      // every signal sent to a child, in order
    std::set<std::string> executables;             // what CanExecute answers true for
    int startError = 0;                            // not 0: Start fails with this error number
    bool runs32Bit = true;                         // what Runs32BitCode answers
    FakeChild next;                                // how each child behaves, unless `respond` says
    std::function<FakeChild(const ProcessOptions&)> respond;

  private:
    class FakeProcess : public Process {
      public:
        FakeProcess(FakeProcessStarter& owner, FakeChild child, std::map<int, std::string> captured)
            : m_owner(owner), m_child(std::move(child)), m_captured(std::move(captured)) {}
        bool Wait(std::chrono::milliseconds slice) override {
            if (m_child.slicesRunning == 0)
                return true;
            m_owner.waits.push_back(slice);
            --m_child.slicesRunning;
            return false;
        }
        ExitStatus Status() const override {
            return m_child.slicesRunning == 0 ? m_child.status : ExitStatus{};
        }
        std::string Captured(int childFd, std::size_t limit) override {
            auto found = m_captured.find(childFd);
            if (found == m_captured.end())
                return {};
            return found->second.substr(0, limit + 1);
        }
        // A pipe gives what the child writes to it at once, then nothing.
        std::string Drain(int childFd, std::size_t limit) override {
            auto found = m_child.writes.find(childFd);
            if (found == m_child.writes.end() || !m_pipes.contains(childFd))
                return {};
            std::string data = found->second.substr(0, limit);
            found->second.erase(0, data.size());
            return data;
        }
        // A signal ends a running child at once: KILL always, TERM unless it ignores it.
        void Signal(int signal) override {
            m_owner.signals.push_back(signal);
            if (m_child.slicesRunning > 0 && (signal == 9 || !m_child.ignoresTerm)) {
                m_child.slicesRunning = 0;
                m_child.status = {ExitStatus::Kind::Signalled, signal};
            }
        }
        std::set<int> m_pipes;

      private:
        FakeProcessStarter& m_owner;
        FakeChild m_child;
        std::map<int, std::string> m_captured;
    };
};

class FakeEnvironment : public Environment {
  public:
    std::optional<std::string> Get(const std::string& name) override {
        for (const auto& [key, value] : variables)
            if (key == name)
                return value;
        return std::nullopt;
    }
    std::vector<std::string> Entries() override {
        std::vector<std::string> entries;
        for (const auto& [key, value] : variables)
            entries.push_back(key + "=" + value);
        return entries;
    }
    void Set(const std::string& name, const std::string& value) {
        for (auto& [key, old] : variables) {
            if (key == name) {
                old = value;
                return;
            }
        }
        variables.emplace_back(name, value);
    }

    std::vector<std::pair<std::string, std::string>> variables;  // in their order
};

class FakeFileSystem : public FileSystem {
  public:
    EntryInfo Stat(const std::string& path) override {
        if (regularFiles.contains(path))
            return {EntryKind::Regular, 1};
        return {};
    }
    // Only the files given with contents open; any other is missing (ENOENT).
    std::variant<std::unique_ptr<OpenFile>, int> Open(const std::string& path) override {
        auto found = contents.find(path);
        if (found == contents.end())
            return 2;
        return std::unique_ptr<OpenFile>(std::make_unique<BytesFile>(
            std::as_bytes(std::span(found->second.data(), found->second.size()))));
    }
    std::string CurrentDirectory() override { return currentDirectory; }
    std::string ExecutablePath() override { return executablePath; }

    std::set<std::string> regularFiles;
    std::map<std::string, std::string> contents;  // files that open, with their bytes
    std::string currentDirectory = "/home/ann";
    std::string executablePath = "/opt/tovalis/bin/tovalis";
};

// Folders as the test says; any other path is a folder of ours that we may write to.
class FakeAccess : public AccessProbe {
  public:
    FolderAccess Folder(const std::string& path) override {
        asked.push_back(path);
        auto found = folders.find(path);
        return found != folders.end() ? found->second : FolderAccess{true, true, true, true};
    }
    std::map<std::string, FolderAccess> folders;
    std::vector<std::string> asked;
};

// A machine with Wine on PATH and the runner and the guard beside the program, nothing else.
struct FakeLaunch {
    FakeLaunch() {
        environment.Set("PATH", "/usr/local/bin:relative/bin:/usr/bin");
        environment.Set("LANG", "C.UTF-8");
        processes.executables.insert(kWine);
        processes.executables.insert(kGuard);
        files.regularFiles.insert(kRunner);
    }
    LaunchSystem System() { return {processes, environment, files, access}; }

    static constexpr const char* kWine = "/usr/bin/wine64";
    static constexpr const char* kRunner = "/opt/tovalis/bin/tovalis-wine-runner.exe";
    static constexpr const char* kGuard = "/opt/tovalis/bin/tovalis-wine-guard";
    FakeProcessStarter processes;
    FakeEnvironment environment;
    FakeFileSystem files;
    FakeAccess access;
};

}  // namespace tovalis::test
