// The outside world of the window model when there is no window: nothing to pump, no dialog,
// no clipboard; the desktop's open action through xdg-open (never to this program, its failure
// reported); errors and the end of the program are recorded so that the command line can report
// them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace tovalis::cli {

class HeadlessHost : public TFormHost {
  public:
    // Openers are started through `processes` with `environment`; ExeName and the desktop
    // entries ask `files`.
    explicit HeadlessHost(ProcessStarter& processes = RealProcessStarter(),
                          FileSystem& files = RealFileSystem(),
                          Environment& environment = RealEnvironment())
        : m_processes(processes), m_files(files), m_environment(environment) {}
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;
    ~HeadlessHost() override;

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
    std::optional<std::u16string> OpenDialog(const std::u16string& filter) override;
    void SetClipboardText(const std::u16string& text) override;
    void ShowProperties(const std::u16string& path) override;
    void OpenUrl(const std::u16string& url) override;
    void ShowError(const std::u16string& message) override;
    void Terminate() override;
    void Sleep(int milliseconds) override;
    std::u16string ExeName() override;

    // What the model reported while it ran.
    bool Terminated() const { return m_terminated; }
    const std::vector<std::u16string>& Errors() const { return m_errors; }

  private:
    ProcessStarter& m_processes;
    FileSystem& m_files;
    Environment& m_environment;
    bool m_terminated = false;
    std::vector<std::u16string> m_errors;
    std::vector<std::unique_ptr<Process>> m_children;
};

}  // namespace tovalis::cli
