/*
 * Shows a sandbox report in a non-modal dialog with a Run page, a Footprint page and, when the
 * report has one, an Uninstall page, plus a button that copies the whole report as JSON. Helpers
 * turn report fields into selectable form rows and into tree categories. A Verdict gathers the
 * fields the run and the uninstall have alike, so both pages build the same exit, ending, silence,
 * window and gap rows from it. Long installer texts are cut for display, and every list shows at
 * most kListCap entries followed by a "more not listed" row. ShowOver deletes a window's earlier
 * views before it shows a new one beside that window.
 */
#include "gui/SandboxReportView.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>
#include <optional>
#include <vector>

#include "gui/ShownText.h"
#include "launch/ExitMeaning.h"
#include "sandbox/SandboxJson.h"

namespace tovalis::gui {

namespace {

// A text from the installer longer than this is cut for the view (a registry value may be a
// mebibyte); the JSON keeps it whole.
constexpr qsizetype kShownLength = 2048;
// A category with more rows than this starts closed.
constexpr std::size_t kOpenCategoryRows = 50;

// Length is counted in QString units. A 3000-unit text keeps its first 2048 and gets " ... (952
// more characters)" appended; a text of exactly 2048 is left whole.
QString Shown(std::string_view utf8) {
    QString text = ShownUtf8(utf8);
    if (text.size() > kShownLength) {
        const qsizetype rest = text.size() - kShownLength;
        text.truncate(kShownLength);
        text += QStringLiteral(" ... (%1 more characters)").arg(rest);
    }
    return text;
}

// The C locale gives the same digits whatever the user's locale is.
QString Count(std::uint64_t number) {
    return QLocale::c().toString(static_cast<qulonglong>(number));
}

// The singular form is used only for exactly 1, so 0 gives "0 files" and 1 gives "1 file".
QString Plural(std::uint64_t number, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(Count(number), QLatin1String(number == 1 ? one : many));
}

// A label of a form: plain, selectable text that wraps, named for the tests.
QLabel* AddRow(QFormLayout* form, const QString& caption, const QString& value,
               const QString& name) {
    // Plain text format makes markup in installer strings show literally rather than being
    // rendered. The form takes the label as its child.
    auto* label = new QLabel(value);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    form->addRow(caption, label);
    return label;
}

// What the run and the uninstall have alike: how the program ended, and what it showed.
struct Verdict {
    bool started = false;
    bool exited = false;
    std::uint32_t exitCode = 0;
    const std::optional<RunFailure>* failure = nullptr;
    bool timedOut = false;
    bool cancelled = false;
    bool diskLimitReached = false;
    bool endedAfterWindow = false;
    bool windowsWatched = false;
    bool silent = true;
    const std::string* silentUnknown = nullptr;
    const std::vector<std::string>* windowTitles = nullptr;
    const std::vector<ReportGap>* incomplete = nullptr;
};

Verdict VerdictOf(const SandboxReport& report) {
    return {report.started,          report.exited,           report.exitCode,
            &report.failure,         report.timedOut,         report.cancelled,
            report.diskLimitReached, report.endedAfterWindow, report.windowsWatched,
            report.silent,           &report.silentUnknown,   &report.windowTitles,
            &report.incomplete};
}

// An uninstall report has no disk limit, so diskLimitReached is always false here and EndedText
// never says "At the disk limit" for an uninstall.
Verdict VerdictOf(const UninstallReport& report) {
    return {report.started,
            report.exited,
            report.exitCode,
            &report.failure,
            report.timedOut,
            report.cancelled,
            false,
            report.endedAfterWindow,
            report.windowsWatched,
            report.silent,
            &report.silentUnknown,
            &report.windowTitles,
            &report.incomplete};
}

// There are three cases. A run that never started shows "Not started", with the refusal reason
// added only when the failure carries a detail. A run that exited shows its code. A run that
// started but did not exit was ended from outside and has no code.
QString ExitText(const Verdict& verdict, std::u16string_view label) {
    if (!verdict.started) {
        const std::optional<RunFailure>& failure = *verdict.failure;
        return failure && !failure->detail.empty()
                   ? QStringLiteral("Not started: %1").arg(ShownText(RefusalReason(*failure)))
                   : QStringLiteral("Not started");
    }
    if (verdict.exited)
        return SandboxReportView::ExitCodeText(verdict.exitCode, label);
    return QStringLiteral("None: the run was ended");
}

// How the run was ended, in words; empty when it ended by itself and nothing more is known.
QString EndedText(const Verdict& verdict) {
    // Only the first matching reason is shown, in this order: failure detail, time limit, disk
    // limit, first window, cancel. So a run that both timed out and was cancelled reads "After the
    // time limit".
    if (!verdict.started)
        return {};
    const std::optional<RunFailure>& failure = *verdict.failure;
    if (failure && !failure->detail.empty())
        return ShownText(failure->detail);
    if (verdict.timedOut)
        return QStringLiteral("After the time limit");
    if (verdict.diskLimitReached)
        return QStringLiteral("At the disk limit");
    if (verdict.endedAfterWindow)
        return QStringLiteral("After its first window was seen");
    if (verdict.cancelled)
        return QStringLiteral("By cancel");
    return {};
}

// A recorded reason for not knowing wins first. "Yes" or "No" is given only when the display was
// watched, because without watching the silent flag says nothing.
QString SilentText(const Verdict& verdict) {
    if (!verdict.silentUnknown->empty())
        return QStringLiteral("Unknown: %1").arg(Shown(*verdict.silentUnknown));
    if (!verdict.windowsWatched)
        return QStringLiteral("Unknown: the display could not be watched");
    return verdict.silent ? QStringLiteral("Yes") : QStringLiteral("No");
}

// Empty titles show as "(no title)", so they still take a line. With kListCap + 3 titles, the last
// line reads "... 3 more not listed".
QString LinesOf(const std::vector<std::string>& lines, const QString& none) {
    if (lines.empty())
        return none;
    QStringList shown;
    for (std::size_t i = 0; i < lines.size() && i < SandboxReportView::kListCap; ++i)
        shown << (lines[i].empty() ? QStringLiteral("(no title)") : Shown(lines[i]));
    if (lines.size() > SandboxReportView::kListCap)
        shown << QStringLiteral("... %1 more not listed")
                     .arg(Count(lines.size() - SandboxReportView::kListCap));
    return shown.join(QLatin1Char('\n'));
}

// Each gap becomes one line, "part: reason". An empty list gives an empty string, so callers check
// for emptiness before adding the row.
QString GapsText(const std::vector<ReportGap>& gaps) {
    QStringList lines;
    for (const ReportGap& gap : gaps)
        lines << QStringLiteral("%1: %2").arg(Shown(gap.part), Shown(gap.reason));
    return lines.join(QLatin1Char('\n'));
}

// The verdict's rows; `prefix` names them apart ("Run", "Uninstall").
void AddVerdictRows(QFormLayout* form, const Verdict& verdict, std::u16string_view label,
                    const QString& prefix) {
    // Object names are the prefix plus a fixed suffix, e.g. "RunExitCode" or "UninstallSilent".
    // The Ended and Not whole rows appear only when they have something to say.
    AddRow(form, QStringLiteral("Exit code:"), ExitText(verdict, label),
           prefix + QStringLiteral("ExitCode"));
    const QString ended = EndedText(verdict);
    if (!ended.isEmpty())
        AddRow(form, QStringLiteral("Ended:"), ended, prefix + QStringLiteral("Ended"));
    AddRow(form, QStringLiteral("Silent:"), SilentText(verdict), prefix + QStringLiteral("Silent"));
    AddRow(form, QStringLiteral("Windows:"), LinesOf(*verdict.windowTitles, QStringLiteral("None")),
           prefix + QStringLiteral("Windows"));
    if (!verdict.incomplete->empty())
        AddRow(form, QStringLiteral("Not whole:"), GapsText(*verdict.incomplete),
               prefix + QStringLiteral("Incomplete"));
}

// The first window's picture scaled to fit, or why it cannot be shown; null without one.
QLabel* Picture(const std::string& path, const QString& name) {
    // An empty path means no window was captured. Returning null makes the caller add no "First
    // window:" row at all.
    if (path.empty())
        return nullptr;
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setToolTip(Shown(path));
    QImageReader reader(QString::fromStdString(path));
    // With auto-transform off, the image is shown as stored, without orientation metadata rotating
    // it.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    // An unreadable file still gives a label, one holding the reader's error text, so the row
    // remains and explains itself.
    if (image.isNull()) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setText(QStringLiteral("The window's picture cannot be shown: %1")
                           .arg(ShownText(reader.errorString())));
        return label;
    }
    // The image is only scaled down, never enlarged, and keeps its aspect ratio. An image within
    // both limits is shown at its own size.
    if (image.width() > SandboxReportView::kPictureWidth ||
        image.height() > SandboxReportView::kPictureHeight)
        image = image.scaled(SandboxReportView::kPictureWidth, SandboxReportView::kPictureHeight,
                             Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(QPixmap::fromImage(image));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A frame, so the picture of a window does not read as part of this one.
    label->setFrameShape(QFrame::Box);
    // A fixed size policy keeps the label at the pixmap's size, so the form does not stretch the
    // frame around it.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// The first column can be resized by the user, and the last column stretches to fill the rest of
// the width.
QTreeWidget* NewTree(const QString& name, const QStringList& headers) {
    auto* tree = new QTreeWidget;
    tree->setObjectName(name);
    tree->setHeaderLabels(headers);
    tree->setUniformRowHeights(true);
    tree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    tree->header()->setStretchLastSection(true);
    return tree;
}

// One row of a list: what it is, and its details.
struct Row {
    QString what;
    QString details;
    QString toolTip;  // e.g. the registry key the row was read from
};

// A category: one top item "Name (count)" (its key in UserRole for the tests), its first
// kListCap rows, and how many were left out; open when its rows fit a screen or so.
void AddCategory(QTreeWidget* tree, const char* key, const QString& name,
                 const std::vector<Row>& rows, std::size_t total) {
    // The top item reads e.g. "Files (1234)". The total is the full count, not the number of rows
    // shown.
    auto* top = new QTreeWidgetItem(tree, {QStringLiteral("%1 (%2)").arg(name, Count(total))});
    top->setData(0, Qt::UserRole, QLatin1String(key));
    QFont bold = top->font(0);
    bold.setBold(true);
    top->setFont(0, bold);
    top->setFirstColumnSpanned(false);
    for (const Row& row : rows) {
        auto* item = new QTreeWidgetItem(top, {row.what, row.details});
        item->setToolTip(0, row.toolTip.isEmpty() ? row.what : row.toolTip);
        item->setToolTip(1, row.details);
    }
    // The italic row appears only when the caller passed fewer rows than the total. AddList and
    // AddPathChanges do that once the cap is reached.
    if (total > rows.size()) {
        auto* more = new QTreeWidgetItem(
            top, {QStringLiteral("... %1 more not listed").arg(Count(total - rows.size()))});
        QFont italic = more->font(0);
        italic.setItalic(true);
        more->setFont(0, italic);
    }
    // The decision uses the total, not the rows shown. A category of 50 starts open, one of 51
    // starts closed.
    top->setExpanded(total <= kOpenCategoryRows);
}

// The first kListCap entries of `list` as rows.
template <typename T, typename ToRow>
void AddList(QTreeWidget* tree, const char* key, const QString& name, const std::vector<T>& list,
             ToRow toRow) {
    // toRow runs only for the first kListCap entries, while the full list size is passed on as the
    // total.
    std::vector<Row> rows;
    for (std::size_t i = 0; i < list.size() && i < SandboxReportView::kListCap; ++i)
        rows.push_back(toRow(list[i]));
    AddCategory(tree, key, name, rows, list.size());
}

Row PathRow(const std::string& path) {
    return {Shown(path), {}, {}};
}

// Empty parts are dropped, so missing fields leave no ", , " gaps. All parts empty gives an empty
// string.
QString Joined(const QStringList& parts) {
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty())
            kept << part;
    }
    return kept.join(QStringLiteral(", "));
}

// An empty value yields an empty string rather than a lone caption, which Joined then drops.
QString Labelled(const char* caption, const std::string& value) {
    return value.empty() ? QString()
                         : QStringLiteral("%1 %2").arg(QLatin1String(caption), Shown(value));
}

// A linked folder shows only its link target, because it was not followed and so has no counts.
// Otherwise the details read e.g. "3 files, 1 byte".
Row FolderRow(const InstalledFolder& folder) {
    if (folder.link)
        return {Shown(folder.path),
                QStringLiteral("Link to %1 (not followed)").arg(Shown(*folder.link)),
                {}};
    return {Shown(folder.path),
            Joined({Plural(folder.files, "file", "files"), Plural(folder.bytes, "byte", "bytes")}),
            {}};
}

// A missing hash is stated as "SHA-256 not read" instead of being dropped, whereas an empty
// machine or version simply disappears.
Row FileRow(const FootprintFile& file) {
    if (file.link)
        return {Shown(file.path),
                QStringLiteral("Link to %1 (not followed)").arg(Shown(*file.link)),
                {}};
    return {Shown(file.path),
            Joined({file.created ? QStringLiteral("created") : QStringLiteral("changed"),
                    Plural(file.size, "byte", "bytes"), Shown(file.machine),
                    Labelled("version", file.version),
                    file.sha256.empty() ? QStringLiteral("SHA-256 not read")
                                        : Labelled("SHA-256", file.sha256)}),
            {}};
}

// An empty target shows as "(no target)", and arguments follow the target after a space. The
// values "start-menu" and "desktop" get words; any other place is shown as it stands.
Row ShortcutRow(const Shortcut& shortcut) {
    QString target =
        shortcut.target.empty() ? QStringLiteral("(no target)") : Shown(shortcut.target);
    if (!shortcut.arguments.empty())
        target += QLatin1Char(' ') + Shown(shortcut.arguments);
    const QString where = shortcut.where == "start-menu" ? QStringLiteral("Start menu")
                          : shortcut.where == "desktop"  ? QStringLiteral("desktop")
                                                         : Shown(shortcut.where);
    return {Shown(shortcut.path),
            Joined({target, where, Labelled("in", shortcut.workingDirectory),
                    Labelled("not whole:", shortcut.incomplete)}),
            {}};
}

// The registry key goes into the tooltip rather than the details column.
Row ServiceRow(const Service& service) {
    return {Shown(service.name),
            Joined({Shown(service.displayName), Labelled("start:", service.start),
                    Shown(service.imagePath)}),
            Shown(service.key)};
}

Row AssociationRow(const FileAssociation& association) {
    return {Shown(association.extension),
            Joined({Shown(association.progId), Labelled("opens with", association.command)}),
            Shown(association.key)};
}

Row UninstallEntryRow(const UninstallEntry& entry) {
    return {Shown(entry.key),
            Joined({Shown(entry.displayName), Shown(entry.displayVersion), Shown(entry.publisher),
                    Shown(entry.view)}),
            {}};
}

// The PATH changes, one row per folder added or removed.
void AddPathChanges(QTreeWidget* tree, const std::vector<PathChange>& changes) {
    // Rows stop at kListCap, but every folder still counts toward the total. For example, a change
    // that adds 2 folders to the user's PATH and removes 1 gives 3 rows and a total of 3. The
    // scopes "machine" and "user" get words; any other scope is shown as it stands.
    std::vector<Row> rows;
    std::size_t total = 0;
    for (const PathChange& change : changes) {
        const QString scope = change.scope == "machine" ? QStringLiteral("the machine's PATH")
                              : change.scope == "user"
                                  ? QStringLiteral("the user's PATH")
                                  : Shown(change.scope) + QStringLiteral(" PATH");
        for (const auto& [folders, verb] :
             {std::pair{&change.added, "Added to"}, std::pair{&change.removed, "Removed from"}}) {
            for (const std::string& folder : *folders) {
                if (rows.size() < SandboxReportView::kListCap)
                    rows.push_back({Shown(folder),
                                    QStringLiteral("%1 %2").arg(QLatin1String(verb), scope),
                                    {}});
                ++total;
            }
        }
    }
    AddCategory(tree, "pathChanges", QStringLiteral("PATH changes"), rows, total);
}

// Categories appear in this fixed order. The new folders and the uninstall entries come from the
// report itself, and the rest come from its footprint.
QTreeWidget* FootprintTree(const SandboxReport& report) {
    const Footprint& footprint = report.footprint;
    QTreeWidget* tree =
        NewTree(QStringLiteral("Footprint"), {QStringLiteral("What"), QStringLiteral("Details")});
    AddList(tree, "newFolders", QStringLiteral("New folders"), report.newFolders, FolderRow);
    AddList(tree, "files", QStringLiteral("Files"), footprint.files, FileRow);
    AddList(tree, "shortcuts", QStringLiteral("Shortcuts"), footprint.shortcuts, ShortcutRow);
    AddList(tree, "appPaths", QStringLiteral("Commands (App Paths)"), footprint.appPaths,
            [](const AppPath& command) {
                return Row{Shown(command.name), Shown(command.path), Shown(command.key)};
            });
    AddPathChanges(tree, footprint.pathChanges);
    AddList(tree, "fileAssociations", QStringLiteral("File associations"),
            footprint.fileAssociations, AssociationRow);
    AddList(tree, "urlProtocols", QStringLiteral("URL protocols"), footprint.urlProtocols,
            [](const UrlProtocol& protocol) {
                return Row{Shown(protocol.scheme) + QLatin1Char(':'), Shown(protocol.command),
                           Shown(protocol.key)};
            });
    AddList(tree, "services", QStringLiteral("Services"), footprint.services, ServiceRow);
    AddList(tree, "autoStart", QStringLiteral("Autostart"), footprint.autoStart,
            [](const AutoStart& entry) {
                return Row{Shown(entry.name), Shown(entry.command), Shown(entry.key)};
            });
    AddList(tree, "scheduledTasks", QStringLiteral("Scheduled tasks"), footprint.scheduledTasks,
            [](const ScheduledTask& task) {
                return Row{Shown(task.name), Shown(task.command), Shown(task.path)};
            });
    AddList(tree, "registryKeys", QStringLiteral("Registry keys"), footprint.registryKeys, PathRow);
    AddList(tree, "registryValues", QStringLiteral("Registry values"), footprint.registryValues,
            PathRow);
    AddList(tree, "uninstallEntries", QStringLiteral("Uninstall entries"), report.uninstallEntries,
            UninstallEntryRow);
    // The first column starts 320 pixels wide, so long paths leave room for the details.
    tree->header()->resizeSection(0, 320);
    return tree;
}

// A single column, because leftovers are bare paths with no details.
QTreeWidget* LeftoversTree(const Leftovers& leftovers) {
    QTreeWidget* tree = NewTree(QStringLiteral("Leftovers"), {QStringLiteral("Left")});
    AddList(tree, "files", QStringLiteral("Files"), leftovers.files, PathRow);
    AddList(tree, "folders", QStringLiteral("Folders"), leftovers.folders, PathRow);
    AddList(tree, "registryKeys", QStringLiteral("Registry keys"), leftovers.registryKeys, PathRow);
    AddList(tree, "registryValues", QStringLiteral("Registry values"), leftovers.registryValues,
            PathRow);
    AddList(tree, "shortcuts", QStringLiteral("Shortcuts"), leftovers.shortcuts, PathRow);
    return tree;
}

// A page that scrolls when its rows and picture are taller than the view.
QScrollArea* Scrolled(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

// The stretch after the form keeps the rows at the top when the page is taller than they are.
QWidget* RunPage(const SandboxReport& report, std::u16string_view label) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    AddVerdictRows(form, VerdictOf(report), label, QStringLiteral("Run"));
    if (!report.keptPrefix.empty())
        AddRow(form, QStringLiteral("Prefix kept:"), Shown(report.keptPrefix),
               QStringLiteral("KeptPrefix"));
    if (QLabel* picture = Picture(report.screenshot, QStringLiteral("RunPicture")))
        form->addRow(QStringLiteral("First window:"), picture);
    layout->addLayout(form);
    layout->addStretch(1);
    return Scrolled(page);
}

// When the uninstall was not run, only the reason and any gaps are shown, and the page is returned
// without a scroll area. Otherwise it carries the command, the reason it was chosen, the verdict
// rows, the entry's fate, the picture and the leftovers.
QWidget* UninstallPage(const UninstallReport& uninstall, std::u16string_view label) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    if (!uninstall.notRun.empty()) {
        AddRow(form, QStringLiteral("Not run:"), Shown(uninstall.notRun),
               QStringLiteral("UninstallNotRun"));
        if (!uninstall.incomplete.empty())
            AddRow(form, QStringLiteral("Not whole:"), GapsText(uninstall.incomplete),
                   QStringLiteral("UninstallIncomplete"));
        layout->addStretch(1);
        return page;
    }
    AddRow(form, QStringLiteral("Command:"), Shown(uninstall.command),
           QStringLiteral("UninstallCommand"));
    AddRow(form, QStringLiteral("Why:"), Shown(uninstall.why), QStringLiteral("UninstallWhy"));
    if (!uninstall.entryKey.empty())
        AddRow(form, QStringLiteral("Entry:"), Shown(uninstall.entryKey),
               QStringLiteral("UninstallEntry"));
    AddVerdictRows(form, VerdictOf(uninstall), label, QStringLiteral("Uninstall"));
    AddRow(form, QStringLiteral("Uninstall entry:"),
           uninstall.entryGone ? QStringLiteral("Gone") : QStringLiteral("Still there"),
           QStringLiteral("UninstallEntryGone"));
    if (QLabel* picture = Picture(uninstall.screenshot, QStringLiteral("UninstallPicture")))
        form->addRow(QStringLiteral("First window:"), picture);
    // The tree gets the layout's stretch and a minimum height of 160 pixels. With no leftovers,
    // the plain label takes the tree's object name "Leftovers" and the stretch goes below it
    // instead.
    if (uninstall.leftovers.any()) {
        layout->addWidget(new QLabel(QStringLiteral("Leftovers:")));
        QTreeWidget* tree = LeftoversTree(uninstall.leftovers);
        tree->setMinimumHeight(160);
        layout->addWidget(tree, 1);
    } else {
        auto* none = new QLabel(QStringLiteral("No leftovers"));
        none->setObjectName(QStringLiteral("Leftovers"));
        layout->addWidget(none);
        layout->addStretch(1);
    }
    return Scrolled(page);
}

}  // namespace

