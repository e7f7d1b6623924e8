/*
 * Turns a SandboxReport into an ordered JSON object in one of two forms, with keys in the order
 * they are set. SandboxToJson writes the run's own fields, and the form decides the details: the
 * Earlier form writes an absent Uninstall value as "" and lists every new folder and Uninstall
 * entry, while the Batch form writes exit meanings as {name, text}, caps lists at kPrintedListCap
 * with a LeftOut count, and adds gaps, footprint and uninstall objects at the end. The helpers
 * keep no state: TextOrNull maps empty text to null, CappedList caps each list, and UninstallJson
 * repeats the run's fields for the uninstall step.
 */
#include "sandbox/SandboxJson.h"

#include <algorithm>

#include "launch/ExitMeaning.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

// Empty text becomes null, so an empty string and a missing value come out the same; any other
// text is written unchanged.
nlohmann::ordered_json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// The Earlier form's exit meaning is its text alone; it is empty when the process did not exit or
// MeaningOfExitCode finds no meaning, and the caller then writes null.
std::string Meaning(const SandboxReport& report, std::u16string_view label) {
    if (!report.exited)
        return {};
    const auto meaning = MeaningOfExitCode(report.exitCode, label);
    return meaning ? meaning->text : std::string();
}

using Json = nlohmann::ordered_json;

// `items` as an array of at most kPrintedListCap, each through `one`, under `name`, and the
// count of the rest under `name` + "LeftOut".
template <typename T, typename One>
void CappedList(Json& json, const char* name, const std::vector<T>& items, One one) {
    // Example: 1500 items give an array of 1000 and 500 under LeftOut; no items give [] and 0. The
    // subtraction cannot wrap, because count is never above items.size().
    const std::size_t count = std::min(items.size(), kPrintedListCap);
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(one(items[i]));
    json[name] = std::move(list);
    json[std::string(name) + "LeftOut"] = items.size() - count;
}

// Writes a string as it is, for the lists that are plain strings: registry keys and values, and
// the leftovers.
Json Same(const std::string& text) {
    return Json(text);
}

// Each list is capped on its own, so one long list does not crowd out the others. Optional texts
// become null when empty, and a file's link is null when it has none.
Json FootprintJson(const Footprint& footprint) {
    Json json;
    CappedList(json, "files", footprint.files, [](const FootprintFile& file) {
        return Json{{"path", file.path},
                    {"created", file.created},
                    {"size", file.size},
                    {"sha256", TextOrNull(file.sha256)},
                    {"machine", TextOrNull(file.machine)},
                    {"version", TextOrNull(file.version)},
                    {"link", file.link ? Json(*file.link) : Json(nullptr)}};
    });
    CappedList(json, "shortcuts", footprint.shortcuts, [](const Shortcut& link) {
        return Json{{"path", link.path},
                    {"where", link.where},
                    {"target", TextOrNull(link.target)},
                    {"arguments", TextOrNull(link.arguments)},
                    {"workingDirectory", TextOrNull(link.workingDirectory)},
                    {"incomplete", TextOrNull(link.incomplete)}};
    });
    CappedList(json, "appPaths", footprint.appPaths, [](const AppPath& command) {
        return Json{
            {"key", command.key}, {"name", command.name}, {"path", TextOrNull(command.path)}};
    });
    CappedList(json, "pathChanges", footprint.pathChanges, [](const PathChange& change) {
        return Json{{"scope", change.scope}, {"added", change.added}, {"removed", change.removed}};
    });
    CappedList(json, "fileAssociations", footprint.fileAssociations,
               [](const FileAssociation& association) {
                   return Json{{"key", association.key},
                               {"extension", association.extension},
                               {"progId", TextOrNull(association.progId)},
                               {"command", TextOrNull(association.command)}};
               });
    CappedList(json, "urlProtocols", footprint.urlProtocols, [](const UrlProtocol& protocol) {
        return Json{{"key", protocol.key},
                    {"scheme", protocol.scheme},
                    {"command", TextOrNull(protocol.command)}};
    });
    CappedList(json, "services", footprint.services, [](const Service& service) {
        return Json{{"key", service.key},
                    {"name", service.name},
                    {"displayName", TextOrNull(service.displayName)},
                    {"imagePath", TextOrNull(service.imagePath)},
                    {"start", TextOrNull(service.start)}};
    });
    CappedList(json, "autoStart", footprint.autoStart, [](const AutoStart& entry) {
        return Json{{"key", entry.key}, {"name", entry.name}, {"command", entry.command}};
    });
    CappedList(json, "scheduledTasks", footprint.scheduledTasks, [](const ScheduledTask& task) {
        return Json{
            {"path", task.path}, {"name", task.name}, {"command", TextOrNull(task.command)}};
    });
    CappedList(json, "registryKeys", footprint.registryKeys, Same);
    CappedList(json, "registryValues", footprint.registryValues, Same);
    return json;
}

