// The window's initial state and the start-up sequence: the file from the argument or the
// dialog, the extension gate, the caption, the version fields with their fallback, the trust
// badge, and the Identify command at its end.
#include "FormTestSupport.h"
#include "fileinfo/uSimpleTrustCheck.h"

namespace tovalis::test {
namespace {

// Status bar text while the trust check runs. Tests compare the panel with it either during a
// pump, because the status is cleared once Identify finishes, or after Identify stops early, when
// it stays.
const std::u16string kTrustStatus = u"Check if a file is Trusted ...";

// Returns the path even when the fixture is absent, recording only a non-fatal failure. The test
// then goes on, and its later expectations fail with the missing fixture already named as the
// cause.
fs::path NeedFixture(const std::string& name) {
    const fs::path p = FixturePath(name);
    if (!fs::exists(p))
        ADD_FAILURE() << "fixture " << p << " is missing (built with mingw-w64)";
    return p;
}

// Checks the form straight after construction, before FormCreate or any timer tick has run.
TEST(WindowTest, InitialLooks) {
    RecordingHost host;
    TForm1 form(host);
    EXPECT_EQ(form.Caption(), u"Tovalis");
    // Every field starts empty. ButtonedEdit1 alone has the window colour, and ButtonedEdit3 alone
    // is editable.
    for (TButtonedEdit* field : AllFields(form)) {
        SCOPED_TRACE(field->Name());
        EXPECT_EQ(field->Text(), u"");
        EXPECT_EQ(field->Color(),
                  field == &form.ButtonedEdit1 ? TColor::clWindow : TColor::clBtnFace);
        EXPECT_EQ(field->ReadOnly(), field != &form.ButtonedEdit3);
    }
    EXPECT_EQ(form.ButtonedEdit1.LeftButton(), (TEditButton{false, 2, 3}));
    EXPECT_FALSE(form.ButtonedEdit1.RightButton().Visible);
    EXPECT_EQ(form.ButtonedEdit3.RightButton(), (TEditButton{false, 0, 1}));
    EXPECT_FALSE(form.ButtonedEdit3.LeftButton().Visible);
    EXPECT_EQ(form.ButtonedEdit10.LeftButton(), (TEditButton{false, 20, -1}));
    EXPECT_EQ(form.ButtonedEdit10.RightButton(), (TEditButton{true, -1, -1}));
    EXPECT_EQ(form.ButtonedEdit2.LeftButton(), (TEditButton{true, -1, -1}));

    EXPECT_EQ(form.BitBtn4.Hint(), u"Start with the key");
    EXPECT_EQ(form.BitBtn1.Hint(), u"Start with the key \"/?\"");
    EXPECT_EQ(form.BitBtn2.Hint(), u"Start with the key \"/help\"");
    for (TButton* b : {&form.BitBtn4, &form.BitBtn1, &form.BitBtn2}) {
        EXPECT_TRUE(b->Visible());
        EXPECT_TRUE(b->Enabled());
    }
    EXPECT_FALSE(form.Button1.Visible());
    EXPECT_FALSE(form.BitBtn3.Visible());
    EXPECT_EQ(form.Button1.Caption(), u"Identify");
    // The timer starts enabled and start-up work happens when it fires. The tests below drive this
    // by calling Timer1Timer directly instead of waiting for it.
    EXPECT_TRUE(form.Timer1.Enabled());
    EXPECT_EQ(form.Timer1.Interval, 100);
    EXPECT_EQ(form.Label11.Caption(), TForm1::MakerAddress);
    EXPECT_EQ(form.StatusBar1.PanelText(), u"");
    EXPECT_TRUE(form.ScanBuffer.Empty());
}

// Only the first argument becomes the target, so the trailing "/S" is ignored. An empty argument
// list resets TargetFileName to empty rather than keeping the previous name.
TEST(WindowTest, FormCreateTakesTheFirstArgumentOnly) {
    RecordingHost host;
    TForm1 form(host);
    form.FormCreate({u"/tmp/my setup.exe", u"/S"});
    EXPECT_EQ(form.TargetFileName, u"/tmp/my setup.exe");
    form.FormCreate({});
    EXPECT_EQ(form.TargetFileName, u"");
}

// Start runs FormCreate and then Timer1Timer, the order the program itself follows. Members are
// declared dir, host, form, so the form is built after the host it is given and destroyed before
// it.
class StartupTest : public ::testing::Test {
  protected:
    void Start(const std::u16string& argument) {
        form.FormCreate({argument});
        form.Timer1Timer();
    }
    // Covers the seven version fields. Each failure names its field through the streamed Name().
    void ExpectVersionFieldsEmpty() {
        for (TButtonedEdit* f :
             {&form.ButtonedEdit4, &form.ButtonedEdit5, &form.ButtonedEdit6, &form.ButtonedEdit10,
              &form.ButtonedEdit7, &form.ButtonedEdit8, &form.ButtonedEdit9})
            EXPECT_EQ(f->Text(), u"") << f->Name();
    }

