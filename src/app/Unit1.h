// The main window as a model in plain C++: every control under its designer name with the
// properties that the view shows, and the window's handlers. The examination itself is the
// core's procedure (app/Examine.h); the model is its view: it shows each event of the procedure
// on its controls, in the order the procedure tells them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Examination.h"
#include "app/Examine.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "identify/ScanWindows.h"
#include "identify/Scanner.h"
#include "launch/Launcher.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace tovalis {

enum class TColor { clWindow, clBtnFace };

// What the window needs from the outside world. Each front end implements it; tests record.
class TFormHost : public LaunchHost {
  public:
    // From LaunchHost: ProcessMessages() pumps pending window events; ShellOpen() is the
    // desktop's open action for a document.
    // The open dialog; none when cancelled.
    virtual std::optional<std::u16string> OpenDialog(const std::u16string& filter) = 0;
    virtual void SetClipboardText(const std::u16string& text) = 0;
    // The file's properties (the desktop file manager, or a dialog of our own).
    virtual void ShowProperties(const std::u16string& path) = 0;
    // Open an address in the default browser.
    virtual void OpenUrl(const std::u16string& url) = 0;
    // The default error handler: a message box titled with the application title.
    virtual void ShowError(const std::u16string& message) = 0;
    // End the program at once with exit code 0.
    virtual void Terminate() = 0;
    // Wait without pumping.
    virtual void Sleep(int milliseconds) = 0;
    // Full path of the running tool's own executable.
    virtual std::u16string ExeName() = 0;
};

// Common properties of the controls; the view observes every change.
class TControl {
  public:
    explicit TControl(std::string name) : m_name(std::move(name)) {}
    virtual ~TControl() = default;
    const std::string& Name() const { return m_name; }
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value) { Set(m_enabled, value); }
    bool Visible() const { return m_visible; }
    void SetVisible(bool value) { Set(m_visible, value); }
    const std::u16string& Hint() const { return m_hint; }
    void SetHint(std::u16string value) { Set(m_hint, std::move(value)); }
    // The view's callback for any property change.
    void SetObserver(std::function<void()> observer) { m_observer = std::move(observer); }

  protected:
    template <typename T, typename V>
    void Set(T& field, V&& value) {
        if (field == value)
            return;
        field = std::forward<V>(value);
        Changed();
    }
    void Changed() {
        if (m_observer)
            m_observer();
    }

  private:
    std::string m_name;
    bool m_enabled = true;
    bool m_visible = true;
    std::u16string m_hint;
    std::function<void()> m_observer;
};

struct TEditButton {
    bool Visible = false;
    int ImageIndex = -1;
    int PressedImageIndex = -1;
    bool operator==(const TEditButton&) const = default;
};

// A single-line field with image buttons at either end.
class TButtonedEdit : public TControl {
  public:
    using TControl::TControl;
    const std::u16string& Text() const { return m_text; }
    // Setting a different text fires OnChange, as the window library does.
    void SetText(std::u16string value);
    TColor Color() const { return m_color; }
    void SetColor(TColor value) { Set(m_color, value); }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value) { Set(m_readOnly, value); }
    const TEditButton& LeftButton() const { return m_left; }
    void SetLeftButton(TEditButton value) { Set(m_left, value); }
    const TEditButton& RightButton() const { return m_right; }
    void SetRightButton(TEditButton value) { Set(m_right, value); }

    std::function<void()> OnChange;
    std::function<void()> OnLeftButtonClick;
    std::function<void()> OnRightButtonClick;

  private:
    std::u16string m_text;
    TColor m_color = TColor::clBtnFace;
    bool m_readOnly = true;
    TEditButton m_left;
    TEditButton m_right;
};

class TButton : public TControl {
  public:
    TButton(std::string name, std::u16string caption)
        : TControl(std::move(name)), m_caption(std::move(caption)) {}
    const std::u16string& Caption() const { return m_caption; }
    // A programmatic click runs the handler, as the window library does.
    void Click() {
        if (OnClick)
            OnClick();
    }
    std::function<void()> OnClick;

  private:
    std::u16string m_caption;
};

class TLabel : public TControl {
  public:
    TLabel(std::string name, std::u16string caption)
        : TControl(std::move(name)), m_caption(std::move(caption)) {}
    const std::u16string& Caption() const { return m_caption; }
    bool Underline() const { return m_underline; }
    void SetUnderline(bool value) { Set(m_underline, value); }
    std::function<void()> OnClick;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;

