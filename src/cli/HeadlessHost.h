// The outside world of the window model when there is no window: nothing to pump, no dialog,
// no clipboard; the desktop's open action through xdg-open; errors and the end of the program
// are recorded so that the command line can report them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"

namespace tovalis::cli {

class HeadlessHost : public TFormHost {
  public:
    HeadlessHost() = default;
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;
    ~HeadlessHost() override;

    void ProcessMessages() override {}
    bool ShellOpen(const std::u16string& file, const std::u16string& parameters) override;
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
    bool m_terminated = false;
    std::vector<std::u16string> m_errors;
    std::vector<pid_t> m_children;
};

}  // namespace tovalis::cli
