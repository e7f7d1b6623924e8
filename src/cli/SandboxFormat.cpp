/*
 * Turns a sandboxed run's report into plain text lines, and parses the size given to --disk-limit.
 * WriteSandboxText prints the run's own observations first: silence, windows, new folders and
 * uninstall entries. It then hands the footprint and the optional uninstall to the two helpers,
 * and ends with the gaps and the kept prefix. Every list goes through the same cap, so a long list
 * ends in a "... left out: N" line instead of stopping without notice. Every text taken from the
 * installer passes through EscapeLine. ParseSize stands apart and only reads its argument.
 */
#include "cli/SandboxFormat.h"

#include <algorithm>

#include "cli/Escape.h"
#include "launch/ExitMeaning.h"
#include "platform/Text.h"

namespace tovalis::cli {
// The run's own lines (started, exit code and its meaning, why not) come before these; the
// texts here come from the installer (window titles, registry values) and are escaped like
// every other line.
namespace {

// Each of `items` as a line through `line`, at most kPrintedListCap, then the count of the rest.
template <typename T, typename Line>
void CappedLines(std::ostream& out, const std::vector<T>& items, const char* leftOut, Line line) {
    // The cap counts items, not printed lines. With five items and a cap of three, `line` is
    // called three times and then "Files left out: 2" follows.
    const std::size_t count = std::min(items.size(), kPrintedListCap);
    for (std::size_t i = 0; i < count; ++i)
        line(items[i]);
    // Nothing extra is printed when the list fits, so an empty list prints no line at all.
    if (count < items.size())
        out << leftOut << " left out: " << items.size() - count << '\n';
}

// One section for each kind of change the installer left, in a fixed order; an empty footprint
// prints nothing.
void WriteFootprintText(std::ostream& out, const Footprint& footprint) {
    CappedLines(out, footprint.files, "Files", [&](const FootprintFile& file) {
        out << "File: " << EscapeLine(file.path) << " (" << (file.created ? "new" : "changed");
        // A link is reported with its target text only. No size, machine, version or hash is given
        // for it, and its line closes here.
        if (file.link) {
            out << ", link -> " << EscapeLine(*file.link) << ", not followed)\n";
            return;
        }
        // The optional parts are left out when empty, so "(new, 0 bytes)" is the shortest form of
        // a file line.
        out << ", " << file.size << " bytes";
        if (!file.machine.empty())
            out << ", " << EscapeLine(file.machine);
        if (!file.version.empty())
            out << ", version " << EscapeLine(file.version);
        if (!file.sha256.empty())
            out << ", sha256 " << file.sha256;
        out << ")\n";
    });
    CappedLines(out, footprint.shortcuts, "Shortcuts", [&](const Shortcut& link) {
        // An empty target is written as a marker, so the arrow never points at nothing.
        out << "Shortcut: " << EscapeLine(link.path) << " (" << link.where << ") -> "
            << (link.target.empty() ? "(no target read)" : EscapeLine(link.target));
        if (!link.arguments.empty())
            out << " " << EscapeLine(link.arguments);
        out << '\n';
    });
    CappedLines(out, footprint.appPaths, "Commands", [&](const AppPath& command) {
        out << "Command: " << EscapeLine(command.name) << " -> " << EscapeLine(command.path)
            << '\n';
    });
    // One change can print several lines, one for each folder added or removed, yet it counts as a
    // single item against the cap. A change with neither added nor removed folders prints nothing.
    CappedLines(out, footprint.pathChanges, "PATH changes", [&](const PathChange& change) {
        for (const auto& folder : change.added)
            out << "PATH (" << change.scope << ") added: " << EscapeLine(folder) << '\n';
        for (const auto& folder : change.removed)
            out << "PATH (" << change.scope << ") removed: " << EscapeLine(folder) << '\n';
    });
    CappedLines(out, footprint.fileAssociations, "File associations",
                [&](const FileAssociation& association) {
                    out << "File association: " << EscapeLine(association.extension);
                    if (!association.progId.empty())
                        out << " (" << EscapeLine(association.progId) << ")";
                    if (!association.command.empty())
                        out << " -> " << EscapeLine(association.command);
                    out << '\n';
                });
    CappedLines(out, footprint.urlProtocols, "URL protocols", [&](const UrlProtocol& protocol) {
        // The colon follows the scheme even when no command was read, so the line still reads as a
        // scheme.
        out << "URL protocol: " << EscapeLine(protocol.scheme) << ":";
        if (!protocol.command.empty())
            out << " -> " << EscapeLine(protocol.command);
        out << '\n';
    });
    CappedLines(out, footprint.services, "Services", [&](const Service& service) {
        out << "Service: " << EscapeLine(service.name);
        if (!service.start.empty())
            out << " (" << EscapeLine(service.start) << ")";
        if (!service.imagePath.empty())
            out << " -> " << EscapeLine(service.imagePath);
        out << '\n';
    });
    // Key, name and command are printed even when empty, unlike the optional parts of the other
    // lines.
    CappedLines(out, footprint.autoStart, "Autostart entries", [&](const AutoStart& entry) {
        out << "Autostart: " << EscapeLine(entry.key) << ": " << EscapeLine(entry.name) << " -> "
            << EscapeLine(entry.command) << '\n';
    });
    CappedLines(out, footprint.scheduledTasks, "Scheduled tasks", [&](const ScheduledTask& task) {
        out << "Scheduled task: " << EscapeLine(task.name);
        if (!task.command.empty())
            out << " -> " << EscapeLine(task.command);
        out << '\n';
    });
    CappedLines(out, footprint.registryKeys, "Registry keys", [&](const std::string& key) {
        out << "Registry key: " << EscapeLine(key) << '\n';
    });
    CappedLines(out, footprint.registryValues, "Registry values", [&](const std::string& value) {
        out << "Registry value: " << EscapeLine(value) << '\n';
    });
}

// The uninstall's lines, each starting with "Uninstall" so they stay apart from the run's own
// lines.
void WriteUninstallText(std::ostream& out, const UninstallReport& un,
                        std::u16string_view installerLabel) {
    // A reason with no command means no uninstall command was found: one line tells why, and the
    // rest is skipped.
    if (!un.notRun.empty() && un.command.empty()) {
        out << "Uninstall: not run: " << EscapeLine(un.notRun) << '\n';
        return;
    }
    out << "Uninstall command: " << EscapeLine(un.command) << '\n';
    out << "Uninstall chosen: " << EscapeLine(un.why) << '\n';
    // When there is a command but a reason not to run it, the command and why it was chosen are
    // still shown before stopping.
    if (!un.notRun.empty()) {
        out << "Uninstall: not run: " << EscapeLine(un.notRun) << '\n';
        return;
    }
    // The exit code is printed only when the process exited. Its meaning is looked up for the
    // installer's label and added in parentheses when one is known.
    if (un.exited) {
        out << "Uninstall exit code: " << un.exitCode;
        if (const auto meaning = MeaningOfExitCode(un.exitCode, installerLabel))
            out << " (" << meaning->text << ")";
        out << '\n';
    }
    if (un.failure && !un.failure->detail.empty())
        out << "Uninstall ended: " << EscapeLine(ToUtf8(un.failure->detail)) << '\n';
    // A reason for not knowing takes the place of yes or no.
    if (!un.silentUnknown.empty())
        out << "Uninstall silent: unknown (" << un.silentUnknown << ")\n";
    else
        out << "Uninstall silent: " << (un.silent ? "yes" : "no") << '\n';
    for (const auto& title : un.windowTitles)
        out << "Uninstall window: " << (title.empty() ? "(no title)" : EscapeLine(title)) << '\n';
    if (!un.screenshot.empty())
        out << "Uninstall screenshot: " << EscapeLine(un.screenshot) << '\n';
    out << "Uninstall entry gone: " << (un.entryGone ? "yes" : "no") << '\n';
    // Pointers into the leftovers let the five lists share one loop. Each list keeps its own cap
    // and its own "Leftovers left out" line.
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"file", &un.leftovers.files},
        {"folder", &un.leftovers.folders},
        {"registry key", &un.leftovers.registryKeys},
        {"registry value", &un.leftovers.registryValues},
        {"shortcut", &un.leftovers.shortcuts}};
    // "none" is printed only when every list is empty. Otherwise only the lists that are not empty
    // print, since an empty list gives no line.
    if (!un.leftovers.any())
        out << "Leftovers: none\n";
    for (const auto& part : lists) {
        const char* name = part.first;
        CappedLines(out, *part.second, "Leftovers", [&](const std::string& item) {
            out << "Leftover " << name << ": " << EscapeLine(item) << '\n';
        });
    }
    // The gaps get an "uninstall." prefix to tell them from the run's own gaps.
    for (const auto& gap : un.incomplete)
        out << "Incomplete: uninstall." << gap.part << ": " << EscapeLine(gap.reason) << '\n';
}

}  // namespace

