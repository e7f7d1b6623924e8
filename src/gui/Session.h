// The program's one window at a time: a window on a fresh model for the command-line arguments,
// and again, at the same place, for each file dropped on it or opened with Ctrl+O. Each runs the
// start-up sequence as the program's start does: FormCreate with the arguments, then the timer's
// step once its interval has passed.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "gui/MainWindow.h"
#include "gui/QtFormHost.h"

namespace tovalis::gui {

class Session : public QObject {
    Q_OBJECT
  public:
    // `runner` starts files for the run buttons of every model made (RunAndWait when empty).
    explicit Session(QtFormHost& host, TForm1::Runner runner = {});
    ~Session() override;

    // The window for the program's arguments (without the program name), centred on its screen.
    void Start(const std::vector<std::u16string>& arguments);
    // The start-up sequence for `file` on a fresh model and window where the window is now.
    // Refused (false) while a model handler runs or once the program is ending, and when the
    // file cannot be examined (JudgeNextFile): then the window stays and says why. A program
    // or package is taken by its content whatever its name.
    bool OpenFile(const std::u16string& file);

    TForm1* Form() const { return m_form.get(); }
    MainWindow* Window() const { return m_window.get(); }
    // Called after each start-up sequence's timer step.
    std::function<void()> OnSequenceDone;

  private:
    void Build(const std::vector<std::u16string>& arguments, const QRect* geometry,
               const std::u16string& extension = {});

    QtFormHost& m_host;
    TForm1::Runner m_runner;
    // The window is declared after its model: it goes first.
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<MainWindow> m_window;
};

}  // namespace tovalis::gui
