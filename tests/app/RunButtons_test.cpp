// The run buttons with a recording runner, and the window's behaviour: field colours, the Key
// field's copy button, the clipboard, the properties button and the link label.
#include "FormTestSupport.h"

namespace tovalis::test {
namespace {

struct RunRecord {
    std::u16string file;
    std::u16string params;
    std::uint16_t show = 0;
    // The window as the run saw it.
    std::u16string status;
    bool keyReadOnly = false;
    bool allGrey = false;
    bool runButtonsDisabled = false;
};

class RunButtonsTest : public ::testing::Test {
  protected:
    RunButtonsTest() {
        form.TargetFileName = u"/home/user/Downloads/setup.exe";
        form.ButtonedEdit1.SetText(u"setup.exe");
        form.ButtonedEdit2.SetText(u"NSIS");
        form.ButtonedEdit3.SetText(u"/S");
        form.ButtonedEdit6.SetText(u"Demo");
    }

    TForm1::Runner Recorder() {
        return [this](const std::u16string& file, const std::u16string& params, std::uint16_t show,
                      LaunchHost& launchHost) {
            EXPECT_EQ(&launchHost, static_cast<LaunchHost*>(&host));
            RunRecord run{file, params, show, form.StatusBar1.PanelText()};
            run.keyReadOnly = form.ButtonedEdit3.ReadOnly();
            run.allGrey = true;
            for (TButtonedEdit* f : AllFields(form))
                run.allGrey &= f->Color() == TColor::clBtnFace;
            run.runButtonsDisabled =
                !form.BitBtn1.Enabled() && !form.BitBtn2.Enabled() && !form.BitBtn4.Enabled();
            runs.push_back(run);
            return RunOutcome{nextStarted, nextExitCode, RunStop::None,
                              nextStarted ? std::nullopt : nextFailure};
        };
    }

    RecordingHost host;
    std::vector<RunRecord> runs;
    std::uint32_t nextExitCode = 0;
    bool nextStarted = true;
    std::optional<RunFailure> nextFailure;
    TForm1 form{host, Recorder()};
};

TEST_F(RunButtonsTest, StartTextsAndParameters) {
    struct Case {
        const char* name;
        std::function<void()> setKey;
        TButton* button;
        std::u16string status;
        std::u16string params;
    };
    const std::vector<Case> cases = {
        {"install with the key", [] {}, &form.BitBtn4, u"Start: setup.exe /S", u"/S"},
        {"install with an empty key", [this] { form.ButtonedEdit3.SetText(u""); }, &form.BitBtn4,
         u"Start: setup.exe ", u""},
        {"install with an edited key", [this] { form.ButtonedEdit3.SetText(u" /a  \"b c\" "); },
         &form.BitBtn4, u"Start: setup.exe  /a  \"b c\" ", u" /a  \"b c\" "},
        {"help switch", [] {}, &form.BitBtn1, u"Start: setup.exe /?", u"/?"},
        {"help word", [] {}, &form.BitBtn2, u"Start: setup.exe /help", u"/help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runs.clear();
        form.ButtonedEdit3.SetText(u"/S");
        c.setKey();
        c.button->Click();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].file, u"/home/user/Downloads/setup.exe");  // the full path
        EXPECT_EQ(runs[0].params, c.params);
        EXPECT_EQ(runs[0].show, 5);
        EXPECT_EQ(runs[0].status, c.status);
    }
}

TEST_F(RunButtonsTest, ExitCodes) {
    const std::vector<std::pair<std::uint32_t, std::u16string>> cases = {
        {0, u""},
        {1602, u"Exit code: 1602"},
        {0xC0000005u, u"Exit code: -1073741819"},
        {0xFFFFFFFFu, u"Exit code: -1"},
    };
    for (const auto& [code, status] : cases) {
        nextExitCode = code;
        form.BitBtn4Click();
        EXPECT_EQ(form.StatusBar1.PanelText(), status);
        EXPECT_EQ(form.ExitCode(), static_cast<std::int32_t>(code));
    }
}

// The launcher's refusal of a file name reads with one lead on the status line.
TEST_F(RunButtonsTest, RefusedFileNameHasOneLead) {
    nextStarted = false;
    nextFailure = BuildCommand(u"/srv/a\"b.exe", u"/S").refusal;
    form.BitBtn1Click();
    EXPECT_EQ(ToUtf8(form.StatusBar1.PanelText()),
              "Cannot start: the file name holds the character '\"', which Windows does not "
              "allow in file names, so its command line could run something else");
    EXPECT_EQ(form.ExitCode(), 0);
}

TEST_F(RunButtonsTest, BusyDuringTheRunIdleAfter) {
    form.BitBtn4Click();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].keyReadOnly);
    EXPECT_TRUE(runs[0].allGrey);
    EXPECT_TRUE(runs[0].runButtonsDisabled);
    EXPECT_GE(host.pumps, 1);

    EXPECT_FALSE(form.ButtonedEdit3.ReadOnly());
    EXPECT_TRUE(form.BitBtn1.Enabled() && form.BitBtn2.Enabled() && form.BitBtn4.Enabled());
    for (TButtonedEdit* f : AllFields(form))
        EXPECT_EQ(f->Color(), f->Text().empty() ? TColor::clBtnFace : TColor::clWindow)
            << f->Name();
}

