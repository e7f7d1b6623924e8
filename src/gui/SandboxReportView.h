// The sandboxed run's report in a window of its own, opened beside the main window after the
// run: the verdict (exit code and its meaning, silent or not, how the run ended, the windows and
// the first one's picture), what the install wrote and hooked into, how its uninstall went and
// what it left, and the parts that are not whole. Every text that came from the installer is
// shown escaped. Everything is copied when the view is made, so it outlives the run's report and
// a later run's screenshot in the same file.
#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sandbox/Sandbox.h"

class QTabWidget;

namespace tovalis::gui {

class SandboxReportView : public QDialog {
    Q_OBJECT
  public:
    // How many entries each list shows; the count of the rest is given.
    static constexpr std::size_t kListCap = 1000;
    // How wide and high the pictures are shown at most (smaller ones keep their size).
    static constexpr int kPictureWidth = 640;
    static constexpr int kPictureHeight = 400;

    // `installerLabel` (the Installer field's text) chooses the builder's exit-code meanings.
    SandboxReportView(const SandboxReport& report, const std::u16string& installerLabel,
                      QWidget* parent = nullptr);

    // Puts a text on the clipboard (the window's host); unset: the application's clipboard.
    std::function<void(const std::u16string& text)> CopyText;

    QTabWidget* Pages() const { return m_pages; }
    // What "Copy as JSON" copies: the report's JSON object (the batch form), indented by 2.
    const QString& Json() const { return m_json; }

    // Opens the view non-modal over `window`, in place of the one it showed there before, without
    // taking the keyboard from it (the window's keys keep working); `copy` as CopyText.
    static SandboxReportView* ShowOver(QWidget* window, const SandboxReport& report,
                                       const std::u16string& installerLabel,
                                       std::function<void(const std::u16string&)> copy = {});

    // An exit code as the view shows it: "0: Success", "3221225477 (0xC0000005): ..."; the
    // number alone when it has no known meaning.
    static QString ExitCodeText(std::uint32_t exitCode, std::u16string_view installerLabel);

  private:
    void CopyJson();

    QTabWidget* m_pages = nullptr;
    QString m_json;
};

}  // namespace tovalis::gui
