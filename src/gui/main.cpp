// The program's main block: one window on the window model, the start-up sequence 100 ms after
// the window is shown, and exit code 0 on every way out. --help and --version answer before any
// display is opened.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileinfo/uSimpleTrustCheck.h"
#include "gui/Icons.h"
#include "gui/MainWindow.h"
#include "gui/QtFormHost.h"
#include "gui/Session.h"

namespace {

constexpr const char* kUsage =
    "Usage: tovalis [FILE]\n"
    "Shows what a Windows program file (.exe, .msi or .dll) says about itself: version fields,\n"
    "trust, the installer that made it and its silent key; runs it with the key through Wine.\n"
    "Without FILE, or when FILE does not exist, an open dialog asks for one. A file dropped on\n"
    "the window, or chosen with Ctrl+O, is examined next.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "Qt's own options (for example -style NAME) are taken as well.\n"
    "\n"
    "Keys: Alt+I Install, Alt+/ \"/?\", Alt+H \"/help\", Ctrl+O open, Escape or Ctrl+Q close.\n";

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

// When TOVALIS_SCREENSHOT names a PNG file, the window is saved there once the start-up
// sequence has finished, and the program ends.
void SaveScreenshotAndQuit(QWidget& window, const QString& file) {
    QCoreApplication::processEvents();
    window.grab().save(file, "PNG");
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (AnsweredWithoutWindow(argc, argv))
        return std::fflush(stdout) == 0 ? 0 : 1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovalis"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tovalis.Tovalis"));
    QApplication::setWindowIcon(tovalis::gui::ApplicationIcon());

    // The command-line arguments after Qt took its own options; the program name dropped.
    std::vector<std::u16string> arguments;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        arguments.push_back(args[i].toStdU16String());
    const QString screenshot = qEnvironmentVariable("TOVALIS_SCREENSHOT");

    tovalis::TrustCheckStartup();
    {
        tovalis::gui::QtFormHost host;
        tovalis::gui::Session session(host);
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
