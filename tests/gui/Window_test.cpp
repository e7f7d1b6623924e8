// The window on the offscreen platform: the view built on the real window model, what it shows
// after identifying a real NSIS installer, its geometry and focus, the Key field edited by hand,
// the double-click, the run buttons through a recording runner (with a run's notice, its cancel
// and closing during it), the Qt side of the outside world and the main block of the real program.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/Unit1.h"
#include "gui/Icons.h"
#include "gui/MainWindow.h"
#include "gui/PropertiesDialog.h"
#include "gui/QtFormHost.h"
#include "gui/Session.h"
#include "products/ProductRules.h"

using namespace tovalis;
using tovalis::gui::ImageList;
using tovalis::gui::MainWindow;

namespace {

// Converts the model's UTF-16 text to a QString, so a widget's text can be compared with what the
// model holds; U below does the reverse when a test feeds a Qt path or string back into the model.
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}
std::u16string U(const QString& text) {
    return text.toStdU16String();
}

// The Qt outside world, with the parts that would block or leave the process recorded instead.
class RecordingHost : public gui::QtFormHost {
  public:
    // Answer returned by OpenDialog without showing anything; an empty optional stands for a
    // cancelled dialog, and tests set it before pressing Ctrl+O or starting a session without a
    // file.
    std::optional<std::u16string> dialogAnswer;
    // Counts OpenDialog calls, so a test can tell whether the window asked for a file at all; the
    // refused-while-running test expects it to stay 0.
    int dialogs = 0;
    // Filter of the latest OpenDialog call in its "description|pattern" form, compared raw or
    // passed through QtFormHost::DialogFilter.
    std::u16string dialogFilter;
    // Counts Terminate calls in place of ending the process, so a test can check that the window
    // never asked to quit.
    int terminations = 0;
    std::vector<std::u16string> errors;
    std::vector<std::u16string> properties;
    std::vector<std::u16string> urls;
    std::vector<std::u16string> shellOpened;
    // Milliseconds of each Sleep request, recorded without waiting; the link test expects exactly
    // one 500 per click.
    std::vector<int> sleeps;
    // Hook run inside OpenUrl, while the caller is still in its handler, so a test can look at the
    // window's state at that moment.
    std::function<void()> onOpenUrl;
    // Hook run inside Sleep, used to post input events that arrive "during" the wait and are
    // delivered once the caller returns to the event loop.
    std::function<void()> onSleep;

    // Records the call and its filter and returns the canned answer at once, so no modal file
    // dialog blocks the test.
    std::optional<std::u16string> OpenDialog(const std::u16string& filter) override {
        ++dialogs;
        dialogFilter = filter;
        return dialogAnswer;
    }
    void ShowProperties(const std::u16string& path) override { properties.push_back(path); }
    void OpenUrl(const std::u16string& url) override {
        urls.push_back(url);
        if (onOpenUrl)
            onOpenUrl();
    }
    void ShowError(const std::u16string& message) override { errors.push_back(message); }
    // Records the file and reports success for every call; the second argument is ignored.
    bool ShellOpen(const std::u16string& file, const std::u16string&) override {
        shellOpened.push_back(file);
        return true;
    }
    // Only counts; the process goes on, so the rest of the test can still check the window after a
    // request to end.
    void Terminate() override { ++terminations; }
    // Records the requested time and runs the hook instead of blocking the thread.
    void Sleep(int milliseconds) override {
        sleeps.push_back(milliseconds);
        if (onSleep)
            onSleep();
    }
};

// The window on its model, shown.
struct Window {
    // Declared first so that it is built before form and view, which take it by reference, and
    // destroyed after them, since members are destroyed in reverse order: view, then form, then
    // host.
    RecordingHost host;
    TForm1 form;
    MainWindow view;

    // An empty runner by default, for tests that never click a run button; SetWindow gives the
    // host the view as owner of what it opens, and show() makes the visibility checks meaningful
    // on the offscreen platform.
    explicit Window(TForm1::Runner runner = {}) : form(host, std::move(runner)), view(form, host) {
        host.SetWindow(&view);
        view.show();
    }

    // The QLineEdit the view built for a model field; every check of text, colour, tooltip or
    // focus goes through it.
    QLineEdit* Field(const TButtonedEdit& control) const { return view.Field(control); }
    // All eleven field models, in the order of their numbers, so loops cover every field without
    // naming them one by one.
    std::vector<TButtonedEdit*> Fields() {
        return {&form.ButtonedEdit1, &form.ButtonedEdit2,  &form.ButtonedEdit3, &form.ButtonedEdit4,
                &form.ButtonedEdit5, &form.ButtonedEdit6,  &form.ButtonedEdit7, &form.ButtonedEdit8,
                &form.ButtonedEdit9, &form.ButtonedEdit10, &form.ButtonedEdit11};
    }
};

// The application palette's Base colour for this widget: the background a field with a filled
// value (model colour clWindow) is expected to paint.
QColor WindowColour(QLineEdit* edit) {
    return QApplication::palette(edit).color(QPalette::Base);
}
// The application palette's Button colour: the grey background expected for an empty field and for
// every field while a run goes on.
QColor FaceColour(QLineEdit* edit) {
    return QApplication::palette(edit).color(QPalette::Button);
}
// The colour the field itself will paint, taken from its own palette in the Active group; tests
// compare it with WindowColour or FaceColour above.
QColor Background(QLineEdit* edit) {
    return edit->palette().color(QPalette::Active, QPalette::Base);
}

// The tool button that shows a field's image button.
QToolButton* ButtonOf(QAction* action) {
    // Walks the action's associated objects and returns the first QToolButton, or nullptr when
    // none is associated; callers check for nullptr or wait with QTRY before using it.
    for (QObject* object : action->associatedObjects()) {
        if (auto* button = qobject_cast<QToolButton*>(object))
            return button;
    }
    return nullptr;
}

QImage Picture(const QIcon& icon, QIcon::Mode mode = QIcon::Normal) {
    // Renders the icon at 16 x 16 with a device pixel ratio of 1 and converts it to ARGB32, so two
    // icons compare equal exactly when their pixels do, whatever format they were loaded in.
    return icon.pixmap(QSize(16, 16), 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts pixels with any alpha at all; a fully transparent 16 x 16 picture gives 0 and a fully
// painted one 256, and the picture test asks for more than 40.
int OpaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return count;
}

// Runs `answer` on the first modal widget of the given type once it is open.
template <typename Dialog>
void WhenModalOpens(std::function<void(Dialog*)> answer) {
    // The timer is created before the caller opens the blocking dialog; the dialog's own modal
    // event loop then delivers a timeout every 10 ms, and each one checks the active modal widget
    // until one of type Dialog appears.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            // Stopped and scheduled for deletion before `answer` runs, so an answer that closes
            // the dialog or opens another one cannot fire this timer again.
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

// Path of the built NSIS installer fixture, given at build time; initTestCase stops the run when
// it is absent.
const QString kSetup = QStringLiteral(TOVALIS_WINDOW_SETUP);
// Path of a second fixture whose version values are longer than their fields; kLongProductName is
// the product name it is expected to carry.
const QString kLong = QStringLiteral(TOVALIS_WINDOW_LONG);
const QString kLongProductName = QStringLiteral(
    "Start of a product name long enough to overflow its field, with words and more words and "
    "still more words until it ends here at the END");

// Where the caret of a field is drawn, in the field's coordinates.
QRect CaretRect(QLineEdit* edit) {
    // Qt::ImCursorRectangle asks the line edit where it would place an input method's caret, in
    // the field's own coordinates, so a left edge near 0 means the text is shown from its start.
    return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
}

// A file dropped on `target`; true when the drop was taken.
bool Drop(QWidget* target, const QString& file, QPoint at = QPoint(5, 5)) {
    // The mime data carries the file both as a local URL and as text, so the target can accept
    // either form.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    data.setText(file);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    // As in a real drag, the drop is sent only after the enter event was accepted; a refused enter
    // returns false without any drop.
    if (!enter.isAccepted())
        return false;
    // Both events are delivered synchronously by sendEvent, so the returned flag reflects the
    // target's handler directly.
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// The application's palette for the scope of a test.
class PaletteScope {
  public:
    // Saves the palette in use and installs the given one; the destructor restores it even when a
    // QVERIFY leaves the test function early, so later tests start with the usual palette.
    explicit PaletteScope(const QPalette& palette) : m_saved(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~PaletteScope() { QApplication::setPalette(m_saved); }
    // Copying is disabled so that exactly one object restores the saved palette.
    PaletteScope(const PaletteScope&) = delete;
    PaletteScope& operator=(const PaletteScope&) = delete;

  private:
    QPalette m_saved;
};

// Every role gets a colour distinct from the others that are compared: Base (24, 24, 26) against
// Button (60, 60, 64) lets a filled field be told from an empty one, and the Link colour from the
// window text.
QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(24, 24, 26));
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 42));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Link, QColor(110, 170, 255));
    dark.setColor(QPalette::Highlight, QColor(50, 100, 170));
    dark.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    dark.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    // Disabled text in the three text roles is set to a middle grey, so disabled captions stay
    // readable on the dark background.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
    return dark;
}

// With TOVALIS_WINDOW_PICTURES naming a folder, the window is saved there as NAME.png, to look at.
void SavePicture(QWidget& window, const char* name) {
    // Saves only when the variable names a folder; grab() renders the widget offscreen, and the
    // result of save() is not checked, so the tests never depend on it.
    const QString folder = qEnvironmentVariable("TOVALIS_WINDOW_PICTURES");
    if (!folder.isEmpty())
        window.grab().save(QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".png")));
}

}  // namespace

// A desktop file manager on a private session bus: records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

  public:
    // Returns a copy taken under the mutex: the slots run in the object's thread while the test
    // reads from the main one.
    QStringList Shown() {
        QMutexLocker lock(&m_mutex);
        return m_shown;
    }

  public slots:
    // Exported as a D-Bus method by the registration with ExportAllSlots under the interface named
    // in Q_CLASSINFO; it records every URI asked for and ignores the startup id.
    void ShowItemProperties(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        QMutexLocker lock(&m_mutex);
        m_shown += uris;
    }
    // The same interface's folder request, kept in a separate list so a test can tell which of the
    // two calls was made.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        QMutexLocker lock(&m_mutex);
        m_folders += uris;
    }

  public:
    QStringList Folders() {
        QMutexLocker lock(&m_mutex);
        return m_folders;
    }

  private:
    // Guards both lists, which the service thread appends to and the test thread reads.
    QMutex m_mutex;
    QStringList m_shown;
    QStringList m_folders;
};

// Each private slot is one test; a slot ending in _data supplies the rows of the test with the
// same name, and initTestCase runs before all of them.
class WindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void showsTheModelAfterIdentifyingAnNsisInstaller();
    void geometry_data();
    void geometry();
    void windowLooksAndLabels();
    void focusStartsOnTheStatusBarAndTabVisitsOnlyTheRunButtons();
    void keyFieldEditedByHand();
    void doubleClickCopiesTheSignatureLineOnlyFromTheBackground();
    void runButtons_data();
    void runButtons();
    void copyAndPropertiesButtons();
    void linkLabel();
    void pictures();
    void openDialogListsExeButAcceptsATypedName();
    void errorBoxIsTitledTovalis();
    void propertiesFallBackToOwnDialogWithoutAFileManager();
    void propertiesThroughTheFileManager();
    void propertiesDialogPages_data();
    void propertiesDialogPages();
    void propertiesDialogDetailsListTheVersionTexts();
    void propertiesDialogShowsTheFolder();
    void badgeToolTipNamesTheSignerAndTheVerdict_data();
    void badgeToolTipNamesTheSignerAndTheVerdict();
    void sessionWiresTheDialogToTheCurrentWindow();
    void reasonAndCertificateTextsInWords_data();
    void reasonAndCertificateTextsInWords();
    void mainBlockEndsWithZero();
    void valuesShowTheirStartWithTheWholeValueAsTooltip();
    void anotherFileByDropOrCtrlO();
    void anotherFileRefusedWhileARunIsInProgress();
    void escapeOrCtrlQCloses();
    void runNoticeShowsInTheStatusLineOnly();
    void escapeDuringARunCancelsIt();
    void closingDuringARunAsks_data();
    void closingDuringARunAsks();
    void accessKeysClickTheRunButtons();
    void keyFieldReachedWithAltK();
    void coloursFromTheApplicationPalette();
    void helpAndVersionWithoutADisplay_data();
    void helpAndVersionWithoutADisplay();
    void fileToolTipNamesTheVerdict_data();
    void fileToolTipNamesTheVerdict();
    void verdictInWordsForEveryReason_data();
    void verdictInWordsForEveryReason();
    void propertiesForEveryFileFromAltEnterAndTheFileMenu();
    void disguisedNamesShownEscaped();
    void anotherFileThatCannotBeExaminedKeepsTheWindow();
    void anotherFileTakenByItsContent();
    void detectionPage_data();
    void detectionPage();
    void manPageAndHelpNameTheSameOptions();
    void fileToolTipSaysTheTrustStoreCannotBeUsed();
};

// Stops the whole run at once when the installer fixture was not built, since most tests below
// examine it.
void WindowTest::initTestCase() {
    QVERIFY2(QFile::exists(kSetup),
             "the NSIS fixture was not built: makensis is missing (run scripts/bootstrap)");
    // Set before any window is built, so every window and dialog of the run sees the same
    // application name.
    QApplication::setApplicationName(QStringLiteral("Tovalis"));
}

// Drives the model's start-up sequence by hand, FormCreate with the file then one timer tick, with
// no event loop, and checks what the view shows afterwards.
void WindowTest::showsTheModelAfterIdentifyingAnNsisInstaller() {
    Window w;
    // The arguments are those the program would receive; Timer1Timer is the tick that does the
    // examination.
    w.form.FormCreate({U(kSetup)});
    w.form.Timer1Timer();
    QVERIFY(w.host.errors.empty());
    QCOMPARE(w.host.terminations, 0);

    // Every field shows its model's text and colour.
    for (TButtonedEdit* control : w.Fields()) {
        // For each field the view follows the model: the same text, the clWindow colour mapped to
        // Base and any other colour to Button, and the same read-only flag.
        QLineEdit* edit = w.Field(*control);
        QCOMPARE(edit->text(), Q(control->Text()));
        QCOMPARE(Background(edit),
                 control->Color() == TColor::clWindow ? WindowColour(edit) : FaceColour(edit));
        QCOMPARE(edit->isReadOnly(), control->ReadOnly());
    }
    auto text = [&](const TButtonedEdit& control) { return w.Field(control)->text(); };
    // Expected values come from the NSIS fixture's version resource; the File field shows only the
    // file name, not its folder.
    QCOMPARE(text(w.form.ButtonedEdit1), QStringLiteral("window-setup.exe"));
    QCOMPARE(text(w.form.ButtonedEdit2), QStringLiteral("NSIS"));
    QCOMPARE(text(w.form.ButtonedEdit3), QStringLiteral("/S"));
    // The File Size field shows the plain decimal byte count from the file system, with no
    // grouping or unit.
    QCOMPARE(text(w.form.ButtonedEdit11), QString::number(QFileInfo(kSetup).size()));
    QCOMPARE(text(w.form.ButtonedEdit6), QStringLiteral("Tovalis Window Test"));
    QCOMPARE(text(w.form.ButtonedEdit10), QStringLiteral("Window Test Makers"));
    QCOMPARE(text(w.form.ButtonedEdit4), QStringLiteral("2.5.0.7"));
    QCOMPARE(text(w.form.ButtonedEdit5), QStringLiteral("2.5"));
    QCOMPARE(text(w.form.ButtonedEdit7), QStringLiteral("(c) Window Test Makers"));
    QCOMPARE(text(w.form.ButtonedEdit8), QStringLiteral("Window test setup"));
    QCOMPARE(text(w.form.ButtonedEdit9), QString());

    // Filled fields white, the empty Comments field grey.
    QLineEdit* installer = w.Field(w.form.ButtonedEdit2);
    // The white and grey colours must differ for the comparisons below to mean anything, which the
    // first check makes sure of.
    QLineEdit* comments = w.Field(w.form.ButtonedEdit9);
    QVERIFY(WindowColour(installer) != FaceColour(installer));
    QCOMPARE(Background(installer), WindowColour(installer));
    QCOMPARE(Background(comments), FaceColour(comments));

    // The NSIS picture on the Installer field, the copy glyph on the Key field, no trust badge
    // for an unsigned file.
    QAction* installerIcon = w.view.FieldButton(w.form.ButtonedEdit2, true);
    // FieldButton's second argument picks the left button (true) or the right one (false): the
    // Installer picture and the trust badge sit on the left, the Key field's copy glyph on the
    // right.
    QVERIFY(installerIcon->isVisible());
    // Index 1 of the installer list is the NSIS picture; it is compared pixel for pixel with the
    // image list's own icon.
    QCOMPARE(Picture(installerIcon->icon()),
             Picture(gui::ButtonIcon(ImageList::ImageInstallers, 1)));
    QAction* copy = w.view.FieldButton(w.form.ButtonedEdit3, false);
    QVERIFY(copy->isVisible());
    QCOMPARE(Picture(copy->icon()), Picture(gui::ButtonIcon(ImageList::ImageList2, 0)));
    QVERIFY(!w.view.FieldButton(w.form.ButtonedEdit1, true)->isVisible());

    // The three run buttons are usable once a file was examined.
    for (const TButton* control : {&w.form.BitBtn4, &w.form.BitBtn1, &w.form.BitBtn2}) {
        QVERIFY(w.view.Button(*control)->isEnabled());
        QVERIFY(w.view.Button(*control)->isVisible());
    }
    // Two buttons exist in the view but stay hidden.
    QVERIFY(!w.view.Button(w.form.Button1)->isVisible());
    QVERIFY(!w.view.Button(w.form.BitBtn3)->isVisible());
    QCOMPARE(w.view.StatusPanel()->text(), Q(w.form.StatusBar1.PanelText()));
    QCOMPARE(w.view.windowTitle(), Q(w.form.Caption()));
    QVERIFY(w.view.windowTitle().startsWith(QStringLiteral("Tovalis ")));
}