  private:
    std::u16string m_caption;
    bool m_underline = false;
};

// The status bar with its one panel; the panel's text is the status line.
class TStatusBar : public TControl {
  public:
    using TControl::TControl;
    const std::u16string& PanelText() const { return m_text; }
    void SetPanelText(std::u16string value) { Set(m_text, std::move(value)); }

  private:
    std::u16string m_text;
};

class TTimer : public TControl {
  public:
    using TControl::TControl;
    int Interval = 100;
    std::function<void()> OnTimer;
};

// Size of the file system entry for `path` (any kind of entry, directories included); -1 when
// there is none.
std::int64_t GetFileSize64(const std::u16string& path);
// Does `path` name an existing regular file.
bool FileExists(const std::u16string& path);

// Whether the window can take `path` as its next file (Ctrl+O, a drop), judged as the command
// line's batch forms judge: a program or package by its content whatever its name, any other
// file only when named like a program (as the start-up gate takes it).
struct NextFile {
    std::u16string extension;  // the extension the content gives it; empty: its name's
    std::u16string refusal;    // why it cannot be examined ("it is a folder"); empty: it can
};
NextFile JudgeNextFile(FileSystem& files, const std::u16string& path);

// Whether a structure found in the file backs the installer `label`: true when one of the
// label's builder is found, false when the label names an installer whose structure Tovalis
// checks and none is found, none when it has no check for that installer or names none.
std::optional<bool> LabelConfirmed(std::u16string_view label,
                                   const std::vector<InstallerStructure>& structures);

// The window model. Handlers are members named after control and event.
class TForm1 : private ExamineEvents {
  public:
    using Runner =
        std::function<RunOutcome(const std::u16string& file, const std::u16string& params,
                                 std::uint16_t show, LaunchHost& host)>;

    // `runner` starts files for the run buttons; by default RunAndWait. `files` is where the
    // examined file is looked up and read.
    explicit TForm1(TFormHost& host, Runner runner = {}, FileSystem& files = RealFileSystem());
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Window caption.
    const std::u16string& Caption() const { return m_caption; }
    void SetCaption(std::u16string value);
    std::function<void()> OnCaptionChanged;

    // The examined file and the unit's scan window.
    std::u16string TargetFileName;
    // The extension the file is taken to have (".exe", ".msi"), for a front end that decides by
    // the file's content; empty: the name's own extension, as the window does.
    std::u16string ExtensionOverride;
    TScanBuffer ScanBuffer;

    // Controls, under their designer names.
    TButtonedEdit ButtonedEdit1{"ButtonedEdit1"};    // File
    TButtonedEdit ButtonedEdit4{"ButtonedEdit4"};    // File version
    TButtonedEdit ButtonedEdit6{"ButtonedEdit6"};    // Product Name
    TButtonedEdit ButtonedEdit5{"ButtonedEdit5"};    // Product version
    TButtonedEdit ButtonedEdit10{"ButtonedEdit10"};  // Company Name
    TButtonedEdit ButtonedEdit7{"ButtonedEdit7"};    // Legal Copyright
    TButtonedEdit ButtonedEdit8{"ButtonedEdit8"};    // File Description
    TButtonedEdit ButtonedEdit11{"ButtonedEdit11"};  // File Size (bytes)
    TButtonedEdit ButtonedEdit9{"ButtonedEdit9"};    // Comments
    TButtonedEdit ButtonedEdit2{"ButtonedEdit2"};    // Installer
    TButtonedEdit ButtonedEdit3{"ButtonedEdit3"};    // Key
    TButton BitBtn4{"BitBtn4", u"Install"};
    TButton BitBtn1{"BitBtn1", u"/?"};
    TButton BitBtn2{"BitBtn2", u"/help"};
    TButton Button1{"Button1", u"Identify"};
    TButton BitBtn3{"BitBtn3", u"BitBtn3"};
    TLabel Label11{"Label11", MakerAddress};
    TStatusBar StatusBar1{"StatusBar1"};
    TTimer Timer1{"Timer1"};

    // The maker's web address (the link label's caption) and the page it opens.
    static const std::u16string MakerAddress;

    // Start-up: FormCreate takes the command-line arguments (without the program name).
    void FormCreate(const std::vector<std::u16string>& arguments);
    void Timer1Timer();