// Codes above 0xFFFF also get eight uppercase hex digits, e.g. 65536 reads "65536 (0x00010000)"
// while 255 stays "255". A meaning is appended only when MeaningOfExitCode returns one for this
// installer label.
QString SandboxReportView::ExitCodeText(std::uint32_t exitCode,
                                        std::u16string_view installerLabel) {
    QString text = QString::number(exitCode);
    if (exitCode > 0xFFFF)
        text += QStringLiteral(" (0x%1)").arg(
            QString::number(exitCode, 16).toUpper().rightJustified(8, QLatin1Char('0')));
    if (const auto meaning = MeaningOfExitCode(exitCode, installerLabel))
        text += QStringLiteral(": ") + QString::fromStdString(meaning->text);
    return text;
}

// WA_DeleteOnClose frees the dialog when it closes, so a pointer returned by ShowOver must not be
// used after the user closes the view. Showing without activation leaves focus in the main window.
SandboxReportView::SandboxReportView(const SandboxReport& report,
                                     const std::u16string& installerLabel, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("SandboxReportView"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Opened after a run while the user works in the main window: it stays there.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setModal(false);
    setWindowTitle(QStringLiteral("Sandbox report"));

    m_pages = new QTabWidget;
    m_pages->setObjectName(QStringLiteral("Pages"));
    m_pages->addTab(RunPage(report, installerLabel), QStringLiteral("Run"));
    m_pages->addTab(FootprintTree(report), QStringLiteral("Footprint"));
    // The Uninstall tab is added only when the report holds an uninstall.
    if (report.uninstall)
        m_pages->addTab(UninstallPage(*report.uninstall, installerLabel),
                        QStringLiteral("Uninstall"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton* copy =
        buttons->addButton(QStringLiteral("Copy as JSON"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopyJson"));
    // Installer texts that are not UTF-8 are replaced, as the command line prints them.
    try {
        m_json = QString::fromStdString(
            SandboxToJson(report, installerLabel, SandboxForm::Batch)
                .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } catch (const std::exception&) {
        copy->setEnabled(false);
    }
    connect(copy, &QPushButton::clicked, this, &SandboxReportView::CopyJson);
    // The Close button emits rejected, which closes the dialog and, through WA_DeleteOnClose,
    // deletes it.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addWidget(buttons);
    resize(760, 560);
}

// A CopyText callback set by ShowOver takes precedence; without one, the text goes straight to the
// system clipboard.
void SandboxReportView::CopyJson() {
    if (CopyText)
        CopyText(m_json.toStdU16String());
    else
        QGuiApplication::clipboard()->setText(m_json, QClipboard::Clipboard);
}

SandboxReportView* SandboxReportView::ShowOver(QWidget* window, const SandboxReport& report,
                                               const std::u16string& installerLabel,
                                               std::function<void(const std::u16string&)> copy) {
    // Earlier views that are direct children of the window are deleted first, so each window keeps
    // at most one report view open.
    if (window) {
        for (SandboxReportView* previous :
             window->findChildren<SandboxReportView*>(Qt::FindDirectChildrenOnly))
            delete previous;
    }
    auto* view = new SandboxReportView(report, installerLabel, window);
    view->CopyText = std::move(copy);
    // Beside the window, right or left, when the screen has room; else where Qt places a
    // dialog (over it).
    if (window) {
        // The view's size is already known here, because the constructor resized it to 760 by 560.
        const QRect frame = window->frameGeometry();
        const QScreen* screen = window->screen();
        const QRect room = screen ? screen->availableGeometry() : QRect();
        // The right side is tried first with an 8-pixel gap, then the left. The first position
        // where the whole view fits the screen's available area wins. Without a screen, the empty
        // rectangle contains nothing, so the view is not moved.
        for (const QPoint at : {QPoint(frame.right() + 8, frame.top()),
                                QPoint(frame.left() - 8 - view->width(), frame.top())}) {
            if (room.contains(QRect(at, view->size()))) {
                view->move(at);
                break;
            }
        }
    }
    view->show();
    return view;
}

}  // namespace tovalis::gui