TEST_F(RunButtonsTest, RunThatCannotStartSaysSo) {
    nextStarted = false;
    nextFailure = MakeRunFailure(RunError::WineMissing, u"wine is not installed");
    form.BitBtn1Click();
    EXPECT_EQ(form.StatusBar1.PanelText(), u"Cannot start: wine is not installed");
    EXPECT_EQ(form.ExitCode(), 0);
    EXPECT_TRUE(form.BitBtn4.Enabled());

    nextFailure.reset();
    form.BitBtn4Click();
    EXPECT_EQ(form.StatusBar1.PanelText(), u"Cannot start");

    // A later run that starts clears it.
    nextStarted = true;
    form.BitBtn4Click();
    EXPECT_EQ(form.StatusBar1.PanelText(), u"");
}

TEST_F(RunButtonsTest, RunnerErrorReachesTheDefaultHandler) {
    TForm1 failing(host,
                   [](const std::u16string&, const std::u16string&, std::uint16_t,
                      LaunchHost&) -> RunOutcome { throw Exception(u"Out of resources"); });
    failing.BitBtn2Click();
    EXPECT_EQ(host.errors, std::vector<std::u16string>{u"Out of resources"});
}

// A cancel is asked of the run going on only, is gone once it has ended, and a stopped run's
// reason stays in the status line instead of an empty one that reads as success.
TEST_F(RunButtonsTest, CancelReachesOnlyTheRunGoingOn) {
    struct Seen {
        bool running = false, before = true, after = false;
    } seen;
    std::vector<bool> runningSeen;
    TForm1 model(
        host, [&](const std::u16string&, const std::u16string&, std::uint16_t, LaunchHost&) {
            seen.running = model.Running();
            seen.before = model.RunCancelRequested();
            model.CancelRun();
            seen.after = model.RunCancelRequested();
            return RunOutcome{
                true, 0, RunStop::Cancel,
                MakeRunFailure(RunError::Cancelled,
                               u"Cancelled: the program and everything it started were ended")};
        });
    model.CancelRun();  // no run: nothing to cancel
    EXPECT_FALSE(model.RunCancelRequested());
    model.OnRunningChanged = [&] { runningSeen.push_back(model.Running()); };
    model.TargetFileName = u"/home/user/Downloads/setup.exe";
    model.ButtonedEdit1.SetText(u"setup.exe");
    model.BitBtn1Click();
    EXPECT_TRUE(seen.running);
    EXPECT_FALSE(seen.before);
    EXPECT_TRUE(seen.after);
    EXPECT_FALSE(model.Running());
    EXPECT_FALSE(model.RunCancelRequested());
    EXPECT_EQ(runningSeen, (std::vector<bool>{true, false}));
    EXPECT_EQ(model.StatusBar1.PanelText(),
              u"Cancelled: the program and everything it started were ended");
    EXPECT_TRUE(model.BitBtn4.Enabled());
}

TEST_F(RunButtonsTest, CopyKeyAndSignatureLine) {
    form.ButtonedEdit3.SetText(u"/s /sms /v\"/qn REBOOT=ReallySuppress\"");
    form.ButtonedEdit3.OnRightButtonClick();
    form.ButtonedEdit8.SetText(u"Demo Setup");
    form.FormDblClick();
    EXPECT_EQ(host.clipboard,
              (std::vector<std::u16string>{u"/s /sms /v\"/qn REBOOT=ReallySuppress\"",
                                           u"Demo,,,Demo Setup,"}));
    EXPECT_EQ(form.StatusBar1.PanelText(), u"");

    host.clipboardFails = true;
    form.FormDblClick();
    EXPECT_EQ(host.errors, std::vector<std::u16string>{u"Cannot open clipboard"});
}

