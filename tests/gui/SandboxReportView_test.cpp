// The sandbox report's view over reports built here: the verdict's rows, each footprint category
// with its count and its capped list, hostile installer texts shown escaped, the pictures (a real
// PNG scaled to fit, a missing or garbage file without a crash), the uninstall's page with and
// without leftovers, Copy as JSON, the view opened beside a window without taking its keyboard,
// the window's request to the sandbox with and without --uninstall, and the window's usage
// error for --uninstall without --sandbox.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "gui/QtFormHost.h"
#include "gui/SandboxReportView.h"
#include "gui/SandboxRequest.h"
#include "launch/ExitMeaning.h"
#include "sandbox/SandboxJson.h"
#include "sandbox/Uninstall.h"

using namespace tovalis;
using tovalis::gui::SandboxReportView;

namespace {

QString LabelText(QWidget* view, const char* name) {
    auto* label = view->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

// The top item of `tree` whose key is `key`.
QTreeWidgetItem* Category(QTreeWidget* tree, const QString& key) {
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->data(0, Qt::UserRole).toString() == key)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

QStringList ChildTexts(QTreeWidgetItem* item, int column) {
    QStringList texts;
    for (int i = 0; item && i < item->childCount(); ++i)
        texts << item->child(i)->text(column);
    return texts;
}

// A run that installed something of every kind, ended by itself.
SandboxReport FullReport() {
    SandboxReport report;
    report.started = true;
    report.exited = true;
    report.exitCode = 0;
    report.windowsWatched = true;
    report.silent = true;
    report.newFolders = {{R"(C:\Program Files\Example)", 3, 4096, std::nullopt},
                         {R"(C:\ProgramData)", 0, 0, std::string("/etc")}};
    Footprint& f = report.footprint;
    f.files = {{R"(C:\Program Files\Example\example.exe)", true, 2048, std::string(64, 'a'), "x64",
                "1.2.3.4", std::nullopt},
               {R"(C:\Program Files\Example\readme.txt)", false, 10, "", "", "", std::nullopt}};
    f.shortcuts = {{R"(C:\users\Public\Desktop\Example.lnk)", "desktop",
                    R"(C:\Program Files\Example\example.exe)", "--start", "", ""}};
    f.appPaths = {{R"(HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\ex.exe)", "ex.exe",
                   R"(C:\Program Files\Example\example.exe)"}};
    f.pathChanges = {{"machine", {R"(C:\Program Files\Example\bin)", R"(C:\Tools)"}, {}},
                     {"user", {}, {R"(C:\Old)"}}};
    f.fileAssociations = {{R"(HKLM\Software\Classes\.exa)", ".exa", "Example.Document",
                           R"("C:\Program Files\Example\example.exe" "%1")"}};
    f.urlProtocols = {{R"(HKCU\Software\Classes\example)", "example", "example.exe %1"}};
    f.services = {{R"(HKLM\System\CurrentControlSet\Services\ExSvc)", "ExSvc", "Example service",
                   R"(C:\Program Files\Example\svc.exe)", "automatic"}};
    f.autoStart = {
        {R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Run)", "Example", "example.exe --tray"}};
    f.scheduledTasks = {
        {R"(C:\windows\system32\Tasks\Example Update)", "Example Update", "update.exe /quiet"}};
    f.registryKeys = {R"(HKLM\Software\Example)", R"(HKCU\Software\Example)"};
    f.registryValues = {R"(HKLM\Software\Shared\Example)"};
    report.uninstallEntries = {{R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ex)",
                                "64-bit", "Example", "1.2", "Example Ltd", "", "uninst.exe", "",
                                false}};
    return report;
}

}  // namespace

class SandboxReportViewTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void everyCategoryWithItsCount();
    void longListsAreCappedWithTheCountLeftOut();
    void verdictRows_data();
    void verdictRows();
    void exitCodeTexts_data();
    void exitCodeTexts();
    void installerTextsShownEscaped();
    void pictures_data();
    void pictures();
    void uninstallPage();
    void copyAsJson();
    void opensBesideTheWindowWithoutTakingItsKeyboard();
    void windowRequestWithAndWithoutUninstall();
    void uninstallWithoutSandboxIsAUsageError();
};

