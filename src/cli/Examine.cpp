#include "cli/Examine.h"

#include <climits>
#include <exception>
#include <filesystem>

#include "app/Examine.h"
#include "cli/ConsoleHost.h"
#include "launch/Launcher.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kSwShow = 5;

// The full path, as the window's file name would hold it. One longer than the system takes is
// used as given: a relative path short enough still names the file.
std::u16string FullPath(FileSystem& files, const std::string& path) {
    fs::path full(path);
    if (full.is_relative()) {
        const std::string cwd = files.CurrentDirectory();
        if (!cwd.empty())
            full = fs::path(cwd) / full;
    }
    std::string text = full.lexically_normal().string();
    if (text.size() >= PATH_MAX)
        text = path;
    return FromUtf8(text);
}

// The report's field texts in the order of kFields, as the window would show them.
void FillFields(const ExaminationResult& result, FileReport& report) {
    const VersionFields& v = result.version;
    const IdentifyResult none;
    const IdentifyResult& id = result.identify ? *result.identify : none;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const std::string_view key = kFields[i].jsonKey;
        std::u16string text;
        if (key == "file")
            text = id.fileName;
        else if (key == "fileVersion")
            text = v.fileVersion;
        else if (key == "productName")
            text = v.productName;
        else if (key == "productVersion")
            text = v.productVersion;
        else if (key == "companyName")
            text = v.companyName;
        else if (key == "legalCopyright")
            text = v.legalCopyright;
        else if (key == "fileDescription")
            text = v.fileDescription;
        else if (key == "fileSize")
            text = id.size ? IntToText(*id.size) : u"";
        else if (key == "comments")
            text = v.comments;
        else if (key == "installer")
            text = id.label;
        else if (key == "key")
            text = id.key;
        report.fields[i] = std::move(text);
    }
    report.installerIcon = id.icon;
}

// Starts the file as Install does: through the launcher with the command line's time limit, or
// in the sandbox.
RunOutcome StartFile(const std::u16string& file, const std::u16string& params,
                     const ExamineOptions& options, std::optional<SandboxReport>& sandboxed) {
    ConsoleHost host;
    // A program or package whose name says otherwise ("setup.bin") is started as what its
    // content is; a name the launcher knows keeps its own route.
    std::u16string startAs;
    if (!options.extension.empty() && !IsProgramExtension(NormalizedExtension(file)))
        startAs = options.extension;
    if (!options.sandbox) {
        LaunchOptions launch = options.launch;
        launch.extension = startAs;
        return RunAndWait(file, params, kSwShow, host, launch);
    }
    SandboxOptions sandbox = *options.sandbox;
    sandbox.extension = startAs;
    sandbox.showWindow = kSwShow;
    sandboxed = RunInSandbox(file, params, sandbox, host);
    RunOutcome outcome;
    outcome.started = sandboxed->started;
    outcome.exitCode = sandboxed->exitCode;
    // A program that ended by itself has its exit code, even when the time limit or a cancel
    // then cut short the sandbox's own shutdown.
    if (!sandboxed->exited) {
        outcome.whyNot = sandboxed->whyNot;
        if (sandboxed->timedOut)
            outcome.stopped = RunStop::TimeLimit;
        else if (sandboxed->cancelled)
            outcome.stopped = RunStop::Cancel;
    }
    return outcome;
}

// Runs the examined file with `key` and reports how it went.
RunReport RunExamined(const FileReport& report, const std::u16string& fileName,
                      const std::u16string& key, const ExamineOptions& options) {
    RunReport outcome;
    outcome.key = key;
    std::optional<RunOutcome> ran;
    std::optional<SandboxReport> sandboxed;
    try {
        std::unique_lock<std::mutex> one;
        if (options.runLock != nullptr)
            one = std::unique_lock<std::mutex>(*options.runLock);
        ran = StartFile(report.fullPath, key, options, sandboxed);
    } catch (const std::exception& e) {
        outcome.error = ErrorMessage(e);
    }
    outcome.started = ran && ran->started;
    outcome.exitCode = ran ? static_cast<std::int32_t>(ran->exitCode) : 0;
    outcome.sandbox = std::move(sandboxed);
    // The status line as the window leaves it: the run's own line, or still the start line
    // when starting it raised.
    outcome.status = ran ? RunStatusLine(*ran) : u"Start: " + fileName + u" " + key;
    if (ran && ran->stopped != RunStop::None) {
        // Started, but ended by us: there is no exit code of its own to report.
        outcome.stopped = ran->stopped;
        if (outcome.error.empty())
            outcome.error = ran->whyNot.empty() ? (ran->stopped == RunStop::TimeLimit
                                                       ? u"the time limit ended the run"
                                                       : u"the run was cancelled")
                                                : ran->whyNot;
    }
    if (!outcome.started && outcome.error.empty())
        outcome.error =
            ran && !ran->whyNot.empty() ? ran->whyNot : u"the file could not be started";
    return outcome;
}

}  // namespace

FileReport Examine(FileSystem& files, const std::string& path, bool run,
                   const std::optional<std::u16string>& runKey) {
    ExamineOptions options;
    options.run = run;
    options.runKey = runKey;
    return Examine(files, path, options);
}

FileReport Examine(FileSystem& files, const std::string& path, const ExamineOptions& options) {
    FileReport report;
    report.path = path;
    report.fullPath = FullPath(files, path);
    report.caption = u"Tovalis";

    // Only a regular file with a program's extension (or one its content gave it) is examined.
    const std::u16string extension =
        options.extension.empty() ? NormalizedExtension(report.fullPath) : options.extension;
    if (files.Stat(ToUtf8(report.fullPath)).kind != EntryKind::Regular ||
        !IsProgramExtension(extension)) {
        report.error = u"the file was not examined";
        return report;
    }
    const std::u16string self = FromUtf8(files.ExecutablePath());
    // The tool's own version is read once a process, not once a file.
    static const std::u16string caption = ToolCaption(self);
    report.caption = caption;

    Examination exam(files, report.fullPath);
    exam.typeExtension = options.extension;
    ExaminationOptions settings;
    settings.ownExecutable = self;
    settings.facts = options.facts;
    settings.hashes = options.hashes;
    const ExaminationResult result = tovalis::Examine(exam, settings);

    FillFields(result, report);
    report.status = result.status;
    report.trusted = result.Trusted();
    if (result.error)
        report.error = *result.error;
    else if (result.trustStoreProblem)
        report.error = *result.trustStoreProblem;

    // The procedure's own trust answer; when it did not reach the check, the examination's.
    const TrustReport* checked = result.trust ? &*result.trust : nullptr;
    if (checked == nullptr) {
        try {
            checked = &exam.Trust();
        } catch (const std::exception&) {
            checked = nullptr;
        }
    }
    if (!report.trusted)
        report.trustReason = checked != nullptr ? checked->reason : "missing";
    if (checked != nullptr)
        report.signature = checked->signer;
    report.facts = result.facts;

    if (!options.run || !report.error.empty())
        return report;
    const std::u16string key =
        options.runKey ? *options.runKey : (result.identify ? result.identify->key : u"");
    const std::u16string fileName = result.identify ? result.identify->fileName : u"";
    report.run = RunExamined(report, fileName, key, options);
    return report;
}

}  // namespace tovalis::cli
