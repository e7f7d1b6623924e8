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

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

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
                          std::function<void()> onClick);
    void SyncField(const FieldView& view);
    void SyncButton(const ButtonView& view);
    void SyncLink();
    void SyncStatus();
    void SyncCaption();

    TForm1& m_form;
    TFormHost& m_host;
    std::deque<FieldView> m_fields;  // deque: stable addresses for the observers
    std::deque<ButtonView> m_buttons;
    LinkLabel* m_link = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusPanel = nullptr;
};

}  // namespace tovalis::gui
