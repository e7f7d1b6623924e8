#include "cli/Examine.h"

#include <climits>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/Unit1.h"
#include "cli/HeadlessHost.h"
#include "launch/Launcher.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace fs = std::filesystem;

namespace {

ExtraFacts GatherFacts(FileSystem& files, const std::u16string& path, TForm1& form, bool hashes) {
    // The window's own examination when the sequence made one; else one of our own.
    std::unique_ptr<Examination> own;
    Examination* exam = form.CurrentExamination();
    if (exam == nullptr) {
        own = std::make_unique<Examination>(files, path);
        exam = own.get();
    }
    ExtraFacts facts;
    facts.file = ReadFileFacts(*exam);
    facts.size = exam->Size();
    // The hashes read the whole file once more: only when the report shows them.
    if (hashes) {
        facts.sha256 = FileSha256(*exam);
        facts.authenticodeSha256 = AuthenticodeSha256(*exam);
    }
    if (exam->hit && exam->Scan())
        facts.evidence = EvidenceOf(*exam->hit, *exam->Scan(), exam->hitWindow);
    if (OpenFile* file = exam->File(); file != nullptr && exam->Size() > 0)
        facts.structures =
            FindInstallerStructures(*file, static_cast<std::uint64_t>(exam->Size()), exam->Image());
    return facts;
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
    const bool run = options.run;
    const std::optional<std::u16string>& runKey = options.runKey;
    FileReport report;
    report.path = path;
    // The full path, as the window's TargetFileName would hold it. One longer than the system
    // takes is used as given: a relative path short enough still names the file.
    fs::path full(path);
    if (full.is_relative()) {
        const std::string cwd = files.CurrentDirectory();
        if (!cwd.empty())
            full = fs::path(cwd) / full;
    }
    std::string fullText = full.lexically_normal().string();
    if (fullText.size() >= PATH_MAX)
        fullText = path;
    report.fullPath = FromUtf8(fullText);

    HeadlessHost host;
    // Runs go through the launcher with the command line's time limit, or into the sandbox.
    std::optional<SandboxReport> sandboxed;
    TForm1::Runner runner = [&options, &sandboxed](const std::u16string& file,
                                                   const std::u16string& params, std::uint16_t show,
                                                   LaunchHost& launchHost) {
        // A program or package whose name says otherwise ("setup.bin") is started as what its
        // content is; a name the launcher knows keeps its own route.
        std::u16string startAs;
        if (!options.extension.empty() && !IsProgramExtension(NormalizedExtension(file)))
            startAs = options.extension;
        if (!options.sandbox) {
            LaunchOptions launch = options.launch;
            launch.extension = startAs;
            return RunAndWait(file, params, show, launchHost, launch);
        }
        SandboxOptions sandbox = *options.sandbox;
        sandbox.extension = startAs;
        sandbox.showWindow = show;
        sandboxed = RunInSandbox(file, params, sandbox, launchHost);
        RunOutcome outcome;
        outcome.started = sandboxed->started;
        outcome.exitCode = sandboxed->exitCode;
        // A program that ended by itself has its exit code, even when the time limit or a
        // cancel then cut short the sandbox's own shutdown.
        if (!sandboxed->exited) {
            outcome.failure = sandboxed->failure;
            if (sandboxed->timedOut)
                outcome.stopped = RunStop::TimeLimit;
            else if (sandboxed->cancelled)
                outcome.stopped = RunStop::Cancel;
        }
        return outcome;
    };
    TForm1 form(host, runner, files);
    form.ExtensionOverride = options.extension;
    try {
        form.FormCreate({report.fullPath});
        form.Timer1Timer();
    } catch (const std::exception& e) {
        report.error = ErrorMessage(e);
    }
    if (report.error.empty() && !host.Errors().empty())
        report.error = host.Errors().front();
    if (report.error.empty() && host.Terminated())
        report.error = u"the file was not examined";

    for (std::size_t i = 0; i < kFields.size(); ++i)
        report.fields[i] = kFields[i].Of(form).Text();
    report.installerIcon = form.ButtonedEdit2.LeftButton().ImageIndex;
    report.status = form.StatusBar1.PanelText();
    report.trusted = form.ButtonedEdit1.LeftButton().Visible;
    report.caption = form.Caption();
    if (!host.Terminated()) {
        // The start-up sequence's own answer when it ran the check; otherwise the examination's
        // for a file without the badge, and without one the file was not there to be opened.
        const TrustReport* checked = form.LastTrustReport() ? &*form.LastTrustReport() : nullptr;
        if (checked == nullptr && !report.trusted) {
            if (Examination* exam = form.CurrentExamination())
                checked = &exam->Trust();
        }
        if (!report.trusted)
            report.trustReason = checked != nullptr ? checked->reason : "missing";
        if (checked != nullptr)
            report.signature = checked->signer;
    }

    if (options.facts && !host.Terminated())
        report.facts = GatherFacts(files, report.fullPath, form, options.hashes);

    if (!run || !report.error.empty() || host.Terminated())
        return report;

    RunReport& outcome = report.run.emplace();
    if (!form.BitBtn4.Enabled()) {
        outcome.key = form.ButtonedEdit3.Text();
        outcome.error = u"the Install button is not enabled";
        return report;
    }
    const std::size_t errorsBefore = host.Errors().size();
    try {
        if (runKey)
            form.ButtonedEdit3.SetText(*runKey);
        outcome.key = form.ButtonedEdit3.Text();
        std::unique_lock<std::mutex> one;
        if (options.runLock != nullptr)
            one = std::unique_lock<std::mutex>(*options.runLock);
        form.BitBtn4Click();
    } catch (const std::exception& e) {
        outcome.error = ErrorMessage(e);
    }
    const std::optional<RunOutcome>& ran = form.LastRun();
    outcome.started = ran && ran->started;
    outcome.exitCode = form.ExitCode();
    outcome.sandbox = std::move(sandboxed);
    if (ran && ran->stopped != RunStop::None) {
        // Started, but ended by us: there is no exit code of its own to report.
        outcome.stopped = ran->stopped;
        if (outcome.error.empty())
            outcome.error = DetailOf(ran->failure).empty() ? (ran->stopped == RunStop::TimeLimit
                                                                  ? u"the time limit ended the run"
                                                                  : u"the run was cancelled")
                                                           : DetailOf(ran->failure);
    }
    outcome.status = form.StatusBar1.PanelText();
    // An error box during the run says most; then the launcher's reason.
    if (outcome.error.empty() && host.Errors().size() > errorsBefore)
        outcome.error = host.Errors()[errorsBefore];
    if (!outcome.started && outcome.error.empty())
        outcome.error = ran && !DetailOf(ran->failure).empty() ? DetailOf(ran->failure)
                                                               : u"the file could not be started";
    return report;
}

}  // namespace tovalis::cli