void SandboxReportViewTest::initTestCase() {
    QApplication::setApplicationName(QStringLiteral("Tovalis"));
}

void SandboxReportViewTest::everyCategoryWithItsCount() {
    SandboxReportView view(FullReport(), u"NSIS");
    auto* tree = view.findChild<QTreeWidget*>(QStringLiteral("Footprint"));
    QVERIFY(tree);
    // Every category is listed, in this order, with its count (PATH changes count folders).
    const std::vector<std::pair<QString, QString>> expected = {
        {"newFolders", "New folders (2)"},
        {"files", "Files (2)"},
        {"shortcuts", "Shortcuts (1)"},
        {"appPaths", "Commands (App Paths) (1)"},
        {"pathChanges", "PATH changes (3)"},
        {"fileAssociations", "File associations (1)"},
        {"urlProtocols", "URL protocols (1)"},
        {"services", "Services (1)"},
        {"autoStart", "Autostart (1)"},
        {"scheduledTasks", "Scheduled tasks (1)"},
        {"registryKeys", "Registry keys (2)"},
        {"registryValues", "Registry values (1)"},
        {"uninstallEntries", "Uninstall entries (1)"},
    };
    QCOMPARE(tree->topLevelItemCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QCOMPARE(tree->topLevelItem(i)->data(0, Qt::UserRole).toString(), expected[i].first);
        QCOMPARE(tree->topLevelItem(i)->text(0), expected[i].second);
    }

    // What each row says.
    QTreeWidgetItem* folders = Category(tree, "newFolders");
    QCOMPARE(ChildTexts(folders, 1),
             (QStringList{"3 files, 4096 bytes", "Link to /etc (not followed)"}));
    QTreeWidgetItem* files = Category(tree, "files");
    QCOMPARE(ChildTexts(files, 0), (QStringList{R"(C:\Program Files\Example\example.exe)",
                                                R"(C:\Program Files\Example\readme.txt)"}));
    QCOMPARE(ChildTexts(files, 1),
             (QStringList{"created, 2048 bytes, x64, version 1.2.3.4, SHA-256 " + QString(64, 'a'),
                          "changed, 10 bytes, SHA-256 not read"}));
    QCOMPARE(ChildTexts(Category(tree, "shortcuts"), 1),
             QStringList{R"(C:\Program Files\Example\example.exe --start, desktop)"});
    QCOMPARE(ChildTexts(Category(tree, "appPaths"), 0), QStringList{"ex.exe"});
    QCOMPARE(ChildTexts(Category(tree, "pathChanges"), 1),
             (QStringList{"Added to the machine's PATH", "Added to the machine's PATH",
                          "Removed from the user's PATH"}));
    QCOMPARE(
        ChildTexts(Category(tree, "fileAssociations"), 1),
        QStringList{R"(Example.Document, opens with "C:\Program Files\Example\example.exe" "%1")"});
    QCOMPARE(ChildTexts(Category(tree, "urlProtocols"), 0), QStringList{"example:"});
    QCOMPARE(ChildTexts(Category(tree, "services"), 1),
             QStringList{R"(Example service, start: automatic, C:\Program Files\Example\svc.exe)"});
    QCOMPARE(ChildTexts(Category(tree, "autoStart"), 1), QStringList{"example.exe --tray"});
    QCOMPARE(ChildTexts(Category(tree, "scheduledTasks"), 1), QStringList{"update.exe /quiet"});
    QCOMPARE(ChildTexts(Category(tree, "registryKeys"), 0),
             (QStringList{R"(HKLM\Software\Example)", R"(HKCU\Software\Example)"}));

    // An empty footprint still lists every category, each with 0 and no rows.
    SandboxReport empty;
    empty.started = empty.exited = empty.windowsWatched = true;
    SandboxReportView none(empty, u"");
    auto* emptyTree = none.findChild<QTreeWidget*>(QStringLiteral("Footprint"));
    QCOMPARE(emptyTree->topLevelItemCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < emptyTree->topLevelItemCount(); ++i) {
        QVERIFY2(emptyTree->topLevelItem(i)->text(0).endsWith(" (0)"),
                 qPrintable(emptyTree->topLevelItem(i)->text(0)));
        QCOMPARE(emptyTree->topLevelItem(i)->childCount(), 0);
    }
    // Without an uninstall there is no Uninstall page.
    QCOMPARE(none.Pages()->count(), 2);
}

