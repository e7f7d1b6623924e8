#include "launch/ExitMeaning.h"

#include <array>
#include <charconv>
#include <limits>

#include "identify/InstallerLabels.h"

namespace tovalis {

namespace {

// Whose codes a row gives: every installer's, or only one builder's.
enum class Scope { Any, Nsis, Inno };

struct Row {
    Scope scope;
    std::uint32_t code;
    std::string_view name;
    std::string_view text;
    bool rebootRequired;
};

// Builder rows come first, so that NSIS's and Inno Setup's own meanings of a small code win
// for their own installers; the rest apply whatever made the file.
constexpr std::array kRows = {
    Row{Scope::Nsis, 1, "cancelled", "Installation aborted by the user", false},
    Row{Scope::Nsis, 2, "aborted", "Installation aborted by the script", false},
    Row{Scope::Inno, 1, "setup-init-failed", "Setup failed to initialize", false},
    Row{Scope::Inno, 2, "cancelled-before-install",
        "The user cancelled the wizard before the installation started", false},
    Row{Scope::Inno, 3, "fatal-error-preparing",
        "A fatal error occurred while moving to the next installation phase", false},
    Row{Scope::Inno, 4, "fatal-error-installing", "A fatal error occurred during the installation",
        false},
    Row{Scope::Inno, 5, "cancelled-during-install",
        "The user cancelled or aborted during the installation", false},
    Row{Scope::Inno, 6, "terminated", "Setup was forcefully terminated by a debugger", false},
    Row{Scope::Inno, 7, "cannot-proceed", "The preparing stage found that Setup cannot proceed",
        false},
    Row{Scope::Inno, 8, "cannot-proceed-restart",
        "The preparing stage found that Setup cannot proceed until the system is restarted", true},
    // Windows Installer.
    Row{Scope::Any, 0, "success", "Success", false},
    Row{Scope::Any, 1602, "user-cancelled", "The user cancelled the installation", false},
    Row{Scope::Any, 1603, "fatal-error", "A fatal error occurred during the installation", false},
    Row{Scope::Any, 1618, "another-install-running", "Another installation is already in progress",
        false},
    Row{Scope::Any, 1619, "package-not-opened", "The installation package could not be opened",
        false},
    Row{Scope::Any, 1620, "package-invalid",
        "The installation package could not be opened: it is not a valid package", false},
    Row{Scope::Any, 1633, "platform-unsupported",
        "The installation package is not supported on this platform", false},
    Row{Scope::Any, 1638, "other-version-installed",
        "Another version of this product is already installed", false},
    Row{Scope::Any, 1641, "success-reboot-initiated", "Success; the installer started a restart",
        true},
    Row{Scope::Any, 3010, "success-reboot-required", "Success; a restart is required", true},
    // NTSTATUS codes of a process that crashed or was ended.
    Row{Scope::Any, 0x80000003, "breakpoint", "Crashed: a breakpoint was reached", false},
    Row{Scope::Any, 0xC0000005, "access-violation", "Crashed: access violation", false},
    Row{Scope::Any, 0xC0000017, "no-memory", "Crashed: not enough memory", false},
    Row{Scope::Any, 0xC000001D, "illegal-instruction", "Crashed: illegal instruction", false},
    Row{Scope::Any, 0xC0000094, "integer-divide-by-zero", "Crashed: integer division by zero",
        false},
    Row{Scope::Any, 0xC00000FD, "stack-overflow", "Crashed: stack overflow", false},
    Row{Scope::Any, 0xC0000135, "dll-not-found", "Could not start: a DLL was not found", false},
    Row{Scope::Any, 0xC0000142, "dll-init-failed", "Could not start: a DLL failed to initialize",
        false},
    Row{Scope::Any, 0xC000013A, "ctrl-c-exit", "Ended by Ctrl+C or the console closing", false},
    Row{Scope::Any, 0xC0000374, "heap-corruption", "Crashed: heap corruption", false},
    Row{Scope::Any, 0xC0000409, "stack-buffer-overrun", "Crashed: stack buffer overrun", false},
};

bool Applies(Scope scope, std::u16string_view label) {
    switch (scope) {
        case Scope::Any:
            return true;
        case Scope::Nsis:
            return label == label::Nsis;
        case Scope::Inno:
            return label == label::InnoSetup;
    }
    return false;
}

std::optional<std::uint32_t> ParseCode(std::string_view item) {
    while (!item.empty() && item.front() == ' ')
        item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ')
        item.remove_suffix(1);
    if (item.empty())
        return std::nullopt;
    int base = 10;
    bool negative = false;
    if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
        base = 16;
        item.remove_prefix(2);
    } else if (item.front() == '-') {
        negative = true;
        item.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const char* end = item.data() + item.size();
    auto [ptr, ec] = std::from_chars(item.data(), end, value, base);
    if (ec != std::errc() || ptr != end || item.empty() || item.front() == '+' ||
        item.front() == '-')
        return std::nullopt;
    if (negative) {
        // A negative code as the window shows it (signed 32-bit), e.g. -1073741819.
        if (value > std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            return std::nullopt;
        return static_cast<std::uint32_t>(-static_cast<std::int64_t>(value));
    }
    if (value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<ExitMeaning> MeaningOfExitCode(std::uint32_t exitCode,
                                             std::u16string_view installerLabel) {
    for (const Row& row : kRows) {
        if (row.code == exitCode && Applies(row.scope, installerLabel))
            return ExitMeaning{std::string(row.name), std::string(row.text), row.rebootRequired};
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> ParseSuccessCodes(std::string_view list) {
    constexpr std::size_t kMaxCodes = 256;
    std::vector<std::uint32_t> codes;
    while (true) {
        const std::size_t comma = list.find(',');
        const auto code = ParseCode(list.substr(0, comma));
        if (!code || codes.size() >= kMaxCodes)
            return std::nullopt;
        codes.push_back(*code);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return codes;
}

}  // namespace tovalis