// Rows of objectName and geometry. The margins are 8 pixels: File field 8 + 442 = 450, a 6-pixel
// gap, File version at 456 with width 120 ends at 576 = 584 - 8. Rows are 40 pixels apart (20, 60,
// ..., 260); the status bar's 318 + 19 = 337 is the window's height.
void WindowTest::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    const struct {
        const char* name;
        QRect rect;
    } rows[] = {
        {"ButtonedEdit1", {8, 20, 442, 21}},   {"ButtonedEdit4", {456, 20, 120, 21}},
        {"ButtonedEdit6", {8, 60, 442, 21}},   {"ButtonedEdit5", {456, 60, 120, 21}},
        {"ButtonedEdit10", {8, 100, 281, 21}}, {"ButtonedEdit7", {295, 100, 281, 21}},
        {"ButtonedEdit8", {8, 140, 442, 21}},  {"ButtonedEdit11", {456, 140, 120, 21}},
        {"ButtonedEdit9", {8, 180, 568, 21}},  {"ButtonedEdit2", {8, 220, 568, 21}},
        {"ButtonedEdit3", {8, 260, 568, 21}},  {"BitBtn4", {365, 287, 100, 25}},
        {"BitBtn1", {470, 287, 50, 25}},       {"BitBtn2", {526, 287, 50, 25}},
        {"Button1", {259, 156, 75, 25}},       {"BitBtn3", {162, 156, 75, 25}},
        {"Label11", {12, 293, 136, 13}},       {"StatusBar1", {0, 318, 584, 19}},
    };
    // The row's tag doubles as the objectName the test looks up.
    for (const auto& row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.name) << row.rect;
}

// findChild searches every descendant by objectName; QVERIFY2 names the missing widget when none
// is found.
void WindowTest::geometry() {
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    Window w;
    // Any widget type is accepted; only its geometry relative to its parent is compared.
    auto* widget = w.view.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->geometry(), rect);
    // The status line's one panel fills the bar to its right edge.
    if (name == QLatin1String("StatusBar1")) {
        // QRect::right() is x + width - 1, so a panel filling the 584-pixel bar from 0 has right()
        // 583.
        QCOMPARE(w.view.StatusPanel()->geometry().right(), rect.width() - 1);
    }
}

// Checks the window's fixed frame, its font, the caption labels and the initial look before any
// file is examined.
void WindowTest::windowLooksAndLabels() {
    Window w;
    // Equal minimum and maximum sizes keep the window from being resized.
    QCOMPARE(w.view.size(), QSize(584, 337));
    QCOMPARE(w.view.minimumSize(), w.view.maximumSize());
    const Qt::WindowFlags flags = w.view.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(w.view.font().pixelSize(), 11);
    // Tahoma is expected only where Wine's copy of the font is installed; elsewhere font matching
    // picks another family.
    if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))) {
        QCOMPARE(QFontInfo(w.view.font()).family(), QStringLiteral("Tahoma"));
    }

    // Caption labels 13 pixels high above their fields.
    const struct {
        const char* caption;
        QPoint at;
    } labels[] = {
        {"File:", {12, 5}},
        {"File version:", {461, 5}},
        {"Product Name:", {12, 45}},
        {"Product version:", {461, 45}},
        {"Company Name:", {12, 85}},
        {"Legal Copyright:", {299, 85}},
        {"File Description:", {12, 125}},
        {"File Size (bytes):", {461, 125}},
        {"Comments:", {12, 165}},
        {"Installer:", {12, 205}},
        {"Key:", {12, 245}},
    };
    // Captions are direct children of the view; searching only those keeps texts of nested widgets
    // out.
    const QList<QLabel*> all = w.view.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (const auto& label : labels) {
        QLabel* found = nullptr;
        // When two labels share a caption the last one wins, since `found` is overwritten on each
        // match.
        for (QLabel* candidate : all) {
            if (candidate->text() == QLatin1String(label.caption))
                found = candidate;
        }
        QVERIFY2(found, label.caption);
        QCOMPARE(found->pos(), label.at);
        QCOMPARE(found->height(), 13);
        // A size hint no wider than the label means the whole caption is drawn.
        QVERIFY2(found->sizeHint().width() <= found->width(), label.caption);  // not clipped
    }

    // Read-only but for the Key field; no field in the Tab sequence.
    for (TButtonedEdit* control : w.Fields()) {
        // Only the Key field (ButtonedEdit3) is editable, and no field accepts Tab focus, which
        // keeps the Tab cycle on the run buttons.
        QLineEdit* edit = w.Field(*control);
        QCOMPARE(edit->isReadOnly(), control != &w.form.ButtonedEdit3);
        QVERIFY(!(edit->focusPolicy() & Qt::TabFocus));
    }
    // Hints as tooltips.
    QCOMPARE(w.view.Button(w.form.BitBtn4)->toolTip(), QStringLiteral("Start with the key"));
    // Tooltips come from the buttons' hints and include the fixed key each help button passes.
    QCOMPARE(w.view.Button(w.form.BitBtn1)->toolTip(), QStringLiteral("Start with the key \"/?\""));
    QCOMPARE(w.view.Button(w.form.BitBtn2)->toolTip(),
             QStringLiteral("Start with the key \"/help\""));
    // The File field starts white, the others grey; no pictures shown yet.
    QCOMPARE(Background(w.Field(w.form.ButtonedEdit1)),
             WindowColour(w.Field(w.form.ButtonedEdit1)));
    // With nothing examined only the File field counts as filled; the badge and copy buttons are
    // hidden and the Installer button has no icon yet.
    QCOMPARE(Background(w.Field(w.form.ButtonedEdit6)), FaceColour(w.Field(w.form.ButtonedEdit6)));
    QVERIFY(!w.view.FieldButton(w.form.ButtonedEdit1, true)->isVisible());
    QVERIFY(!w.view.FieldButton(w.form.ButtonedEdit3, false)->isVisible());
    QVERIFY(w.view.FieldButton(w.form.ButtonedEdit2, true)->icon().isNull());
}

// The status bar takes the initial focus; Tab then visits only the three run buttons.
void WindowTest::focusStartsOnTheStatusBarAndTabVisitsOnlyTheRunButtons() {
    Window w;
    w.view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.view));
    // qWaitForWindowActive must succeed first, since focusWidget stays null in an inactive window.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.view.StatusBar()));

    QPushButton* help1 = w.view.Button(w.form.BitBtn1);
    QPushButton* help2 = w.view.Button(w.form.BitBtn2);
    QPushButton* install = w.view.Button(w.form.BitBtn4);
    // Five steps over three buttons: the last two show that Tab wraps from Install back to /?.
    const QList<QWidget*> expected = {help1, help2, install, help1, help2};
    for (QWidget* next : expected) {
        // Each Tab goes to whatever has focus now, which is the button reached by the previous
        // step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

// Edits the Key field through the keyboard and checks that the model, the colour and the copy
// button follow each change.
void WindowTest::keyFieldEditedByHand() {
    Window w;
    // SetText on the model updates the view, which shows the key as filled (white) with its copy
    // button.
    w.form.ButtonedEdit3.SetText(u"/S");
    QLineEdit* key = w.Field(w.form.ButtonedEdit3);
    QAction* copy = w.view.FieldButton(w.form.ButtonedEdit3, false);
    QCOMPARE(key->text(), QStringLiteral("/S"));
    QCOMPARE(Background(key), WindowColour(key));
    QVERIFY(copy->isVisible());

    key->setFocus();
    // Ctrl+A selects all, and Backspace then removes the whole text, leaving the model empty.
    QTest::keyClick(key, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(key, Qt::Key_Backspace);
    QCOMPARE(Q(w.form.ButtonedEdit3.Text()), QString());
    QCOMPARE(Background(key), FaceColour(key));
    QVERIFY(!copy->isVisible());
    // QTRY_VERIFY retries while processing events, because the tool button may follow the action's
    // visibility only once events are handled.
    QTRY_VERIFY(!ButtonOf(copy)->isVisible());

    // Typed text goes to the model exactly, blanks included.
    QTest::keyClicks(key, QStringLiteral(" /q  x"));
    // Leading, doubled and trailing blanks reach the model unchanged: the view does not trim or
    // collapse them.
    QCOMPARE(Q(w.form.ButtonedEdit3.Text()), QStringLiteral(" /q  x"));
    QCOMPARE(key->text(), QStringLiteral(" /q  x"));
    QCOMPARE(Background(key), WindowColour(key));
    QVERIFY(copy->isVisible());
    QTRY_VERIFY(ButtonOf(copy)->isVisible());
}

// Only a double-click on the window's empty background copies the signature line made from five
// version fields.
void WindowTest::doubleClickCopiesTheSignatureLineOnlyFromTheBackground() {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.view));
    w.form.ButtonedEdit6.SetText(u"Product");
    w.form.ButtonedEdit10.SetText(u"Company");
    w.form.ButtonedEdit7.SetText(u"(c) Company");
    w.form.ButtonedEdit8.SetText(u"Description");
    w.form.ButtonedEdit9.SetText(u"Comment");
    // The expected clipboard text is built by the same model function the window uses, from the
    // five values set above.
    const QString line =
        Q(VersionSignatureLine(u"Product", u"Company", u"(c) Company", u"Description", u"Comment"));
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString sentinel = QStringLiteral("untouched");

    // Points on a field, a caption label, the link label and the status bar.
    const QPoint notBackground[] = {{100, 150}, {20, 170}, {40, 299}, {300, 330}};
    // Against the geometry above: (100, 150) lies in ButtonedEdit8 (y 140 to 160), (20, 170) on
    // the Comments caption, (40, 299) on Label11 (x 12 to 147, y 293 to 305) and (300, 330) in the
    // status bar (y 318 to 336).
    for (const QPoint& at : notBackground) {
        clipboard->setText(sentinel);
        QTest::mouseDClick(w.view.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(clipboard->text(), sentinel);
    }

    // The sentinel shows whether anything was copied: it must survive every click above and be
    // replaced only here.
    clipboard->setText(sentinel);
    // (250, 300) is right of Label11 (ends at x 147), left of BitBtn4 (starts at 365) and below
    // the Key field (ends at y 280): bare background.
    QTest::mouseDClick(w.view.windowHandle(), Qt::LeftButton, {}, QPoint(250, 300));
    QCOMPARE(clipboard->text(), line);
    QCOMPARE(w.view.StatusPanel()->text(), QString());
}

// Columns: the button clicked, the key typed, what the recording runner reports, the parameters it
// must receive, and the status text during and after the run.
void WindowTest::runButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("key");
    QTest::addColumn<uint>("exitCode");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("whyNot");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("startText");
    QTest::addColumn<QString>("endText");

    // With exit code 0 the status line ends empty; the start text is "Start: " + the File field +
    // " " + the parameters.
    QTest::newRow("install, exit 0") << "BitBtn4"
                                     << "/S" << 0u << true << ""
                                     << "/S"
                                     << "Start: window-setup.exe /S"
                                     << "";
    QTest::newRow("install, empty key") << "BitBtn4"
                                        << "" << 0u << true << ""
                                        << ""
                                        << "Start: window-setup.exe "
                                        << "";
    QTest::newRow("install, edited key") << "BitBtn4"
                                         << " /S  /D=C:\\x " << 0u << true << ""
                                         << " /S  /D=C:\\x "
                                         << "Start: window-setup.exe  /S  /D=C:\\x "
                                         << "";
    // The help buttons pass their own fixed key whatever the Key field holds, so /S is not used
    // here.
    QTest::newRow("/?, exit 1602") << "BitBtn1"
                                   << "/S" << 1602u << true << ""
                                   << "/?"
                                   << "Start: window-setup.exe /?"
                                   << "Exit code: 1602";
    // 0xC0000005 is 3221225477 unsigned; read as a signed 32-bit value it is 3221225477 -
    // 4294967296 = -1073741819, the number the status line shows.
    QTest::newRow("/help, exit C0000005") << "BitBtn2"
                                          << "/S" << 0xC0000005u << true << ""
                                          << "/help"
                                          << "Start: window-setup.exe /help"
                                          << "Exit code: -1073741819";
    // A run that cannot start reports "Cannot start: " followed by the runner's reason.
    QTest::newRow("install, could not start") << "BitBtn4"
                                              << "/S" << 0u << false << "wine is not installed"
                                              << "/S"
                                              << "Start: window-setup.exe /S"
                                              << "Cannot start: wine is not installed";
}

