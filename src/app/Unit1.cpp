#include "app/Unit1.h"

#include <exception>

#include "fileinfo/MyFileInfo.h"
#include "fileinfo/VerInfo.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "identify/InstallerLabels.h"
#include "identify/SignatureRules.h"
#include "identify/SilentKeys.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "products/ProductRules.h"

#ifndef TOVALIS_PROJECT_VERSION
#define TOVALIS_PROJECT_VERSION ""
#endif

namespace tovalis {

namespace {

constexpr char16_t kReadingFile[] = u"Reading file ...";
constexpr std::uint16_t kSwShow = 5;

}  // namespace

const std::u16string TForm1::MakerAddress = u"https://tovalis.org";

// ---------------------------------------------------------------------------------------------
// Controls

void TButtonedEdit::SetText(std::u16string value) {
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

// ---------------------------------------------------------------------------------------------
// The window

TForm1::TForm1(TFormHost& host, Runner runner, FileSystem& files)
    : m_host(host), m_runner(std::move(runner)), m_files(files) {
    if (!m_runner) {
        m_runner = [](const std::u16string& file, const std::u16string& params, std::uint16_t show,
                      LaunchHost& launchHost) {
            return RunAndWait(file, params, show, launchHost);
        };
    }

    // Fields: all read-only and grey but the File field (white) and the Key field (editable).
    ButtonedEdit1.SetColor(TColor::clWindow);
    ButtonedEdit1.SetLeftButton({.Visible = false, .ImageIndex = 2, .PressedImageIndex = 3});
    ButtonedEdit1.OnLeftButtonClick = [this] { ButtonedEdit1LeftButtonClick(); };

    ButtonedEdit10.SetLeftButton({.Visible = false, .ImageIndex = 20, .PressedImageIndex = -1});
    ButtonedEdit10.SetRightButton({.Visible = true, .ImageIndex = -1, .PressedImageIndex = -1});

    ButtonedEdit2.SetLeftButton({.Visible = true, .ImageIndex = -1, .PressedImageIndex = -1});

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
    Button1.SetVisible(false);
    Button1.OnClick = [this] { Button1Click(); };
    BitBtn3.SetVisible(false);
    BitBtn3.OnClick = [this] { BitBtn3Click(); };

    Label11.OnClick = [this] { Label11Click(); };
    Label11.OnMouseEnter = [this] { Label11MouseEnter(); };
    Label11.OnMouseLeave = [this] { Label11MouseLeave(); };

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
    TargetFileName = arguments.empty() ? std::u16string() : arguments.front();
}

std::u16string TForm1::OwnFileVersion() {
    // A Linux executable carries no version resource; the build's own version stands in.
    std::u16string version = GetFileVersionString(m_host.ExeName());
    if (version.empty())
        version = u"" TOVALIS_PROJECT_VERSION;
    return version;
}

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

        SetCaption(u"Tovalis " + OwnFileVersion());

        if (!TargetExists())
            return;

        const TFileVersionInfo& info = Exam().VersionInfo();
        ButtonedEdit4.SetText(Trim(info.FileVersion));
        ButtonedEdit5.SetText(Trim(info.ProductVersion));
        ButtonedEdit6.SetText(Trim(info.ProductName));
        ButtonedEdit10.SetText(Trim(info.CompanyName));
        ButtonedEdit7.SetText(Trim(info.LegalCopyRight));
        ButtonedEdit8.SetText(Trim(info.FileDescription));
        ButtonedEdit9.SetText(Trim(info.Comments));
        m_host.ProcessMessages();

        try {
            StatusBar1.SetPanelText(u"Check if a file is Trusted ...");
            m_host.ProcessMessages();
            TEditButton badge = ButtonedEdit1.LeftButton();
            // A store the user named that cannot be used is said once; the check goes on and
            // finds no trusted root.
            if (!m_trustStoreAsked) {
                m_trustStoreAsked = true;
                if (auto problem = TrustStoreProblem())
                    m_host.ShowError(FromUtf8(*problem));
            }
            m_trust = Exam().Trust();
            badge.Visible = m_trust->trusted;
            ButtonedEdit1.SetLeftButton(badge);
        } catch (...) {
            m_host.ProcessMessages();
        }

        if (ButtonedEdit4.Text().empty() || ButtonedEdit5.Text().empty()) {
            try {
                TVerInfoRes verInfo(TargetFileName, Exam().VersionData());
                if (ButtonedEdit4.Text().empty())
                    ButtonedEdit4.SetText(verInfo.FileVersion());
                if (ButtonedEdit5.Text().empty())
                    ButtonedEdit5.SetText(verInfo.ProductVersion());
                // The product's own name; the company's name belongs to its own field.
                if (ButtonedEdit6.Text().empty())
                    ButtonedEdit6.SetText(Trim(verInfo.GetUserDefKeyString(u"ProductName")));
            } catch (...) {
                m_host.ProcessMessages();
            }
        }

        m_host.ProcessMessages();
        Button1.Click();
    });
}

