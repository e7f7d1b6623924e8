#include "gui/MainWindow.h"

#include "gui/PropertiesDialog.h"
#include "gui/ShownText.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QFile>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QUrl>
#include <exception>

#include "app/Fields.h"
#include "platform/Exception.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace tovalis::gui {

namespace {

// Client area of the window, in pixels at 96 dpi.
constexpr int kClientWidth = 584;
constexpr int kClientHeight = 337;
constexpr int kFieldHeight = 21;
constexpr int kLabelHeight = 13;

QString Q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Where a Tahoma may be found when fontconfig does not list one (Wine's own fonts).
constexpr const char* kTahomaFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/lib/wine/fonts/tahoma.ttf",
    "/opt/wine/share/wine/fonts/tahoma.ttf",
};

bool HaveTahoma() {
    static const bool have = [] {
        if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
            return true;
        for (const char* file : kTahomaFiles) {
            if (QFile::exists(QString::fromLatin1(file)) &&
                QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0 &&
                QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
                return true;
            }
        }
        return false;
    }();
    return have;
}

// Counts a model handler (or the Ctrl+O dialog) as running for its lifetime.
class DepthGuard {
  public:
    explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

  private:
    int& m_depth;
};

}  // namespace

const std::u16string MainWindow::kOpenFilter =
    u"Windows programs|*.exe;*.msi;*.dll|Application File|*.exe|All files|*";

void AccessKeyButton::SetAccessKey(QChar key) {
    m_key = key;
    const QKeySequence sequence(
        QKeyCombination(Qt::AltModifier, static_cast<Qt::Key>(key.toUpper().unicode())));
    auto* shortcut = new QShortcut(sequence, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (isEnabled() && isVisible())
            click();
    });
    update();
}

QString AccessKeyButton::DrawnText() const {
    const QString caption = text();
    const qsizetype at = m_key.isNull() ? -1 : caption.indexOf(m_key, 0, Qt::CaseInsensitive);
    return at < 0 ? QString() : QString(caption).insert(at, QLatin1Char('&'));
}

void AccessKeyButton::paintEvent(QPaintEvent* event) {
    const QString drawn = DrawnText();
    if (drawn.isEmpty()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = drawn;
    painter.drawControl(QStyle::CE_PushButton, option);
}

// The image list a field's buttons draw from.
ImageList MainWindow::ImagesOf(const TForm1& form, const TButtonedEdit& control) {
    if (&control == &form.ButtonedEdit1 || &control == &form.ButtonedEdit3)
        return ImageList::ImageList2;
    if (&control == &form.ButtonedEdit10 || &control == &form.ButtonedEdit2)
        return ImageList::ImageInstallers;
    return ImageList::None;
}

void LinkLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    emit entered();
}

void LinkLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    emit left();
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (m_dropClicks) {
        m_pressed = false;
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dropClicks) {
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        event->accept();
        if (rect().contains(event->position().toPoint()))
            emit clicked();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

QFont MainWindow::WindowFont() {
    QFont font = HaveTahoma() ? QFont(QStringLiteral("Tahoma")) : QApplication::font();
    font.setPixelSize(11);
    return font;
}

MainWindow::MainWindow(TForm1& form, TFormHost& host, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_form(form),
      m_host(host) {
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(WindowFont());
    setWindowIcon(ApplicationIcon());
    setAutoFillBackground(true);
    // A file dropped anywhere on the window, fields included, is examined next.
    setAcceptDrops(true);

    FieldView* keyView = nullptr;
    for (const FieldInfo& field : kFields) {
        AddLabel(Q(field.caption), field.labelLeft, field.labelTop);
        TButtonedEdit& control = field.Of(form);
        FieldView& view =
            AddField(control, field.left, field.top, field.width, ImagesOf(form, control));
        if (&control == &form.ButtonedEdit3)
            keyView = &view;
    }
    FieldView& key = *keyView;

    // The Key field is the one the user types into; each edit goes to the model, whose change
    // handler then sets the colour and the copy button.
    connect(key.edit, &QLineEdit::textEdited, this,
            [this, control = key.control](const QString& text) {
                Guarded([&] { control->SetText(text.toStdU16String()); });
            });
    connect(FieldButton(form.ButtonedEdit1, true), &QAction::triggered, this,
            [this] { Guarded([this] { m_form.ButtonedEdit1LeftButtonClick(); }); });
    // The file's properties for every file, trusted or not: from the File field's context menu
    // and with Alt+Enter.
    QLineEdit* fileEdit = Field(form.ButtonedEdit1);
    fileEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fileEdit, &QWidget::customContextMenuRequested, this, [this, fileEdit](QPoint at) {
        QMenu* menu = FileContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(fileEdit->mapToGlobal(at));
    });
    for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
        connect(new QShortcut(QKeyCombination(Qt::AltModifier, enter), this), &QShortcut::activated,
                this, [this] { Guarded([this] { m_form.FileProperties(); }); });
    }
    connect(FieldButton(form.ButtonedEdit3, false), &QAction::triggered, this,
            [this] { Guarded([this] { m_form.ButtonedEdit3RightButtonClick(); }); });

    // Access keys: Alt+I Install, Alt+/ "/?", Alt+H "/help".
    ButtonView& install = AddButton(
        form.BitBtn4, 365, 287, 100, 25, [this] { m_form.BitBtn4Click(); }, QLatin1Char('I'));
    ButtonView& help1 = AddButton(
        form.BitBtn1, 470, 287, 50, 25, [this] { m_form.BitBtn1Click(); }, QLatin1Char('/'));
    ButtonView& help2 = AddButton(
        form.BitBtn2, 526, 287, 50, 25, [this] { m_form.BitBtn2Click(); }, QLatin1Char('h'));
    AddButton(form.Button1, 259, 156, 75, 25, [this] { m_form.Button1Click(); });
    AddButton(form.BitBtn3, 162, 156, 75, 25, [this] { m_form.BitBtn3Click(); });
    // Only the run buttons take the focus with Tab, in the order "/?", "/help", "Install".
    QWidget::setTabOrder(help1.button, help2.button);
    QWidget::setTabOrder(help2.button, install.button);
    // Alt+K puts the caret into the Key field, the one field the user types into; the status bar
    // keeps the focus when the window opens and Tab stays on the run buttons.
    auto* toKey = new QShortcut(QKeyCombination(Qt::AltModifier, Qt::Key_K), this);
    connect(toKey, &QShortcut::activated, this,
            [this] { Field(m_form.ButtonedEdit3)->setFocus(Qt::ShortcutFocusReason); });

    m_link = new LinkLabel(this);
    m_link->setObjectName(QString::fromStdString(form.Label11.Name()));
    m_link->setGeometry(12, 293, 136, kLabelHeight);
    m_link->setTextFormat(Qt::PlainText);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->installEventFilter(this);
    connect(m_link, &LinkLabel::entered, this,
            [this] { Guarded([this] { m_form.Label11MouseEnter(); }); });
    connect(m_link, &LinkLabel::left, this,
            [this] { Guarded([this] { m_form.Label11MouseLeave(); }); });
    connect(m_link, &LinkLabel::clicked, this, [this] {
        // The handler keeps the label disabled while it works and waits. Clicks made in that
        // time reach the label only after it is enabled again; they are dropped, as a disabled
        // control drops them.
        m_link->SetDropClicks(true);
        Guarded([this] { m_form.Label11Click(); });
        QCoreApplication::processEvents();
        m_link->SetDropClicks(false);
    });
    m_form.Label11.SetObserver([this] { SyncLink(); });
    SyncLink();

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QString::fromStdString(form.StatusBar1.Name()));
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->setGeometry(0, 318, kClientWidth, 19);
    m_statusPanel = new QLabel(m_statusBar);
    m_statusPanel->setObjectName(QStringLiteral("StatusPanel"));
    m_statusPanel->setTextFormat(Qt::PlainText);
    m_statusPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_statusPanel->setIndent(2);
    // The one panel reaches the right edge; placed by hand, as the bar's own layout would
    // leave too little height for a framed panel in 19 pixels.
    m_statusPanel->setGeometry(0, 2, kClientWidth, 17);
    m_form.StatusBar1.SetObserver([this] { SyncStatus(); });
    SyncStatus();

    m_form.OnCaptionChanged = [this] { SyncCaption(); };
    SyncCaption();
    ApplyPalette();

    // Escape or Ctrl+Q closes the window; Ctrl+O examines another file. While a run goes on,
    // Escape cancels it instead, as the hint at the status bar's right says.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (m_form.Running())
            m_form.CancelRun();
        else
            close();
    });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
            &QWidget::close);
    m_cancelHint = new QLabel(kCancelHint, m_statusBar);
    m_cancelHint->setObjectName(QStringLiteral("CancelHint"));
    m_cancelHint->setTextFormat(Qt::PlainText);
    m_cancelHint->adjustSize();
    m_cancelHint->move(kClientWidth - m_cancelHint->width() - 4, 2);
    m_cancelHint->hide();
    m_form.OnRunningChanged = [this] {
        m_cancelHint->setVisible(m_form.Running());
        m_cancelHint->raise();
        if (!m_form.Running() && m_closeAfterRun) {
            m_closeAfterRun = false;
            QTimer::singleShot(0, this, &QWidget::close);
        }
    };
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this), &QShortcut::activated, this,
            &MainWindow::OpenAnotherFile);

    // The status bar holds the focus when the window opens, so no field shows a caret.
    m_statusBar->setFocus();
}