// The runner lambda looks at the window from inside the run and the test compares afterwards; it
// relies on the click returning only after the runner has returned.
void WindowTest::runButtons() {
    QFETCH(QString, button);
    QFETCH(QString, key);
    QFETCH(uint, exitCode);
    QFETCH(bool, started);
    QFETCH(QString, whyNot);
    QFETCH(QString, parameters);
    QFETCH(QString, startText);
    QFETCH(QString, endText);

    // What the window looked like while the file ran.
    struct Seen {
        // allGrey and runButtonsDisabled start true and are AND-ed over every field and button;
        // keyReadOnly starts false so only the run can set it.
        int runs = 0;
        QString file, parameters, status;
        bool keyReadOnly = false, allGrey = true, runButtonsDisabled = true;
    } seen;
    // Captured by reference and set right after construction; the runner is called only on a
    // click, by which time it points at `w`.
    Window* window = nullptr;
    // The runner's third argument is unused here; the LaunchHost is used in the notice and cancel
    // tests below.
    Window w([&](const std::u16string& file, const std::u16string& params, std::uint16_t,
                 LaunchHost&) {
        ++seen.runs;
        seen.file = Q(file);
        seen.parameters = Q(params);
        // The status read here is the start text, since the run is still in progress.
        seen.status = window->view.StatusPanel()->text();
        seen.keyReadOnly = window->Field(window->form.ButtonedEdit3)->isReadOnly();
        for (TButtonedEdit* control : window->Fields()) {
            QLineEdit* edit = window->Field(*control);
            seen.allGrey = seen.allGrey && Background(edit) == FaceColour(edit);
        }
        for (const TButton* run :
             {&window->form.BitBtn4, &window->form.BitBtn1, &window->form.BitBtn2}) {
            seen.runButtonsDisabled =
                seen.runButtonsDisabled && !window->view.Button(*run)->isEnabled();
        }
        // Returns the row's exit code; a failure record is made only when the run did not start.
        return RunOutcome{started, exitCode, RunStop::None,
                          started ? std::nullopt
                                  : std::optional(MakeRunFailure(RunError::NotStarted, U(whyNot)))};
    });
    // Points the runner at this window now that it exists.
    window = &w;
    // Set directly instead of through FormCreate, so no examination runs; the File field's text
    // supplies the name in the start text.
    w.form.TargetFileName = U(kSetup);
    w.form.ButtonedEdit1.SetText(u"window-setup.exe");
    w.form.ButtonedEdit4.SetText(u"2.5.0.7");
    w.form.ButtonedEdit3.SetText(U(key));

    // The row names the button's objectName, so one test covers all three run buttons.
    auto* pushButton = w.view.findChild<QPushButton*>(button);
    QVERIFY(pushButton);
    QTest::mouseClick(pushButton, Qt::LeftButton);

    QCOMPARE(seen.runs, 1);
    QCOMPARE(seen.file, kSetup);
    QCOMPARE(seen.parameters, parameters);
    QCOMPARE(seen.status, startText);
    QVERIFY(seen.keyReadOnly);
    QVERIFY(seen.allGrey);
    QVERIFY(seen.runButtonsDisabled);

    // Idle again: the end text, filled fields white, empty ones grey, all enabled.
    QCOMPARE(w.view.StatusPanel()->text(), endText);
    // Idle again: the Key field is editable, each field's colour follows whether it has text, and
    // the run buttons are enabled.
    QVERIFY(!w.Field(w.form.ButtonedEdit3)->isReadOnly());
    for (TButtonedEdit* control : w.Fields()) {
        QLineEdit* edit = w.Field(*control);
        // Only ButtonedEdit1, 3 and 4 were filled above, so they are expected white and the rest
        // grey.
        QCOMPARE(Background(edit), edit->text().isEmpty() ? FaceColour(edit) : WindowColour(edit));
    }
    for (const TButton* run : {&w.form.BitBtn4, &w.form.BitBtn1, &w.form.BitBtn2}) {
        QVERIFY(w.view.Button(*run)->isEnabled());
    }
}

// The copy glyph on the Key field and the trust badge on the File field, driven by real mouse
// clicks on their tool buttons.
void WindowTest::copyAndPropertiesButtons() {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.view));
    w.form.TargetFileName = U(kSetup);
    // A key with quotes and spaces, to show the clipboard receives it unchanged.
    w.form.ButtonedEdit3.SetText(u"/s /sms /v\"/qn REBOOT=ReallySuppress\"");
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    // The tool button drawn for the Key field's right-hand action; it may only show once events
    // are processed, hence QTRY.
    QToolButton* copy = ButtonOf(w.view.FieldButton(w.form.ButtonedEdit3, false));
    QVERIFY(copy);
    QTRY_VERIFY(copy->isVisible());
    // The glyph is drawn greyed while the button is held down.
    auto blueStrokes = [copy] {
        // Counts pixels whose blue exceeds red by more than 40: the normal glyph has blue strokes,
        // its greyed form none.
        const QImage image = copy->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.blue() > c.red() + 40 ? 1 : 0;
            }
        }
        return count;
    };
    // More than 10 such pixels in the normal state, none while the button is held down.
    QVERIFY(blueStrokes() > 10);
    QTest::mousePress(copy, Qt::LeftButton);
    QVERIFY(copy->isDown());
    QCOMPARE(blueStrokes(), 0);
    QTest::mouseRelease(copy, Qt::LeftButton);
    // The release is what copies: after it the clipboard holds the Key text exactly, quotes
    // included.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("/s /sms /v\"/qn REBOOT=ReallySuppress\""));

    // The trust badge, once shown, opens the file's properties.
    TEditButton badge = w.form.ButtonedEdit1.LeftButton();
    // The left button is taken as a value, changed and written back with SetLeftButton; the view
    // is then checked.
    badge.Visible = true;
    w.form.ButtonedEdit1.SetLeftButton(badge);
    QAction* badgeAction = w.view.FieldButton(w.form.ButtonedEdit1, true);
    QVERIFY(badgeAction->isVisible());
    // Normal and Active modes use pictures 2 and 3 of the second image list, so the badge changes
    // when hovered.
    QCOMPARE(Picture(badgeAction->icon()), Picture(gui::ButtonIcon(ImageList::ImageList2, 2)));
    QCOMPARE(Picture(badgeAction->icon(), QIcon::Active),
             Picture(gui::ButtonIcon(ImageList::ImageList2, 3)));
    QToolButton* badgeButton = ButtonOf(badgeAction);
    QTRY_VERIFY(badgeButton->isVisible());
    QTest::mouseClick(badgeButton, Qt::LeftButton);
    // The click asks the host for the properties of TargetFileName.
    QCOMPARE(w.host.properties, std::vector<std::u16string>{U(kSetup)});
}

// The maker link: its looks, its hover underline, and the click that opens the address and then
// waits half a second.
void WindowTest::linkLabel() {
    Window w;
    // Underline is set only between the enter and leave events sent below.
    gui::LinkLabel* link = w.view.Link();
    QCOMPARE(link->text(), Q(TForm1::MakerAddress));
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(link->palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(!link->font().underline());

    // QEnterEvent needs local, scene and global positions; all three are the same point here.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(link, &enter);
    QVERIFY(link->font().underline());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    QVERIFY(!link->font().underline());

    // Read from inside OpenUrl, the only moment at which the disabled state can be seen.
    bool disabledWhileOpening = false;
    // The hook runs while the click handler is still in OpenUrl.
    w.host.onOpenUrl = [&] { disabledWhileOpening = !link->isEnabled(); };
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(w.host.urls,
             std::vector<std::u16string>{TForm1::MakerAddress + u"/index/tovalis/0-27"});
    QVERIFY(disabledWhileOpening);
    // One Sleep of 500 ms follows the URL, and the link is enabled again when it ends.
    QCOMPARE(w.host.sleeps, std::vector<int>{500});
    QVERIFY(link->isEnabled());

    // A click made during the half-second wait is queued, and does nothing once delivered.
    w.host.onSleep = [link, posted = false]() mutable {
        // Posts once only: the `posted` flag lives in the mutable lambda, so the second Sleep call
        // of this click (if any) posts nothing.
        if (posted)
            return;
        posted = true;
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // postEvent takes ownership of the heap events; they are delivered only when the event
            // loop next runs.
            QCoreApplication::postEvent(link, new QMouseEvent(type, QPointF(5, 5), QPointF(5, 5),
                                                              Qt::LeftButton, Qt::LeftButton, {}));
        }
    };
    QTest::mouseClick(link, Qt::LeftButton);
    // Delivers the press and release posted during the wait; the counts below show they opened
    // nothing.
    QCoreApplication::processEvents();
    // Two URLs and two sleeps in all: the first click and this one, none from the queued click.
    QCOMPARE(w.host.urls.size(), 2u);
    QCOMPARE(w.host.sleeps.size(), 2u);
    // Without the hook, a later click is an ordinary one again and opens a third time.
    w.host.onSleep = {};
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(w.host.urls.size(), 3u);
}

// Checks every picture of both image lists, their counts, which ones repeat and that the rest are
// distinct.
void WindowTest::pictures() {
    // Every picture of both lists draws something at 16 x 16; the repeated pictures repeat.
    for (ImageList list : {ImageList::ImageInstallers, ImageList::ImageList2}) {
        // Each index from 0 to ImageCount - 1 must give a non-null icon with more than 40 opaque
        // pixels; the path is printed on failure.
        for (int index = 0; index < gui::ImageCount(list); ++index) {
            const QIcon icon = gui::ButtonIcon(list, index);
            QVERIFY2(!icon.isNull(), qPrintable(gui::ImagePath(list, index)));
            QVERIFY2(OpaquePixels(Picture(icon)) > 40, qPrintable(gui::ImagePath(list, index)));
        }
        // Indexes just outside the range, -1 and ImageCount, give a null icon.
        QVERIFY(gui::ButtonIcon(list, -1).isNull());
        QVERIFY(gui::ButtonIcon(list, gui::ImageCount(list)).isNull());
    }
    // 21 installer pictures and 4 in the second list.
    QCOMPARE(gui::ImageCount(ImageList::ImageInstallers), 21);
    QCOMPARE(gui::ImageCount(ImageList::ImageList2), 4);
    // Installer pictures 0, 2 and 3 share one picture; installer picture 20 is the same as the
    // trust badge, index 2 of the second list.
    const QImage computer = Picture(gui::ButtonIcon(ImageList::ImageInstallers, 0));
    QCOMPARE(Picture(gui::ButtonIcon(ImageList::ImageInstallers, 2)), computer);
    QCOMPARE(Picture(gui::ButtonIcon(ImageList::ImageInstallers, 3)), computer);
    // Comparing with Picture() compares rendered pixels, not icon identity.
    QCOMPARE(Picture(gui::ButtonIcon(ImageList::ImageInstallers, 20)),
             Picture(gui::ButtonIcon(ImageList::ImageList2, 2)));
    // The greyed pictures differ from the normal ones; the installer icons differ from each other
    // except where they repeat on purpose.
    QVERIFY(Picture(gui::ButtonIcon(ImageList::ImageList2, 0)) !=
            Picture(gui::ButtonIcon(ImageList::ImageList2, 1)));
    // Pictures 0 and 1, and 2 and 3, of the second list are normal and greyed forms, so they must
    // differ.
    QVERIFY(Picture(gui::ButtonIcon(ImageList::ImageList2, 2)) !=
            Picture(gui::ButtonIcon(ImageList::ImageList2, 3)));
    // All pairs of installer pictures 0 to 19 must differ, except the pairs among 0, 2 and 3;
    // picture 20 is left out since it repeats the badge.
    for (int a = 0; a < 20; ++a) {
        for (int b = a + 1; b < 20; ++b) {
            if (a == 0 && (b == 2 || b == 3))
                continue;
            if (a == 2 && b == 3)
                continue;
            QVERIFY2(Picture(gui::ButtonIcon(ImageList::ImageInstallers, a)) !=
                         Picture(gui::ButtonIcon(ImageList::ImageInstallers, b)),
                     qPrintable(QStringLiteral("%1 and %2").arg(a).arg(b)));
        }
    }
    // The application icon at 48 x 48 has 2304 pixels; more than 400 opaque ones means it is not
    // blank.
    QVERIFY(OpaquePixels(gui::ApplicationIcon().pixmap(48, 48).toImage()) > 400);
}

// Uses the real QtFormHost, whose file dialog is modal; WhenModalOpens answers it from the
// dialog's own event loop.
void WindowTest::openDialogListsExeButAcceptsATypedName() {
    // Each "description|pattern" pair becomes "description (patterns)", semicolons between
    // patterns become spaces, and pairs are joined by ";;": "Programs|*.exe;*.msi|All|*.*" gives
    // "Programs (*.exe *.msi);;All (*.*)".
    QCOMPARE(gui::QtFormHost::DialogFilter(u"Application File|*.exe"),
             QStringLiteral("Application File (*.exe)"));
    QCOMPARE(gui::QtFormHost::DialogFilter(u"Programs|*.exe;*.msi|All|*.*"),
             QStringLiteral("Programs (*.exe *.msi);;All (*.*)"));

    // A fresh folder, so the typed name surely does not exist yet.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString typed = dir.filePath(QStringLiteral("typed name.msi"));  // does not exist
    gui::QtFormHost host;
    QStringList filters;
    // Armed before OpenDialog, which blocks until the dialog is answered.
    WhenModalOpens<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->selectFile(typed);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // A name that does not exist and does not match the *.exe filter is still returned as chosen.
    const std::optional<std::u16string> chosen = host.OpenDialog(u"Application File|*.exe");
    QCOMPARE(filters, QStringList{QStringLiteral("Application File (*.exe)")});
    QVERIFY(chosen.has_value());
    QCOMPARE(Q(*chosen), typed);

    // A rejected dialog returns an empty optional.
    WhenModalOpens<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    QVERIFY(!host.OpenDialog(u"Application File|*.exe").has_value());
}

// The real error box, answered from its own event loop; both its title and text are checked.
void WindowTest::errorBoxIsTitledTovalis() {
    gui::QtFormHost host;
    QString title, text;
    // Armed before ShowError, which blocks while the box is open.
    WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    host.ShowError(u"Cannot open file");
    QCOMPARE(title, QStringLiteral("Tovalis"));
    QCOMPARE(text, QStringLiteral("Cannot open file"));
}

// With no file manager reachable, ShowProperties opens the program's own dialog as a child of the
// owner widget.
void WindowTest::propertiesFallBackToOwnDialogWithoutAFileManager() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("some setup.exe"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1234, 'x'));
    file.close();

    // The dialog is looked up among this widget's children, so it must be the owner given to the
    // host.
    QWidget owner;
    gui::QtFormHost host;
    host.SetWindow(&owner);
    // The call returns with the dialog shown rather than blocking, since the labels are read right
    // after.
    host.ShowProperties(U(path));  // the test's session bus leads nowhere
    // The dialog's objectName is PropertiesDialog; findChild searches all descendants.
    auto* dialog = owner.findChild<QWidget*>(QStringLiteral("PropertiesDialog"));
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    auto label = [&](const char* name) {
        auto* found = dialog->findChild<QLabel*>(QLatin1String(name));
        return found ? found->text() : QString();
    };
    QCOMPARE(label("Name"), QStringLiteral("some setup.exe"));
    QCOMPARE(label("Folder"), QDir::toNativeSeparators(dir.path()));
    // The size is checked only to contain the byte count as the current locale formats it, since
    // the surrounding words may vary.
    QVERIFY2(label("Size").contains(QLocale().toString(1234)), qPrintable(label("Size")));
    QVERIFY(!label("Type").isEmpty());
    QVERIFY(!label("Modified").isEmpty());
    dialog->close();
}

