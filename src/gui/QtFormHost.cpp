#include "gui/QtFormHost.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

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
    // The desktop opens documents by their type; it takes no parameters.
    (void)parameters;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(file)));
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

bool QtFormHost::ShowPropertiesThroughFileManager(const QString& path, QDBusConnection bus) {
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
    QDBusReply<void> reply =
        fileManager.call(QStringLiteral("ShowItemProperties"), QStringList{uri}, QString());
    return reply.isValid();
}

QWidget* QtFormHost::ShowPropertiesDialog(const QString& path, QWidget* parent) {
    const QFileInfo info(path);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("PropertiesDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("%1 Properties").arg(info.fileName()));

    const QLocale locale;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    auto* form = new QFormLayout;
    auto addRow = [&](const QString& caption, const QString& value, const char* name) {
        auto* label = new QLabel(value);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(caption, label);
    };
    addRow(QStringLiteral("Name:"), info.fileName(), "Name");
    addRow(QStringLiteral("Folder:"), QDir::toNativeSeparators(info.absolutePath()), "Folder");
    addRow(QStringLiteral("Size:"),
           QStringLiteral("%1 (%2 bytes)")
               .arg(locale.formattedDataSize(info.size()), locale.toString(info.size())),
           "Size");
    addRow(QStringLiteral("Type:"), type.comment(), "Type");
    addRow(QStringLiteral("Modified:"), locale.toString(info.lastModified(), QLocale::LongFormat),
           "Modified");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    dialog->show();
    return dialog;
}

void QtFormHost::ShowProperties(const std::u16string& path) {
    const QString file = Q(path);
    if (ShowPropertiesThroughFileManager(file))
        return;
    ShowPropertiesDialog(file, m_window);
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