    TempDir dir;
    RecordingHost host;
    TForm1 form{host};
};

// Covers three unusable arguments: none, a missing file and a directory. Each gets its own host
// and form so the terminate count starts at zero every time. With no dialogAnswer set, the dialog
// counts as cancelled: the program ends once, the caption keeps no version and no error box
// appears.
TEST_F(StartupTest, MissingFileAndDialogCancelledEndsTheProgram) {
    for (const std::u16string& argument :
         {std::u16string(), U(dir.Path() / "missing.exe"), U(dir.Path())}) {
        RecordingHost host;
        TForm1 form(host);
        form.FormCreate({argument});
        form.Timer1Timer();
        EXPECT_FALSE(form.Timer1.Enabled());
        // The dialog offers only the .exe filter, even though the extension gate also accepts .dll
        // and .msi.
        EXPECT_EQ(host.dialogFilters, std::vector<std::u16string>{u"Application File|*.exe"});
        EXPECT_EQ(host.terminated, 1);
        EXPECT_EQ(form.Caption(), u"Tovalis");
        EXPECT_TRUE(host.errors.empty());
    }
}

TEST_F(StartupTest, DialogAnswerIsExamined) {
    const auto chosen = dir.File("chosen.dll", 200, {{0, "nullsoftinst"}});
    host.dialogAnswer = chosen;
    Start(U(dir.Path() / "missing.exe"));
    EXPECT_EQ(host.terminated, 0);
    EXPECT_EQ(form.TargetFileName, chosen);
    EXPECT_EQ(form.ButtonedEdit1.Text(), u"chosen.dll");
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"NSIS");
}

// A name that does not exist but has an accepted extension (upper-case .MSI) passes the gate, so
// the program neither ends nor opens a file. The caption is set, then start-up stops: no version
// fields, no name, no type and no status text.
TEST_F(StartupTest, TypedNameThatDoesNotExistStopsAfterTheCaption) {
    host.dialogAnswer = U(dir.Path() / "typed.MSI");
    Start(u"");
    EXPECT_EQ(host.terminated, 0);
    EXPECT_EQ(form.Caption(), u"Tovalis " TOVALIS_PROJECT_VERSION);
    ExpectVersionFieldsEmpty();
    EXPECT_EQ(form.ButtonedEdit1.Text(), u"");
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"");
    EXPECT_EQ(form.StatusBar1.PanelText(), u"");
}

// The extension test ignores case and looks only at the last extension, so "archive.exe.zip" is
// rejected, and a name without one is rejected too. Each file exists, so the dialog never opens. A
// rejected file ends the program before the caption changes.
TEST_F(StartupTest, ExtensionGate) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"notes.txt", false}, {"archive.exe.zip", false}, {"noextension", false},
        {"setup.EXE", true},  {"lib.Dll", true},          {"pkg.msi", true},
    };
    for (const auto& [name, accepted] : cases) {
        SCOPED_TRACE(name);
        RecordingHost host;
        TForm1 form(host);
        form.FormCreate({dir.File(name, 10)});
        form.Timer1Timer();
        EXPECT_TRUE(host.dialogFilters.empty());
        EXPECT_EQ(host.terminated, accepted ? 0 : 1);
        EXPECT_EQ(form.Caption(), accepted ? u"Tovalis " TOVALIS_PROJECT_VERSION : u"Tovalis");
        EXPECT_EQ(form.ButtonedEdit1.Text(), accepted ? FromUtf8(name) : u"");
    }
}

TEST_F(StartupTest, CaptionCarriesTheToolsOwnVersion) {
    // The tool's own executable here is a Linux program without a version resource.
    host.exeName = U(fs::read_symlink("/proc/self/exe"));
    Start(dir.File("a.exe", 0));
    EXPECT_EQ(form.Caption(), u"Tovalis " TOVALIS_PROJECT_VERSION);
    // Guards the first check: with an empty version macro the expected caption would just be
    // "Tovalis " and prove nothing.
    EXPECT_NE(std::u16string(u"" TOVALIS_PROJECT_VERSION), u"");

    // A tool file with its own version resource shows that version.
    RecordingHost other;
    other.exeName = U(NeedFixture("versioned.exe"));
    TForm1 form2(other);
    form2.FormCreate({dir.File("b.exe", 0)});
    form2.Timer1Timer();
    EXPECT_EQ(form2.Caption(), u"Tovalis  1.2.3.4 ");
}