// Runs a private dbus-daemon, publishes FakeFileManager on it, and calls the properties and
// show-in-folder requests through it.
void WindowTest::propertiesThroughTheFileManager() {
    // A private bus with a file manager answering in its own thread (the call blocks this one).
    QProcess daemon;
    // --print-address=1 makes the daemon write its address to file descriptor 1, the standard
    // output read below; --nofork keeps it as this QProcess.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    // QVERIFY2 returns at once on failure, so the guard below is only set up once the daemon runs.
    QVERIFY2(daemon.waitForStarted(10000), "dbus-daemon is missing (run scripts/bootstrap)");
    // Scope guards run in reverse order: the thread stops first, then both connections are closed,
    // and the daemon is killed last.
    auto stopDaemon = qScopeGuard([&] {
        daemon.kill();
        daemon.waitForFinished();
    });
    QVERIFY(daemon.waitForReadyRead(10000));
    // The first line of output is the address; trimmed() removes its newline.
    const QString address = QString::fromLatin1(daemon.readLine()).trimmed();
    QVERIFY(!address.isEmpty());

    // Two named connections to the same bus, one calling and one serving, so the call leaves the
    // process and comes back as a real D-Bus message.
    QDBusConnection caller = QDBusConnection::connectToBus(address, QStringLiteral("caller"));
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fm"));
    auto disconnect = qScopeGuard([] {
        QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
    });
    QVERIFY(caller.isConnected());
    QVERIFY(service.isConnected());

    // A path with a space and a '#', to check URL encoding: the file manager receives "%20" for
    // each space and "%23" for '#'.
    const QString path = QStringLiteral("/tmp/some dir/Setup #1.exe");
    // Nobody owns the name yet: no file manager answered.
    QVERIFY(!gui::QtFormHost::ShowPropertiesThroughFileManager(path, caller));

    // The service object lives in its own thread: the call below waits for a reply on the main
    // thread, so an object served by that thread could not answer.
    QThread thread;
    FakeFileManager fileManager;
    // moveToThread before the thread starts, so every slot call is queued to the new thread.
    fileManager.moveToThread(&thread);
    thread.start();
    // Declared after the thread and the object, so it runs first: the thread is quit and joined
    // before the object and the QThread are destroyed.
    auto stopThread = qScopeGuard([&] {
        thread.quit();
        thread.wait();
    });
    // ExportAllSlots makes both public slots callable as methods of the object path.
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    // Returns true once a file manager owns the name and answers; the one URI received is the
    // encoded form of the path.
    QVERIFY(gui::QtFormHost::ShowPropertiesThroughFileManager(path, caller));
    QCOMPARE(fileManager.Shown(),
             QStringList{QStringLiteral("file:///tmp/some%20dir/Setup%20%231.exe")});
    // The dialog's "Show in folder" asks the same file manager to show the file in its folder.
    QVERIFY(gui::QtFormHost::ShowInFolderThroughFileManager(path, caller));
    // Same URI form, recorded in the folder list rather than the properties list.
    QCOMPARE(fileManager.Folders(),
             QStringList{QStringLiteral("file:///tmp/some%20dir/Setup%20%231.exe")});
    // Unregistered while the object still exists, before the guards stop its thread.
    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

namespace {

// The real properties dialog over a window that examined `file` with the fixture store.
class DialogHost : public RecordingHost {
  public:
    // Records the path like RecordingHost, then calls QtFormHost's own ShowProperties by name,
    // bypassing RecordingHost's override, so the real dialog opens.
    void ShowProperties(const std::u16string& path) override {
        properties.push_back(path);
        // The dialog is found later among the window's children.
        gui::QtFormHost::ShowProperties(path);
    }
};

// Folder of signed and unsigned fixture files and the trust store used to judge them.
const QString kTrustFixtures = QStringLiteral(TOVALIS_TRUST_FIXTURES);
const QString kWindowMsi = QStringLiteral(TOVALIS_WINDOW_MSI);

// A window that has examined a given file with the fixture trust store; host, form and view are
// built in that order and destroyed in reverse.
struct Examined {
    DialogHost host;
    TForm1 form;
    MainWindow view;

    // The form gets no runner, so the run buttons are not used with this helper.
    explicit Examined(const QString& file) : form(host), view(form, host) {
        // Set before FormCreate, so the examination in the constructor already uses the fixture
        // store.
        SetTrustStore((kTrustFixtures + QStringLiteral("/store.pem")).toStdString());
        host.SetWindow(&view);
        host.SetForm(&form);
        view.show();
        form.FormCreate({U(file)});
        form.Timer1Timer();
    }
    // Restores an empty trust store setting, so later tests do not inherit the fixture store.
    ~Examined() { SetTrustStore(std::string()); }

    // Clicks the badge (whether shown or not, through its handler) and finds the dialog.
    gui::PropertiesDialog* Open() {
        // Calls the badge's handler directly, so the dialog opens even for files whose badge is
        // hidden.
        form.ButtonedEdit1LeftButtonClick();
        return view.findChild<gui::PropertiesDialog*>(QStringLiteral("PropertiesDialog"));
    }
};

// Returns a visible placeholder naming the label when it is missing, so a comparison fails with
// the name rather than matching an empty expectation.
QString LabelText(QWidget* dialog, const char* name) {
    auto* label = dialog->findChild<QLabel*>(QLatin1String(name));
    // A missing label never yields an empty string.
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

// The certificate chain as listed, top to bottom; empty when the list is missing.
QStringList ChainOf(QWidget* dialog) {
    QStringList chain;
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("Chain"));
    // The `list &&` guard ends the loop at once when no list was found.
    for (int i = 0; list && i < list->count(); ++i)
        chain << list->item(i)->text();
    return chain;
}

// The rows of the Details page as "key=value".
QStringList VersionRows(QWidget* dialog) {
    // Each row joins column 0 and column 1 with '=', as the expected lists below are written.
    QStringList rows;
    auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("VersionTexts"));
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
        rows << tree->topLevelItem(i)->text(0) + QLatin1Char('=') + tree->topLevelItem(i)->text(1);
    return rows;
}

}  // namespace

// One row per fixture: its type, the verdict sentence, the certificate fields, the chain and the
// missing root, with "—" for every value that does not apply.
void WindowTest::propertiesDialogPages_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QString>("issuer");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<QString>("signingTime");
    QTest::addColumn<QString>("timestampSigner");
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QString>("missingRoot");

    // The dash the dialog shows for a value it does not have.
    const QString none = QStringLiteral("—");
    const QString noStamp = QStringLiteral("No time stamp");
    const QString program = QStringLiteral("Windows program, PE32+");
    const QString leaf = QStringLiteral("Tovalis Test Code Signing, Tovalis Test");
    const QString root = QStringLiteral("Tovalis Test Root, Tovalis Test");
    const QString trust = kTrustFixtures + QLatin1Char('/');
    // A trusted file's verdict is ReasonText of the empty reason, the same text the dialog builds
    // for trust.
    QTest::newRow("signed") << trust + "signed-sha256.exe" << program
                            << gui::PropertiesDialog::ReasonText("") << leaf << root << "SHA256"
                            << noStamp << none
                            << QStringList{"Tovalis Test Code Signing", "Tovalis Test Root"}
                            << none;
    QTest::newRow("time-stamped") << trust + "timestamped.exe" << program
                                  << gui::PropertiesDialog::ReasonText("") << leaf << root
                                  << "SHA256"
                                  << "<a time>"
                                  << "Tovalis Test Time Stamping, Tovalis Test"
                                  << QStringList{"Tovalis Test Code Signing", "Tovalis Test Root"}
                                  << none;
    // The chain stops at the signing certificate and the root that could not be found is named
    // separately.
    QTest::newRow("foreign root") << trust + "other-root.exe" << program
                                  << "Not trusted. The signature does not lead to a trusted root."
                                  << "Tovalis Other Code Signing, Tovalis Test"
                                  << "Tovalis Other Root, Tovalis Test"
                                  << "SHA256" << noStamp << none
                                  << QStringList{"Tovalis Other Code Signing"}
                                  << "Tovalis Other Root";
    QTest::newRow("changed after signing")
        << trust + "tampered.exe" << program
        << "Not trusted. The file was changed after it was signed." << leaf << root << "SHA256"
        << noStamp << none << QStringList{"Tovalis Test Code Signing", "Tovalis Test Root"} << none;
    QTest::newRow("unsigned") << trust + "unsigned.exe" << program
                              << "Not trusted. The file is not signed." << none << none << none
                              << none << none << QStringList{} << none;
    // The MSI fixture has its own type text and is unsigned like unsigned.exe.
    QTest::newRow("msi") << kWindowMsi << "Windows Installer package, MSI"
                         << "Not trusted. The file is not signed." << none << none << none << none
                         << none << QStringList{} << none;
}

// Opens the dialog through the badge's handler and checks all four pages, then that the dialog
// outlives the window's model.
void WindowTest::propertiesDialogPages() {
    QFETCH(QString, file);
    // Fixtures built by optional tools are checked here, with the tool names printed when one is
    // missing.
    QVERIFY2(QFile::exists(file), qPrintable(file + " was not built (osslsigncode, wixl)"));
    // Held in a unique_ptr so that the model and window can be destroyed halfway through, by
    // reset() below.
    auto e = std::make_unique<Examined>(file);
    gui::PropertiesDialog* dialog = e->Open();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(e->host.properties, std::vector<std::u16string>{U(file)});
    // The title is the file name followed by " Properties".
    QCOMPARE(dialog->windowTitle(), QFileInfo(file).fileName() + QStringLiteral(" Properties"));

    // Four pages in a fixed order; the Detection test selects index 3 by number.
    QTabWidget* pages = dialog->Pages();
    QCOMPARE(pages->count(), 4);
    QCOMPARE(pages->tabText(0), QStringLiteral("General"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Details"));
    QCOMPARE(pages->tabText(2), QStringLiteral("Digital Signatures"));
    QCOMPARE(pages->tabText(3), QStringLiteral("Detection"));
    // Selecting each page before saving makes every page's picture, named after the file and the
    // page index.
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        const QString name =
            QFileInfo(file).completeBaseName() + QLatin1Char('-') + QString::number(page);
        SavePicture(*dialog, name.toUtf8().constData());
    }
    // Back to General, the page the checks below start on.
    pages->setCurrentIndex(0);

    // General: from the window's examination and the file system.
    const QFileInfo info(file);
    // Folder is the absolute path with the platform's separators.
    QCOMPARE(LabelText(dialog, "Name"), info.fileName());
    QCOMPARE(LabelText(dialog, "Folder"), QDir::toNativeSeparators(info.absolutePath()));
    // Only the end is checked: the exact count in parentheses, formatted for the current locale.
    QVERIFY(LabelText(dialog, "Size")
                .endsWith(QStringLiteral("(%1 bytes)").arg(QLocale().toString(info.size()))));
    QTEST(LabelText(dialog, "Type"), "type");
    // The modified time in the locale's long format, from the same file information.
    QCOMPARE(LabelText(dialog, "Modified"),
             QLocale().toString(info.lastModified(), QLocale::LongFormat));

    // Digital Signatures: the window's trust report in words.
    QTEST(LabelText(dialog, "Verdict"), "verdict");
    // QTEST compares against the named column of the current row.
    QTEST(LabelText(dialog, "Signer"), "signer");
    QTEST(LabelText(dialog, "Issuer"), "issuer");
    QTEST(LabelText(dialog, "Digest"), "digest");
    // "<a time>" stands for any valid ISO date and time, since the fixture's time stamp is not
    // fixed.
    QFETCH(QString, signingTime);
    // For other rows the label must equal the row's text exactly.
    if (signingTime == QStringLiteral("<a time>"))
        QVERIFY2(QDateTime::fromString(LabelText(dialog, "SigningTime"), Qt::ISODate).isValid(),
                 qPrintable(LabelText(dialog, "SigningTime")));
    else
        QCOMPARE(LabelText(dialog, "SigningTime"), signingTime);
    // The time stamp's signer, or "—" when the file has no time stamp.
    QTEST(LabelText(dialog, "TimestampSigner"), "timestampSigner");
    QTEST(ChainOf(dialog), "chain");
    QTEST(LabelText(dialog, "MissingRoot"), "missingRoot");
    // The trust store path used for the verdict is shown as given.
    QCOMPARE(LabelText(dialog, "TrustStore"), kTrustFixtures + QStringLiteral("/store.pem"));
    // A serial number is shown exactly when a signer is: both or neither.
    const bool serialShown = LabelText(dialog, "Signer") != QStringLiteral("—");
    QCOMPARE(LabelText(dialog, "Serial") != QStringLiteral("—"), serialShown);

    // Details: a program without a version resource says so; a package lists its summary
    // information and product properties (those of tests/data/sample/sample.wxs).
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("DetailsNote"));
    // The note is present for every file, but has text only for a program without a version
    // resource.
    QVERIFY(note);
    if (file.endsWith(QStringLiteral(".msi"))) {
        // The package rows are checked by containment, so extra rows do not fail the test.
        const QStringList rows = VersionRows(dialog);
        for (const char* row :
             {"Title=Installation Database", "Subject=Tovalis sample package",
              "Author=Tovalis Project", "Template=Intel;1033", "ProductName=Tovalis Sample Package",
              "ProductVersion=1.2.3.0", "Manufacturer=Tovalis Project",
              "UpgradeCode={5C7D6A4E-3B1F-4E0A-9C52-7A1D2E3F4B60}", "ProductLanguage=1033"})
            QVERIFY2(rows.contains(QLatin1String(row)), qPrintable(rows.join(QLatin1Char('\n'))));
        // 36 characters between braces is the length of a GUID in 8-4-4-4-12 form with its four
        // hyphens; exactly one such row each for Revision number and ProductCode.
        QVERIFY(rows.filter(QRegularExpression(QStringLiteral("^Revision number=\\{.{36}\\}$")))
                    .size() == 1);
        QVERIFY(
            rows.filter(QRegularExpression(QStringLiteral("^ProductCode=\\{.{36}\\}$"))).size() ==
            1);
        // With rows to show, the note is empty and hidden.
        QVERIFY(note->text().isEmpty());
        QVERIFY(note->isHidden());
    } else {
        // A program without a version resource has no rows and the note explains why.
        QVERIFY(VersionRows(dialog).isEmpty());
        QCOMPARE(note->text(), QStringLiteral("The file has no version information."));
    }

    // The dialog keeps what it shows when the window's model goes.
    dialog->setParent(nullptr, dialog->windowFlags());
    // The reparent makes the dialog top-level with the same flags, so destroying the view no
    // longer deletes it; the QPointer would turn null if it were deleted.
    QPointer<gui::PropertiesDialog> kept(dialog);
    // Destroys the host, model and view; the dialog's texts must still be there.
    e.reset();
    QVERIFY(kept);
    QCOMPARE(LabelText(kept, "Name"), info.fileName());
    kept->close();
}

// The NSIS fixture has a version resource, so Details lists its texts in the dialog's order,
// ending with the language and code page.
void WindowTest::propertiesDialogDetailsListTheVersionTexts() {
    Examined e(kSetup);
    gui::PropertiesDialog* dialog = e.Open();
    QVERIFY(dialog);
    QCOMPARE(LabelText(dialog, "Type"), QStringLiteral("Windows program, PE32"));
    // The order of the list is part of what is checked, not only its content.
    QCOMPARE(VersionRows(dialog),
             (QStringList{"FileDescription=Window test setup", "FileVersion=2.5.0.7",
                          "ProductName=Tovalis Window Test", "ProductVersion=2.5",
                          "CompanyName=Window Test Makers", "LegalCopyright=(c) Window Test Makers",
                          "OriginalFilename=window-setup.exe", "InternalName=window-setup",
                          "Language=English (United States) (0x0409), code page 1200 (Unicode)"}));
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("DetailsNote"))->isHidden());
    QCOMPARE(LabelText(dialog, "Verdict"), QStringLiteral("Not trusted. The file is not signed."));
    dialog->close();
}

// The Show in folder button calls the OnShowInFolder hook with the file's path and leaves the
// dialog open.
void WindowTest::propertiesDialogShowsTheFolder() {
    Examined e(kSetup);
    gui::PropertiesDialog* dialog = e.Open();
    QVERIFY(dialog);
    QStringList shown;
    // Replaced by a recorder, so no file manager is contacted.
    dialog->OnShowInFolder = [&](const QString& path) { shown << path; };
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("ShowInFolder"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Show in folder"));
    QTest::mouseClick(button, Qt::LeftButton);
    // The path passed is the full path the window examined.
    QCOMPARE(shown, QStringList{kSetup});
    QVERIFY(dialog->isVisible());
    dialog->close();
}

// Rows: the file, whether the badge shows, and the badge's tooltip text.
void WindowTest::badgeToolTipNamesTheSignerAndTheVerdict_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("badge");
    QTest::addColumn<QString>("toolTip");
    const QString trust = kTrustFixtures + QLatin1Char('/');
    // Both trusted files get the same text: the signer's organisation and "trusted".
    QTest::newRow("signed") << trust + "signed-sha256.exe" << true
                            << "Signed by Tovalis Test — trusted";
    QTest::newRow("time-stamped") << trust + "timestamped.exe" << true
                                  << "Signed by Tovalis Test — trusted";
    // The badge stays hidden for a file that is not trusted; its text would say why.
    QTest::newRow("foreign root")
        << trust + "other-root.exe" << false
        << "Signed by Tovalis Test — not trusted: The signature does not lead to a trusted root.";
    // An unsigned file has no signer to name, only the reason.
    QTest::newRow("unsigned") << trust + "unsigned.exe" << false << "The file is not signed.";
}