const QString MainWindow::kCancelHint = QStringLiteral("Esc cancels the run");

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!m_form.Running()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_closeAfterRun)
        return;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Tovalis"),
        QStringLiteral("A run is going on. End it and everything it started, and close the "
                       "window?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (!m_form.Running()) {
        // The run ended while the question was open.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    m_closeAfterRun = true;
    m_form.CancelRun();
}

MainWindow::~MainWindow() {
    m_form.OnRunningChanged = {};
    for (FieldView& view : m_fields)
        view.control->SetObserver({});
    for (ButtonView& view : m_buttons)
        view.control->SetObserver({});
    m_form.Label11.SetObserver({});
    m_form.StatusBar1.SetObserver({});
    m_form.OnCaptionChanged = {};
}

QMenu* MainWindow::FileContextMenu() {
    QLineEdit* edit = Field(m_form.ButtonedEdit1);
    QMenu* menu = edit->createStandardContextMenu();
    menu->setObjectName(QStringLiteral("FileMenu"));
    menu->addSeparator();
    // The key as the window's help names it (Qt would call it Alt+Return); the window's own
    // shortcut takes it.
    QAction* properties = menu->addAction(QStringLiteral("Properties\tAlt+Enter"));
    properties->setObjectName(QStringLiteral("FileProperties"));
    properties->setEnabled(!m_form.TargetFileName.empty());
    connect(properties, &QAction::triggered, this,
            [this] { Guarded([this] { m_form.FileProperties(); }); });
    return menu;
}

void MainWindow::AddLabel(const QString& caption, int left, int top) {
    auto* label = new QLabel(caption, this);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(left, top, label->sizeHint().width(), kLabelHeight);
}

MainWindow::FieldView& MainWindow::AddField(TButtonedEdit& control, int left, int top, int width,
                                            ImageList images) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromStdString(control.Name()));
    // A file dragged over a field is the window's, not text for the field.
    edit->installEventFilter(this);
    edit->setGeometry(left, top, width, kFieldHeight);
    // Out of the Tab sequence; a click still focuses it, so the Key field can be edited and
    // every field's text can be selected.
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    QAction* leftButton = edit->addAction(QIcon(), QLineEdit::LeadingPosition);
    QAction* rightButton = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_fields.push_back(FieldView{&control, edit, leftButton, rightButton, images});
    FieldView& view = m_fields.back();
    control.SetObserver([this, &view] { SyncField(view); });
    SyncField(view);
    return view;
}

