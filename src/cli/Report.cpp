#include "cli/Report.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/Unit1.h"
#include "cli/HeadlessHost.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "launch/Launcher.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace fs = std::filesystem;

namespace {

// The extension as the window takes it: from the last '.' of the name, lower-cased and trimmed.
bool HasProgramExtension(const fs::path& path) {
    const std::u16string name = FromUtf8(path.filename().string());
    const auto dot = name.rfind(u'.');
    if (dot == std::u16string::npos)
        return false;
    const std::u16string ext = Trim(AsciiLower(std::u16string_view(name).substr(dot)));
    return ext == u".exe" || ext == u".msi" || ext == u".dll";
}

std::u16string MessageOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->Message();
    return FromUtf8(error.what());
}

// Text fields become single lines: control characters (line breaks, terminal escapes) from the
// file's version strings are shown as \xNN so that they cannot forge or hide other lines.
std::string OneLine(const std::u16string& text) {
    const std::string utf8 = ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string CheckPath(const std::string& path) {
    if (path.empty())
        return "empty file name";
    // Paths cross into the core as UTF-16; a name that does not survive the trip would name
    // another file there.
    if (ToUtf8(FromUtf8(path)) != path)
        return "the file name is not valid UTF-8";
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found)
        return "no such file";
    if (error)
        return error.message();
    if (status.type() == fs::file_type::directory)
        return "is a directory, not a file";
    if (status.type() != fs::file_type::regular)
        return "not a regular file";
    if (!HasProgramExtension(path))
        return "not a Windows program file (.exe, .msi or .dll)";
    return {};
}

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
        report.error = MessageOf(e);
    }
    if (report.error.empty() && !host.Errors().empty())
        report.error = host.Errors().front();
    if (report.error.empty() && host.Terminated())
        report.error = u"the file was not examined";

    report.file = form.ButtonedEdit1.Text();
    report.fileVersion = form.ButtonedEdit4.Text();
    report.productName = form.ButtonedEdit6.Text();
    report.productVersion = form.ButtonedEdit5.Text();
    report.companyName = form.ButtonedEdit10.Text();
    report.legalCopyright = form.ButtonedEdit7.Text();
    report.fileDescription = form.ButtonedEdit8.Text();
    report.fileSize = form.ButtonedEdit11.Text();
    report.comments = form.ButtonedEdit9.Text();
    report.installer = form.ButtonedEdit2.Text();
    report.installerIcon = form.ButtonedEdit2.LeftButton().ImageIndex;
    report.key = form.ButtonedEdit3.Text();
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
        outcome.error = MessageOf(e);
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

nlohmann::ordered_json ToJson(const FileReport& r) {
    nlohmann::ordered_json j;
    j["path"] = r.path;
    j["fullPath"] = ToUtf8(r.fullPath);
    j["file"] = ToUtf8(r.file);
    j["fileSize"] = ToUtf8(r.fileSize);
    j["installer"] = ToUtf8(r.installer);
    j["installerIcon"] = r.installerIcon;
    j["key"] = ToUtf8(r.key);
    j["status"] = ToUtf8(r.status);
    j["fileVersion"] = ToUtf8(r.fileVersion);
    j["productVersion"] = ToUtf8(r.productVersion);
    j["productName"] = ToUtf8(r.productName);
    j["companyName"] = ToUtf8(r.companyName);
    j["legalCopyright"] = ToUtf8(r.legalCopyright);
    j["fileDescription"] = ToUtf8(r.fileDescription);
    j["comments"] = ToUtf8(r.comments);
    j["trusted"] = r.trusted;
    j["trustReason"] = r.trustReason;
    j["caption"] = ToUtf8(r.caption);
    j["error"] = ToUtf8(r.error);
    if (r.run) {
        j["runKey"] = ToUtf8(r.run->key);
        j["started"] = r.run->started;
        j["exitCode"] = r.run->exitCode;
        j["runError"] = ToUtf8(r.run->error);
        j["runStatus"] = ToUtf8(r.run->status);
    }
    return j;
}

void WriteText(std::ostream& out, const FileReport& r) {
    auto line = [&](const char* label, const std::string& value) {
        out << label << ':' << (value.empty() ? "" : " ") << value << '\n';
    };
    auto field = [&](const char* label, const std::u16string& value) {
        line(label, OneLine(value));
    };
    line("Path", OneLine(FromUtf8(r.path)));
    field("File", r.file);
    field("File version", r.fileVersion);
    field("Product Name", r.productName);
    field("Product version", r.productVersion);
    field("Company Name", r.companyName);
    field("Legal Copyright", r.legalCopyright);
    field("File Description", r.fileDescription);
    field("File Size (bytes)", r.fileSize);
    field("Comments", r.comments);
    field("Installer", r.installer);
    field("Key", r.key);
    line("Trusted",
         r.trusted ? "yes" : (r.trustReason.empty() ? "no" : "no (" + r.trustReason + ")"));
    field("Status", r.status);
    if (!r.error.empty())
        field("Error", r.error);
    if (r.run) {
        field("Run key", r.run->key);
        line("Started", r.run->started ? "yes" : "no");
        if (r.run->started)
            line("Exit code", std::to_string(r.run->exitCode));
        if (!r.run->error.empty())
            field("Run error", r.run->error);
    }
}

}  // namespace tovalis::cli