// BadgeToolTip is computed for every file; the action carries it only where the badge shows, and
// its click opens the dialog.
void WindowTest::badgeToolTipNamesTheSignerAndTheVerdict() {
    QFETCH(QString, file);
    QFETCH(bool, badge);
    QFETCH(QString, toolTip);
    Examined e(file);
    // The trust report exists even for an unsigned file.
    QVERIFY(e.form.LastTrustReport());
    // The tooltip text depends only on the report, so it can be compared for hidden badges too.
    QCOMPARE(gui::PropertiesDialog::BadgeToolTip(e.form.LastTrustReport()), toolTip);
    // The badge is the left button of the File field.
    QAction* action = e.view.FieldButton(e.form.ButtonedEdit1, true);
    QCOMPARE(action->isVisible(), badge);
    if (badge) {
        QCOMPARE(action->toolTip(), toolTip);
        // The badge's click opens the dialog.
        QToolButton* button = ButtonOf(action);
        // Visibility of the tool button may lag the action, hence the QTRY before the click.
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        auto* dialog = e.view.findChild<gui::PropertiesDialog*>(QStringLiteral("PropertiesDialog"));
        QVERIFY(dialog);
        // Only trusted files reach here, so the verdict is the trusted sentence.
        QCOMPARE(LabelText(dialog, "Verdict"), gui::PropertiesDialog::ReasonText(""));
        dialog->close();
    }
    // Without any report the tooltip is empty.
    QCOMPARE(gui::PropertiesDialog::BadgeToolTip(std::nullopt), QString());
}

// A Session replaces its window when another file is opened; the badge of the new window must open
// a dialog about the new file.
void WindowTest::sessionWiresTheDialogToTheCurrentWindow() {
    // Set before the session starts; the guard resets it whatever the outcome.
    SetTrustStore((kTrustFixtures + QStringLiteral("/store.pem")).toStdString());
    auto restore = qScopeGuard([] { SetTrustStore(std::string()); });
    DialogHost host;
    // The session takes the host that creates each window's dialogs.
    gui::Session session(host);
    int sequences = 0;
    // Counts finished start-up sequences: one per file examined.
    session.OnSequenceDone = [&] { ++sequences; };
    session.Start({U(kTrustFixtures + QStringLiteral("/signed-sha256.exe"))});
    QTRY_COMPARE(sequences, 1);
    // OpenFile returns true when the file is taken; the second sequence then runs on a new model
    // and window.
    QVERIFY(session.OpenFile(U(kSetup)));
    QTRY_COMPARE(sequences, 2);

    // The dialog shows the current window's file and report, over that window.
    session.Form()->ButtonedEdit1LeftButtonClick();
    // Looked up under the session's current window, which must own the dialog.
    auto* dialog =
        session.Window()->findChild<gui::PropertiesDialog*>(QStringLiteral("PropertiesDialog"));
    QVERIFY(dialog);
    QCOMPARE(LabelText(dialog, "Name"), QStringLiteral("window-setup.exe"));
    QCOMPARE(LabelText(dialog, "Verdict"), QStringLiteral("Not trusted. The file is not signed."));
    QVERIFY(VersionRows(dialog).contains(QStringLiteral("ProductName=Tovalis Window Test")));
    dialog->close();
}

// The dialog's sentence for each reason word, the empty reason meaning trusted.
void WindowTest::reasonAndCertificateTextsInWords_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("words");
    // Only the trusted sentence begins with "Trusted:".
    QTest::newRow("trusted") << ""
                             << "Trusted: the signature verifies and leads to a trusted root.";
    QTest::newRow("unsigned") << "unsigned"
                              << "The file is not signed.";
    QTest::newRow("bad-digest") << "bad-digest"
                                << "The file was changed after it was signed.";
    QTest::newRow("untrusted-root") << "untrusted-root"
                                    << "The signature does not lead to a trusted root.";
    QTest::newRow("expired")
        << "expired"
        << "A certificate had expired or was not yet valid at the signing time.";
    QTest::newRow("bad-signature") << "bad-signature"
                                   << "The signature does not verify.";
    QTest::newRow("malformed") << "malformed"
                               << "The signature cannot be read.";
    QTest::newRow("missing") << "missing"
                             << "The file cannot be read.";
    // A word this window does not know yet is shown as it is, escaped.
    QTest::newRow("unknown") << "new\nword"
                             << "new\\x0aword";
}

// ReasonText for each row, then the certificate text helpers, which do not depend on the row.
void WindowTest::reasonAndCertificateTextsInWords() {
    QFETCH(QString, reason);
    // The reason is passed as a std::string, the type of a report's reason.
    QTEST(gui::PropertiesDialog::ReasonText(reason.toStdString()), "words");

    // Certificate texts: control characters and reordering marks are shown by number.
    using gui::PropertiesDialog;
    // Plain ASCII text passes through unchanged.
    QCOMPARE(PropertiesDialog::Escaped("Example Ltd"), QStringLiteral("Example Ltd"));
    // Control characters are replaced by a backslash, x and two lowercase hex digits, as in the
    // expected text; printable characters between them stay.
    QCOMPARE(PropertiesDialog::Escaped("Evil\x1b[31m Ltd\x7f"),
             QStringLiteral("Evil\\x1b[31m Ltd\\x7f"));
    // A reordering mark inside the text is replaced by its four-digit code in the same backslash-x
    // form, so it cannot reverse what follows.
    QCOMPARE(PropertiesDialog::Escaped("abc\xe2\x80\xae"
                                       "exe.txt"),
             QStringLiteral("abc\\x202eexe.txt"));
    // Ordinary non-ASCII letters are kept as they are.
    QCOMPARE(PropertiesDialog::Escaped("Zo\xc3\xab"), QString::fromUtf8("Zo\xc3\xab"));
    // The signer's name: the organisation, else the common name.
    QCOMPARE(PropertiesDialog::SignerName({"Leaf", "Example Ltd"}), QStringLiteral("Example Ltd"));
    // With an empty second element, the first one is the name.
    QCOMPARE(PropertiesDialog::SignerName({"Leaf", ""}), QStringLiteral("Leaf"));
}

// Runs the built program in a child process on the offscreen platform and checks that it exits
// with 0.
void WindowTest::mainBlockEndsWithZero() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = QStringLiteral(TOVALIS_GUI_EXE);
    // The child inherits the test's environment with only the platform forced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // Waits up to 60 seconds and kills the child on timeout; the pair is (ended normally, exit
    // code), so a hang fails `ended`.
    auto run = [&](const QStringList& arguments, const QProcessEnvironment& env) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(exe, arguments);
        // QProcess::exitCode is meaningful only after a normal exit, which the first element
        // checks.
        const bool finished = process.waitForFinished(60000);
        if (!finished)
            process.kill();
        return std::pair{finished && process.exitStatus() == QProcess::NormalExit,
                         process.exitCode()};
    };

    // Another extension: the window ends on its first timer tick, with 0.
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    // A text file with a program-looking name would be examined; ".txt" content and name make it
    // not a program.
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a program");
    notes.close();
    // The window ends on its first tick for such a file, with exit code 0.
    auto [ended, code] = run({text}, environment);
    QVERIFY(ended);
    QCOMPARE(code, 0);

    // The screenshot hook: identify, save the window, end with 0.
    const QString png = dir.filePath(QStringLiteral("window.png"));
    // TOVALIS_SCREENSHOT names the picture file the program saves before ending.
    QProcessEnvironment shot = environment;
    shot.insert(QStringLiteral("TOVALIS_SCREENSHOT"), png);
    // A second argument is accepted and ignored.
    std::tie(ended, code) = run({kSetup, QStringLiteral("ignored second argument")}, shot);
    QVERIFY(ended);
    QCOMPARE(code, 0);
    // The saved picture is the whole window at its fixed 584 x 337 size.
    const QImage image(png);
    QCOMPARE(image.size(), QSize(584, 337));
}

// Every field of the long fixture shows the start of its value, with the whole value as its
// tooltip.
void WindowTest::valuesShowTheirStartWithTheWholeValueAsTooltip() {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.view));
    // Examined through the model, as the program's start-up would.
    w.form.FormCreate({U(kLong)});
    w.form.Timer1Timer();
    QVERIFY(w.host.errors.empty());
    SavePicture(w.view, "long");

    // The product name is wider than its field: its start is shown, caret and view at 0.
    QLineEdit* product = w.Field(w.form.ButtonedEdit6);
    // kLongProductName is wider than the 442-pixel field in the window's font, as the next check
    // makes sure.
    QCOMPARE(product->text(), kLongProductName);
    QVERIFY(product->fontMetrics().horizontalAdvance(kLongProductName) > product->width());
    // Each field is checked for text, caret position, tooltip and where the caret is drawn.
    for (TButtonedEdit* control : w.Fields()) {
        QLineEdit* edit = w.Field(*control);
        const QString name = edit->objectName();
        QVERIFY2(!edit->text().isEmpty(), qPrintable(name));
        // A caret at position 0 keeps the view scrolled to the start of the text.
        QVERIFY2(edit->cursorPosition() == 0, qPrintable(name));
        // The File field's tooltip adds the trust verdict after the whole name.
        const QString toolTip = control == &w.form.ButtonedEdit1
                                    ? edit->text() + QStringLiteral("\nNot signed")
                                    : edit->text();
        // Every tooltip is the whole value; only the File field adds a second line with the trust
        // verdict.
        QVERIFY2(edit->toolTip() == toolTip, qPrintable(name));
        (void)edit->grab();  // lays the text out as painted
        // With the caret at 0 its rectangle lies near the left edge; a scrolled view would put it
        // beyond a quarter of the width.
        QVERIFY2(CaretRect(edit).left() < edit->width() / 4, qPrintable(name));
    }

    // An emptied field has no tooltip.
    w.form.ButtonedEdit9.SetText(u"");
    // An empty value sets an empty tooltip rather than keeping the old one.
    QCOMPARE(w.Field(w.form.ButtonedEdit9)->toolTip(), QString());

    // Text typed into the Key field stays where it was typed.
    QLineEdit* key = w.Field(w.form.ButtonedEdit3);
    // The Key field is the only editable one, so typing goes there once it has focus.
    key->setFocus();
    // end(false) moves the caret to the end without selecting, so the typed text is appended.
    key->end(false);
    QTest::keyClicks(key, QStringLiteral(" /D=x"));
    // The fixture's key "/S" plus the typed " /D=x".
    QCOMPARE(Q(w.form.ButtonedEdit3.Text()), QStringLiteral("/S /D=x"));
    // The caret stays after the typed text rather than being reset to 0 like the read-only fields.
    QCOMPARE(key->cursorPosition(), key->text().size());
    QCOMPARE(key->toolTip(), QStringLiteral("/S /D=x"));
}

// A Session keeps one window at a time; each accepted drop or Ctrl+O replaces model and window in
// the same place.
void WindowTest::anotherFileByDropOrCtrlO() {
    RecordingHost host;
    gui::Session session(host);
    int sequences = 0;
    // Each finished start-up sequence increments the counter, which the QTRY waits below follow.
    session.OnSequenceDone = [&] { ++sequences; };
    auto field = [&](const TButtonedEdit& control) {
        return session.Window()->Field(control)->text();
    };
    // Ctrl+O reaches the window only when it is active.
    auto activate = [&] {
        session.Window()->activateWindow();
        return QTest::qWaitForWindowActive(session.Window());
    };

    // Started without a file: the start-up dialog, with its one filter, asks.
    host.dialogAnswer = U(kSetup);
    // With no argument, the start-up asks for a file with the one .exe filter and examines the
    // host's answer.
    session.Start({});
    QTRY_COMPARE(sequences, 1);
    QCOMPARE(host.dialogs, 1);
    // The start-up filter is the single pair, compared in its raw form.
    QCOMPARE(host.dialogFilter, std::u16string(u"Application File|*.exe"));
    QCOMPARE(field(session.Form()->ButtonedEdit6), QStringLiteral("Tovalis Window Test"));
    // A QPointer turns null when the window it tracks is deleted, which shows the window was
    // replaced.
    QPointer<MainWindow> first = session.Window();
    // The replacement windows must take this geometry.
    const QRect place = first->geometry();

    // A file dropped on the background: its start-up sequence on a new model and window, in the
    // same place.
    QVERIFY(Drop(first, kLong, QPoint(250, 300)));
    // The drop starts a new sequence asynchronously; QTRY waits for it to finish.
    QTRY_COMPARE(sequences, 2);
    // The first window is gone, not hidden.
    QVERIFY(first.isNull());
    QVERIFY(session.Window()->isVisible());
    // The new window opens at the old one's place.
    QCOMPARE(session.Window()->geometry(), place);
    QCOMPARE(Q(session.Form()->TargetFileName), kLong);
    QCOMPARE(field(session.Form()->ButtonedEdit1), QStringLiteral("window-long.exe"));
    QCOMPARE(field(session.Form()->ButtonedEdit6), kLongProductName);
    QCOMPARE(
        field(session.Form()->ButtonedEdit4),
        QStringLiteral("10.20.30.40 (built from the long-values branch on a quiet afternoon)"));

    // Dropped on a field, the Key field included: the window's too.
    QVERIFY(Drop(session.Window()->Field(session.Form()->ButtonedEdit3), kSetup));
    // A drop on the Key field opens the file instead of inserting its name as text: the Key is the
    // new file's "/S".
    QTRY_COMPARE(sequences, 3);
    QCOMPARE(field(session.Form()->ButtonedEdit6), QStringLiteral("Tovalis Window Test"));
    // The Key is the examined file's, not the dropped path.
    QCOMPARE(field(session.Form()->ButtonedEdit3), QStringLiteral("/S"));

    // Not a program file, or several files: not taken (as an argument it would end the program).
    QTemporaryDir dir;
    // The folder holds a file that is not a program, whose drop must be refused.
    QVERIFY(dir.isValid());
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(notes);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Tracks the current window, to show that nothing replaced it.
    QPointer<MainWindow> current = session.Window();
    // An empty text file is refused at drag enter, so no drop event is sent.
    QVERIFY(!Drop(current, notes));
    // Two URLs at once; DroppableFile gives an empty name, meaning not droppable.
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(kSetup), QUrl::fromLocalFile(kLong)});
    // Static, so it can be checked without sending a drag.
    QVERIFY(MainWindow::DroppableFile(&two).isEmpty());
    // Lets any queued open run, so the comparison below would see a replacement.
    QCoreApplication::processEvents();
    QCOMPARE(session.Window(), current.data());

    // Ctrl+O: the dialog lists Windows programs first, then .exe and all files.
    QVERIFY(activate());
    // The next Ctrl+O answers with the long fixture.
    host.dialogAnswer = U(kLong);
    QTest::keyClick(session.Window(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(host.dialogs, 2);
    // The Ctrl+O dialog's filter has three pairs: all Windows program types, then .exe alone, then
    // all files.
    QCOMPARE(gui::QtFormHost::DialogFilter(host.dialogFilter),
             QStringLiteral("Windows programs (*.exe *.msi *.dll);;Application File (*.exe);;"
                            "All files (*)"));
    // One more sequence, for the answered file.
    QTRY_COMPARE(sequences, 4);
    QVERIFY(current.isNull());
    QCOMPARE(session.Window()->geometry(), place);
    QCOMPARE(field(session.Form()->ButtonedEdit6), kLongProductName);

    // Cancelled: the window stays as it is.
    QVERIFY(activate());
    // Tracks the window before a cancelled Ctrl+O.
    current = session.Window();
    // An empty answer stands for Cancel.
    host.dialogAnswer.reset();
    QTest::keyClick(session.Window(), Qt::Key_O, Qt::ControlModifier);
    // The dialog was asked, but nothing replaced the window and no sequence ran.
    QCOMPARE(host.dialogs, 3);
    QCoreApplication::processEvents();
    // Events are processed first, so a wrongly queued open would have replaced the window already.
    QCOMPARE(session.Window(), current.data());
    QCOMPARE(sequences, 4);

    // No error box and no request to quit over all the steps above.
    QVERIFY(host.errors.empty());
    QCOMPARE(host.terminations, 0);
}

// While a run is in progress, a drop, Ctrl+O and a direct OpenFile call are all refused and the
// window stays; once idle, a drop is taken again.
void WindowTest::anotherFileRefusedWhileARunIsInProgress() {
    RecordingHost host;
    // Set right after construction; the runner is only called on the Install click, after that.
    gui::Session* running = nullptr;
    struct Seen {
        bool busy = false, dropTaken = true, openTaken = true;
        int dialogs = -1;
    } seen;
    // The runner tries each way of opening another file from inside the run.
    gui::Session session(
        host, [&](const std::u16string&, const std::u16string&, std::uint16_t, LaunchHost&) {
            MainWindow* window = running->Window();
            // Busy is true for the duration of the run.
            seen.busy = window->Busy();
            seen.dropTaken = Drop(window, kLong, QPoint(250, 300));
            // Ctrl+O during the run must not even open the dialog: host.dialogs stays 0.
            QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
            // Read right after the key, before anything else could open a dialog.
            seen.dialogs = host.dialogs;
            // OpenFile returns false for a refused file.
            seen.openTaken = running->OpenFile(U(kLong));
            // Runs queued events while still in the run, so a deferred open would be handled, and
            // refused, now.
            QCoreApplication::processEvents();
            return RunOutcome{true, 0, RunStop::None, std::nullopt};
        });
    // Gives the runner the session.
    running = &session;
    int sequences = 0;
    session.OnSequenceDone = [&] { ++sequences; };
    session.Start({U(kSetup)});
    QTRY_COMPARE(sequences, 1);
    QPointer<MainWindow> window = session.Window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(!window->Busy());
    // Any Ctrl+O dialog would answer with the long fixture, so a taken open would show in the
    // product name.
    host.dialogAnswer = U(kLong);

    // The click returns after the runner has returned.
    QTest::mouseClick(window->Button(session.Form()->BitBtn4), Qt::LeftButton);
    QVERIFY(seen.busy);
    QVERIFY(!seen.dropTaken);
    // No dialog was opened while busy.
    QCOMPARE(seen.dialogs, 0);
    QVERIFY(!seen.openTaken);
    // Lets anything queued during the run be handled after it.
    QCoreApplication::processEvents();
    QCOMPARE(session.Window(), window.data());
    QCOMPARE(sequences, 1);

    // Idle again: taken.
    QVERIFY(!window->Busy());
    // With no run in progress the same drop is accepted and starts a second sequence.
    QVERIFY(Drop(window, kLong));
    QTRY_COMPARE(sequences, 2);
    QCOMPARE(session.Window()->Field(session.Form()->ButtonedEdit6)->text(), kLongProductName);
}

// Escape and Ctrl+Q close the window both from the window itself and from the editable Key field.
void WindowTest::escapeOrCtrlQCloses() {
    // Each combination is tried in both places, on a fresh window each time.
    const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Escape),
                                    QKeyCombination(Qt::ControlModifier, Qt::Key_Q)};
    for (QKeyCombination combination : keys) {
        // The Key field is the one widget that could keep these keys for itself.
        for (bool inKeyField : {false, true}) {
            Window w;
            w.view.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w.view));
            QWidget* target = &w.view;
            // Focus on the field makes the key event go to it first.
            if (inKeyField) {
                target = w.Field(w.form.ButtonedEdit3);
                target->setFocus();
            }
            // The failure message names the keys and whether they were pressed in the Key field.
            QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
            QVERIFY2(!w.view.isVisible(),
                     qPrintable(QKeySequence(combination).toString() +
                                (inKeyField ? QStringLiteral(" in the Key field") : QString())));
        }
    }
}