// Version fields are trimmed and filled ones turn to the window colour. Afterwards Identify runs
// over the same file, filling the name, the decimal size in ButtonedEdit11 and a type, without any
// error box.
TEST_F(StartupTest, VersionFieldsAreTrimmed) {
    Start(U(NeedFixture("versioned.exe")));
    EXPECT_EQ(form.ButtonedEdit4.Text(), u"1.2.3.4");
    EXPECT_EQ(form.ButtonedEdit5.Text(), u"5.6 beta");
    EXPECT_EQ(form.ButtonedEdit6.Text(), u"Demo");
    EXPECT_EQ(form.ButtonedEdit10.Text(), u"Demo Company");
    EXPECT_EQ(form.ButtonedEdit7.Text(), u"Copyright 2026, Demo");
    EXPECT_EQ(form.ButtonedEdit8.Text(), u"Demo Setup");
    EXPECT_EQ(form.ButtonedEdit9.Text(), u"A comment");
    for (TButtonedEdit* f : {&form.ButtonedEdit4, &form.ButtonedEdit6, &form.ButtonedEdit9})
        EXPECT_EQ(f->Color(), TColor::clWindow);
    // Then Identify ran over the program.
    EXPECT_EQ(form.ButtonedEdit1.Text(), u"versioned.exe");
    EXPECT_EQ(form.ButtonedEdit11.Text(),
              IntToText(static_cast<std::int64_t>(fs::file_size(FixturePath("versioned.exe")))));
    EXPECT_NE(form.ButtonedEdit2.Text(), u"");
    EXPECT_TRUE(host.errors.empty());
}

// When the record reader gives nothing, the fallback fills the version numbers and the product
// name. The company field stays empty and keeps the button-face colour, so no other value is moved
// into it.
TEST_F(StartupTest, FallbackGivesVersionNumbersAndTheProductsOwnName) {
    // A library: the record reader gives nothing, the version resource class gives the numbers
    // and the product's name; the company's name does not stand in for it.
    const fs::path copy = dir.Path() / "numbers-only.dll";
    fs::copy_file(NeedFixture("numbers-only.dll"), copy);
    Start(U(copy));
    EXPECT_EQ(form.ButtonedEdit4.Text(), u"7.8.9");
    EXPECT_EQ(form.ButtonedEdit5.Text(), u"7.8");
    EXPECT_EQ(form.ButtonedEdit6.Text(), u"Fallback Product");
    EXPECT_EQ(form.ButtonedEdit10.Text(), u"");
    EXPECT_EQ(form.ButtonedEdit10.Color(), TColor::clBtnFace);
    EXPECT_EQ(form.ButtonedEdit1.Text(), u"numbers-only.dll");
    EXPECT_TRUE(host.errors.empty());
}

// Covers a real program without a version resource and 4096 zero bytes. Neither yields version
// text or an error box. Start-up still reaches Identify, which answers "Unknown" and clears the
// status bar.
TEST_F(StartupTest, NoVersionResourceLeavesTheFieldsEmptyAndGoesOn) {
    for (const std::u16string& path : {U(NeedFixture("plain.exe")), dir.File("zeros.exe", 4096)}) {
        RecordingHost host;
        TForm1 form(host);
        form.FormCreate({path});
        form.Timer1Timer();
        for (TButtonedEdit* f :
             {&form.ButtonedEdit4, &form.ButtonedEdit5, &form.ButtonedEdit6, &form.ButtonedEdit10})
            EXPECT_EQ(f->Text(), u"") << f->Name();
        EXPECT_TRUE(host.errors.empty());
        EXPECT_FALSE(form.ButtonedEdit1.LeftButton().Visible);  // unsigned: no badge
        EXPECT_EQ(form.ButtonedEdit2.Text(), u"Unknown");       // Identify ran
        EXPECT_EQ(form.StatusBar1.PanelText(), u"");
    }
}

TEST_F(StartupTest, TrustedFileShowsTheBadge) {
    const fs::path trust = fs::path(TOVALIS_BINARY_DIR) / "tests" / "data" / "trust";
    const fs::path signedFile = trust / "signed-sha256.exe";
    ASSERT_TRUE(fs::exists(signedFile)) << "the trust check's signed fixtures are missing";
    // Points the trust check at the test store, which makes the signed fixture trusted. It is
    // reset to empty right after Start so later tests fall back to the default.
    SetTrustStore((trust / "store.pem").string());
    bool sawTrustStatus = false;
    // Samples the status bar on every pump, because the trust text is gone once Identify has
    // finished.
    host.onPump = [&] { sawTrustStatus |= form.StatusBar1.PanelText() == kTrustStatus; };
    Start(U(signedFile));
    SetTrustStore("");
    EXPECT_TRUE(sawTrustStatus);
    EXPECT_TRUE(form.ButtonedEdit1.LeftButton().Visible);
    // A trusted file shows the left button of the name field with image 2.
    EXPECT_EQ(form.ButtonedEdit1.LeftButton().ImageIndex, 2);
}