MainWindow::ButtonView& MainWindow::AddButton(TButton& control, int left, int top, int width,
                                              int height, std::function<void()> onClick,
                                              QChar accessKey) {
    auto* button = new AccessKeyButton(Q(control.Caption()), this);
    if (!accessKey.isNull())
        button->SetAccessKey(accessKey);
    button->setObjectName(QString::fromStdString(control.Name()));
    button->setGeometry(left, top, width, height);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this,
            [this, onClick = std::move(onClick)] { Guarded(onClick); });
    m_buttons.push_back(ButtonView{&control, button});
    ButtonView& view = m_buttons.back();
    control.SetObserver([this, &view] { SyncButton(view); });
    SyncButton(view);
    return view;
}

void MainWindow::SyncField(const FieldView& view) {
    const TButtonedEdit& control = *view.control;
    QLineEdit* edit = view.edit;
    // Texts from the file are shown escaped where they would hide or reorder characters; the
    // Key field, which the user edits, shows its text as it is.
    const bool editable = &control == &m_form.ButtonedEdit3;
    const QString text = editable ? Q(control.Text()) : ShownText(control.Text());
    if (edit->text() != text) {
        edit->setText(text);
        // A text set by the model is shown from its start; what the user types is left alone,
        // as that never differs from the model's text here.
        edit->setCursorPosition(0);
    }
    edit->setReadOnly(control.ReadOnly());
    edit->setEnabled(control.Enabled());
    edit->setVisible(control.Visible());
    // The whole value, which a narrow field may cut off; none for an empty field. The File
    // field's adds the trust verdict in words, whatever it is.
    if (&control == &m_form.ButtonedEdit1 && m_form.LastTrustReport())
        edit->setToolTip(PropertiesDialog::FileToolTip(text, m_form.LastTrustReport(),
                                                       m_form.TrustStoreProblem()));
    else
        edit->setToolTip(text.isEmpty() ? Q(control.Hint()) : text);

    QPalette palette = QApplication::palette(edit);
    const QColor colour = control.Color() == TColor::clWindow
                              ? palette.color(QPalette::Active, QPalette::Base)
                              : palette.color(QPalette::Active, QPalette::Button);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, colour);
    }
    edit->setPalette(palette);

    const TEditButton& left = control.LeftButton();
    const TEditButton& right = control.RightButton();
    view.left->setIcon(ButtonIcon(view.images, left.ImageIndex, left.PressedImageIndex));
    view.left->setVisible(left.Visible);
    // The File field's badge names the signer and the verdict.
    if (&control == &m_form.ButtonedEdit1)
        view.left->setToolTip(PropertiesDialog::BadgeToolTip(m_form.LastTrustReport()));
    view.right->setIcon(ButtonIcon(view.images, right.ImageIndex, right.PressedImageIndex));
    view.right->setVisible(right.Visible);
}

void MainWindow::SyncButton(const ButtonView& view) {
    const TButton& control = *view.control;
    view.button->setText(Q(control.Caption()));
    view.button->setEnabled(control.Enabled());
    view.button->setVisible(control.Visible());
    view.button->setToolTip(Q(control.Hint()));
}

void MainWindow::SyncLink() {
    const TLabel& control = m_form.Label11;
    m_link->setText(Q(control.Caption()));
    m_link->setEnabled(control.Enabled());
    m_link->setVisible(control.Visible());
    m_link->setToolTip(Q(control.Hint()));
    QFont font = m_link->font();
    font.setUnderline(control.Underline());
    m_link->setFont(font);
}

void MainWindow::SyncStatus() {
    m_statusPanel->setText(ShownText(m_form.StatusBar1.PanelText()));
    m_statusBar->setEnabled(m_form.StatusBar1.Enabled());
}

