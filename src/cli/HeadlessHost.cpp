#include "cli/HeadlessHost.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/Text.h"

extern char** environ;

namespace tovalis::cli {

HeadlessHost::~HeadlessHost() {
    // Collect openers that have already finished; the others are left to the system.
    for (pid_t pid : m_children) {
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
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

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);

    std::string program = "xdg-open";
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    m_children.push_back(pid);
    return true;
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
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return FromUtf8(path.string());
}

}  // namespace tovalis::cli