TEST_F(RunButtonsTest, PropertiesOfTheExaminedFile) {
    form.ButtonedEdit1.OnLeftButtonClick();
    EXPECT_EQ(host.properties, std::vector<std::u16string>{u"/home/user/Downloads/setup.exe"});
}

TEST(WindowBehaviourTest, FieldColourFollowsText) {
    RecordingHost host;
    TForm1 form(host);
    for (TButtonedEdit* f : AllFields(form)) {
        if (f == &form.ButtonedEdit1)
            continue;
        SCOPED_TRACE(f->Name());
        f->SetText(u" ");  // blanks count as text
        EXPECT_EQ(f->Color(), TColor::clWindow);
        f->SetText(u"");
        EXPECT_EQ(f->Color(), TColor::clBtnFace);
    }
    // The File field has no change handler: it stays as it is.
    form.ButtonedEdit1.SetText(u"x.exe");
    form.ButtonedEdit1.SetText(u"");
    EXPECT_EQ(form.ButtonedEdit1.Color(), TColor::clWindow);
}

TEST(WindowBehaviourTest, KeyFieldShowsItsCopyButtonOnlyWithText) {
    RecordingHost host;
    TForm1 form(host);
    form.ButtonedEdit3.SetText(u"/S");
    EXPECT_TRUE(form.ButtonedEdit3.RightButton().Visible);
    EXPECT_EQ(form.ButtonedEdit3.Color(), TColor::clWindow);
    form.ButtonedEdit3.SetText(u"");  // emptied by hand
    EXPECT_FALSE(form.ButtonedEdit3.RightButton().Visible);
    EXPECT_EQ(form.ButtonedEdit3.Color(), TColor::clBtnFace);
    form.ButtonedEdit3.SetText(u"-q");
    EXPECT_TRUE(form.ButtonedEdit3.RightButton().Visible);
    EXPECT_EQ(form.ButtonedEdit3.RightButton().ImageIndex, 0);
}

TEST(WindowBehaviourTest, SilentKeyTableClearsTheKeyAndEnablesTheRunButtons) {
    RecordingHost host;
    TForm1 form(host);
    form.ButtonedEdit3.SetText(u"left from before");
    form.ButtonedEdit2.SetLeftButton({true, 6, -1});
    form.BitBtn1.SetEnabled(false);
    form.BitBtn4.SetEnabled(false);
    form.ButtonedEdit2.SetText(u"Unknown");
    form.BitBtn3.Click();
    EXPECT_EQ(form.ButtonedEdit3.Text(), u"");
    EXPECT_EQ(form.ButtonedEdit2.LeftButton().ImageIndex, 6);  // a label in no row keeps it
    EXPECT_TRUE(form.BitBtn1.Enabled() && form.BitBtn4.Enabled());

    form.ButtonedEdit2.SetText(u"Inno Setup");
    form.BitBtn3.Click();
    EXPECT_EQ(form.ButtonedEdit3.Text(), u"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-");
    EXPECT_EQ(form.ButtonedEdit2.LeftButton().ImageIndex, 0);
}

TEST(WindowBehaviourTest, LinkLabel) {
    RecordingHost host;
    TForm1 form(host);
    form.Label11.OnMouseEnter();
    EXPECT_TRUE(form.Label11.Underline());
    form.Label11.OnMouseLeave();
    EXPECT_FALSE(form.Label11.Underline());

    bool enabledWhileOpening = true;
    host.onOpenUrl = [&] { enabledWhileOpening = form.Label11.Enabled(); };
    form.Label11.OnClick();
    EXPECT_EQ(host.urls, std::vector<std::u16string>{u"https://tovalis.org/index/tovalis/0-27"});
    EXPECT_FALSE(enabledWhileOpening);
    EXPECT_EQ(host.sleeps, std::vector<int>{500});
    EXPECT_EQ(host.pumps, 2);
    EXPECT_TRUE(form.Label11.Enabled());
}

}  // namespace
}  // namespace tovalis::test