// The first-run notice shows in the status line while the run goes on; the model's status text
// stays, and its end text replaces the notice.
void WindowTest::runNoticeShowsInTheStatusLineOnly() {
    // The text a runner gives through LaunchHost::Notice during its run.
    const QString notice = QStringLiteral("Preparing the Wine prefix (first run) ...");
    // Tried with a non-zero and a zero exit code, since the end texts differ.
    for (std::uint32_t exitCode : {3u, 0u}) {
        QString shown;
        std::u16string model;
        Window* window = nullptr;
        Window w(
            [&](const std::u16string&, const std::u16string&, std::uint16_t, LaunchHost& host) {
                // Notice is called while the run goes on; the view is read right after.
                host.Notice(U(notice));
                shown = window->view.StatusPanel()->text();
                // The model's status text keeps the start line while the notice is shown in the
                // view.
                model = window->form.StatusBar1.PanelText();
                // The run reports the loop's exit code and no failure.
                return RunOutcome{true, exitCode, RunStop::None, std::nullopt};
            });
        // Points the runner at this window once built.
        window = &w;
        // Set directly, with no examination.
        w.form.TargetFileName = U(kSetup);
        w.form.ButtonedEdit1.SetText(u"window-setup.exe");
        w.form.ButtonedEdit3.SetText(u"/S");
        QTest::mouseClick(w.view.Button(w.form.BitBtn4), Qt::LeftButton);

        QCOMPARE(shown, notice);
        QCOMPARE(Q(model), QStringLiteral("Start: window-setup.exe /S"));
        // The end text: "Exit code: 3" for 3, empty for 0, in both model and view.
        const QString end = exitCode ? QStringLiteral("Exit code: 3") : QString();
        QCOMPARE(Q(w.form.StatusBar1.PanelText()), end);
        QCOMPARE(w.view.StatusPanel()->text(), end);
    }
}

namespace {

// Pumps the window for a run until the window asks it to end, at most `rounds` times.
bool PumpUntilCancel(LaunchHost& host, int rounds) {
    // Gives the window's event processing to the run: each round handles pending events and sleeps
    // 1 ms, so 1000 rounds wait at least about a second; it stops early once cancel is asked.
    for (int i = 0; i < rounds && !host.CancelRequested(); ++i) {
        host.ProcessMessages();
        // A short sleep keeps the loop from spinning.
        QThread::msleep(1);
    }
    // Tells the caller whether the window asked for the run to end within the rounds given.
    return host.CancelRequested();
}

// The outcome of a run that ended because it was cancelled: started, exit 0, stopped by Cancel and
// with the message the status line later shows.
RunOutcome CancelledRun() {
    return RunOutcome{
        true, 0, RunStop::Cancel,
        MakeRunFailure(RunError::Cancelled,
                       u"Cancelled: the program and everything it started were ended")};
}

}  // namespace

// Esc while a run goes on asks the run to end instead of closing the window.
void WindowTest::escapeDuringARunCancelsIt() {
    // Filled in from inside the run; all start false.
    struct Seen {
        bool hintShown = false, cancelled = false, visible = false;
    } seen;
    Window* window = nullptr;
    // The runner presses Escape on the window mid-run, then pumps events until the window asks to
    // cancel.
    Window w([&](const std::u16string&, const std::u16string&, std::uint16_t, LaunchHost& host) {
        // A hint about cancelling is shown only while the run goes on.
        seen.hintShown = window->view.CancelHint()->isVisible();
        // Escape during a run asks the run to end rather than closing the window.
        QTest::keyClick(&window->view, Qt::Key_Escape);
        // 1000 rounds give the window time to ask for the cancel.
        seen.cancelled = PumpUntilCancel(host, 1000);
        seen.visible = window->view.isVisible();
        // A cancelled run reports CancelledRun; otherwise it would end normally.
        return seen.cancelled ? CancelledRun() : RunOutcome{true, 0, RunStop::None, std::nullopt};
    });
    window = &w;
    // The host needs the form here.
    w.host.SetForm(&w.form);
    w.form.TargetFileName = U(kSetup);
    w.form.ButtonedEdit1.SetText(u"window-setup.exe");
    w.view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.view));

    QTest::mouseClick(w.view.Button(w.form.BitBtn4), Qt::LeftButton);
    // After the run: the hint was shown, the cancel was asked and the window stayed visible
    // throughout.
    QVERIFY(seen.hintShown);
    QVERIFY(seen.cancelled);
    QVERIFY(seen.visible);
    // Lets any queued close run, to show there is none.
    QCoreApplication::processEvents();
    QVERIFY(w.view.isVisible());
    QVERIFY(!w.view.CancelHint()->isVisible());
    // The form's Running state has ended with the run.
    QVERIFY(!w.form.Running());
    QCOMPARE(w.view.StatusPanel()->text(),
             QStringLiteral("Cancelled: the program and everything it started were ended"));
}

// One row per answer to the question asked on closing during a run.
void WindowTest::closingDuringARunAsks_data() {
    QTest::addColumn<bool>("agree");
    // The row names say what each answer must do.
    QTest::newRow("No: the window stays and the run goes on") << false;
    QTest::newRow("Yes: the run ends, then the window closes") << true;
}

// Closing the window mid-run asks a question; the window stays while the run goes on and closes
// only after a cancelled run ends.
void WindowTest::closingDuringARunAsks() {
    QFETCH(bool, agree);
    struct Seen {
        QString question;
        // cancelAfterAnswer starts true so the No row must actively find no cancel request.
        bool visibleAfterAnswer = false, cancelAfterAnswer = true, visibleAtTheEnd = false;
    } seen;
    Window* window = nullptr;
    Window w([&](const std::u16string&, const std::u16string&, std::uint16_t, LaunchHost& host) {
        // Armed before close(), because close() opens the question as a modal box and blocks until
        // it is answered.
        WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
            seen.question = box->text();
            // Clicks Yes or No according to the row.
            box->button(agree ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        // Returns after the question is answered.
        window->view.close();
        seen.visibleAfterAnswer = window->view.isVisible();
        // Yes must ask the run to cancel at once; No must not.
        seen.cancelAfterAnswer = host.CancelRequested();
        // Without the user's yes the run goes on until it ends by itself.
        const bool cancelled = PumpUntilCancel(host, agree ? 1000 : 50);
        // Still visible once the run is about to end, for either answer.
        seen.visibleAtTheEnd = window->view.isVisible();
        // Only a cancelled run reports CancelledRun.
        return cancelled ? CancelledRun() : RunOutcome{true, 0, RunStop::None, std::nullopt};
    });
    window = &w;
    w.host.SetForm(&w.form);
    w.form.TargetFileName = U(kSetup);
    w.form.ButtonedEdit1.SetText(u"window-setup.exe");

    // The click returns once the runner and its question are done.
    QTest::mouseClick(w.view.Button(w.form.BitBtn4), Qt::LeftButton);
    QCOMPARE(seen.question,
             QStringLiteral("A run is going on. End it and everything it started, and close the "
                            "window?"));
    // The window stays while the run goes on, either way.
    QVERIFY(seen.visibleAfterAnswer);
    QVERIFY(seen.visibleAtTheEnd);
    // Whether cancel was asked equals the user's answer.
    QCOMPARE(seen.cancelAfterAnswer, agree);
    QVERIFY(!w.form.Running());
    // Yes: the status shows the cancel message and the window then closes.
    if (agree) {
        QCOMPARE(w.view.StatusPanel()->text(),
                 QStringLiteral("Cancelled: the program and everything it started were ended"));
        // The close happens after the run, once events are processed, hence QTRY.
        QTRY_VERIFY(!w.view.isVisible());
    } else {
        // No: the run ended normally with exit 0, so the status is empty and the window stays.
        QCOMPARE(w.view.StatusPanel()->text(), QString());
        QCoreApplication::processEvents();
        // Processing events shows no close was left queued.
        QVERIFY(w.view.isVisible());
    }
}

// Alt with each button's access key clicks it, the letter is drawn underlined, and a disabled
// button is not clicked.
void WindowTest::accessKeysClickTheRunButtons() {
    std::vector<QString> runs;
    // Records the parameters of each run, one entry per click.
    Window w([&](const std::u16string&, const std::u16string& params, std::uint16_t, LaunchHost&) {
        runs.push_back(Q(params));
        return RunOutcome{true, 0, RunStop::None, std::nullopt};
    });
    w.form.TargetFileName = U(kSetup);
    w.form.ButtonedEdit1.SetText(u"window-setup.exe");
    w.form.ButtonedEdit3.SetText(u"/S");
    w.view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.view));

    // Each row: objectName, key, plain caption, the caption with its '&' marker before the access
    // key, and the parameters the click must pass.
    const struct {
        const char* name;
        Qt::Key key;
        const char* caption;
        const char* drawn;
        const char* parameters;
    } rows[] = {
        {"BitBtn4", Qt::Key_I, "Install", "&Install", "/S"},
        {"BitBtn1", Qt::Key_Slash, "/?", "&/?", "/?"},
        {"BitBtn2", Qt::Key_H, "/help", "/&help", "/help"},
    };
    // Each Alt key must add exactly one run, with its button's parameters.
    for (const auto& row : rows) {
        // The buttons are AccessKeyButton, which keep the plain caption and draw the marked one.
        auto* button = w.view.findChild<gui::AccessKeyButton*>(QLatin1String(row.name));
        QVERIFY2(button, row.name);
        QCOMPARE(button->text(), QLatin1String(row.caption));
        // DrawnText places '&' before the access character: "/&help" marks h, "&/?" marks the
        // slash.
        QCOMPARE(button->DrawnText(), QLatin1String(row.drawn));
        // The key goes to the window, not to the button, as from the keyboard.
        QTest::keyClick(&w.view, row.key, Qt::AltModifier);
        QVERIFY2(!runs.empty() && runs.back() == QLatin1String(row.parameters), row.name);
    }
    // One run per row.
    QCOMPARE(runs.size(), 3u);

    // The letter is drawn underlined: the picture differs from the plain caption's.
    gui::AccessKeyButton plain(QStringLiteral("Install"));
    // Same caption and size, differing only in the access key.
    gui::AccessKeyButton marked(QStringLiteral("Install"));
    marked.SetAccessKey(QLatin1Char('I'));
    plain.resize(100, 25);
    marked.resize(100, 25);
    // Differing images show the access letter is drawn differently.
    QVERIFY(plain.grab().toImage() != marked.grab().toImage());

    // A disabled button is not clicked.
    w.form.BitBtn4.SetEnabled(false);
    QTest::keyClick(&w.view, Qt::Key_I, Qt::AltModifier);
    QCOMPARE(runs.size(), 3u);
}

// Alt+K moves focus to the Key field, where typing goes to the model, while the other fields stay
// out of the Tab order.
void WindowTest::keyFieldReachedWithAltK() {
    Window w;
    w.view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.view));
    QLineEdit* key = w.Field(w.form.ButtonedEdit3);
    // The Key field does not have focus to begin with.
    QVERIFY(QApplication::focusWidget() != key);
    // Sent to the window; the focus move is the only effect checked.
    QTest::keyClick(&w.view, Qt::Key_K, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(key));
    QTest::keyClicks(key, QStringLiteral("/q"));
    // Typing after Alt+K reaches the model directly.
    QCOMPARE(w.form.ButtonedEdit3.Text(), u"/q");
    // The other fields stay out of the Tab sequence.
    for (TButtonedEdit* control : w.Fields()) {
        // Only the Key field may be reached by keyboard.
        if (control != &w.form.ButtonedEdit3)
            QVERIFY(!(w.Field(*control)->focusPolicy() & Qt::TabFocus));
    }
}

