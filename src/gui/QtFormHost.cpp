#include "gui/QtFormHost.h"

#include "gui/MainWindow.h"
#include "gui/PropertiesDialog.h"
#include "launch/OpenAction.h"
#include "platform/Text.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

namespace tovalis::gui {

namespace {

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// How long the file manager may take to answer (it may have to be started first).
constexpr int kFileManagerTimeoutMs = 5000;

}  // namespace

void QtFormHost::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool QtFormHost::ShellOpen(const std::u16string& file, const std::u16string& parameters) {
    std::u16string whyNot;
    return ShellOpen(file, parameters, whyNot);
}

bool QtFormHost::ShellOpen(const std::u16string& file, const std::u16string& /*parameters*/,
                           std::u16string& whyNot) {
    // Openers that have ended since are collected.
    std::erase_if(m_openers, [](const std::unique_ptr<Process>& process) {
        return process->Wait(std::chrono::milliseconds(0));
    });
    OpenActionResult result = OpenWithDesktop(
        ToUtf8(file), QCoreApplication::applicationFilePath().toStdString(), *this, m_system);
    if (result.stillRunning)
        m_openers.push_back(std::move(result.stillRunning));
    whyNot = std::move(result.whyNot);
    return result.accepted;
}

void QtFormHost::Notice(const std::u16string& text) {
    // The view's status panel only: the model's status text stays as it is and comes back with
    // its next change.
    if (auto* window = qobject_cast<MainWindow*>(m_window.data()))
        window->StatusPanel()->setText(Q(text));
}

QString QtFormHost::DialogFilter(const std::u16string& filter) {
    const QStringList parts = Q(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList masks = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& mask : masks)
            mask = mask.trimmed();
        entries << QStringLiteral("%1 (%2)").arg(parts[i], masks.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

std::optional<std::u16string> QtFormHost::OpenDialog(const std::u16string& filter) {
    QFileDialog dialog(m_window);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any name is accepted, also one typed that lists no file or has another extension; the
    // start-up sequence decides what to do with it.
    // Qt's own dialog: desktop dialogs in open mode refuse a name that lists no file.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(DialogFilter(filter));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(files.front()).toStdU16String();
}

void QtFormHost::SetClipboardText(const std::u16string& text) {
    QGuiApplication::clipboard()->setText(Q(text), QClipboard::Clipboard);
}

namespace {

// Calls `method` of the desktop's file manager with the file's address; false when no file
// manager answered.
bool CallFileManager(const QString& method, const QString& path, QDBusConnection bus) {
    if (!bus.isConnected())
        return false;
    QDBusInterface fileManager(QStringLiteral("org.freedesktop.FileManager1"),
                               QStringLiteral("/org/freedesktop/FileManager1"),
                               QStringLiteral("org.freedesktop.FileManager1"), bus);
    if (!fileManager.isValid())
        return false;
    fileManager.setTimeout(kFileManagerTimeoutMs);
    const QString uri =
        QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    QDBusReply<void> reply = fileManager.call(method, QStringList{uri}, QString());
    return reply.isValid();
}

}  // namespace

bool QtFormHost::ShowPropertiesThroughFileManager(const QString& path, QDBusConnection bus) {
    return CallFileManager(QStringLiteral("ShowItemProperties"), path, bus);
}

bool QtFormHost::ShowInFolderThroughFileManager(const QString& path, QDBusConnection bus) {
    return CallFileManager(QStringLiteral("ShowItems"), path, bus);
}

QWidget* QtFormHost::ShowPropertiesDialog(const QString& path, QWidget* parent,
                                          const TForm1* form) {
    // The form's examination and report belong to the file it examined; another path gets none.
    const bool sameFile = form && QString::fromStdU16String(form->TargetFileName) == path;
    Examination* exam = sameFile ? form->CurrentExamination() : nullptr;
    if (exam && QString::fromStdU16String(exam->Path()) != path)
        exam = nullptr;
    auto* dialog =
        new PropertiesDialog(path, exam, sameFile ? form->LastTrustReport() : std::nullopt,
                             sameFile ? form->ButtonedEdit2.Text() : std::u16string(), parent);
    dialog->OnShowInFolder = [](const QString& file) {
        // Without a file manager on the bus the desktop opens the folder itself.
        if (!ShowInFolderThroughFileManager(file))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
    };
    dialog->show();
    return dialog;
}

void QtFormHost::ShowProperties(const std::u16string& path) {
    ShowPropertiesDialog(Q(path), m_window, m_form);
}

void QtFormHost::OpenUrl(const std::u16string& url) {
    QDesktopServices::openUrl(QUrl(Q(url)));
}

void QtFormHost::ShowError(const std::u16string& message) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tovalis"), Q(message), QMessageBox::Ok,
                    m_window);
    box.exec();
}

void QtFormHost::Terminate() {
    // The handler that asked returns first; then the event loop ends with 0.
    m_terminated = true;
    if (m_window)
        m_window->hide();
    QCoreApplication::exit(0);
}

void QtFormHost::Sleep(int milliseconds) {
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

std::u16string QtFormHost::ExeName() {
    return QCoreApplication::applicationFilePath().toStdU16String();
}

}  // namespace tovalis::gui
