// The program's main block: one window on the window model, the start-up sequence 100 ms after
// the window is shown, and exit code 0 on every way out. --help and --version answer before any
// display is opened, and a usage error ends with 2 before it is.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileinfo/uSimpleTrustCheck.h"
#include "gui/Icons.h"
#include "gui/MainWindow.h"
#include "gui/QtFormHost.h"
#include "gui/SandboxReportView.h"
#include "gui/SandboxRequest.h"
#include "gui/SandboxSummary.h"
#include "gui/Session.h"
#include "sandbox/Run.h"

namespace {

constexpr const char* kUsage =
    "Usage: tovalis [--sandbox [--uninstall]] [FILE]\n"
    "Shows what a Windows program file (.exe, .msi or .dll) says about itself: version fields,\n"
    "trust, the installer that made it and its silent key; runs it with the key through Wine.\n"
    "Without FILE, or when FILE does not exist, an open dialog asks for one. A file dropped on\n"
    "the window, or chosen with Ctrl+O, is examined next (a program or package whatever its\n"
    "name); one that cannot be examined is refused with the reason, and the window stays.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --sandbox  the run buttons run the file in a sandbox: a throwaway Wine prefix, no\n"
    "                 network, a private display; the status line tells the exit code,\n"
    "                 whether it showed a window and how many folders it made, and a report\n"
    "                 window what it wrote and hooked into (Copy as JSON)\n"
    "      --uninstall\n"
    "                 with --sandbox: the run then uninstalls what it installed, silently, in\n"
    "                 the same sandbox; the report tells what the uninstall left\n"
    "      --version  show the version and exit\n"
    "Qt's own options (for example -style NAME) are taken as well.\n"
    "\n"
    "Keys: Alt+I Install, Alt+/ \"/?\", Alt+H \"/help\", Alt+K the Key field, Alt+Enter the\n"
    "file's properties, Ctrl+O open, Escape or Ctrl+Q close (Escape cancels a run).\n";

// --help or --version among the arguments (up to a "--"); answered on stdout without a display.
bool AnsweredWithoutWindow(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            return false;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::fputs("tovalis " TOVALIS_VERSION "\n", stdout);
            return true;
        }
    }
    return false;
}

// Whether `flag` is among the arguments (up to a "--").
bool HasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    }
    return false;
}

// A usage error, told on stderr before any display is opened; false when there is none.
bool UsageError(int argc, char** argv) {
    if (HasFlag(argc, argv, "--uninstall") && !HasFlag(argc, argv, "--sandbox")) {
        std::fputs(
            "tovalis: --uninstall needs --sandbox\n"
            "Try 'tovalis --help' for more information.\n",
            stderr);
        return true;
    }
    return false;
}

// When TOVALIS_SCREENSHOT names a PNG file, the window is saved there once the start-up
// sequence has finished, and the program ends.
void SaveScreenshotAndQuit(QWidget& window, const QString& file) {
    QCoreApplication::processEvents();
    window.grab().save(file, "PNG");
    QCoreApplication::exit(0);
}

// Takes `flag` out of the arguments (up to a "--"); whether it was there.
bool TakeFlag(std::vector<std::u16string>& arguments, std::u16string_view flag) {
    for (auto it = arguments.begin(); it != arguments.end() && *it != u"--"; ++it) {
        if (*it == flag) {
            arguments.erase(it);
            return true;
        }
    }
    return false;
}

// The run buttons' runner for --sandbox: the status line tells that the run is sandboxed, the
// first-run notice while the template is made, and the report's summary once the model has
// written its own status after the run; the report's view opens beside the window then. With
// `uninstall`, the run uninstalls what it installed afterwards, with the switches of the builder
// the Installer field names.
tovalis::TForm1::Runner SandboxRunner(tovalis::gui::QtFormHost& host,
                                      tovalis::gui::Session& session, bool uninstall) {
    return [&host, &session, uninstall](const std::u16string& file, const std::u16string& params,
                                        std::uint16_t show, tovalis::LaunchHost& launchHost) {
        auto setStatus = [&session, &launchHost](const std::u16string& text) {
            if (session.Form())
                session.Form()->StatusBar1.SetPanelText(text);
            launchHost.ProcessMessages();
        };
        setStatus(u"Running in the sandbox ...");
        const std::u16string label =
            session.Form() ? session.Form()->ButtonedEdit2.Text() : std::u16string();
        tovalis::RunRequest request = tovalis::gui::WindowSandboxRequest(
            file, params, show, label, uninstall,
            tovalis::SandboxCacheDirectory(tovalis::SandboxOptions{}));
        request.sandbox.notice = setStatus;
        request.sandbox.cancelRequested = [&host] { return host.Terminated(); };
        tovalis::RunResult result = tovalis::Run(request, tovalis::RunMode::Sandbox, launchHost);
        const QString summary = QString::fromStdU16String(tovalis::SandboxSummary(*result.sandbox));
        auto report = std::make_shared<const tovalis::SandboxReport>(std::move(*result.sandbox));
        QTimer::singleShot(0, &session, [&host, &session, summary, report, label] {
            if (session.Form())
                session.Form()->StatusBar1.SetPanelText(summary.toStdU16String());
            if (session.Window() && !host.Terminated())
                tovalis::gui::SandboxReportView::ShowOver(
                    session.Window(), *report, label,
                    [&host](const std::u16string& text) { host.SetClipboardText(text); });
        });
        return result.outcome;
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (AnsweredWithoutWindow(argc, argv))
        return std::fflush(stdout) == 0 ? 0 : 1;
    if (UsageError(argc, argv))
        return 2;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovalis"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tovalis.Tovalis"));
    QApplication::setWindowIcon(tovalis::gui::ApplicationIcon());

    // The command-line arguments after Qt took its own options; the program name dropped.
    std::vector<std::u16string> arguments;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        arguments.push_back(args[i].toStdU16String());
    const bool sandbox = TakeFlag(arguments, u"--sandbox");
    const bool uninstall = sandbox && TakeFlag(arguments, u"--uninstall");
    const QString screenshot = qEnvironmentVariable("TOVALIS_SCREENSHOT");

    tovalis::TrustCheckStartup();
    {
        tovalis::gui::QtFormHost host;
        // The sandbox runner refers to the session it is given to: set once both exist.
        tovalis::TForm1::Runner runner;
        tovalis::TForm1::Runner* runnerSlot = &runner;
        tovalis::gui::Session session(
            host, sandbox
                      ? tovalis::TForm1::Runner(
                            [runnerSlot](const std::u16string& file, const std::u16string& params,
                                         std::uint16_t show, tovalis::LaunchHost& launchHost) {
                                return (*runnerSlot)(file, params, show, launchHost);
                            })
                      : tovalis::TForm1::Runner());
        if (sandbox)
            runner = SandboxRunner(host, session, uninstall);
        if (!screenshot.isEmpty()) {
            session.OnSequenceDone = [&] {
                if (!host.Terminated() && session.Window())
                    SaveScreenshotAndQuit(*session.Window(), screenshot);
            };
        }
        session.Start(arguments);
        // The loop's own result is not the program's: every way out ends with 0.
        (void)QApplication::exec();
    }
    tovalis::TrustCheckShutdown();
    return 0;
}