void SandboxReportViewTest::longListsAreCappedWithTheCountLeftOut() {
    SandboxReport report = FullReport();
    const std::size_t cap = SandboxReportView::kListCap;
    report.footprint.registryKeys.assign(cap + 5, R"(HKLM\Software\Many)");
    report.footprint.registryValues.assign(cap, R"(HKLM\Software\Many\Value)");
    report.footprint.pathChanges = {{"machine", std::vector<std::string>(cap, "C:\\A"), {}},
                                    {"user", {}, {"C:\\B", "C:\\C"}}};
    SandboxReportView view(report, u"");
    auto* tree = view.findChild<QTreeWidget*>(QStringLiteral("Footprint"));
    QTreeWidgetItem* keys = Category(tree, "registryKeys");
    QCOMPARE(keys->text(0), QStringLiteral("Registry keys (1005)"));
    QCOMPARE(keys->childCount(), static_cast<int>(cap) + 1);
    QCOMPARE(keys->child(static_cast<int>(cap))->text(0), QStringLiteral("... 5 more not listed"));
    // A long list starts closed, a short one open.
    QVERIFY(!keys->isExpanded());
    QVERIFY(Category(tree, "files")->isExpanded());
    // Exactly the cap: all listed, nothing said left out.
    QTreeWidgetItem* values = Category(tree, "registryValues");
    QCOMPARE(values->childCount(), static_cast<int>(cap));
    QCOMPARE(values->child(static_cast<int>(cap) - 1)->text(0),
             QStringLiteral(R"(HKLM\Software\Many\Value)"));
    // The PATH's folders are capped across both scopes.
    QTreeWidgetItem* path = Category(tree, "pathChanges");
    QCOMPARE(path->text(0), QStringLiteral("PATH changes (1002)"));
    QCOMPARE(path->child(static_cast<int>(cap))->text(0), QStringLiteral("... 2 more not listed"));
}

void SandboxReportViewTest::verdictRows_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("exitCode");
    QTest::addColumn<QString>("ended");
    QTest::addColumn<QString>("silent");
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QString>("incomplete");
    const QString noEnd = QStringLiteral("<no label RunEnded>");
    const QString whole = QStringLiteral("<no label RunIncomplete>");
    QTest::newRow("silent, ended by itself")
        << 0 << "3010: " + QString::fromStdString(MeaningOfExitCode(3010, u"")->text) << noEnd
        << "Yes"
        << "None" << whole;
    QTest::newRow("ended after its window") << 1 << "None: the run was ended"
                                            << "Ended 3 seconds after its first window"
                                            << "No"
                                            << "Setup\n(no title)" << whole;
    QTest::newRow("time limit, display not watched, walk cut short")
        << 2 << "None: the run was ended"
        << "After the time limit"
        << "Unknown: the display could not be watched"
        << "None"
        << "newFolders: the walk stopped after 2000000 entries";
    QTest::newRow("not started") << 3 << "Not started: Wine is missing" << noEnd
                                 << "Unknown: the program did not run"
                                 << "None" << whole;
}