// Gaps are not capped: every one is listed, in the order the report holds them.
Json GapsJson(const std::vector<ReportGap>& gaps) {
    Json list = Json::array();
    for (const auto& gap : gaps)
        list.push_back({{"part", gap.part}, {"reason", gap.reason}});
    return list;
}

Json UninstallJson(const UninstallReport& un, std::u16string_view installerLabel) {
    Json json;
    json["notRun"] = TextOrNull(un.notRun);
    json["entry"] = TextOrNull(un.entryKey);
    json["command"] = TextOrNull(un.command);
    json["why"] = TextOrNull(un.why);
    json["started"] = un.started;
    // The exit code and its meaning are null when the uninstaller did not exit, for example on a
    // timeout or a failure to start.
    json["exitCode"] = un.exited ? Json(un.exitCode) : Json(nullptr);
    const auto meaning = un.exited ? MeaningOfExitCode(un.exitCode, installerLabel) : std::nullopt;
    json["exitMeaning"] =
        meaning ? Json{{"name", meaning->name}, {"text", meaning->text}} : Json(nullptr);
    json["whyNot"] = TextOrNull(ToUtf8(DetailOf(un.failure)));
    json["timedOut"] = un.timedOut;
    json["cancelled"] = un.cancelled;
    // An empty notRun means the uninstall was attempted. When it was not, silent, entryGone and
    // leftovers are null, because nothing of them was observed.
    const bool ran = un.notRun.empty();
    // Silent is a boolean only when the uninstall ran, its windows were watched and nothing made
    // silence unknown; otherwise it is null, never a guessed false.
    json["silent"] =
        ran && un.windowsWatched && un.silentUnknown.empty() ? Json(un.silent) : Json(nullptr);
    json["silentUnknown"] = TextOrNull(un.silentUnknown);
    json["windows"] = un.windowTitles;
    json["screenshot"] = TextOrNull(un.screenshot);
    json["entryGone"] = ran ? Json(un.entryGone) : Json(nullptr);
    // Leftovers are always built, but they are kept only when the uninstall ran, and null
    // otherwise.
    Json leftovers;
    CappedList(leftovers, "files", un.leftovers.files, Same);
    CappedList(leftovers, "folders", un.leftovers.folders, Same);
    CappedList(leftovers, "registryKeys", un.leftovers.registryKeys, Same);
    CappedList(leftovers, "registryValues", un.leftovers.registryValues, Same);
    CappedList(leftovers, "shortcuts", un.leftovers.shortcuts, Same);
    json["leftovers"] = ran ? leftovers : Json(nullptr);
    json["incomplete"] = GapsJson(un.incomplete);
    return json;
}

}  // namespace

