#include "cli/Examine.h"

#include <exception>
#include <filesystem>

#include "app/Unit1.h"
#include "cli/HeadlessHost.h"
#include "launch/Launcher.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace fs = std::filesystem;

FileReport Examine(FileSystem& files, const std::string& path, bool run,
                   const std::optional<std::u16string>& runKey) {
    FileReport report;
    report.path = path;
    // The full path, as the window's TargetFileName would hold it.
    fs::path full(path);
    if (full.is_relative()) {
        const std::string cwd = files.CurrentDirectory();
        if (!cwd.empty())
            full = fs::path(cwd) / full;
    }
    report.fullPath = FromUtf8(full.lexically_normal().string());

    HeadlessHost host;
    TForm1 form(host, {}, files);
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
        form.BitBtn4Click();
    } catch (const std::exception& e) {
        outcome.error = ErrorMessage(e);
    }
    const std::optional<RunOutcome>& ran = form.LastRun();
    outcome.started = ran && ran->started;
    outcome.exitCode = form.ExitCode();
    outcome.status = form.StatusBar1.PanelText();
    // An error box during the run says most; then the launcher's reason.
    if (outcome.error.empty() && host.Errors().size() > errorsBefore)
        outcome.error = host.Errors()[errorsBefore];
    if (!outcome.started && outcome.error.empty())
        outcome.error =
            ran && !ran->whyNot.empty() ? ran->whyNot : u"the file could not be started";
    return report;
}

}  // namespace tovalis::cli
