/*
 * Holds the main window's logic: the constructor wires the controls' events, a timer starts the
 * sequence, and the form passes itself as the receiver of the examination's events, which fill the
 * fields. The examination is cached in m_exam and rebuilt when the target path changes, and the
 * trust report is kept in m_trust. The start sequence reads fields and trust, then clicks the
 * hidden Button1 to identify the installer; Labelled and IdentifyFailed click the hidden BitBtn3
 * to look up the silent key and re-enable the run buttons. Handler errors go to the host through
 * WithDefaultHandler.
 */
#include "app/Unit1.h"

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "fileinfo/VerInfo.h"
#include "identify/Evidence.h"
#include "identify/InstallerLabels.h"
#include "identify/SilentKeys.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "products/ProductRules.h"

namespace tovalis {

namespace {

// IdentifyFailed compares the installer field with this text, so it clears only this placeholder
// and keeps any real label.
constexpr char16_t kReadingFile[] = u"Reading file ...";
constexpr std::uint16_t kSwShow = 5;

}  // namespace

const std::u16string TForm1::MakerAddress = u"https://tovalis.org";

// ---------------------------------------------------------------------------------------------
// Controls

void TButtonedEdit::SetText(std::u16string value) {
    // Setting the same text is a no-op, so Changed and OnChange fire only on a real change and the
    // handlers that re-colour a field do not run for repeated values.
    if (m_text == value)
        return;
    m_text = std::move(value);
    Changed();
    if (OnChange)
        OnChange();
}

// ---------------------------------------------------------------------------------------------
// File helpers

std::int64_t GetFileSize64(const std::u16string& path) {
    return RealFileSystem().Stat(ToUtf8(path)).size;
}

bool FileExists(const std::u16string& path) {
    return RealFileSystem().Stat(ToUtf8(path)).kind == EntryKind::Regular;
}

// An empty NextFile means the file can be taken as named; an extension means its content is a
// program or package under another name; otherwise a refusal is returned. A Stat error of 0 or
// ENOENT reads as missing, and any other errno is shown through its generic message.
NextFile JudgeNextFile(FileSystem& files, const std::u16string& path) {
    const auto because = [](std::u16string refusal) { return NextFile{{}, std::move(refusal)}; };
    const auto systemText = [](int error) {
        return FromUtf8(std::generic_category().message(error));
    };
    const EntryInfo entry = files.Stat(ToUtf8(path));
    switch (entry.kind) {
        case EntryKind::None:
            return because(entry.error == 0 || entry.error == ENOENT
                               ? u"it does not exist"
                               : u"it cannot be looked at (" + systemText(entry.error) + u")");
        case EntryKind::Directory:
            return because(u"it is a folder");
        case EntryKind::Other:
            return because(u"it is not a regular file");
        case EntryKind::Regular:
            break;
    }
    const bool namedLikeProgram = IsProgramExtension(NormalizedExtension(path));
    Examination exam(files, path);
    if (exam.OpenError() != 0)
        return because(u"it cannot be read (" + systemText(exam.OpenError()) + u")");
    const FileKind kind = exam.Kind();
    // A file named like a program is accepted once it opens, whatever its content kind.
    if (namedLikeProgram)
        return {};
    switch (kind) {
        case FileKind::Pe32:
        case FileKind::Pe32Plus:
        // Truncated content is still offered as a program, since that kind marks a program cut
        // short.
        case FileKind::Truncated:
            return NextFile{u".exe", {}};
        case FileKind::Msi:
            return NextFile{u".msi", {}};
        case FileKind::Empty:
            return because(u"it is empty");
        case FileKind::Unreadable:
            return because(u"it cannot be read");
        case FileKind::Other:
            break;
    }
    return because(u"it is neither a Windows program nor a Windows Installer package");
}

std::optional<bool> LabelConfirmed(std::u16string_view label,
                                   const std::vector<InstallerStructure>& structures) {
    return InstallerConfirmed(InstallerId(label), structures);
}

// ---------------------------------------------------------------------------------------------
// The window

TForm1::TForm1(TFormHost& host, Runner runner, FileSystem& files)
    : m_host(host), m_runner(std::move(runner)), m_files(files) {
    // Without a runner, the form runs the target through RunAndWait.
    if (!m_runner) {
        m_runner = [](const std::u16string& file, const std::u16string& params, std::uint16_t show,
                      LaunchHost& launchHost) {
            return RunAndWait(file, params, show, launchHost);
        };
    }

    // Fields: all read-only and grey but the File field (white) and the Key field (editable).
    ButtonedEdit1.SetColor(TColor::clWindow);
    // The trust badge stays hidden until TrustChecked shows it for a trusted report.
    ButtonedEdit1.SetLeftButton({.Visible = false, .ImageIndex = 2, .PressedImageIndex = 3});
    ButtonedEdit1.OnLeftButtonClick = [this] { ButtonedEdit1LeftButtonClick(); };

    ButtonedEdit10.SetLeftButton({.Visible = false, .ImageIndex = 20, .PressedImageIndex = -1});
    ButtonedEdit10.SetRightButton({.Visible = true, .ImageIndex = -1, .PressedImageIndex = -1});

    ButtonedEdit2.SetLeftButton({.Visible = true, .ImageIndex = -1, .PressedImageIndex = -1});

    // The Key field is the only field left writable; its copy button appears once
    // ButtonedEdit3Change sees text.
    ButtonedEdit3.SetReadOnly(false);
    ButtonedEdit3.SetRightButton({.Visible = false, .ImageIndex = 0, .PressedImageIndex = 1});
    ButtonedEdit3.OnRightButtonClick = [this] { ButtonedEdit3RightButtonClick(); };

    ButtonedEdit2.OnChange = [this] { ButtonedEdit2Change(); };
    ButtonedEdit3.OnChange = [this] { ButtonedEdit3Change(); };
    ButtonedEdit4.OnChange = [this] { ButtonedEdit4Change(); };
    ButtonedEdit5.OnChange = [this] { ButtonedEdit5Change(); };
    ButtonedEdit6.OnChange = [this] { ButtonedEdit6Change(); };
    ButtonedEdit7.OnChange = [this] { ButtonedEdit7Change(); };
    ButtonedEdit8.OnChange = [this] { ButtonedEdit8Change(); };
    ButtonedEdit9.OnChange = [this] { ButtonedEdit9Change(); };
    ButtonedEdit10.OnChange = [this] { ButtonedEdit10Change(); };
    ButtonedEdit11.OnChange = [this] { ButtonedEdit11Change(); };

    // Buttons.
    BitBtn4.SetHint(u"Start with the key");
    BitBtn1.SetHint(u"Start with the key \"/?\"");
    BitBtn2.SetHint(u"Start with the key \"/help\"");
    BitBtn4.OnClick = [this] { BitBtn4Click(); };
    BitBtn1.OnClick = [this] { BitBtn1Click(); };
    BitBtn2.OnClick = [this] { BitBtn2Click(); };
    // Button1 and BitBtn3 are hidden; code clicks them to drive identification and the key lookup.
    Button1.SetVisible(false);
    Button1.OnClick = [this] { Button1Click(); };
    BitBtn3.SetVisible(false);
    BitBtn3.OnClick = [this] { BitBtn3Click(); };

    Label11.OnClick = [this] { Label11Click(); };
    Label11.OnMouseEnter = [this] { Label11MouseEnter(); };
    Label11.OnMouseLeave = [this] { Label11MouseLeave(); };

    // Timer1Timer disables the timer as its first step, so the start sequence runs once each time
    // the timer is enabled.
    Timer1.Interval = 100;
    Timer1.SetEnabled(true);
    Timer1.OnTimer = [this] { Timer1Timer(); };
}

void TForm1::SetCaption(std::u16string value) {
    if (m_caption == value)
        return;
    m_caption = std::move(value);
    if (OnCaptionChanged)
        OnCaptionChanged();
}

// Only std::exception is caught; its message goes to the host's error display and the event
// returns normally.
template <typename F>
void TForm1::WithDefaultHandler(F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        m_host.ShowError(ErrorMessage(e));
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TForm1::FormCreate(const std::vector<std::u16string>& arguments) {
    // With no arguments the target is empty, so Timer1Timer falls back to the open dialog.
    TargetFileName = arguments.empty() ? std::u16string() : arguments.front();
}

// Cancelling the dialog ends the process, and so does a target whose extension is not a program's,
// even one just chosen. The second TargetExists check covers the file vanishing between the two
// checks.
void TForm1::Timer1Timer() {
    WithDefaultHandler([this] {
        Timer1.SetEnabled(false);
        // A sequence run again (another file, or the same file anew) examines afresh.
        m_exam.reset();
        m_trust.reset();

        if (!TargetExists()) {
            auto chosen = m_host.OpenDialog(u"Application File|*.exe");
            if (!chosen) {
                m_host.Terminate();
                return;
            }
            TargetFileName = *chosen;
        }

        if (!IsProgramExtension(TargetExtension())) {
            m_host.Terminate();
            return;
        }

        SetCaption(ToolCaption(m_host.ExeName()));

        if (!TargetExists())
            return;

        // A store the user named that cannot be used is said once: the window has one form a
        // process.
        ExaminationOptions options;
        // After the first run m_trustStoreAsked is true, so later runs skip the store check and
        // its error.
        options.checkTrustStore = !m_trustStoreAsked;
        ExaminationResult result;
        ReadFieldsAndTrust(Exam(), options, result, *this);
        m_trustStoreAsked = true;
        m_trust = result.trust;

        // Pending messages are handled so the filled fields paint before identification starts.
        m_host.ProcessMessages();
        Button1.Click();
    });
}

// ---------------------------------------------------------------------------------------------
// The examination's events

void TForm1::VersionRead(const VersionFields& fields) {
    // Each SetText fires the field's OnChange, so each field is recoloured as it is filled.
    ButtonedEdit4.SetText(fields.fileVersion);
    ButtonedEdit5.SetText(fields.productVersion);
    ButtonedEdit6.SetText(fields.productName);
    ButtonedEdit10.SetText(fields.companyName);
    ButtonedEdit7.SetText(fields.legalCopyright);
    ButtonedEdit8.SetText(fields.fileDescription);
    ButtonedEdit9.SetText(fields.comments);
    m_host.ProcessMessages();
}

void TForm1::Status(std::u16string_view text) {
    StatusBar1.SetPanelText(std::u16string(text));
    m_host.ProcessMessages();
}

void TForm1::TrustStoreUnusable(std::u16string_view message) {
    m_trustStoreProblem = std::u16string(message);
    m_host.ShowError(std::u16string(message));
}

void TForm1::TrustChecked(const TrustReport& report) {
    // Kept before the mark changes, so that the view's tooltip shows this report.
    m_trust = report;
    TEditButton badge = ButtonedEdit1.LeftButton();
    badge.Visible = report.trusted;
    ButtonedEdit1.SetLeftButton(badge);
}

// Only fields still empty are filled, so values already set by VersionRead are kept.
void TForm1::VersionFallback(const VersionFields& filled) {
    if (ButtonedEdit4.Text().empty())
        ButtonedEdit4.SetText(filled.fileVersion);
    if (ButtonedEdit5.Text().empty())
        ButtonedEdit5.SetText(filled.productVersion);
    if (ButtonedEdit6.Text().empty())
        ButtonedEdit6.SetText(filled.productName);
}

void TForm1::StepFailed() {
    m_host.ProcessMessages();
}

void TForm1::SetInstallerImage(int index) {
    TEditButton button = ButtonedEdit2.LeftButton();
    button.ImageIndex = index;
    ButtonedEdit2.SetLeftButton(button);
}

// Run buttons stay disabled until BitBtn3Click enables them, and Button1 until Labelled or
// IdentifyFailed.
void TForm1::SetBusy() {
    Button1.SetEnabled(false);
    BitBtn1.SetEnabled(false);
    BitBtn2.SetEnabled(false);
    BitBtn4.SetEnabled(false);
    SetInstallerImage(-1);
}

void TForm1::IdentifyBegins(std::u16string_view fileName) {
    ButtonedEdit1.SetText(std::u16string(fileName));
    SetBusy();
    m_host.ProcessMessages();
}

void TForm1::Reading() {
    ButtonedEdit2.SetText(kReadingFile);
    StatusBar1.SetPanelText(kReadingFile);
    SetBusy();
    m_host.ProcessMessages();
}

void TForm1::SizeKnown(std::int64_t size) {
    ButtonedEdit11.SetText(IntToText(size));
    m_host.ProcessMessages();
}

// BitBtn3's click looks up the silent key for the label just set, so the label must be set first.
void TForm1::Labelled(std::u16string_view label, std::u16string_view status) {
    ButtonedEdit2.SetText(std::u16string(label));
    StatusBar1.SetPanelText(std::u16string(status));
    BitBtn3.Click();
    Button1.SetEnabled(true);
}

void TForm1::ProductKey(std::u16string_view key) {
    ButtonedEdit3.SetText(std::u16string(key));
}

void TForm1::IdentifyFailed(std::u16string_view message) {
    ScanBuffer.Clear();
    StatusBar1.SetPanelText(std::u16string(message));
    if (ButtonedEdit2.Text() == kReadingFile)
        ButtonedEdit2.SetText(u"");
    BitBtn3.Click();
    Button1.SetEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Identify

std::u16string TForm1::TargetExtension() const {
    return ExtensionOverride.empty() ? NormalizedExtension(TargetFileName) : ExtensionOverride;
}

bool TForm1::TargetExists() {
    return m_files.Stat(ToUtf8(TargetFileName)).kind == EntryKind::Regular;
}

// ExtensionOverride is copied only when a new examination is made; an existing one for the same
// path keeps its earlier value.
Examination& TForm1::Exam() {
    if (!m_exam || m_exam->Path() != TargetFileName) {
        m_exam = std::make_unique<Examination>(m_files, TargetFileName);
        m_exam->typeExtension = ExtensionOverride;
    }
    return *m_exam;
}

void TForm1::Button1Click() {
    ButtonedEdit2.SetText(u"");
    if (!TargetExists())
        return;
    if (TargetFileName == m_host.ExeName())
        return;
    // The product rules compare the fields as the window shows them.
    const VersionFields shown{ButtonedEdit4.Text(),  ButtonedEdit5.Text(), ButtonedEdit6.Text(),
                              ButtonedEdit10.Text(), ButtonedEdit7.Text(), ButtonedEdit8.Text(),
                              ButtonedEdit9.Text()};
    const IdentifyTarget target{TargetFileName, ExtensionOverride,
                                [this]() -> Examination& { return Exam(); }};
    Identify(target, ScanBuffer, shown, *this);
}

// The icon is set from a matching row even when it has no key; with no row the key stays cleared.
void TForm1::BitBtn3Click() {
    ButtonedEdit3.SetText(u"");
    if (const SilentKeyRow* row = FindSilentKey(ButtonedEdit2.Text())) {
        SetInstallerImage(row->icon);
        if (row->key)
            ButtonedEdit3.SetText(*row->key);
    }
    BitBtn1.SetEnabled(true);
    BitBtn2.SetEnabled(true);
    BitBtn4.SetEnabled(true);
    m_host.ProcessMessages();
}

// ---------------------------------------------------------------------------------------------
// Run buttons and window behaviour

void TForm1::RunFile(const std::u16string& status, const std::u16string& parameters) {
    SetFieldsEditable(false);
    StatusBar1.SetPanelText(status);
    BitBtn1.SetEnabled(false);
    BitBtn2.SetEnabled(false);
    BitBtn4.SetEnabled(false);
    m_host.ProcessMessages();

    // Reset before the run, so a runner that throws leaves the exit code at 0.
    m_exitCode = 0;
    {
        // Running() holds while the runner runs, also when it throws.
        struct RunningScope {
            TForm1& form;
            explicit RunningScope(TForm1& f) : form(f) { Set(true); }
            ~RunningScope() { Set(false); }
            void Set(bool running) {
                form.m_running = running;
                form.m_cancelRequested = false;
                if (form.OnRunningChanged)
                    form.OnRunningChanged();
            }
        } running(*this);
        m_lastRun = m_runner(TargetFileName, parameters, kSwShow, m_host);
    }
    m_exitCode = static_cast<std::int32_t>(m_lastRun->exitCode);
    StatusBar1.SetPanelText(u"");
    StatusBar1.SetPanelText(RunStatusLine(*m_lastRun));

    BitBtn1.SetEnabled(true);
    BitBtn2.SetEnabled(true);
    BitBtn4.SetEnabled(true);
    SetFieldsEditable(true);
}

void TForm1::BitBtn4Click() {
    WithDefaultHandler([this] {
        // The key text is passed to the runner as the parameters unchanged; the status line
        // repeats it after the file field.
        const std::u16string key = ButtonedEdit3.Text();
        RunFile(u"Start: " + ButtonedEdit1.Text() + u" " + key, key);
    });
}

void TForm1::BitBtn1Click() {
    WithDefaultHandler([this] { RunFile(u"Start: " + ButtonedEdit1.Text() + u" /?", u"/?"); });
}

void TForm1::BitBtn2Click() {
    WithDefaultHandler(
        [this] { RunFile(u"Start: " + ButtonedEdit1.Text() + u" /help", u"/help"); });
}

std::array<TButtonedEdit*, 11> TForm1::Edits() {
    return {&ButtonedEdit1, &ButtonedEdit2,  &ButtonedEdit3, &ButtonedEdit4,
            &ButtonedEdit5, &ButtonedEdit6,  &ButtonedEdit7, &ButtonedEdit8,
            &ButtonedEdit9, &ButtonedEdit10, &ButtonedEdit11};
}

// A linear search over the eleven fields by designer name; when none matches it throws
// std::out_of_range. The const overload casts away const to reuse this search.
TButtonedEdit& TForm1::FieldControl(std::string_view designerName) {
    for (TButtonedEdit* edit : Edits()) {
        if (edit->Name() == designerName)
            return *edit;
    }
    throw std::out_of_range("no field control named " + std::string(designerName));
}

const TButtonedEdit& TForm1::FieldControl(std::string_view designerName) const {
    return const_cast<TForm1*>(this)->FieldControl(designerName);
}

// Disabling greys every field and locks the key. Enabling whitens only fields with text, so empty
// fields keep the colour they had.
void TForm1::SetFieldsEditable(bool editable) {
    ButtonedEdit3.SetReadOnly(!editable);
    for (TButtonedEdit* field : Edits()) {
        if (!editable) {
            field->SetColor(TColor::clBtnFace);
        } else if (!field->Text().empty()) {
            field->SetColor(TColor::clWindow);
        }
    }
}

void TForm1::ColourByText(TButtonedEdit& edit) {
    edit.SetColor(edit.Text().empty() ? TColor::clBtnFace : TColor::clWindow);
}

void TForm1::ButtonedEdit2Change() {
    ColourByText(ButtonedEdit2);
}
// The copy button is shown only while the key field has text.
void TForm1::ButtonedEdit3Change() {
    ColourByText(ButtonedEdit3);
    TEditButton copy = ButtonedEdit3.RightButton();
    copy.Visible = !ButtonedEdit3.Text().empty();
    ButtonedEdit3.SetRightButton(copy);
}
void TForm1::ButtonedEdit4Change() {
    ColourByText(ButtonedEdit4);
}
void TForm1::ButtonedEdit5Change() {
    ColourByText(ButtonedEdit5);
}
void TForm1::ButtonedEdit6Change() {
    ColourByText(ButtonedEdit6);
}
void TForm1::ButtonedEdit7Change() {
    ColourByText(ButtonedEdit7);
}
void TForm1::ButtonedEdit8Change() {
    ColourByText(ButtonedEdit8);
}
void TForm1::ButtonedEdit9Change() {
    ColourByText(ButtonedEdit9);
}
void TForm1::ButtonedEdit10Change() {
    ColourByText(ButtonedEdit10);
}
void TForm1::ButtonedEdit11Change() {
    ColourByText(ButtonedEdit11);
}

void TForm1::ButtonedEdit1LeftButtonClick() {
    WithDefaultHandler([this] { m_host.ShowProperties(TargetFileName); });
}

// Unlike the badge click, an empty target name is skipped.
void TForm1::FileProperties() {
    WithDefaultHandler([this] {
        if (!TargetFileName.empty())
            m_host.ShowProperties(TargetFileName);
    });
}

void TForm1::ButtonedEdit3RightButtonClick() {
    WithDefaultHandler([this] { m_host.SetClipboardText(ButtonedEdit3.Text()); });
}

void TForm1::FormDblClick() {
    WithDefaultHandler([this] {
        m_host.SetClipboardText(VersionSignatureLine(ButtonedEdit6.Text(), ButtonedEdit10.Text(),
                                                     ButtonedEdit7.Text(), ButtonedEdit8.Text(),
                                                     ButtonedEdit9.Text()));
    });
}

void TForm1::Label11Click() {
    WithDefaultHandler([this] {
        // The label stays disabled from before the address is opened until after the host's 500
        // sleep.
        Label11.SetEnabled(false);
        m_host.ProcessMessages();
        m_host.OpenUrl(MakerAddress + u"/index/tovalis/0-27");
        m_host.ProcessMessages();
        m_host.Sleep(500);
        Label11.SetEnabled(true);
    });
}

void TForm1::Label11MouseEnter() {
    Label11.SetUnderline(true);
}
void TForm1::Label11MouseLeave() {
    Label11.SetUnderline(false);
}

}  // namespace tovalis
