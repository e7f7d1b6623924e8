#include "cli/Examine.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "app/Unit1.h"
#include "cli/HeadlessHost.h"
#include "launch/Launcher.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace fs = std::filesystem;

FileReport Examine(const std::string& path, bool run, const std::optional<std::u16string>& runKey) {
    FileReport report;
    report.path = path;
    std::error_code error;
    fs::path full = fs::absolute(path, error);
    report.fullPath = FromUtf8((error ? fs::path(path) : full.lexically_normal()).string());

    HeadlessHost host;
    // The Install button starts the file through ExecuteAndWait; this records whether it started
    // and why not, which the window itself has no field for.
    bool runnerCalled = false;
    bool started = false;
    std::u16string whyNot;
    TForm1::Runner runner = [&](const std::u16string& file, const std::u16string& params,
                                std::uint16_t show, std::uint32_t& exitCode, LaunchHost& launchHost,
                                std::u16string* reason) {
        runnerCalled = true;
        whyNot.clear();
        started = ExecuteAndWait(file, params, show, exitCode, launchHost, &whyNot);
        if (reason)
            *reason = whyNot;
        return started;
    };

    TForm1 form(host, runner);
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
    if (!report.trusted && !host.Terminated()) {
        // The start-up sequence's own answer when it ran the check; otherwise ask once here.
        const auto& checked = form.LastTrustReport();
        report.trustReason = checked ? checked->reason : VerifyFileTrust(report.fullPath).reason;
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
    outcome.started = runnerCalled && started;
    outcome.exitCode = form.ExitCode();
    outcome.status = form.StatusBar1.PanelText();
    // An error box during the run says most; then the launcher's reason.
    if (outcome.error.empty() && host.Errors().size() > errorsBefore)
        outcome.error = host.Errors()[errorsBefore];
    if (!outcome.started && outcome.error.empty())
        outcome.error = whyNot.empty() ? u"the file could not be started" : whyNot;
    return report;
}

}  // namespace tovalis::cli