void WriteSandboxText(std::ostream& out, const SandboxReport& report,
                      std::u16string_view installerLabel) {
    // The failure detail is printed only for a run that started. A run that never started prints
    // nothing here at all, since its reason is among the run's own lines before these.
    if (report.started && report.failure && !report.failure->detail.empty())
        out << "Ended: " << EscapeLine(ToUtf8(report.failure->detail)) << '\n';
    if (!report.started)
        return;
    // Without a watched display, silence cannot be judged, so neither yes nor no is claimed.
    if (!report.windowsWatched) {
        out << "Silent: unknown (the display could not be watched)\n";
    } else {
        out << "Silent: " << (report.silent ? "yes" : "no") << '\n';
    }
    for (const auto& title : report.windowTitles)
        out << "Window: " << (title.empty() ? "(no title)" : EscapeLine(title)) << '\n';
    if (!report.screenshot.empty())
        out << "Screenshot: " << EscapeLine(report.screenshot) << '\n';
    // The same cap as CappedLines, written out here. A link counts against the cap like a folder.
    const std::size_t folderCount = std::min(report.newFolders.size(), kPrintedListCap);
    for (std::size_t i = 0; i < folderCount; ++i) {
        const auto& folder = report.newFolders[i];
        // A folder that is a link is not entered, so no file count or size is shown for it.
        if (folder.link) {
            out << "New link: " << EscapeLine(folder.path) << " -> " << EscapeLine(*folder.link)
                << " (not followed)\n";
            continue;
        }
        // "1 file" takes the singular; "0 files" and any larger count take the plural.
        out << "New folder: " << EscapeLine(folder.path) << " (" << folder.files
            << (folder.files == 1 ? " file, " : " files, ") << folder.bytes << " bytes)\n";
    }
    if (folderCount < report.newFolders.size())
        out << "New folders left out: " << report.newFolders.size() - folderCount << '\n';
    // Each entry prints its key and view, then only its named values that are not empty, indented
    // under it.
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
    // The footprint and the uninstall follow the new folders and entries; the gaps and the kept
    // prefix come last.
    WriteFootprintText(out, report.footprint);
    if (report.uninstall)
        WriteUninstallText(out, *report.uninstall, installerLabel);
    for (const auto& gap : report.incomplete)
        out << "Incomplete: " << gap.part << ": " << EscapeLine(gap.reason) << '\n';
    if (!report.keptPrefix.empty())
        out << "Prefix kept: " << EscapeLine(report.keptPrefix) << '\n';
}

// Reads the digits first, then an optional unit. Example: "500mib" gives 500, the unit upper-cased
// to "MIB", "IB" stripped to leave "M", shift 20, so the result is 524288000.
std::optional<std::uint64_t> ParseSize(std::string_view text) {
    std::uint64_t number = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Stops before number * 10 + 9 could overflow. A number this close to the limit is refused
        // even when the next digit would still fit.
        if (number > (UINT64_MAX - 9) / 10)
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(text[at] - '0');
    }
    // No leading digit, as in "", "M" or "-5", means the text is refused.
    if (at == 0)
        return std::nullopt;
    std::string unit(text.substr(at));
    for (auto& c : unit)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // A lone "B" is kept as it is, so it reads as bytes; "KB" and "KIB" both become "K".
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
    // Zero is refused, and so is a number whose shift would push bits off the top. "2G" passes as
    // 2 << 30 = 2147483648.
    if (number == 0 || number > (UINT64_MAX >> shift))
        return std::nullopt;
    return number << shift;
}

}  // namespace tovalis::cli