// The window takes its colours from the application palette, both when built under a dark one and
// when the palette changes while it is open.
void WindowTest::coloursFromTheApplicationPalette() {
    const QPalette dark = DarkPalette();
    // Checks palette roles and painted pixels; the product name is filled and Comments empty in
    // both cases below.
    auto check = [&](Window& w) {
        QLineEdit* filled = w.Field(w.form.ButtonedEdit6);
        QLineEdit* empty = w.Field(w.form.ButtonedEdit9);
        QVERIFY(!filled->text().isEmpty());
        QVERIFY(empty->text().isEmpty());
        // Filled fields use Base, empty ones Button.
        QCOMPARE(Background(filled), dark.color(QPalette::Base));
        QCOMPARE(Background(empty), dark.color(QPalette::Button));
        // The window's own background is the Button colour, not the palette's Window colour.
        QCOMPARE(w.view.palette().color(QPalette::Active, QPalette::Window),
                 dark.color(QPalette::Button));
        QCOMPARE(w.view.Link()->palette().color(QPalette::Active, QPalette::WindowText),
                 dark.color(QPalette::Link));
        // As painted: the empty field and the space right of a short text.
        const QImage filledPicture = filled->grab().toImage();
        // Grabbing renders each field as painted.
        const QImage emptyPicture = empty->grab().toImage();
        // Sampled 30 pixels from the right edge, in the space after a short text, so the pixel is
        // background and not a glyph.
        QCOMPARE(filledPicture.pixelColor(filled->width() - 30, filled->height() / 2),
                 dark.color(QPalette::Base));
        QCOMPARE(emptyPicture.pixelColor(empty->width() / 2, empty->height() / 2),
                 dark.color(QPalette::Button));
    };

    {
        // Made in a dark palette.
        PaletteScope scope(dark);
        // Built and examined under the dark palette, which the scope restores at the end of the
        // block.
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.view));
        // Examination fills the product name and leaves Comments empty.
        w.form.FormCreate({U(kSetup)});
        w.form.Timer1Timer();
        QVERIFY(w.host.errors.empty());
        check(w);
        SavePicture(w.view, "dark");
    }
    {
        // Switched to it while open.
        Window w;
        // Built under the usual palette, with one field filled.
        QVERIFY(QTest::qWaitForWindowExposed(&w.view));
        w.form.ButtonedEdit6.SetText(u"Product");
        // Confirms the usual colour differs, so the later check shows a change.
        QVERIFY(Background(w.Field(w.form.ButtonedEdit6)) != dark.color(QPalette::Base));
        SavePicture(w.view, "light");
        // From here to the end of the block the dark palette is in use.
        PaletteScope scope(dark);
        // What a running application sends each child widget on a palette change (the test
        // runs no event loop, so Qt sends nothing here).
        QEvent changed(QEvent::ApplicationPaletteChange);
        // Each descendant receives the change event.
        for (QWidget* child : w.view.findChildren<QWidget*>())
            QCoreApplication::sendEvent(child, &changed);
        // Same expectations as for the window built in the dark palette.
        check(w);
    }
}

// Each row gives the arguments and a regular expression the standard output must match.
void WindowTest::helpAndVersionWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pattern");
    // The usage line with its nested optional options and a file, then any lines, up to a mention
    // of Ctrl+O.
    const QString usage = QStringLiteral(
        "^Usage: tovalis \\[--sandbox \\[--uninstall\\]\\] \\[FILE\\]\n(.|\n)*Ctrl\\+O");
    // "tovalis" and a dotted version of two or more parts, such as "tovalis 1.2.3", then one
    // newline and nothing more.
    const QString version = QStringLiteral("^tovalis \\d+\\.\\d+(\\.\\d+)*\n$");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << usage;
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << usage;
    // --help after a file still prints usage rather than opening the file.
    QTest::newRow("a file, then --help") << QStringList{kSetup, QStringLiteral("--help")} << usage;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << version;
}

// The program must answer --help and --version with no display at all and exit 0 with nothing on
// the error stream.
void WindowTest::helpAndVersionWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, pattern);
    // Starts from the test's environment with the display variables removed below.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without a platform or a display, the child would fail if it tried to build a window.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TOVALIS_GUI_EXE), arguments);
    // Waits up to 60 seconds.
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The error output is printed if the exit code is not 0.
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    // The whole output must match the row's pattern.
    QVERIFY2(QRegularExpression(pattern).match(out).hasMatch(), qPrintable(out));
    // Nothing at all on standard error.
    QCOMPARE(err, QString());
}

// Rows: the fixture, whether the mark shows, and the verdict line expected under the name in the
// tooltip.
void WindowTest::fileToolTipNamesTheVerdict_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("mark");
    QTest::addColumn<QString>("verdict");
    const QString trust = kTrustFixtures + QLatin1Char('/');
    // Only the trusted file shows the mark.
    QTest::newRow("trusted") << trust + "signed-sha256.exe" << true
                             << "Signed by Tovalis Test and trusted";
    QTest::newRow("changed after signing")
        << trust + "tampered.exe" << false
        << "Signed, but the file was changed after it was signed";
    QTest::newRow("foreign root") << trust + "other-root.exe" << false
                                  << "Signed, but the signature does not lead to a trusted root";
    QTest::newRow("signature does not verify")
        << trust + "bad-signature.exe" << false << "Signed, but the signature does not verify";
    QTest::newRow("expired") << trust + "expired.exe" << false
                             << "Signed, but a certificate was not valid at the signing time";
    // A signature that cannot be read gets no "Signed, but" prefix.
    QTest::newRow("unreadable signature")
        << trust + "garbage-table.exe" << false << "The signature cannot be read";
    // Unsigned programs and packages get the same words.
    QTest::newRow("unsigned") << trust + "unsigned.exe" << false << "Not signed";
    QTest::newRow("unsigned package") << trust + "unsigned.msi" << false << "Not signed";
}

// The File field's tooltip names the trust verdict in words for every file; the mark's rule
// stays: shown only when trusted.
void WindowTest::fileToolTipNamesTheVerdict() {
    // Checks the File field's text, its two-line tooltip and that the mark shows in the view and
    // in the model exactly when trusted.
    QFETCH(QString, file);
    QFETCH(bool, mark);
    QFETCH(QString, verdict);
    // Fixtures built by optional tools; the tool is named when one is missing.
    QVERIFY2(QFile::exists(file), qPrintable(file + " was not built (osslsigncode)"));
    // Examined with the fixture trust store.
    Examined e(file);
    QLineEdit* field = e.view.Field(e.form.ButtonedEdit1);
    QCOMPARE(field->text(), QFileInfo(file).fileName());
    // The tooltip is the file name, a newline and the verdict.
    QCOMPARE(field->toolTip(), QFileInfo(file).fileName() + QLatin1Char('\n') + verdict);
    QCOMPARE(e.view.FieldButton(e.form.ButtonedEdit1, true)->isVisible(), mark);
    // The model's left button agrees with the view's action.
    QCOMPARE(e.form.ButtonedEdit1.LeftButton().Visible, mark);
}

// The short verdict for every reason word a report can carry.
void WindowTest::verdictInWordsForEveryReason_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("verdict");
    // A reason with no signature says only "Not signed".
    QTest::newRow("unsigned") << "unsigned"
                              << "Not signed";
    QTest::newRow("bad-digest") << "bad-digest"
                                << "Signed, but the file was changed after it was signed";
    QTest::newRow("untrusted-root") << "untrusted-root"
                                    << "Signed, but the signature does not lead to a trusted root";
    QTest::newRow("expired") << "expired"
                             << "Signed, but a certificate was not valid at the signing time";
    QTest::newRow("bad-signature") << "bad-signature"
                                   << "Signed, but the signature does not verify";
    QTest::newRow("malformed") << "malformed"
                               << "The signature cannot be read";
    QTest::newRow("missing") << "missing"
                             << "The file cannot be read";
    QTest::newRow("wrong-purpose") << "wrong-purpose"
                                   << "Signed, but a certificate is not allowed to sign code";
    QTest::newRow("wrong-key-usage") << "wrong-key-usage"
                                     << "Signed, but the signer's key may not make signatures";
    // Each known reason has its own sentence.
    QTest::newRow("revoked") << "revoked"
                             << "Signed, but a certificate was revoked";
    QTest::newRow("bad-timestamp") << "bad-timestamp"
                                   << "Signed, but the time stamp cannot be verified";
    // A reason the window has no words for yet: its word, escaped.
    QTest::newRow("unknown") << "new\u202eword"
                             << "Not trusted: new\\x202eword";
}

// Builds reports by hand from the reason words, so every reason is covered without a fixture for
// each.
void WindowTest::verdictInWordsForEveryReason() {
    QFETCH(QString, reason);
    QFETCH(QString, verdict);
    // Not trusted, with the row's reason as a std::string.
    const TrustReport report{false, reason.toStdString()};
    // The verdict words for an untrusted report.
    QCOMPARE(gui::PropertiesDialog::VerdictText(report), verdict);
    // FileToolTip is the name, a newline and the verdict.
    QCOMPARE(gui::PropertiesDialog::FileToolTip(QStringLiteral("a.exe"), report),
             QStringLiteral("a.exe\n") + verdict);
    // The dialog's sentence for a known reason is its own, never the bare word.
    if (!reason.contains(QChar(0x202E)))
        QVERIFY(gui::PropertiesDialog::ReasonText(reason.toStdString()) != reason);
    // A trusted report with an empty reason gives "Signed and trusted".
    QCOMPARE(gui::PropertiesDialog::VerdictText(TrustReport{true, ""}),
             QStringLiteral("Signed and trusted"));
    // Without a report, the tooltip is only the name.
    QCOMPARE(gui::PropertiesDialog::FileToolTip(QStringLiteral("a.exe"), std::nullopt),
             QStringLiteral("a.exe"));
}

// The properties dialog opens for a file that is not trusted: with Alt+Enter and from the File
// field's context menu.
void WindowTest::propertiesForEveryFileFromAltEnterAndTheFileMenu() {
    // An unsigned file has no badge, so the dialog must open through another way.
    const QString file = kTrustFixtures + QStringLiteral("/unsigned.exe");
    QVERIFY2(QFile::exists(file), qPrintable(file + " was not built (mingw-w64)"));
    Examined e(file);
    // The badge is hidden, so it cannot be the way the dialog opens.
    QVERIFY(!e.view.FieldButton(e.form.ButtonedEdit1, true)->isVisible());
    e.view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&e.view));
    // Collects the dialogs under the window by their objectName.
    auto dialogs = [&] {
        return e.view.findChildren<gui::PropertiesDialog*>(QStringLiteral("PropertiesDialog"));
    };

    // Alt+Enter asks the host for the properties of the examined file.
    QTest::keyClick(&e.view, Qt::Key_Return, Qt::AltModifier);
    QCOMPARE(e.host.properties, std::vector<std::u16string>{U(file)});
    QCOMPARE(dialogs().size(), 1);
    // Exactly one dialog is open.
    gui::PropertiesDialog* dialog = dialogs().front();
    QCOMPARE(LabelText(dialog, "Name"), QStringLiteral("unsigned.exe"));
    QCOMPARE(LabelText(dialog, "Verdict"), QStringLiteral("Not trusted. The file is not signed."));
    SavePicture(*dialog, "alt-enter-unsigned");
    dialog->close();
    // Lets the closed dialog go before the menu test counts dialogs again.
    QCoreApplication::processEvents();

    // The context menu of the File field: its own entries, then Properties.
    QLineEdit* field = e.view.Field(e.form.ButtonedEdit1);
    // A QPointer, since the menu may be deleted once closed.
    QPointer<QMenu> menu;
    // A mouse-style context menu event at (10, 10) with its matching global position.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            field->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(field, &event);
    // The menu is a popup; QTRY waits until it becomes the active popup.
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QCOMPARE(menu->objectName(), QStringLiteral("FileMenu"));
    auto* properties = menu->findChild<QAction*>(QStringLiteral("FileProperties"));
    QVERIFY(properties);
    // The text carries the shortcut after a tab.
    QCOMPARE(properties->text(), QStringLiteral("Properties\tAlt+Enter"));
    QVERIFY(properties->isEnabled());
    // The field's standard entries remain next to Properties.
    QVERIFY(menu->actions().size() > 2);  // Copy, Select All, ... stay
    // Triggering the action directly calls the host a second time.
    properties->trigger();
    menu->close();
    // The host saw two requests in all.
    QCOMPARE(e.host.properties.size(), std::size_t{2});
    // The count settles at one dialog.
    QTRY_COMPARE(dialogs().size(), 1);
    dialogs().front()->close();

    // Before any file is named, the menu offers no properties.
    Window w;
    // The test owns the returned menu and deletes it when the unique_ptr goes.
    std::unique_ptr<QMenu> empty(w.view.FileContextMenu());
    // With no file named yet, Properties is present but disabled.
    QVERIFY(!empty->findChild<QAction*>(QStringLiteral("FileProperties"))->isEnabled());
}

