// The Qt view of the window model: creates the widgets at their designed places, mirrors every
// model control into its widget and hands the user's actions to the model's handlers.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>
#include <deque>
#include <functional>

#include "app/Unit1.h"
#include "gui/Icons.h"

class QAction;
class QMenu;
class QMimeData;

namespace tovalis::gui {

// The link label: reports the mouse entering, leaving and clicking.
class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
    // While set, presses and releases are taken and dropped: clicks made while the label was
    // disabled but delivered only after it was enabled again.
    void SetDropClicks(bool drop) { m_dropClicks = drop; }

  signals:
    void entered();
    void left();
    void clicked();

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool m_pressed = false;
    bool m_dropClicks = false;
};

// A push button that shows an access key: the caption with the key's letter underlined, while
// its text stays the model's caption. Alt with the letter clicks it while it is enabled.
class AccessKeyButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;
    // The first `key` (case-insensitive) in the caption is underlined; Alt+key clicks.
    void SetAccessKey(QChar key);
    // The caption as drawn, with '&' before the access key; empty without one.
    QString DrawnText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QChar m_key;
};

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    MainWindow(TForm1& form, TFormHost& host, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The font of the window: Tahoma 8 pt (11 pixels) when present, else the default sans.
    static QFont WindowFont();

    // Widgets under the model's control names (also their object names).
    QLineEdit* Field(const TButtonedEdit& control) const;
    QPushButton* Button(const TButton& control) const;
    LinkLabel* Link() const { return m_link; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    QLabel* StatusPanel() const { return m_statusPanel; }
    // The image button at the start (left) or end (right) of a field.
    QAction* FieldButton(const TButtonedEdit& control, bool left) const;

    // Runs a model handler; an error escaping it goes to the host's error box, as the
    // window framework's default handler does.
    void Guarded(const std::function<void()>& handler);

    // Puts the window in the middle of its screen.
    void CentreOnScreen();

    // Called with the file dropped on the window or chosen with Ctrl+O; the owner runs the
    // start-up sequence for it. Not called while a model handler runs.
    std::function<void(const std::u16string& file)> OnOpenFile;
    // A model handler is running (a run, the start-up sequence, a dialog of Ctrl+O): another
    // file is refused meanwhile.
    bool Busy() const { return m_handlerDepth > 0; }
    // Ctrl+O: the open dialog; the chosen file goes to OnOpenFile when it can be examined,
    // else the window says why (ShowRefusal).
    void OpenAnotherFile();
    // The open dialog's filters for Ctrl+O, in the model's "Text|masks" form.
    static const std::u16string kOpenFilter;
    // The one local file a drag carries; empty for anything else. Whether it can be examined
    // is judged when it is dropped.
    static QString DroppableFile(const QMimeData* data);
    // Says, in a message over the window that does not block it, why `file` cannot be examined;
    // the window keeps its file. The message's object name is "Refusal".
    void ShowRefusal(const std::u16string& file, const std::u16string& reason);

    // The File field's context menu: the field's own entries, then "Properties" (the file's
    // properties dialog, also Alt+Enter). The caller owns it.
    QMenu* FileContextMenu();

    // Shown at the right of the status bar while a run goes on: how to cancel it.
    QLabel* CancelHint() const { return m_cancelHint; }
    static const QString kCancelHint;

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // While a run goes on, asks first; when the user agrees, the run is ended and the window
    // closes once it has.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    struct FieldView {
        TButtonedEdit* control;
        QLineEdit* edit;
        QAction* left;
        QAction* right;
        ImageList images;
    };
    struct ButtonView {
        TButton* control;
        QPushButton* button;
    };

    void AddLabel(const QString& caption, int left, int top);
    static ImageList ImagesOf(const TForm1& form, const TButtonedEdit& control);
    FieldView& AddField(TButtonedEdit& control, int left, int top, int width, ImageList images);
    ButtonView& AddButton(TButton& control, int left, int top, int width, int height,
                          std::function<void()> onClick, QChar accessKey = QChar());
    void SyncField(const FieldView& view);
    void SyncButton(const ButtonView& view);
    void SyncLink();
    void SyncStatus();
    void SyncCaption();
    // The colours taken from the application's palette: the window's face, the fields'
    // backgrounds, the link.
    void ApplyPalette();
    // A file dragged over the window: taken when it is droppable and no handler runs.
    bool AcceptDrag(QDropEvent* event);
    // The drop: taken when the file can be examined, else refused with a message.
    void TakeDrop(QDropEvent* event);
    // Hands `file` to OnOpenFile when it can be examined; else ShowRefusal and false.
    bool Offer(const std::u16string& file);

    TForm1& m_form;
    TFormHost& m_host;
    std::deque<FieldView> m_fields;  // deque: stable addresses for the observers
    std::deque<ButtonView> m_buttons;
    LinkLabel* m_link = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusPanel = nullptr;
    int m_handlerDepth = 0;
    QLabel* m_cancelHint = nullptr;
    bool m_closeAfterRun = false;
};

}  // namespace tovalis::gui
