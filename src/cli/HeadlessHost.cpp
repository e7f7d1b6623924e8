#include "cli/HeadlessHost.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "launch/OpenAction.h"
#include "platform/Text.h"

namespace tovalis::cli {

HeadlessHost::~HeadlessHost() {
    // Each opener that has already finished is collected as it is let go; the others are left
    // to the system.
    m_children.clear();
}

bool HeadlessHost::ShellOpen(const std::u16string& file, const std::u16string& parameters) {
    std::u16string whyNot;
    return ShellOpen(file, parameters, whyNot);
}

bool HeadlessHost::ShellOpen(const std::u16string& file, const std::u16string& /*parameters*/,
                             std::u16string& whyNot) {
    OpenActionResult result = OpenWithDesktop(ToUtf8(file), m_files.ExecutablePath(), *this,
                                              {m_processes, m_environment, m_files});
    if (result.stillRunning)
        m_children.push_back(std::move(result.stillRunning));
    whyNot = std::move(result.whyNot);
    return result.accepted;
}

void HeadlessHost::Notice(const std::u16string& text) {
    std::fprintf(stderr, "tovalis-cli: %s\n", ToUtf8(text).c_str());
    std::fflush(stderr);
}

std::optional<std::u16string> HeadlessHost::OpenDialog(const std::u16string& /*filter*/) {
    return std::nullopt;  // no one to ask: the same as a cancelled dialog
}

void HeadlessHost::SetClipboardText(const std::u16string& /*text*/) {}

void HeadlessHost::ShowProperties(const std::u16string& /*path*/) {}

void HeadlessHost::OpenUrl(const std::u16string& /*url*/) {}

void HeadlessHost::ShowError(const std::u16string& message) {
    m_errors.push_back(message);
}

void HeadlessHost::Terminate() {
    m_terminated = true;
}

void HeadlessHost::Sleep(int milliseconds) {
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::u16string HeadlessHost::ExeName() {
    return FromUtf8(m_files.ExecutablePath());
}

}  // namespace tovalis::cli
