#include "cli/ConsoleHost.h"

#include <cstdio>

#include "launch/OpenAction.h"
#include "platform/Text.h"

namespace tovalis::cli {

ConsoleHost::~ConsoleHost() {
    // Each opener that has already finished is collected as it is let go; the others are left
    // to the system.
    m_children.clear();
}

bool ConsoleHost::ShellOpen(const std::u16string& file, const std::u16string& parameters) {
    std::u16string whyNot;
    return ShellOpen(file, parameters, whyNot);
}

bool ConsoleHost::ShellOpen(const std::u16string& file, const std::u16string& /*parameters*/,
                            std::u16string& whyNot) {
    OpenActionResult result = OpenWithDesktop(ToUtf8(file), m_files.ExecutablePath(), *this,
                                              {m_processes, m_environment, m_files});
    if (result.stillRunning)
        m_children.push_back(std::move(result.stillRunning));
    whyNot = std::move(result.whyNot);
    return result.accepted;
}

void ConsoleHost::Notice(const std::u16string& text) {
    std::fprintf(stderr, "tovalis-cli: %s\n", ToUtf8(text).c_str());
    std::fflush(stderr);
}

}  // namespace tovalis::cli