// A trust store the user named (the setting or TOVALIS_TRUST_STORE) that gives no certificate
// is said once in a message box; the check goes on and finds no trusted root. The system's
// bundle is never the user's mistake: nothing is said for it.
TEST_F(StartupTest, UnusableTrustStoreIsSaidOnceAndTheCheckGoesOn) {
    const fs::path trust = fs::path(TOVALIS_BINARY_DIR) / "tests" / "data" / "trust";
    const fs::path signedFile = trust / "signed-sha256.exe";
    ASSERT_TRUE(fs::exists(signedFile)) << "the trust check's signed fixtures are missing";
    // Builds two stores that hold no certificate: an empty file and an empty directory.
    const fs::path empty = dir.Path() / "empty.pem";
    std::ofstream(empty).close();
    fs::create_directories(dir.Path() / "no-certificates");
    // An empty reason means the root was trusted; the badge is then shown.
    struct Case {
        const char* what;
        std::string setting;
        std::string environment;
        std::string message;  // empty: none
        const char* reason;
    };
    const std::string tail = ". Signatures are checked as if their root were not trusted.";
    const Case cases[] = {
        {"missing file set", (dir.Path() / "missing.pem").string(), "",
         "The trust store " + (dir.Path() / "missing.pem").string() + " (set) does not exist" +
             tail,
         "untrusted-root"},
        {"empty file set", empty.string(), "",
         "The trust store " + empty.string() + " (set) holds no certificate" + tail,
         "untrusted-root"},
        {"empty directory named by the environment", "", (dir.Path() / "no-certificates").string(),
         "The trust store " + (dir.Path() / "no-certificates").string() +
             " (named by TOVALIS_TRUST_STORE) holds no certificate" + tail,
         "untrusted-root"},
        {"the setting wins over the environment", (trust / "store.pem").string(), empty.string(),
         "", ""},
        {"good store named by the environment", "", (trust / "store-dir").string(), "", ""},
        {"system bundle", "", "", "", "untrusted-root"},
    };
    // Each case sets both the setting and the variable, unsetting whichever it does not use, so
    // nothing leaks in from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetTrustStore(c.setting);
        if (c.environment.empty())
            unsetenv("TOVALIS_TRUST_STORE");
        else
            setenv("TOVALIS_TRUST_STORE", c.environment.c_str(), 1);
        RecordingHost caseHost;
        TForm1 caseForm(caseHost);
        // The same file twice, as when it is opened again: one message in all.
        for (int run = 0; run < 2; ++run) {
            caseForm.FormCreate({U(signedFile)});
            caseForm.Timer1Timer();
            // ASSERT stops the test here, since the next line dereferences the report.
            ASSERT_TRUE(caseForm.LastTrustReport());
            EXPECT_EQ(caseForm.LastTrustReport()->reason, c.reason);
            EXPECT_EQ(caseForm.ButtonedEdit1.LeftButton().Visible, *c.reason == '\0');
        }
        const std::vector<std::u16string> expected =
            c.message.empty() ? std::vector<std::u16string>{}
                              : std::vector<std::u16string>{FromUtf8(c.message)};
        // Across both runs of the same form there is exactly one message for an unusable user
        // store, and none for good stores or the system bundle.
        EXPECT_EQ(caseHost.errors, expected);
    }
    // Restores the default store and environment so later tests start from the system bundle.
    SetTrustStore("");
    unsetenv("TOVALIS_TRUST_STORE");
}

// When the target is the tool's own file, Identify stops early. The trust status stays in the
// status bar, and neither name nor type is written.
TEST_F(StartupTest, TrustStatusStaysWhenIdentifyStopsEarly) {
    const auto own = dir.File("tovalis.exe", 100);
    host.exeName = own;
    Start(own);
    EXPECT_EQ(form.StatusBar1.PanelText(), kTrustStatus);
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"");
    EXPECT_EQ(form.ButtonedEdit1.Text(), u"");
}

// Firing disables the timer, so start-up runs once. The "upx!" content then shows that Identify
// ran as the last step.
TEST_F(StartupTest, TimerIsDisabledAndIdentifyRunsLast) {
    Start(dir.File("a.exe", 10, {{0, "upx!"}}));
    EXPECT_FALSE(form.Timer1.Enabled());
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"UPX Packed executable");
}

}  // namespace
}  // namespace tovalis::test