// ---------------------------------------------------------------------------------------------
// Identify

void TForm1::SetInstallerImage(int index) {
    TEditButton button = ButtonedEdit2.LeftButton();
    button.ImageIndex = index;
    ButtonedEdit2.SetLeftButton(button);
}

void TForm1::RunProductRules() {
    const ProductRuleFields fields{ButtonedEdit2.Text(), ButtonedEdit1.Text(),
                                   ButtonedEdit11.Text(), ButtonedEdit3.Text()};
    auto key = MatchProductRules(ButtonedEdit6.Text(), ButtonedEdit10.Text(), ButtonedEdit7.Text(),
                                 ButtonedEdit8.Text(), ButtonedEdit9.Text(), ButtonedEdit4.Text(),
                                 ButtonedEdit5.Text(), fields);
    if (key)
        ButtonedEdit3.SetText(*key);
}

bool TForm1::IdentifyInstaller() {
    auto hit = tovalis::IdentifyInstaller(
        [this](std::size_t pattern) { return ScanBuffer.Occurs(pattern); },
        [this](std::u16string_view status) {
            StatusBar1.SetPanelText(std::u16string(status));
            m_host.ProcessMessages();
        });
    if (m_exam) {
        m_exam->hit = hit;
        m_exam->hitWindow = ScanBuffer.Length();
    }
    if (hit) {
        ButtonedEdit2.SetText(hit->label);
        StatusBar1.SetPanelText(hit->hint);
        BitBtn3.Click();
        Button1.SetEnabled(true);
        return true;
    }
    StatusBar1.SetPanelText(u"");
    ButtonedEdit2.SetText(std::u16string(label::Unknown));
    BitBtn3.Click();
    Button1.SetEnabled(true);
    return false;
}

std::u16string TForm1::TargetExtension() const {
    return ExtensionOverride.empty() ? NormalizedExtension(TargetFileName) : ExtensionOverride;
}

bool TForm1::TargetExists() {
    return m_files.Stat(ToUtf8(TargetFileName)).kind == EntryKind::Regular;
}

Examination& TForm1::Exam() {
    if (!m_exam || m_exam->Path() != TargetFileName) {
        m_exam = std::make_unique<Examination>(m_files, TargetFileName);
        m_exam->typeExtension = ExtensionOverride;
    }
    return *m_exam;
}

void TForm1::ReadWindow(std::uint64_t limit) {
    Examination& exam = Exam();
    if (exam.File() == nullptr)
        throw EInOutError(exam.OpenError(), InOutErrorMessage(exam.OpenError()));
    // The window continues what the examination has scanned already (the trust check's digest
    // pass may have scanned it all); only bytes not scanned yet are read.
    ScanBuffer.UseRecord(exam.Scan());
    ScanBuffer.ExtendTo(*exam.File(), limit);
}

