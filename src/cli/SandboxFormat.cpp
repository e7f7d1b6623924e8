#include "cli/SandboxFormat.h"

#include <algorithm>

#include "cli/Escape.h"
#include "platform/Text.h"

namespace tovalis::cli {
// The run's own lines (started, exit code and its meaning, why not) come before these; the
// texts here come from the installer (window titles, registry values) and are escaped like
// every other line.
void WriteSandboxText(std::ostream& out, const SandboxReport& report) {
    if (report.started && report.failure && !report.failure->detail.empty())
        out << "Ended: " << EscapeLine(ToUtf8(report.failure->detail)) << '\n';
    if (!report.started)
        return;
    if (!report.windowsWatched) {
        out << "Silent: unknown (the display could not be watched)\n";
    } else {
        out << "Silent: " << (report.silent ? "yes" : "no") << '\n';
    }
    for (const auto& title : report.windowTitles)
        out << "Window: " << (title.empty() ? "(no title)" : EscapeLine(title)) << '\n';
    if (!report.screenshot.empty())
        out << "Screenshot: " << EscapeLine(report.screenshot) << '\n';
    const std::size_t folderCount = std::min(report.newFolders.size(), kPrintedListCap);
    for (std::size_t i = 0; i < folderCount; ++i) {
        const auto& folder = report.newFolders[i];
        if (folder.link) {
            out << "New link: " << EscapeLine(folder.path) << " -> " << EscapeLine(*folder.link)
                << " (not followed)\n";
            continue;
        }
        out << "New folder: " << EscapeLine(folder.path) << " (" << folder.files
            << (folder.files == 1 ? " file, " : " files, ") << folder.bytes << " bytes)\n";
    }
    if (folderCount < report.newFolders.size())
        out << "New folders left out: " << report.newFolders.size() - folderCount << '\n';
    const std::size_t entryCount = std::min(report.uninstallEntries.size(), kPrintedListCap);
    for (std::size_t i = 0; i < entryCount; ++i) {
        const auto& entry = report.uninstallEntries[i];
        out << "Uninstall entry: " << EscapeLine(entry.key) << " (" << entry.view << ")\n";
        const std::pair<const char*, const std::string*> fields[] = {
            {"DisplayName", &entry.displayName},
            {"DisplayVersion", &entry.displayVersion},
            {"Publisher", &entry.publisher},
            {"InstallLocation", &entry.installLocation},
            {"UninstallString", &entry.uninstallString},
            {"QuietUninstallString", &entry.quietUninstallString}};
        for (const auto& [name, value] : fields) {
            if (!value->empty())
                out << "  " << name << ": " << EscapeLine(*value) << '\n';
        }
    }
    if (entryCount < report.uninstallEntries.size())
        out << "Uninstall entries left out: " << report.uninstallEntries.size() - entryCount
            << '\n';
    for (const auto& gap : report.incomplete)
        out << "Incomplete: " << gap.part << ": " << EscapeLine(gap.reason) << '\n';
    if (!report.keptPrefix.empty())
        out << "Prefix kept: " << EscapeLine(report.keptPrefix) << '\n';
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
    std::uint64_t number = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (number > (UINT64_MAX - 9) / 10)
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(text[at] - '0');
    }
    if (at == 0)
        return std::nullopt;
    std::string unit(text.substr(at));
    for (auto& c : unit)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (unit.size() > 1 && (unit.ends_with("IB") || unit.ends_with("B")))
        unit.resize(unit.size() - (unit.ends_with("IB") ? 2 : 1));
    unsigned shift = 0;
    if (unit == "K")
        shift = 10;
    else if (unit == "M")
        shift = 20;
    else if (unit == "G")
        shift = 30;
    else if (unit == "T")
        shift = 40;
    else if (!unit.empty() && unit != "B")
        return std::nullopt;
    if (number == 0 || number > (UINT64_MAX >> shift))
        return std::nullopt;
    return number << shift;
}

}  // namespace tovalis::cli
