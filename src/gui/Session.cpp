#include "gui/Session.h"

#include <QTimer>
#include <utility>

namespace tovalis::gui {

Session::Session(QtFormHost& host, TForm1::Runner runner)
    : m_host(host), m_runner(std::move(runner)) {}

Session::~Session() {
    m_host.SetWindow(nullptr);
    m_host.SetForm(nullptr);
    m_window.reset();
    m_form.reset();
}

void Session::Start(const std::vector<std::u16string>& arguments) {
    Build(arguments, nullptr);
}

bool Session::OpenFile(const std::u16string& file) {
    if (!m_window || m_window->Busy() || m_host.Terminated())
        return false;
    // Judged anew: the file may have changed since it was offered.
    const NextFile next = JudgeNextFile(RealFileSystem(), file);
    if (!next.refusal.empty()) {
        m_window->ShowRefusal(file, next.refusal);
        return false;
    }
    const QRect geometry = m_window->geometry();
    Build({file}, &geometry, next.extension);
    return true;
}

void Session::Build(const std::vector<std::u16string>& arguments, const QRect* geometry,
                    const std::u16string& extension) {
    auto form = std::make_unique<TForm1>(m_host, m_runner);
    form->ExtensionOverride = extension;
    auto window = std::make_unique<MainWindow>(*form, m_host);
    // Asked from inside the window's own event handler: the window is replaced once that
    // handler has returned.
    window->OnOpenFile = [this](const std::u16string& file) {
        QMetaObject::invokeMethod(
            this, [this, file] { OpenFile(file); }, Qt::QueuedConnection);
    };
    m_host.SetWindow(window.get());
    m_host.SetForm(form.get());
    window->Guarded([&] { form->FormCreate(arguments); });
    if (geometry)
        window->setGeometry(*geometry);
    else
        window->CentreOnScreen();
    window->show();

    // The new window is up before the old one goes, so the program never has no window.
    std::swap(m_window, window);
    std::swap(m_form, form);
    window.reset();
    form.reset();

    MainWindow* shown = m_window.get();
    TForm1* model = m_form.get();
    // Bound to the window: a window replaced before its interval has passed runs no step.
    QTimer::singleShot(model->Timer1.Interval, shown, [this, shown, model] {
        shown->Guarded([model] { model->Timer1Timer(); });
        if (OnSequenceDone)
            OnSequenceDone();
    });
}

}  // namespace tovalis::gui