nlohmann::ordered_json SandboxToJson(const SandboxReport& report,
                                     std::u16string_view installerLabel, SandboxForm form) {
    const bool batch = form == SandboxForm::Batch;
    nlohmann::ordered_json json;
    json["started"] = report.started;
    json["exitCode"] =
        report.exited ? nlohmann::ordered_json(report.exitCode) : nlohmann::ordered_json(nullptr);
    // The two forms give different shapes for exitMeaning: Batch gives the {name, text} object or
    // null, and Earlier gives the text or null.
    if (batch) {
        const auto meaning =
            report.exited ? MeaningOfExitCode(report.exitCode, installerLabel) : std::nullopt;
        json["exitMeaning"] =
            meaning ? nlohmann::ordered_json{{"name", meaning->name}, {"text", meaning->text}}
                    : nlohmann::ordered_json(nullptr);
    } else {
        json["exitMeaning"] = TextOrNull(Meaning(report, installerLabel));
    }
    json["whyNot"] = TextOrNull(ToUtf8(DetailOf(report.failure)));
    json["timedOut"] = report.timedOut;
    json["cancelled"] = report.cancelled;
    // Unlike the uninstall's field, this one does not depend on whether the run started; it needs
    // only the watching of windows and an empty silentUnknown.
    json["silent"] = report.windowsWatched && report.silentUnknown.empty()
                         ? nlohmann::ordered_json(report.silent)
                         : nlohmann::ordered_json(nullptr);
    // silentUnknown, the folders' link, the LeftOut counts and the trailing objects are
    // Batch-only, so the Earlier form's keys stay exactly as they were.
    if (batch)
        json["silentUnknown"] = TextOrNull(report.silentUnknown);
    json["windows"] = report.windowTitles;
    json["screenshot"] = TextOrNull(report.screenshot);
    // Only Batch caps the folders; the Earlier form lists every one however many there are, so
    // newFoldersLeftOut is written only in Batch.
    const std::size_t folderCount =
        batch ? std::min(report.newFolders.size(), kPrintedListCap) : report.newFolders.size();
    auto folders = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < folderCount; ++i) {
        const auto& folder = report.newFolders[i];
        folders.push_back(
            {{"path", folder.path}, {"files", folder.files}, {"bytes", folder.bytes}});
        // The link key is added after path, files and bytes. It is null when the folder is not a
        // link.
        if (batch)
            folders.back()["link"] = folder.link ? nlohmann::ordered_json(*folder.link)
                                                 : nlohmann::ordered_json(nullptr);
    }
    json["newFolders"] = folders;
    if (batch)
        json["newFoldersLeftOut"] = report.newFolders.size() - folderCount;
    // The Uninstall entries follow the same rule as the folders: capped in Batch, every entry in
    // the Earlier form.
    const std::size_t entryCount = batch ? std::min(report.uninstallEntries.size(), kPrintedListCap)
                                         : report.uninstallEntries.size();
    // The earlier form writes an absent value as ""; the batch forms as null.
    auto value = [&](const std::string& text) {
        return batch ? TextOrNull(text) : nlohmann::ordered_json(text);
    };
    auto entries = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < entryCount; ++i) {
        const auto& entry = report.uninstallEntries[i];
        entries.push_back({{"key", entry.key},
                           {"view", entry.view},
                           {"displayName", value(entry.displayName)},
                           {"displayVersion", value(entry.displayVersion)},
                           {"publisher", value(entry.publisher)},
                           {"installLocation", value(entry.installLocation)},
                           {"uninstallString", value(entry.uninstallString)},
                           {"quietUninstallString", value(entry.quietUninstallString)}});
    }
    json["uninstallEntries"] = entries;
    if (batch)
        json["uninstallEntriesLeftOut"] = report.uninstallEntries.size() - entryCount;
    // The prefix is null when no prefix was kept, that is when keptPrefix is empty.
    json["prefix"] = TextOrNull(report.keptPrefix);
    if (batch) {
        json["incomplete"] = GapsJson(report.incomplete);
        json["footprint"] = FootprintJson(report.footprint);
        // Uninstall is null when the report holds no uninstall step; otherwise it gets the same
        // installer label, so its exit meaning comes from the same table as the run's.
        json["uninstall"] =
            report.uninstall ? UninstallJson(*report.uninstall, installerLabel) : Json(nullptr);
    }
    return json;
}

}  // namespace tovalis