void SandboxReportViewTest::verdictRows() {
    QFETCH(int, kind);
    SandboxReport report;
    report.started = true;
    report.windowsWatched = true;
    switch (kind) {
        case 0:
            report.exited = true;
            report.exitCode = 3010;
            break;
        case 1:
            report.endedAfterWindow = true;
            report.silent = false;
            report.failure = RunFailure{"after-window", u"Ended 3 seconds after its first window"};
            report.windowTitles = {"Setup", ""};
            break;
        case 2:
            report.timedOut = true;
            report.windowsWatched = false;
            report.incomplete = {{"newFolders", "the walk stopped after 2000000 entries"}};
            break;
        default:
            report.started = false;
            report.windowsWatched = false;
            report.failure = NotStartedFailure(RunError::WineMissing, u"Wine is missing");
            report.silentUnknown = "the program did not run";
            break;
    }
    SandboxReportView view(report, u"");
    QTEST(LabelText(&view, "RunExitCode"), "exitCode");
    QTEST(LabelText(&view, "RunEnded"), "ended");
    QTEST(LabelText(&view, "RunSilent"), "silent");
    QTEST(LabelText(&view, "RunWindows"), "windows");
    QTEST(LabelText(&view, "RunIncomplete"), "incomplete");
}

void SandboxReportViewTest::exitCodeTexts_data() {
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("number");
    const QString nsis = QStringLiteral("NSIS");
    QTest::newRow("success") << 0u << QString() << "0";
    QTest::newRow("NSIS's own 2") << 2u << nsis << "2";
    QTest::newRow("no meaning") << 12345u << QString() << "12345";
    QTest::newRow("crash, in hex too") << 0xC0000005u << QString() << "3221225477 (0xC0000005)";
    QTest::newRow("large, no meaning") << 0x12345678u << QString() << "305419896 (0x12345678)";
}

void SandboxReportViewTest::exitCodeTexts() {
    QFETCH(quint32, code);
    QFETCH(QString, label);
    QFETCH(QString, number);
    const auto meaning = MeaningOfExitCode(code, label.toStdU16String());
    const QString expected =
        meaning ? number + ": " + QString::fromStdString(meaning->text) : number;
    QCOMPARE(SandboxReportView::ExitCodeText(code, label.toStdU16String()), expected);
    if (code != 12345u && code != 0x12345678u)
        QVERIFY2(meaning, "the table's code should have a meaning");
}

void SandboxReportViewTest::installerTextsShownEscaped() {
    SandboxReport report = FullReport();
    report.silent = false;
    // A title that reverses what follows it, one with a line break, and bytes that are not UTF-8.
    report.windowTitles = {"Setup \u202Eexe.txt", "two\nlines", "bad \xff byte"};
    report.footprint.registryValues = {"HKLM\\Software\\X\\\u200Bhidden"};
    report.footprint.files[0].path = "C:\\evil\u202Etxt.exe";
    report.uninstall = UninstallReport{};
    report.uninstall->started = report.uninstall->exited = true;
    report.uninstall->windowsWatched = true;
    report.uninstall->command = "uninst.exe \u2066/S";
    report.uninstall->leftovers.files = {"C:\\left\u202Eover"};
    SandboxReportView view(report, u"NSIS");
    QCOMPARE(LabelText(&view, "RunWindows"),
             QStringLiteral("Setup \\u{202E}exe.txt\ntwo\\x0alines\nbad \\xff byte"));
    auto* tree = view.findChild<QTreeWidget*>(QStringLiteral("Footprint"));
    QCOMPARE(ChildTexts(Category(tree, "registryValues"), 0),
             QStringList{"HKLM\\Software\\X\\\\u{200B}hidden"});
    QCOMPARE(ChildTexts(Category(tree, "files"), 0).first(),
             QStringLiteral("C:\\evil\\u{202E}txt.exe"));
    QCOMPARE(LabelText(&view, "UninstallCommand"), QStringLiteral("uninst.exe \\u{2066}/S"));
    auto* leftovers = view.findChild<QTreeWidget*>(QStringLiteral("Leftovers"));
    QVERIFY(leftovers);
    QCOMPARE(ChildTexts(Category(leftovers, "files"), 0), QStringList{"C:\\left\\u{202E}over"});
    // No text anywhere in the view applies a reordering character.
    for (QLabel* label : view.findChildren<QLabel*>())
        QVERIFY2(!label->text().contains(QChar(0x202E)), qPrintable(label->objectName()));
}

