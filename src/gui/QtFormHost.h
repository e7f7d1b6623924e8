// The outside world of the window model, provided with Qt: event pumping, the open dialog, the
// clipboard, the properties dialog, the desktop's open actions, the error box and ending the
// program.
#pragma once

#include <QDBusConnection>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/Unit1.h"
#include "launch/Launcher.h"

namespace tovalis::gui {

class QtFormHost : public TFormHost {
  public:
    // The open action looks the desktop's program up and starts xdg-open through `system`.
    explicit QtFormHost(LaunchSystem system = RealLaunchSystem()) : m_system(system) {}

    // Dialogs and message boxes open over `window` once it is set.
    void SetWindow(QWidget* window) { m_window = window; }
    // The window model whose examination and trust report the properties dialog shows; null:
    // the dialog examines the file itself and shows no trust report.
    void SetForm(const TForm1* form) { m_form = form; }
    bool Terminated() const { return m_terminated; }

    void ProcessMessages() override;
    // The open action of OpenWithDesktop (launch/OpenAction.h): never to this program, a
    // failure reported with its reason. The desktop takes no parameters.
    bool ShellOpen(const std::u16string& file, const std::u16string& parameters) override;
    bool ShellOpen(const std::u16string& file, const std::u16string& parameters,
                   std::u16string& whyNot) override;
    // The form's run was asked to end (Esc, or closing the window).
    bool CancelRequested() override { return m_form && m_form->RunCancelRequested(); }
    std::optional<std::u16string> OpenDialog(const std::u16string& filter) override;
    void SetClipboardText(const std::u16string& text) override;
    void ShowProperties(const std::u16string& path) override;
    void OpenUrl(const std::u16string& url) override;
    void ShowError(const std::u16string& message) override;
    void Terminate() override;
    void Sleep(int milliseconds) override;
    std::u16string ExeName() override;
    // Shown in the status line in place of the model's text until the model's text changes,
    // e.g. while Wine makes its prefix before the first run.
    void Notice(const std::u16string& text) override;

    // The open dialog's filter in Qt's form: "Text|*.a;*.b|..." becomes "Text (*.a *.b);;...".
    static QString DialogFilter(const std::u16string& filter);
    // Asks the desktop's file manager over D-Bus to show the file's properties; false when no
    // file manager answered.
    static bool ShowPropertiesThroughFileManager(
        const QString& path, QDBusConnection bus = QDBusConnection::sessionBus());
    // Asks the desktop's file manager over D-Bus to show the folder with the file selected;
    // false when no file manager answered.
    static bool ShowInFolderThroughFileManager(const QString& path,
                                               QDBusConnection bus = QDBusConnection::sessionBus());
    // Our own properties dialog over `parent` (General, Details, Digital Signatures), from the
    // form's examination and trust report when `form` is set and examines `path`.
    static QWidget* ShowPropertiesDialog(const QString& path, QWidget* parent,
                                         const TForm1* form = nullptr);

  private:
    LaunchSystem m_system;
    // xdg-open runs that had not ended when the open action stopped waiting.
    std::vector<std::unique_ptr<Process>> m_openers;
    QPointer<QWidget> m_window;
    const TForm1* m_form = nullptr;
    bool m_terminated = false;
};

}  // namespace tovalis::gui
