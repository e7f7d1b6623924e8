#include "cli/SandboxFormat.h"

#include "cli/Escape.h"
#include "launch/ExitMeaning.h"
#include "platform/Text.h"

namespace tovalis::cli {
namespace {

nlohmann::ordered_json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

std::string Meaning(const SandboxReport& report, std::u16string_view label) {
    if (!report.exited)
        return {};
    const auto meaning = MeaningOfExitCode(report.exitCode, label);
    return meaning ? meaning->text : std::string();
}

}  // namespace

nlohmann::ordered_json SandboxToJson(const SandboxReport& report,
                                     std::u16string_view installerLabel) {
    nlohmann::ordered_json json;
    json["started"] = report.started;
    json["exitCode"] =
        report.exited ? nlohmann::ordered_json(report.exitCode) : nlohmann::ordered_json(nullptr);
    json["exitMeaning"] = TextOrNull(Meaning(report, installerLabel));
    json["whyNot"] = TextOrNull(ToUtf8(DetailOf(report.failure)));
    json["timedOut"] = report.timedOut;
    json["cancelled"] = report.cancelled;
    json["silent"] = report.windowsWatched ? nlohmann::ordered_json(report.silent)
                                           : nlohmann::ordered_json(nullptr);
    json["windows"] = report.windowTitles;
    json["screenshot"] = TextOrNull(report.screenshot);
    auto folders = nlohmann::ordered_json::array();
    for (const auto& folder : report.newFolders)
        folders.push_back(
            {{"path", folder.path}, {"files", folder.files}, {"bytes", folder.bytes}});
    json["newFolders"] = folders;
    auto entries = nlohmann::ordered_json::array();
    for (const auto& entry : report.uninstallEntries) {
        entries.push_back({{"key", entry.key},
                           {"view", entry.view},
                           {"displayName", entry.displayName},
                           {"displayVersion", entry.displayVersion},
                           {"publisher", entry.publisher},
                           {"installLocation", entry.installLocation},
                           {"uninstallString", entry.uninstallString},
                           {"quietUninstallString", entry.quietUninstallString}});
    }
    json["uninstallEntries"] = entries;
    json["prefix"] = TextOrNull(report.keptPrefix);
    return json;
}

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
    for (const auto& folder : report.newFolders) {
        out << "New folder: " << EscapeLine(folder.path) << " (" << folder.files
            << (folder.files == 1 ? " file, " : " files, ") << folder.bytes << " bytes)\n";
    }
    for (const auto& entry : report.uninstallEntries) {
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
    if (!report.keptPrefix.empty())
        out << "Prefix kept: " << EscapeLine(report.keptPrefix) << '\n';
}

}  // namespace tovalis::cli
