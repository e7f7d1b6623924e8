// Helpers shared by the launcher tests: an environment variable set for one scope, and a
// front end that records what the launcher asks of it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launch/Launcher.h"

namespace tovalis::test {

// Sets (or, with nullopt, removes) an environment variable and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str())) {
            m_old = old;
        }
        Apply(value);
    }
    ~ScopedEnv() { Apply(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    std::string m_name;
    std::optional<std::string> m_old;
};

class RecordingHost : public LaunchHost {
  public:
    void ProcessMessages() override { ++pumps; }
    bool ShellOpen(const std::u16string& file, const std::u16string& parameters) override {
        opened.emplace_back(file, parameters);
        return shellAccepts;
    }
    // Asks to cancel from the pump numbered `cancelAtPump` on (0: never).
    bool CancelRequested() override { return cancelAtPump > 0 && pumps >= cancelAtPump; }
    void Notice(const std::u16string& text) override { notices.push_back(text); }
    void RunOutput(std::string_view bytes) override { output.append(bytes); }

    int pumps = 0;
    bool shellAccepts = true;
    int cancelAtPump = 0;
    std::vector<std::pair<std::u16string, std::u16string>> opened;
    std::vector<std::u16string> notices;
    std::string output;
};

}  // namespace tovalis::test