void SandboxReportViewTest::pictures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("large PNG, scaled to fit")
        << "large" << QSize(SandboxReportView::kPictureWidth, SandboxReportView::kPictureWidth / 2);
    QTest::newRow("tall PNG, scaled to fit")
        << "tall"
        << QSize(SandboxReportView::kPictureHeight / 4, SandboxReportView::kPictureHeight);
    QTest::newRow("small PNG, as it is") << "small" << QSize(120, 80);
    QTest::newRow("missing file") << "missing" << QSize();
    QTest::newRow("garbage") << "garbage" << QSize();
    QTest::newRow("PNG cut short") << "truncated" << QSize();
    QTest::newRow("none") << "none" << QSize();
}

void SandboxReportViewTest::pictures() {
    QFETCH(QString, kind);
    QFETCH(QSize, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("window.png"));
    const auto save = [&](QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return image.save(path, "PNG");
    };
    if (kind == "large")
        QVERIFY(save({2000, 1000}));
    else if (kind == "tall")
        QVERIFY(save({400, 1600}));
    else if (kind == "small")
        QVERIFY(save({120, 80}));
    else if (kind == "garbage" || kind == "truncated") {
        QByteArray bytes("not a picture at all");
        if (kind == "truncated") {
            QVERIFY(save({300, 300}));
            QFile png(path);
            QVERIFY(png.open(QIODevice::ReadOnly));
            bytes = png.read(60);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    SandboxReport report = FullReport();
    report.silent = false;
    report.windowTitles = {"Setup"};
    if (kind != "none")
        report.screenshot = path.toStdString();
    report.uninstall = UninstallReport{};
    report.uninstall->started = true;
    report.uninstall->screenshot = report.screenshot;
    SandboxReportView view(report, u"");
    for (const char* name : {"RunPicture", "UninstallPicture"}) {
        auto* picture = view.findChild<QLabel*>(QLatin1String(name));
        if (kind == "none") {
            QVERIFY(!picture);
            continue;
        }
        QVERIFY(picture);
        if (shown.isValid()) {
            QCOMPARE(picture->pixmap().size(), shown);
        } else {
            QVERIFY(picture->pixmap().isNull());
            QVERIFY2(picture->text().startsWith("The window's picture cannot be shown: "),
                     qPrintable(picture->text()));
        }
    }
}

void SandboxReportViewTest::uninstallPage() {
    SandboxReport report = FullReport();
    UninstallReport& uninstall = report.uninstall.emplace();
    uninstall.entryKey = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ex)";
    uninstall.command = R"("C:\Program Files\Example\uninst.exe" /S)";
    uninstall.why = "UninstallString with NSIS's /S";
    uninstall.started = uninstall.exited = true;
    uninstall.exitCode = 2;
    uninstall.windowsWatched = true;
    uninstall.silent = false;
    uninstall.windowTitles = {"Example Uninstall"};
    uninstall.entryGone = true;
    uninstall.incomplete = {{"leftovers", "the walk stopped after 60 seconds"}};
    {
        SandboxReportView view(report, u"NSIS");
        QCOMPARE(view.Pages()->count(), 3);
        QCOMPARE(view.Pages()->tabText(2), QStringLiteral("Uninstall"));
        QCOMPARE(LabelText(&view, "UninstallCommand"),
                 QStringLiteral(R"("C:\Program Files\Example\uninst.exe" /S)"));
        QCOMPARE(LabelText(&view, "UninstallWhy"),
                 QStringLiteral("UninstallString with NSIS's /S"));
        QCOMPARE(LabelText(&view, "UninstallExitCode"),
                 SandboxReportView::ExitCodeText(2, u"NSIS"));
        QCOMPARE(LabelText(&view, "UninstallSilent"), QStringLiteral("No"));
        QCOMPARE(LabelText(&view, "UninstallWindows"), QStringLiteral("Example Uninstall"));
        QCOMPARE(LabelText(&view, "UninstallEntryGone"), QStringLiteral("Gone"));
        QCOMPARE(LabelText(&view, "UninstallIncomplete"),
                 QStringLiteral("leftovers: the walk stopped after 60 seconds"));
        QCOMPARE(LabelText(&view, "Leftovers"), QStringLiteral("No leftovers"));
        QVERIFY(!view.findChild<QTreeWidget*>(QStringLiteral("Leftovers")));
    }

    // One leftover of a kind: the list, with each kind's count.
    uninstall.entryGone = false;
    uninstall.leftovers.registryValues = {R"(HKLM\Software\Shared\Example)"};
    {
        SandboxReportView view(report, u"NSIS");
        QCOMPARE(LabelText(&view, "UninstallEntryGone"), QStringLiteral("Still there"));
        auto* tree = view.findChild<QTreeWidget*>(QStringLiteral("Leftovers"));
        QVERIFY(tree);
        QCOMPARE(Category(tree, "registryValues")->text(0), QStringLiteral("Registry values (1)"));
        QCOMPARE(ChildTexts(Category(tree, "registryValues"), 0),
                 QStringList{R"(HKLM\Software\Shared\Example)"});
        QCOMPARE(Category(tree, "files")->text(0), QStringLiteral("Files (0)"));
        for (QLabel* label : view.findChildren<QLabel*>())
            QVERIFY(label->text() != QStringLiteral("No leftovers"));
    }

    // No uninstall was run: why, and nothing else.
    report.uninstall = UninstallReport{};
    report.uninstall->notRun = "the install made no Uninstall entry";
    SandboxReportView view(report, u"NSIS");
    QCOMPARE(LabelText(&view, "UninstallNotRun"),
             QStringLiteral("the install made no Uninstall entry"));
    QVERIFY(!view.findChild<QLabel*>(QStringLiteral("UninstallExitCode")));
    QVERIFY(!view.findChild<QLabel*>(QStringLiteral("Leftovers")));
}

void SandboxReportViewTest::copyAsJson() {
    SandboxReport report = FullReport();
    report.uninstall = UninstallReport{};
    report.uninstall->notRun = "no entry";
    const QString expected =
        QString::fromStdString(SandboxToJson(report, u"NSIS", SandboxForm::Batch).dump(2));
    QVERIFY(expected.startsWith('{'));

    // Through the window's host when it is given.
    std::vector<std::u16string> copied;
    SandboxReportView view(report, u"NSIS");
    view.CopyText = [&copied](const std::u16string& text) { copied.push_back(text); };
    auto* button = view.findChild<QPushButton*>(QStringLiteral("CopyJson"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Copy as JSON"));
    QCOMPARE(view.Json(), expected);
    button->click();
    QCOMPARE(copied, std::vector<std::u16string>{expected.toStdU16String()});

    // Else straight to the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    SandboxReportView plain(report, u"NSIS");
    plain.findChild<QPushButton*>(QStringLiteral("CopyJson"))->click();
    QCOMPARE(QApplication::clipboard()->text(), expected);

    // Texts that are not UTF-8 do not stop the copy.
    report.windowTitles = {"bad \xff\xfe title"};
    SandboxReportView odd(report, u"NSIS");
    QVERIFY(odd.findChild<QPushButton*>(QStringLiteral("CopyJson"))->isEnabled());
    QVERIFY(odd.Json().contains(QStringLiteral("title")));
}

void SandboxReportViewTest::opensBesideTheWindowWithoutTakingItsKeyboard() {
    QWidget window;
    window.resize(300, 200);
    window.move(20, 20);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    SandboxReportView* first = SandboxReportView::ShowOver(&window, FullReport(), u"");
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QVERIFY(!first->isModal());
    QVERIFY(first->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(QTest::qWaitForWindowExposed(first));
    // On X the window keeps the keyboard: the view asks for no activation (Xvfb has no window
    // manager that would give it one; the offscreen platform activates every window shown).
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::activeWindow(), &window);
    }

    // A later run's report takes the place of the earlier one.
    QPointer<SandboxReportView> earlier(first);
    SandboxReportView* second = SandboxReportView::ShowOver(&window, FullReport(), u"");
    QVERIFY(earlier.isNull());
    QCOMPARE(window.findChildren<SandboxReportView*>().size(), 1);
    QCOMPARE(window.findChildren<SandboxReportView*>().first(), second);
    second->close();
}

// The run buttons' request: the uninstall (with --uninstall) takes the switches of the builder
// the Installer field names for the real NSIS fixture; both runs describe the programs written.
void SandboxReportViewTest::windowRequestWithAndWithoutUninstall() {
    QVERIFY2(QFile::exists(QStringLiteral(TOVALIS_WINDOW_SETUP)),
             "the NSIS fixture was not built: makensis is missing (run scripts/bootstrap)");
    gui::QtFormHost host;
    TForm1 form(host);
    form.FormCreate({QStringLiteral(TOVALIS_WINDOW_SETUP).toStdU16String()});
    form.Timer1Timer();
    const std::u16string label = form.ButtonedEdit2.Text();
    QCOMPARE(QString::fromStdU16String(label), QStringLiteral("NSIS"));

    for (const bool uninstall : {false, true}) {
        const RunRequest request =
            gui::WindowSandboxRequest(u"/data/setup.exe", u"/S", 1, label, uninstall, "/cache");
        QVERIFY(request.file == u"/data/setup.exe");
        QVERIFY(request.parameters == u"/S");
        QCOMPARE(request.showWindow, std::uint16_t{1});
        QCOMPARE(request.sandbox.screenshot, std::string("/cache/last-window.png"));
        QCOMPARE(request.sandbox.uninstall.has_value(), uninstall);
        if (uninstall) {
            QVERIFY(request.sandbox.uninstall->builderSwitch == u"/S");
            QCOMPARE(request.sandbox.uninstall->builder, std::string("NSIS"));
            QCOMPARE(request.sandbox.uninstall->screenshot,
                     std::string("/cache/last-uninstall-window.png"));
        }
        QVERIFY(request.sandbox.describeProgram);
        const auto facts = request.sandbox.describeProgram(TOVALIS_WINDOW_SETUP);
        QVERIFY(facts);
        QCOMPARE(facts->machine, std::string("x86"));
        QCOMPARE(facts->version, std::string("2.5.0.7"));
        QCOMPARE(facts->sha256.size(), std::size_t{64});
        // Any other file: its hash, no machine.
        const auto other = request.sandbox.describeProgram(TOVALIS_GUI_EXE);
        QVERIFY(other);
        QCOMPARE(other->sha256.size(), std::size_t{64});
        QVERIFY(other->machine.empty());
        QVERIFY(!request.sandbox.describeProgram("/nonexistent/tovalis-file"));
    }
    // A builder that documents no silent uninstall: the uninstall still runs, with no switch.
    const RunRequest other =
        gui::WindowSandboxRequest(u"/data/x.exe", u"", 1, u"Unknown", true, "/cache");
    QVERIFY(other.sandbox.uninstall);
    QVERIFY(other.sandbox.uninstall->builderSwitch.empty());
}

// --uninstall needs --sandbox: said on stderr with 2, before any display is opened.
void SandboxReportViewTest::uninstallWithoutSandboxIsAUsageError() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TOVALIS_GUI_EXE),
                  {QStringLiteral("--uninstall"), QStringLiteral("setup.exe")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QStringLiteral("tovalis: --uninstall needs --sandbox\n"
                            "Try 'tovalis --help' for more information.\n"));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

QTEST_MAIN(SandboxReportViewTest)
#include "SandboxReportView_test.moc"
