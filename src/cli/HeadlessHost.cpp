#include "cli/HeadlessHost.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/Text.h"

namespace tovalis::cli {

HeadlessHost::~HeadlessHost() {
    // Each opener that has already finished is collected as it is let go; the others are left
    // to the system.
    m_children.clear();
}

// The desktop's open action: xdg-open with an argument vector, never a shell. Its output goes
// to stderr so that it cannot mix with the report on stdout. The parameters have no place in
// an open action and are not passed. Not waited for, as the shell's open action is not.
bool HeadlessHost::ShellOpen(const std::u16string& file, const std::u16string& /*parameters*/) {
    std::string target = ToUtf8(file);
    if (target.empty())
        return false;
    // A name that starts with '-' must not read as an option of the opener.
    if (target.front() == '-')
        target = "./" + target;

    ProcessOptions options;
    options.program = "xdg-open";
    options.searchPath = true;
    options.arguments = {options.program, target};
    options.input = Redirect::Null();
    options.output = Redirect::Descriptor(2);
    auto started = m_processes.Start(options);
    auto* process = std::get_if<std::unique_ptr<Process>>(&started);
    if (!process)
        return false;
    m_children.push_back(std::move(*process));
    return true;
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