    // Commands and handlers.
    void Button1Click();  // Identify
    void BitBtn3Click();  // silent key table
    void BitBtn4Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void SetFieldsEditable(bool editable);
    void ButtonedEdit1LeftButtonClick();
    // The file's properties, for any examined file (the File field's menu, Alt+Enter); nothing
    // before the start-up sequence has named a file.
    void FileProperties();
    void ButtonedEdit3RightButtonClick();
    void FormDblClick();
    void Label11Click();
    void Label11MouseEnter();
    void Label11MouseLeave();
    // Field colour on change (and the Key field's copy button).
    void ButtonedEdit2Change();
    void ButtonedEdit3Change();
    void ButtonedEdit4Change();
    void ButtonedEdit5Change();
    void ButtonedEdit6Change();
    void ButtonedEdit7Change();
    void ButtonedEdit8Change();
    void ButtonedEdit9Change();
    void ButtonedEdit10Change();
    void ButtonedEdit11Change();

    // The field control with this designer name (one of kFields); throws std::out_of_range for
    // any other name.
    TButtonedEdit& FieldControl(std::string_view designerName);
    const TButtonedEdit& FieldControl(std::string_view designerName) const;

    // Last run's exit code, as the status line shows it (signed 32-bit).
    std::int32_t ExitCode() const { return m_exitCode; }
    // The last run's whole outcome: started or not and why, and its exit code; none before the
    // first run.
    const std::optional<RunOutcome>& LastRun() const { return m_lastRun; }

    // A run button's run is going on.
    bool Running() const { return m_running; }
    // Asks the run going on to end with everything it started; nothing when none is.
    void CancelRun() {
        if (m_running)
            m_cancelRequested = true;
    }
    // What the host answers the launcher's cancel poll with.
    bool RunCancelRequested() const { return m_running && m_cancelRequested; }
    // Called when a run starts and when it has ended.
    std::function<void()> OnRunningChanged;

    // The trust check's full answer (with its reason), once the start-up sequence has run it.
    const std::optional<TrustReport>& LastTrustReport() const { return m_trust; }
    // Why the trust store the user named cannot be used, once the check has said so; none
    // while it can be used.
    const std::optional<std::u16string>& TrustStoreProblem() const { return m_trustStoreProblem; }

    // The examination of TargetFileName: opened by the first step that reads the file, kept
    // for every later step; none before that.
    Examination* CurrentExamination() const { return m_exam.get(); }

  private:
    // The examination's events, shown on the controls.
    void VersionRead(const VersionFields& fields) override;
    void Status(std::u16string_view text) override;
    void TrustStoreUnusable(std::u16string_view message) override;
    void TrustChecked(const TrustReport& report) override;
    void VersionFallback(const VersionFields& filled) override;
    void StepFailed() override;
    void IdentifyBegins(std::u16string_view fileName) override;
    void Reading() override;
    void SizeKnown(std::int64_t size) override;
    void Labelled(std::u16string_view label, std::u16string_view status) override;
    void ProductKey(std::u16string_view key) override;
    void IdentifyFailed(std::u16string_view message) override;

    // Every field control, in designer-name order.
    std::array<TButtonedEdit*, 11> Edits();
    void ColourByText(TButtonedEdit& edit);
    void SetInstallerImage(int index);
    void SetBusy();
    void RunFile(const std::u16string& status, const std::u16string& parameters);
    // ExtensionOverride when set, else TargetFileName's normalized extension.
    std::u16string TargetExtension() const;
    // Does TargetFileName name an existing regular file (looked up anew each time).
    bool TargetExists();
    // The examination of TargetFileName, opened on first use.
    Examination& Exam();
    // Runs a window handler; an error that escapes it goes to the default error handler.
    template <typename F>
    void WithDefaultHandler(F&& handler);

    TFormHost& m_host;
    Runner m_runner;
    FileSystem& m_files;
    std::unique_ptr<Examination> m_exam;
    std::u16string m_caption = u"Tovalis";
    std::int32_t m_exitCode = 0;
    std::optional<RunOutcome> m_lastRun;
    bool m_running = false;
    bool m_cancelRequested = false;
    std::optional<TrustReport> m_trust;
    std::optional<std::u16string> m_trustStoreProblem;
    // Whether the trust store was judged; once, as the window has one form a process.
    bool m_trustStoreAsked = false;
};

}  // namespace tovalis