void TForm1::IdentifyFailed(const std::u16string& message) {
    ScanBuffer.Clear();
    StatusBar1.SetPanelText(message);
    if (ButtonedEdit2.Text() == kReadingFile)
        ButtonedEdit2.SetText(u"");
    BitBtn3.Click();
    Button1.SetEnabled(true);
}

void TForm1::Button1Click() {
    ButtonedEdit2.SetText(u"");
    if (!TargetExists())
        return;
    if (TargetFileName == m_host.ExeName())
        return;

    try {
        ButtonedEdit1.SetText(ExtractFileName(TargetFileName));
        Button1.SetEnabled(false);
        BitBtn1.SetEnabled(false);
        BitBtn2.SetEnabled(false);
        BitBtn4.SetEnabled(false);
        SetInstallerImage(-1);
        m_host.ProcessMessages();

        if (TargetExtension() == u".msi") {
            ButtonedEdit2.SetText(std::u16string(label::WindowsMsi));
            StatusBar1.SetPanelText(u"");
            BitBtn3.Click();
            Button1.SetEnabled(true);
            return;
        }

        ButtonedEdit2.SetText(kReadingFile);
        StatusBar1.SetPanelText(kReadingFile);
        m_host.ProcessMessages();

        const std::int64_t size = Exam().Size();
        ButtonedEdit11.SetText(IntToText(size));
        m_host.ProcessMessages();

        ScanBuffer.Clear();
        ReadWindow(kFirstWindow);
        const bool recognised = IdentifyInstaller();
        if (recognised || size < static_cast<std::int64_t>(kFirstWindow)) {
            ScanBuffer.Clear();
            RunProductRules();
            return;
        }

        // Nothing in the first 10 MiB of a large file: widen the window to 200 MiB. The scan
        // goes on from where the first window ended; every rule is evaluated again.
        ButtonedEdit2.SetText(kReadingFile);
        StatusBar1.SetPanelText(kReadingFile);
        Button1.SetEnabled(false);
        BitBtn1.SetEnabled(false);
        BitBtn2.SetEnabled(false);
        BitBtn4.SetEnabled(false);
        SetInstallerImage(-1);
        m_host.ProcessMessages();
        ReadWindow(kSecondWindow);
        IdentifyInstaller();
        ScanBuffer.Clear();
        RunProductRules();
    } catch (const std::exception& e) {
        IdentifyFailed(ErrorMessage(e));
    }
}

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
    if (m_exitCode != 0) {
        StatusBar1.SetPanelText(u"Exit code: " + IntToText(m_exitCode));
    } else if (m_lastRun->stopped != RunStop::None) {
        // Cancelled or stopped at the time limit: the reason, never an empty line.
        const std::u16string whyNot = DetailOf(m_lastRun->failure);
        StatusBar1.SetPanelText(whyNot.empty() ? u"Cancelled" : whyNot);
    } else if (!m_lastRun->started) {
        // An empty status line would read as success.
        const std::u16string whyNot = DetailOf(m_lastRun->failure);
        StatusBar1.SetPanelText(whyNot.empty()
                                    ? u"Cannot start"
                                    : u"Cannot start: " +
                                          std::u16string(RefusalReason(*m_lastRun->failure)));
    }

    BitBtn1.SetEnabled(true);
    BitBtn2.SetEnabled(true);
    BitBtn4.SetEnabled(true);
    SetFieldsEditable(true);
}

void TForm1::BitBtn4Click() {
    WithDefaultHandler([this] {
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

void TForm1::SetFieldsEditable(bool editable) {
    TButtonedEdit* const fields[] = {&ButtonedEdit1,  &ButtonedEdit2, &ButtonedEdit3,
                                     &ButtonedEdit4,  &ButtonedEdit5, &ButtonedEdit6,
                                     &ButtonedEdit7,  &ButtonedEdit8, &ButtonedEdit9,
                                     &ButtonedEdit10, &ButtonedEdit11};
    ButtonedEdit3.SetReadOnly(!editable);
    for (TButtonedEdit* field : fields) {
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
