#include "sandbox/SandboxJson.h"

#include <algorithm>

#include "launch/ExitMeaning.h"
#include "platform/Text.h"

namespace tovalis {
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
                                     std::u16string_view installerLabel, SandboxForm form) {
    const bool batch = form == SandboxForm::Batch;
    nlohmann::ordered_json json;
    json["started"] = report.started;
    json["exitCode"] =
        report.exited ? nlohmann::ordered_json(report.exitCode) : nlohmann::ordered_json(nullptr);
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
    json["silent"] = report.windowsWatched && report.silentUnknown.empty()
                         ? nlohmann::ordered_json(report.silent)
                         : nlohmann::ordered_json(nullptr);
    if (batch)
        json["silentUnknown"] = TextOrNull(report.silentUnknown);
    json["windows"] = report.windowTitles;
    json["screenshot"] = TextOrNull(report.screenshot);
    const std::size_t folderCount =
        batch ? std::min(report.newFolders.size(), kPrintedListCap) : report.newFolders.size();
    auto folders = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < folderCount; ++i) {
        const auto& folder = report.newFolders[i];
        folders.push_back(
            {{"path", folder.path}, {"files", folder.files}, {"bytes", folder.bytes}});
        if (batch)
            folders.back()["link"] = folder.link ? nlohmann::ordered_json(*folder.link)
                                                 : nlohmann::ordered_json(nullptr);
    }
    json["newFolders"] = folders;
    if (batch)
        json["newFoldersLeftOut"] = report.newFolders.size() - folderCount;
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
    json["prefix"] = TextOrNull(report.keptPrefix);
    if (batch) {
        auto gaps = nlohmann::ordered_json::array();
        for (const auto& gap : report.incomplete)
            gaps.push_back({{"part", gap.part}, {"reason", gap.reason}});
        json["incomplete"] = gaps;
    }
    return json;
}

}  // namespace tovalis