// Bidirectional controls and other invisible characters in a name or a text from the file are
// shown as escapes, never applied: in the fields, their tooltips, the status line, the caption
// and the properties dialog. The model keeps the real name.
void WindowTest::disguisedNamesShownEscaped() {
    // A real file with a disguised name in a fresh folder.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name contains a reordering control between the dash and "fdp.exe".
    const QString name = QString::fromUtf8(
        "\xe5\xae\x89\xe8\xa3\x85\xe7\xa8\x8b\xe5\xba\x8f-"
        "\xe2\x80\xae"
        "fdp.exe");
    // The expected display: the same text with that control replaced by its escape written as
    // backslash, u and the code point in braces.
    const QString shown = QString::fromUtf8(
        "\xe5\xae\x89\xe8\xa3\x85\xe7\xa8\x8b\xe5\xba\x8f-"
        "\\u{202E}fdp.exe");
    const QString disguised = dir.filePath(name);
    // A copy of the NSIS fixture, so its content is known whatever its name.
    QVERIFY(QFile::copy(kSetup, disguised));
    // Examined with the fixture trust store.
    Examined e(disguised);
    QLineEdit* file = e.view.Field(e.form.ButtonedEdit1);
    // The model keeps the real name, control character included.
    QCOMPARE(Q(e.form.ButtonedEdit1.Text()), name);
    // Only the view escapes.
    QCOMPARE(file->text(), shown);
    // The tooltip is escaped the same way, with the verdict line added.
    QCOMPARE(file->toolTip(), shown + QStringLiteral("\nNot signed"));
    // The copy is still recognised as NSIS by its content.
    QCOMPARE(e.view.Field(e.form.ButtonedEdit2)->text(), QStringLiteral("NSIS"));
    SavePicture(e.view, "disguised");

    // Texts from the file in the other fields, the status line and the caption.
    e.form.ButtonedEdit6.SetText(u"Product\u200F\u202Bname\u2066");
    // Each invisible or reordering character in a product name is escaped the same way.
    QCOMPARE(e.view.Field(e.form.ButtonedEdit6)->text(),
             QStringLiteral("Product\\u{200F}\\u{202B}name\\u{2066}"));
    QCOMPARE(e.view.Field(e.form.ButtonedEdit6)->toolTip(),
             QStringLiteral("Product\\u{200F}\\u{202B}name\\u{2066}"));
    // A status line built from the real name shows the escaped form.
    e.form.StatusBar1.SetPanelText(u"Start: " + e.form.ButtonedEdit1.Text() + u" /S");
    QCOMPARE(e.view.StatusPanel()->text(), QStringLiteral("Start: ") + shown + " /S");
    // The caption set by the model is escaped in the window title.
    e.form.SetCaption(u"Tovalis \u202E1.0");
    QCOMPARE(e.view.windowTitle(), QStringLiteral("Tovalis \\u{202E}1.0"));
    // The Key field, which the user edits, keeps its text as it is.
    e.form.ButtonedEdit3.SetText(u"/S\u200E");
    // The Key field shows its text unchanged, invisible mark included.
    QCOMPARE(e.view.Field(e.form.ButtonedEdit3)->text(), QString::fromStdU16String(u"/S\u200E"));

    // The properties dialog: its title and the name.
    e.view.activateWindow();
    // Alt+Enter reaches the window only when it is active.
    QVERIFY(QTest::qWaitForWindowActive(&e.view));
    // Opens the dialog for the disguised file.
    QTest::keyClick(&e.view, Qt::Key_Return, Qt::AltModifier);
    auto* dialog = e.view.findChild<gui::PropertiesDialog*>(QStringLiteral("PropertiesDialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), shown + QStringLiteral(" Properties"));
    QCOMPARE(LabelText(dialog, "Name"), shown);
    // The folder text contains no reordering control.
    QVERIFY(!LabelText(dialog, "Folder").contains(QChar(0x202E)));
    dialog->close();
}

namespace {

// The message over `window` that says why a file was refused; empty when there is none. The
// message is closed.
QString TakeRefusal(QWidget* window) {
    // The refusal message is looked up by its objectName among the window's descendants.
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("Refusal"));
    // An empty result makes the caller's comparison with the expected message fail.
    if (!box)
        return QString();
    const QString text = box->text();
    // Closed and deleted, so the next case's lookup finds only a message it raised itself.
    box->close();
    // findChild would otherwise return this old message again.
    delete box;
    return text;
}

}  // namespace

// Ctrl+O or a drop of a file that cannot be examined: the current window and its file stay,
// and a message says why.
void WindowTest::anotherFileThatCannotBeExaminedKeepsTheWindow() {
    // Three files that cannot be examined: a text file, a folder with a program name and a name
    // that does not exist.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    QFile text(notes);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("plain text, no program");
    text.close();
    // A folder with a program extension, to be refused as a folder.
    const QString folder = dir.filePath(QStringLiteral("folder.exe"));
    QVERIFY(QDir().mkdir(folder));
    // Never created, so it does not exist.
    const QString missing = dir.filePath(QStringLiteral("missing.exe"));

    RecordingHost host;
    gui::Session session(host);
    int sequences = 0;
    session.OnSequenceDone = [&] { ++sequences; };
    session.Start({U(kSetup)});
    QTRY_COMPARE(sequences, 1);
    QPointer<MainWindow> window = session.Window();

    // Each file with the reason the message must give.
    const std::pair<QString, QString> cases[] = {
        {notes, QStringLiteral("it is neither a Windows program nor a Windows Installer package")},
        {folder, QStringLiteral("it is a folder")},
        {missing, QStringLiteral("it does not exist")},
    };
    // Each file is tried three ways: Ctrl+O, a drop and a direct OpenFile.
    for (const auto& [file, reason] : cases) {
        // The message names the path, the reason and that the window keeps its file.
        const QString message = QStringLiteral(
                                    "%1 cannot be examined: %2.\n\nThe window keeps "
                                    "the file it shows.")
                                    .arg(file, reason);
        // Ctrl+O, with the name typed into the dialog.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The canned answer makes the host's dialog return this path.
        host.dialogAnswer = U(file);
        QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
        // Lets the refusal run before checking.
        QCoreApplication::processEvents();
        QCOMPARE(session.Window(), window.data());
        // Takes and closes the message, so the drop below raises its own.
        QCOMPARE(TakeRefusal(window), message);
        SavePicture(*window, "refused");

        // Dropped: not taken, and the same message.
        QVERIFY2(!Drop(window, file, QPoint(250, 300)), qPrintable(file));
        // The drop is refused and raises the same message.
        QCoreApplication::processEvents();
        QCOMPARE(session.Window(), window.data());
        QCOMPARE(TakeRefusal(window), message);

        // Asked directly, as a queued drop would.
        QVERIFY(!session.OpenFile(U(file)));
        // A direct call is refused with the same message.
        QCOMPARE(TakeRefusal(window), message);
    }
    // No sequence ran after the first one.
    QCOMPARE(sequences, 1);
    // The window still shows the first file.
    QCOMPARE(Q(session.Form()->TargetFileName), kSetup);
    QCOMPARE(window->Field(session.Form()->ButtonedEdit6)->text(),
             QStringLiteral("Tovalis Window Test"));
    QCOMPARE(host.terminations, 0);
    QVERIFY(host.errors.empty());
    QVERIFY(window->isVisible());
}

// A program or package is examined by its content whatever its name.
void WindowTest::anotherFileTakenByItsContent() {
    // A program and a package are opened under names whose extensions say nothing.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A copy of the long fixture under a .bin name.
    const QString program = dir.filePath(QStringLiteral("setup.bin"));
    QVERIFY(QFile::copy(kLong, program));
    // A copy of the MSI fixture under a .dat name.
    const QString package = dir.filePath(QStringLiteral("package.dat"));
    // The MSI fixture is built by an optional tool.
    QVERIFY2(QFile::copy(kWindowMsi, package), "the sample MSI was not built (wixl)");

    RecordingHost host;
    gui::Session session(host);
    int sequences = 0;
    session.OnSequenceDone = [&] { ++sequences; };
    // Starts with the NSIS fixture.
    session.Start({U(kSetup)});
    QTRY_COMPARE(sequences, 1);

    session.Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(session.Window()));
    // Ctrl+O answers with the .bin copy.
    host.dialogAnswer = U(program);
    QTest::keyClick(session.Window(), Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(sequences, 2);
    QCOMPARE(Q(session.Form()->TargetFileName), program);
    // The examination decides the file is a program and records .exe as its extension.
    QCOMPARE(session.Form()->ExtensionOverride, std::u16string(u".exe"));
    QCOMPARE(session.Window()->Field(session.Form()->ButtonedEdit1)->text(),
             QStringLiteral("setup.bin"));
    QCOMPARE(session.Window()->Field(session.Form()->ButtonedEdit6)->text(), kLongProductName);
    QCOMPARE(session.Window()->Field(session.Form()->ButtonedEdit2)->text(),
             QStringLiteral("NSIS"));

    // A drop of the package copy is taken by its content.
    QVERIFY(Drop(session.Window(), package, QPoint(250, 300)));
    QTRY_COMPARE(sequences, 3);
    QCOMPARE(Q(session.Form()->TargetFileName), package);
    // The package is treated as .msi and labelled Windows MSI.
    QCOMPARE(session.Form()->ExtensionOverride, std::u16string(u".msi"));
    QCOMPARE(session.Window()->Field(session.Form()->ButtonedEdit2)->text(),
             QStringLiteral("Windows MSI"));
    QCOMPARE(host.terminations, 0);
    QVERIFY(host.errors.empty());
}

// Rows: the fixture, the label the window shows, whether a rule names it, the Confirmed line and
// the structure found.
void WindowTest::detectionPage_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("rule");
    QTest::addColumn<QString>("confirmed");
    QTest::addColumn<QString>("structure");
    // The NSIS installer is named by a rule and its structure is found.
    QTest::newRow("NSIS installer")
        << kSetup << "NSIS" << true << "Yes: the file has the installer's structure."
        << "nsis";
    QTest::newRow("package") << kWindowMsi << "Windows MSI" << false
                             << "Yes: the file has the installer's structure."
                             << "msi";
    // A plain program has no rule, no structure and nothing to confirm.
    QTest::newRow("plain program") << kTrustFixtures + QStringLiteral("/unsigned.exe") << "Unknown"
                                   << false << "No installer is named: nothing to confirm."
                                   << "";
}

// The Detection page: the rule and its patterns with offsets, the structure found with its
// offset and the builder's version, and whether the label is confirmed.
void WindowTest::detectionPage() {
    // Opens the Detection page and checks the rule with its patterns, the structure with its
    // offset and builder version, and the confirmation.
    QFETCH(QString, file);
    QFETCH(QString, label);
    QFETCH(bool, rule);
    QFETCH(QString, structure);
    // Fixtures are checked before the window is built.
    QVERIFY2(QFile::exists(file), qPrintable(file + " was not built"));
    Examined e(file);
    QCOMPARE(e.view.Field(e.form.ButtonedEdit2)->text(), label);
    gui::PropertiesDialog* dialog = e.Open();
    QVERIFY(dialog);
    QTabWidget* pages = dialog->Pages();
    // Index 3 is the Detection page, checked by its text below.
    pages->setCurrentIndex(3);
    QCOMPARE(pages->tabText(3), QStringLiteral("Detection"));
    // The picture is named after the file's base name.
    SavePicture(*dialog, qPrintable(QStringLiteral("detection-") + QFileInfo(file).baseName()));

    // The page repeats the Installer field's label.
    QCOMPARE(LabelText(dialog, "DetectedLabel"), label);
    QTEST(LabelText(dialog, "Confirmed"), "confirmed");
    // An offset is shown as upper-case hex and decimal: "0x1F (31)".
    const QRegularExpression offset(QStringLiteral("^0x([0-9A-F]+) \\((\\d+)\\)$"));
    // True only when the text has that form and both numbers agree: 0x1F is 31, so "0x1F (31)"
    // passes and "0x1F (30)" fails.
    const auto checkOffset = [&](const QString& text) {
        const QRegularExpressionMatch match = offset.match(text);
        // The hex part is read in base 16 and the decimal part in base 10.
        return match.hasMatch() &&
               match.captured(1).toULongLong(nullptr, 16) == match.captured(2).toULongLong();
    };

    // The patterns of the rule, one per row with its offset.
    auto* patterns = dialog->findChild<QTreeWidget*>(QStringLiteral("Patterns"));
    QVERIFY(patterns);
    // Only rows with a rule have patterns.
    if (rule) {
        // "Rule N, within the first X bytes", with X formatted in any locale.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^Rule \\d+, within the first [\\d,.\\s]+ bytes$"))
                .match(LabelText(dialog, "Rule"))
                .hasMatch(),
            qPrintable(LabelText(dialog, "Rule")));
        // At least one pattern, each with a name and a well-formed offset.
        QVERIFY(patterns->topLevelItemCount() > 0);
        for (int i = 0; i < patterns->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = patterns->topLevelItem(i);
            QVERIFY(!item->text(0).isEmpty());
            QVERIFY2(checkOffset(item->text(1)), qPrintable(item->text(1)));
        }
    } else {
        // No rule: a dash and no patterns.
        QCOMPARE(LabelText(dialog, "Rule"), QStringLiteral("—"));
        QCOMPARE(patterns->topLevelItemCount(), 0);
    }

    // At most one structure row.
    auto* structures = dialog->findChild<QTreeWidget*>(QStringLiteral("Structures"));
    QVERIFY(structures);
    // An empty structure means none found.
    if (structure.isEmpty()) {
        QCOMPARE(structures->topLevelItemCount(), 0);
    } else {
        // Exactly one row: its name, its offset and what made it.
        QCOMPARE(structures->topLevelItemCount(), 1);
        QTreeWidgetItem* item = structures->topLevelItem(0);
        QCOMPARE(item->text(0), structure);
        // The offset must be well formed.
        QVERIFY2(checkOffset(item->text(1)), qPrintable(item->text(1)));
        // The package states what made it; an NSIS installer's application manifest its
        // builder's version (Debian's makensis 3.x).
        if (structure == QStringLiteral("msi"))
            QVERIFY2(item->text(2).startsWith(QStringLiteral("msitools")),
                     qPrintable(item->text(2)));
        else
            QVERIFY2(item->text(2).startsWith(QStringLiteral("3.")), qPrintable(item->text(2)));
    }
    // Closed so the next row starts without it.
    dialog->close();
}

// tovalis(1) and --help name the same options, the ones the program takes.
void WindowTest::manPageAndHelpNameTheSameOptions() {
    // Reads --help from the built program and the OPTIONS section of the man page, and checks that
    // both name the same options.
    QProcess process;
    process.start(QStringLiteral(TOVALIS_GUI_EXE), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(60000));
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    // The man page source in the source tree.
    QFile page(QStringLiteral(TOVALIS_SOURCE_DIR "/docs/tovalis.1"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    // roff writes a hyphen as "\-"; replacing it lets the texts be compared with the help.
    const QString man = QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), "-");

    // The options of --help: the words starting with "-" at the start of its option lines.
    const qsizetype from = help.indexOf(QStringLiteral("\nOptions:\n"));
    // The options are read only after the "Options:" heading.
    QVERIFY(from >= 0);
    QStringList helpOptions;
    // An option line begins with two spaces, a short option, a comma and its long form, or with
    // six spaces and a long option alone.
    const QRegularExpression line(QStringLiteral("^  (-\\w), (--[\\w-]+)|^      (--[\\w-]+)"),
                                  QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(help.mid(from)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Each match collects every group that captured.
        for (int group : {1, 2, 3}) {
            if (!match.captured(group).isEmpty())
                helpOptions << match.captured(group);
        }
    }
    // The help's options in the order they are listed.
    QCOMPARE(helpOptions, (QStringList{"-h", "--help", "--sandbox", "--uninstall", "--version"}));

    // The page's OPTIONS section lists each, as a tagged paragraph, and no more.
    const qsizetype options = man.indexOf(QStringLiteral("\n.SH OPTIONS\n"));
    // The section ends at the next section heading.
    const qsizetype next = man.indexOf(QStringLiteral("\n.SH "), options + 1);
    // Both headings must be found, in that order.
    QVERIFY(options >= 0 && next > options);
    // Only this section is searched for option tags.
    const QString section = man.mid(options, next - options);
    QStringList manOptions;
    // A tagged paragraph is ".TP" followed by a ".B" or ".BR" line, whose rest is captured.
    const QRegularExpression tag(QStringLiteral("^\\.TP\\n\\.BR? (.*)$"),
                                 QRegularExpression::MultilineOption);
    for (auto it = tag.globalMatch(section); it.hasNext();) {
        // The captured words are split on blanks, quotes and commas: a tag line such as `.BR -h ",
        // " --help` gives "-h" and "--help".
        for (const QString& word : it.next().captured(1).split(
                 QRegularExpression(QStringLiteral("[\\s\",]+")), Qt::SkipEmptyParts))
            manOptions << word;
    }
    // Both lists are sorted, since the page may list options in another order.
    manOptions.sort();
    helpOptions.sort();
    // The same options on both sides.
    QCOMPARE(manOptions, helpOptions);
    // The page must not say the program has no options.
    QVERIFY(!man.contains(QStringLiteral("no options")));
    // The synopsis writes --uninstall nested inside --sandbox, as the usage does.
    QVERIFY(man.contains(QStringLiteral(".RB [ --sandbox\n.RB [ --uninstall ]]")));
}

// A trust store the user named that cannot be used: said once in the error box, and in the File
// field's tooltip under the verdict, which it explains.
void WindowTest::fileToolTipSaysTheTrustStoreCannotBeUsed() {
    // A trust store named in a fresh folder and never created.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("missing.pem"));
    // Set before the window is built, so the examination uses it.
    SetTrustStore(missing.toStdString());
    // Restores the default store whatever happens.
    auto restore = qScopeGuard([] { SetTrustStore(std::string()); });
    // A plain window with the recording host, whose errors are checked.
    Window w;
    // A file that is trusted with the fixture store, examined here against the missing store.
    w.form.FormCreate({U(kTrustFixtures + QStringLiteral("/signed-sha256.exe"))});
    w.form.Timer1Timer();
    // The message names the store's path.
    const QString problem = QStringLiteral(
                                "The trust store %1 (set) does not exist. Signatures "
                                "are checked as if their root were not trusted.")
                                .arg(missing);
    // Exactly one error box, with this message.
    QCOMPARE(w.host.errors, std::vector<std::u16string>{U(problem)});
    // Three lines: the name, the verdict, and the store problem that explains it.
    QCOMPARE(w.Field(w.form.ButtonedEdit1)->toolTip(),
             QStringLiteral("signed-sha256.exe\nSigned, but the signature does not lead to a "
                            "trusted root\n") +
                 problem);
    // Not trusted, so no mark.
    QVERIFY(!w.view.FieldButton(w.form.ButtonedEdit1, true)->isVisible());
}

// QTEST_MAIN builds the QApplication and runs WindowTest; the .moc include is needed because
// Q_OBJECT classes are defined in this source file.
QTEST_MAIN(WindowTest)
#include "Window_test.moc"