void MainWindow::SyncCaption() {
    setWindowTitle(ShownText(m_form.Caption()));
}

QLineEdit* MainWindow::Field(const TButtonedEdit& control) const {
    for (const FieldView& view : m_fields) {
        if (view.control == &control)
            return view.edit;
    }
    return nullptr;
}

QAction* MainWindow::FieldButton(const TButtonedEdit& control, bool left) const {
    for (const FieldView& view : m_fields) {
        if (view.control == &control)
            return left ? view.left : view.right;
    }
    return nullptr;
}

QPushButton* MainWindow::Button(const TButton& control) const {
    for (const ButtonView& view : m_buttons) {
        if (view.control == &control)
            return view.button;
    }
    return nullptr;
}

void MainWindow::Guarded(const std::function<void()>& handler) {
    DepthGuard running(m_handlerDepth);
    try {
        handler();
    } catch (const std::exception& error) {
        m_host.ShowError(ErrorMessage(error));
    }
}

void MainWindow::ApplyPalette() {
    const QPalette application = QApplication::palette(this);
    // The window's background is the button face.
    QPalette background = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        background.setColor(group, QPalette::Window, application.color(group, QPalette::Button));
    }
    setPalette(background);

    for (const FieldView& view : m_fields)
        SyncField(view);

    // The link in the palette's link colour (a greyed text while disabled).
    QPalette link = QApplication::palette(m_link);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        link.setColor(group, QPalette::WindowText, application.color(group, QPalette::Link));
    }
    m_link->setPalette(link);
}

QString MainWindow::DroppableFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    return urls.front().toLocalFile();
}

bool MainWindow::AcceptDrag(QDropEvent* event) {
    if (Busy() || !OnOpenFile || DroppableFile(event->mimeData()).isEmpty()) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void MainWindow::TakeDrop(QDropEvent* event) {
    if (!AcceptDrag(event))
        return;
    if (!Offer(DroppableFile(event->mimeData()).toStdU16String()))
        event->ignore();
}

bool MainWindow::Offer(const std::u16string& file) {
    const NextFile next = JudgeNextFile(RealFileSystem(), file);
    if (!next.refusal.empty()) {
        ShowRefusal(file, next.refusal);
        return false;
    }
    OnOpenFile(file);
    return true;
}

void MainWindow::ShowRefusal(const std::u16string& file, const std::u16string& reason) {
    // Not modal: a drop's source waits for the drop to end, and the window stays usable.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tovalis"),
                                QStringLiteral("%1 cannot be examined: %2.\n\nThe window keeps "
                                               "the file it shows.")
                                    .arg(ShownText(file), Q(reason)),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("Refusal"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->show();
    // The window keeps the keyboard, so that its keys (Ctrl+O, Escape) go on working while the
    // message stays over it; also where the platform activates every window shown.
    if (isActiveWindow() || QApplication::activeWindow() == box)
        activateWindow();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    AcceptDrag(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    AcceptDrag(event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    TakeDrop(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ApplicationPaletteChange:
            // The application's palette changed (a light or dark theme chosen): the colours
            // follow. Qt tells each child, not the window; the link label stands for them all.
            if (watched == m_link)
                ApplyPalette();
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (DroppableFile(drop->mimeData()).isEmpty())
                break;  // text for the field
            if (event->type() == QEvent::Drop)
                TakeDrop(drop);
            else
                AcceptDrag(drop);
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::OpenAnotherFile() {
    if (Busy() || !OnOpenFile)
        return;
    std::optional<std::u16string> chosen;
    {
        DepthGuard asking(m_handlerDepth);
        chosen = m_host.OpenDialog(kOpenFilter);
    }
    if (chosen)
        Offer(*chosen);
}

void MainWindow::CentreOnScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only the background reacts: a double-click on a label, field, button or the status bar
    // reaches here from the child but lands on that child.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint())) {
        event->accept();
        Guarded([this] { m_form.FormDblClick(); });
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

}  // namespace tovalis::gui
