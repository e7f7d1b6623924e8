#include "cli/Examine.h"

#include <climits>
#include <exception>
#include <filesystem>

#include "app/Examine.h"
#include "cli/ConsoleHost.h"
#include "identify/Evidence.h"
#include "identify/InstallerLabels.h"
#include "launch/Launcher.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "sandbox/Run.h"
#include "sandbox/Uninstall.h"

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
    // Each field's text under its key; the report lists them in the fields table's order.
    const std::pair<std::string_view, std::u16string> texts[] = {
        {"file", id.fileName},
        {"fileVersion", v.fileVersion},
        {"productName", v.productName},
        {"productVersion", v.productVersion},
        {"companyName", v.companyName},
        {"legalCopyright", v.legalCopyright},
        {"fileDescription", v.fileDescription},
        {"fileSize", id.size ? IntToText(*id.size) : u""},
        {"comments", v.comments},
        {"installer", id.label},
        {"key", id.key},
    };
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        for (const auto& [key, text] : texts) {
            if (key == kFields[i].jsonKey)
                report.fields[i] = text;
        }
    }
    report.installerIcon = id.icon;
}

// A package's names and version into the fields its version resource left empty (a package
// has none): its Property table's ProductName, Manufacturer and ProductVersion.
void FillFromPackage(const MsiFacts& msi, FileReport& report) {
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {"productName", &msi.productName},
        {"companyName", &msi.manufacturer},
        {"productVersion", &msi.productVersion},
    };
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        for (const auto& [key, text] : texts) {
            if (key == kFields[i].jsonKey && report.fields[i].empty() && *text && !(*text)->empty())
                report.fields[i] = FromUtf8(**text);
        }
    }
}

// The Installer field's text.
std::u16string InstallerLabelOf(const FileReport& report) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].jsonKey == "installer")
            return report.fields[i];
    }
    return {};
}

// Runs the examined file with `key` as Install does: through Wine with the command line's time
// limit, or in the sandbox; and reports how it went.
RunReport RunExamined(const FileReport& report, const std::u16string& fileName,
                      const std::u16string& key, const ExamineOptions& options) {
    RunReport outcome;
    outcome.key = key;
    RunRequest request;
    request.file = report.fullPath;
    request.parameters = key;
    request.showWindow = kSwShow;
    // A program or package whose name says otherwise ("setup.bin") is started as what its
    // content is; a name the launcher knows keeps its own route.
    if (!options.extension.empty() && !IsProgramExtension(NormalizedExtension(report.fullPath)))
        request.extension = options.extension;
    request.launch = options.launch;
    if (options.sandbox) {
        request.sandbox = *options.sandbox;
        if (options.uninstall) {
            request.sandbox.uninstall = UninstallOptionsFor(InstallerLabelOf(report));
            // The uninstall's first window beside the install's.
            const std::string& shot = request.sandbox.screenshot;
            if (!shot.empty())
                request.sandbox.uninstall->screenshot =
                    (shot.ends_with(".png") ? shot.substr(0, shot.size() - 4) : shot) +
                    "-uninstall.png";
        }
    }
    std::optional<RunResult> ran;
    try {
        std::unique_lock<std::mutex> one;
        if (options.runLock != nullptr)
            one = std::unique_lock<std::mutex>(*options.runLock);
        ConsoleHost host;
        ran = Run(request, options.sandbox ? RunMode::Sandbox : RunMode::Wine, host);
    } catch (const std::exception& e) {
        outcome.error = ErrorMessage(e);
        outcome.errorCode = "run-failed";
    }
    if (!ran) {
        // The status line as the window leaves it when starting the file raised.
        outcome.status = u"Start: " + fileName + u" " + key;
        return outcome;
    }
    const RunOutcome& done = ran->outcome;
    outcome.started = done.started;
    outcome.exitCode = static_cast<std::int32_t>(done.exitCode);
    outcome.sandbox = std::move(ran->sandbox);
    outcome.status = RunStatusLine(done);
    if (done.failure && (done.stopped != RunStop::None || !done.started))
        outcome.errorCode = done.failure->code;
    if (done.stopped != RunStop::None) {
        // Started, but ended by us: there is no exit code of its own to report.
        outcome.stopped = done.stopped;
        const std::u16string detail = DetailOf(done.failure);
        outcome.error = !detail.empty()                      ? detail
                        : done.stopped == RunStop::TimeLimit ? u"the time limit ended the run"
                                                             : u"the run was cancelled";
    } else if (!done.started) {
        const std::u16string detail = DetailOf(done.failure);
        outcome.error = !detail.empty() ? detail : u"the file could not be started";
    }
    return outcome;
}

}  // namespace

FileReport Examine(FileSystem& files, const std::string& path, bool run,
                   const std::optional<std::u16string>& runKey) {
    ExamineOptions options;
    options.run = run;
    options.runKey = runKey;
    return Examine(files, path, std::move(options));
}

FileReport Examine(FileSystem& files, const std::string& path, ExamineOptions options) {
    FileReport report;
    report.path = path;
    report.fullPath = FullPath(files, path);
    report.caption = u"Tovalis";

    // Only a regular file with a program's extension (or one its content gave it) is examined.
    const std::u16string extension =
        options.extension.empty() ? NormalizedExtension(report.fullPath) : options.extension;
    if (!IsProgramExtension(extension) ||
        (!options.examination && files.Stat(ToUtf8(report.fullPath)).kind != EntryKind::Regular)) {
        report.error = u"the file was not examined";
        return report;
    }
    const std::u16string self = FromUtf8(files.ExecutablePath());
    // The tool's own version is read once a process, not once a file.
    static const std::u16string caption = ToolCaption(self);
    report.caption = caption;

    // One open for everything: the walk's own when it looked at the content already.
    std::unique_ptr<Examination> opened = std::move(options.examination);
    if (!opened)
        opened = std::make_unique<Examination>(files, report.fullPath);
    Examination& exam = *opened;
    exam.typeExtension = options.extension;
    ExaminationOptions settings;
    if (report.fullPath == self)
        settings.ownExecutable = exam.Path();
    settings.facts = options.facts;
    settings.hashes = options.hashes;
    // The hashes come from the same read as the scan and the trust check's digest.
    if (options.facts && options.hashes)
        exam.WantHashes();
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
    if (report.facts && report.facts->file.msi)
        FillFromPackage(*report.facts->file.msi, report);

    if (!options.run || !report.error.empty())
        return report;
    const std::u16string key =
        options.runKey ? *options.runKey : (result.identify ? result.identify->key : u"");
    const std::u16string fileName = result.identify ? result.identify->fileName : u"";
    // A label that names an installer whose structure is not in the file: said before the run.
    if (options.runWarning && result.identify) {
        const std::string_view id = InstallerId(result.identify->label);
        std::vector<InstallerStructure> structures;
        if (report.facts) {
            structures = report.facts->structures;
        } else if (OpenFile* file = exam.File(); file != nullptr && exam.Size() > 0) {
            structures = FindInstallerStructures(*file, static_cast<std::uint64_t>(exam.Size()),
                                                 exam.Image());
        }
        if (InstallerConfirmed(id, structures) == false)
            options.runWarning(
                u"the label \"" + result.identify->label +
                u"\" is not confirmed: nothing in the file backs it; running " +
                (key.empty() ? std::u16string(u"without a key") : u"\"" + key + u"\"") +
                u" all the same");
    }
    report.run = RunExamined(report, fileName, key, options);
    return report;
}

}  // namespace tovalis::cli
