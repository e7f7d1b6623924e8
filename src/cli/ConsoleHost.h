// What a run needs from the command line: nothing to pump, a stop on SIGINT, SIGTERM or SIGHUP,
// notices on stderr, and the desktop's open action through xdg-open (never to this program,
// its failure reported).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launch/Launcher.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace tovalis::cli {

class ConsoleHost : public LaunchHost {
  public:
    // Openers are started through `processes` with `environment`; the desktop entries and this
    // program's own path are asked of `files`.
    explicit ConsoleHost(ProcessStarter& processes = RealProcessStarter(),
                         FileSystem& files = RealFileSystem(),
                         Environment& environment = RealEnvironment())
        : m_processes(processes), m_files(files), m_environment(environment) {}
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;
    ~ConsoleHost() override;

    void ProcessMessages() override {}
    // SIGINT, SIGTERM or SIGHUP arrived (see InstallStopRequestHandlers in platform/Process.h).
    bool CancelRequested() override { return StopRequestSignal() != 0; }
    // Notices go to stderr, never into the report on stdout.
    void Notice(const std::u16string& text) override;
    // The open action of OpenWithDesktop (launch/OpenAction.h); the parameters have no place
    // in it and are not passed.
    bool ShellOpen(const std::u16string& file, const std::u16string& parameters) override;
    bool ShellOpen(const std::u16string& file, const std::u16string& parameters,
                   std::u16string& whyNot) override;

  private:
    ProcessStarter& m_processes;
    FileSystem& m_files;
    Environment& m_environment;
    std::vector<std::unique_ptr<Process>> m_children;
};

}  // namespace tovalis::cli
