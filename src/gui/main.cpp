// The program's main block: one window on the window model, the start-up sequence 100 ms after
// the window is shown, and exit code 0 on every way out.
#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "gui/Icons.h"
#include "gui/MainWindow.h"
#include "gui/QtFormHost.h"

namespace {

// When TOVALIS_SCREENSHOT names a PNG file, the window is saved there once the start-up
// sequence has finished, and the program ends.
void SaveScreenshotAndQuit(QWidget& window, const QString& file) {
    QCoreApplication::processEvents();
    window.grab().save(file, "PNG");
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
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
        tovalis::TForm1 form(host);
        tovalis::gui::MainWindow window(form, host);
        host.SetWindow(&window);
        window.Guarded([&] { form.FormCreate(arguments); });
        window.CentreOnScreen();
        window.show();

        QTimer::singleShot(form.Timer1.Interval, &window, [&] {
            window.Guarded([&] { form.Timer1Timer(); });
            if (!screenshot.isEmpty() && !host.Terminated())
                SaveScreenshotAndQuit(window, screenshot);
        });
        // The loop's own result is not the program's: every way out ends with 0.
        (void)QApplication::exec();
    }
    tovalis::TrustCheckShutdown();
    return 0;
}
