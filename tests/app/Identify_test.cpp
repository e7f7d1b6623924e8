// The Identify command through the window model: the read windows and their passes, the
// ".msi" path, the early stops, the failure path and the product rules after each outcome.
#include <algorithm>
#include <cerrno>

#include "FormTestSupport.h"
#include "fakes/FakeFileSystem.h"

namespace tovalis::test {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kMark = 10485760;
constexpr std::uint64_t kLimit = 209715200;
const std::u16string kReading = u"Reading file ...";

// Identify and the run buttons are usable again.
void ExpectIdleButtons(const TForm1& form) {
    EXPECT_TRUE(form.Button1.Enabled());
    EXPECT_TRUE(form.BitBtn1.Enabled());
    EXPECT_TRUE(form.BitBtn2.Enabled());
    EXPECT_TRUE(form.BitBtn4.Enabled());
}

class IdentifyTest : public ::testing::Test {
  protected:
    IdentifyTest() {
        status.Watch(form.StatusBar1);
        installer.Watch(form.ButtonedEdit2);
        host.onPump = [this] {
            maxRead = std::max(maxRead, form.ScanBuffer.BytesRead());
            if (onPump)
                onPump();
        };
    }
    void Identify(const std::u16string& path) {
        form.TargetFileName = path;
        form.Button1Click();
    }
    void ExpectButtonsEnabled() { ExpectIdleButtons(form); }
    // The version fields of a product that a product rule knows (its key needs no empty Key).
    void FillFlashPlayerFields() {
        form.ButtonedEdit6.SetText(u"Adobe® Flash® Player Installer/Uninstaller");
        form.ButtonedEdit10.SetText(u"Adobe Systems Incorporated");
        form.ButtonedEdit7.SetText(u"Copyright © 1996 Adobe Systems Incorporated");
        form.ButtonedEdit8.SetText(u"Adobe® Flash® Player Installer/Uninstaller 12.0 r0");
        form.ButtonedEdit4.SetText(u"12,0,0,38");
        form.ButtonedEdit5.SetText(u"12,0,0,38");
    }

    TempDir dir;
    RecordingHost host;
    TForm1 form{host};
    TextHistory status;
    TextHistory installer;
    std::uint64_t maxRead = 0;
    std::function<void()> onPump;
};

struct WindowCase {
    const char* name;
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, std::string>> plants;
    std::u16string label;
    std::u16string key;
    int icon;
    int passes;             // how often the rules ran, group messages included
    std::uint64_t maxRead;  // the furthest the file was read
};

TEST_F(IdentifyTest, ReadWindowsAndPasses) {
    const std::vector<WindowCase> cases = {
        {"empty", 0, {}, u"Unknown", u"", -1, 1, 0},
        {"small, unknown", 5000, {}, u"Unknown", u"", -1, 1, 5000},
        {"small, folded hit",
         5000,
         {{10, "Inno SETUP"}},
         u"Inno Setup",
         u"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-",
         0,
         1,
         5000},
        {"exactly 10 MiB, unknown: read twice", kMark, {}, u"Unknown", u"", -1, 2, kMark},
        {"10 MiB + 1, unknown", kMark + 1, {}, u"Unknown", u"", -1, 2, kMark + 1},
        {"large, hit in the first 10 MiB: not read further",
         12 * kMiB,
         {{1000, "Nullsoft.NSIS.exehead"}, {11 * kMiB, "upx!"}},
         u"NSIS",
         u"/S",
         1,
         1,
         kMark},
        {"pattern ends on the 10 MiB mark",
         12 * kMiB,
         {{kMark - 4, "UPX!"}},
         u"UPX Packed executable",
         u"",
         -1,
         1,
         kMark},
        {"pattern straddles the 10 MiB mark: second pass only",
         12 * kMiB,
         {{kMark - 2, "UPX!"}},
         u"UPX Packed executable",
         u"",
         -1,
         2,
         12 * kMiB},
        {"hit in the tail",
         12 * kMiB,
         {{11 * kMiB, "inno setup"}},
         u"Inno Setup",
         u"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-",
         0,
         2,
         12 * kMiB},
        {"beyond 200 MiB nothing is read",
         kLimit + kMiB,
         {{kLimit - 2, "upx!"}, {kLimit + 10, "nullsoftinst"}},
         u"Unknown",
         u"",
         -1,
         2,
         kLimit},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        TForm1 form(host);
        TextHistory status, installer;
        status.Watch(form.StatusBar1);
        installer.Watch(form.ButtonedEdit2);
        std::uint64_t maxRead = 0;
        host.onPump = [&] { maxRead = std::max(maxRead, form.ScanBuffer.BytesRead()); };
        const std::u16string path = dir.File("case.exe", c.size, c.plants);

        form.TargetFileName = path;
        form.Button1Click();

        EXPECT_EQ(form.ButtonedEdit1.Text(), u"case.exe");
        EXPECT_EQ(form.ButtonedEdit11.Text(), IntToText(static_cast<std::int64_t>(c.size)));
        EXPECT_EQ(form.ButtonedEdit2.Text(), c.label);
        EXPECT_EQ(form.ButtonedEdit3.Text(), c.key);
        EXPECT_EQ(form.ButtonedEdit2.LeftButton().ImageIndex, c.icon);
        EXPECT_EQ(form.StatusBar1.PanelText(), u"");
        EXPECT_EQ(status.Count(u"Check SFX-Plindex ..."), c.passes);
        EXPECT_EQ(
            status.Count(u"Check UPX ..."),
            c.label == u"Unknown" || c.label == u"UPX Packed executable" ? c.passes : c.passes - 1);
        std::vector<std::u16string> expected;
        for (int pass = 1; pass <= c.passes; ++pass) {
            expected.push_back(kReading);
            expected.push_back(pass == c.passes ? c.label : u"Unknown");
        }
        EXPECT_EQ(installer.Texts(), expected);
        EXPECT_EQ(maxRead, c.maxRead);
        EXPECT_TRUE(form.ScanBuffer.Empty());
        ExpectButtonsEnabled();
    }
}

TEST_F(IdentifyTest, BusyDuringTheReadIdleAfter) {
    const auto path = dir.File("setup.exe", 100, {{0, "nullsoftinst"}});
    form.ButtonedEdit2.SetLeftButton({.Visible = true, .ImageIndex = 7, .PressedImageIndex = -1});
    bool checked = false;
    onPump = [&] {
        if (checked || form.StatusBar1.PanelText() != kReading)
            return;
        checked = true;
        EXPECT_EQ(form.ButtonedEdit2.Text(), kReading);
        EXPECT_EQ(form.ButtonedEdit2.LeftButton().ImageIndex, -1);
        EXPECT_FALSE(form.Button1.Enabled());
        EXPECT_FALSE(form.BitBtn1.Enabled());
        EXPECT_FALSE(form.BitBtn2.Enabled());
        EXPECT_FALSE(form.BitBtn4.Enabled());
        EXPECT_EQ(form.ButtonedEdit1.Text(), u"setup.exe");
    };
    Identify(path);
    EXPECT_TRUE(checked);
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"NSIS");
    EXPECT_EQ(form.ButtonedEdit2.LeftButton().ImageIndex, 1);
    EXPECT_EQ(form.ButtonedEdit3.Text(), u"/S");
    ExpectButtonsEnabled();
}

TEST_F(IdentifyTest, StatusHintStaysAfterAHit) {
    Identify(dir.File("tarma.exe", 64, {{5, "Tarma InstallMate"}}));
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"Tarma InstallMate");
    EXPECT_EQ(form.StatusBar1.PanelText(),
              u"\"/q\" - Silent install; \"/q2\" - Invisible silent install.");
}

TEST_F(IdentifyTest, MsiExtensionIsLabelledWithoutReading) {
    for (const char* name : {"setup.MSI", "setup.Msi", "setup.msi  "}) {
        SCOPED_TRACE(name);
        RecordingHost host;
        TForm1 form(host);
        TextHistory installer;
        installer.Watch(form.ButtonedEdit2);
        form.StatusBar1.SetPanelText(u"Check if a file is Trusted ...");
        form.ButtonedEdit6.SetText(u"Adobe® Flash® Player Installer/Uninstaller");
        form.TargetFileName = dir.File(name, 3000, {{0, "nullsoftinst"}});
        form.Button1Click();
        EXPECT_EQ(form.ButtonedEdit2.Text(), u"Windows MSI");
        EXPECT_EQ(installer.Count(kReading), 0);
        EXPECT_EQ(form.ButtonedEdit3.Text(), u"/quiet /norestart");
        EXPECT_EQ(form.ButtonedEdit2.LeftButton().ImageIndex, 0);
        EXPECT_EQ(form.ButtonedEdit11.Text(), u"");
        EXPECT_EQ(form.ButtonedEdit11.Color(), TColor::clBtnFace);
        EXPECT_EQ(form.StatusBar1.PanelText(), u"");
        EXPECT_EQ(form.ButtonedEdit1.Text(), FromUtf8(name));
        EXPECT_TRUE(form.Button1.Enabled());
        EXPECT_TRUE(form.BitBtn4.Enabled());
    }
}

TEST_F(IdentifyTest, ProductRulesRunAfterEveryOutcomeButTheMsiPath) {
    // After "Unknown" in one pass, after a second pass, and never on the ".msi" path.
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {dir.File("small.exe", 0), u"/install"},
        {dir.File("large.exe", kMark), u"/install"},
        {dir.File("hit.exe", 100, {{0, "nullsoftinst"}}), u"/install"},
        {dir.File("package.msi", 0), u"/quiet /norestart"},
    };
    for (const auto& [path, key] : cases) {
        SCOPED_TRACE(ToUtf8(path));
        RecordingHost host;
        TForm1 form(host);
        form.ButtonedEdit6.SetText(u"Adobe® Flash® Player Installer/Uninstaller");
        form.ButtonedEdit10.SetText(u"Adobe Systems Incorporated");
        form.ButtonedEdit7.SetText(u"Copyright © 1996 Adobe Systems Incorporated");
        form.ButtonedEdit8.SetText(u"Adobe® Flash® Player Installer/Uninstaller 12.0 r0");
        form.ButtonedEdit4.SetText(u"12,0,0,38");
        form.ButtonedEdit5.SetText(u"12,0,0,38");
        form.TargetFileName = path;
        form.Button1Click();
        EXPECT_EQ(form.ButtonedEdit3.Text(), key);
    }
}

TEST_F(IdentifyTest, ToolsOwnFileOnlyClearsTheInstallerField) {
    const auto own = dir.File("tovalis.exe", 100, {{0, "nullsoftinst"}});
    host.exeName = own;
    form.ButtonedEdit2.SetText(u"old");
    form.StatusBar1.SetPanelText(u"Check if a file is Trusted ...");
    form.BitBtn4.SetEnabled(false);
    Identify(own);
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"");
    EXPECT_EQ(form.ButtonedEdit1.Text(), u"");
    EXPECT_EQ(form.ButtonedEdit11.Text(), u"");
    EXPECT_EQ(form.StatusBar1.PanelText(), u"Check if a file is Trusted ...");
    EXPECT_FALSE(form.BitBtn4.Enabled());  // nothing was touched
    EXPECT_EQ(host.pumps, 0);

    // The same file named differently is examined like any other.
    Identify(U(dir.Path() / "." / "tovalis.exe"));
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"NSIS");
    EXPECT_EQ(form.ButtonedEdit1.Text(), u"tovalis.exe");
}

TEST_F(IdentifyTest, VanishedFileOrDirectoryOnlyClearsTheInstallerField) {
    for (const auto& path : {U(dir.Path() / "gone.exe"), U(dir.Path()), std::u16string()}) {
        form.ButtonedEdit2.SetText(u"NSIS");
        form.StatusBar1.SetPanelText(u"Check if a file is Trusted ...");
        Identify(path);
        EXPECT_EQ(form.ButtonedEdit2.Text(), u"");
        EXPECT_EQ(form.ButtonedEdit1.Text(), u"");
        EXPECT_EQ(form.ButtonedEdit11.Text(), u"");
        EXPECT_EQ(form.StatusBar1.PanelText(), u"Check if a file is Trusted ...");
    }
    EXPECT_EQ(host.pumps, 0);
}

TEST(GetFileSize64Test, SizesOfEntries) {
    TempDir dir;
    EXPECT_EQ(GetFileSize64(dir.File("a.bin", 12345)), 12345);
    EXPECT_EQ(GetFileSize64(dir.File("b.bin", 0)), 0);
    EXPECT_EQ(GetFileSize64(U(dir.Path() / "missing")), -1);
    EXPECT_EQ(GetFileSize64(u""), -1);
    EXPECT_GE(GetFileSize64(U(dir.Path())), 0);  // a directory is an entry too
    EXPECT_TRUE(FileExists(dir.File("c.exe", 1)));
    EXPECT_FALSE(FileExists(U(dir.Path())));
}

// --- the failure path ---------------------------------------------------------------------------

void ExpectFailureShown(TForm1& form, const std::u16string& message) {
    EXPECT_EQ(form.StatusBar1.PanelText(), message);
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"");  // "Reading file ..." emptied
    EXPECT_EQ(form.ButtonedEdit3.Text(), u"");
    ExpectIdleButtons(form);
}

TEST_F(IdentifyTest, FileGoneBeforeTheReadShowsTheOpenError) {
    const auto path = dir.File("setup.exe", 100, {{0, "nullsoftinst"}});
    onPump = [&] {
        if (form.StatusBar1.PanelText() == kReading)
            fs::remove(fs::path(ToUtf8(path)));
    };
    Identify(path);
    EXPECT_EQ(form.ButtonedEdit11.Text(), u"-1");  // gone before its size was taken
    ExpectFailureShown(form, u"I/O error " + IntToText(ENOENT));
}

TEST_F(IdentifyTest, FileThatCannotBeReadShowsTheReadError) {
    // The file turns into a directory after the check: it opens, but reading fails.
    const auto path = dir.File("setup.exe", 100, {{0, "nullsoftinst"}});
    onPump = [&] {
        if (form.StatusBar1.PanelText() == kReading && fs::is_regular_file(ToUtf8(path))) {
            fs::remove(ToUtf8(path));
            fs::create_directory(ToUtf8(path));
        }
    };
    Identify(path);
    ExpectFailureShown(form, u"I/O error " + IntToText(EISDIR));
}

// The file system goes on a fake for the faults a real file shows only by chance: a file whose
// reads fail once it is gone, a file that cannot be opened.
class FakeFilesIdentifyTest : public ::testing::Test {
  protected:
    FakeFilesIdentifyTest() {
        status.Watch(form.StatusBar1);
        host.onPump = [this] {
            if (onPump)
                onPump();
        };
    }
    void Identify(const std::string& path) {
        form.TargetFileName = FromUtf8(path);
        form.Button1Click();
    }
    FakeFileSystem files;
    RecordingHost host;
    TForm1 form{host, {}, files};
    TextHistory status;
    std::function<void()> onPump;
};

TEST_F(FakeFilesIdentifyTest, FileGoneBeforeTheSecondPass) {
    // Larger than the first window, so that the second pass has bytes left to read.
    const std::string path = "/fake/big.exe";
    files.Add(path, std::vector<std::byte>(kMark + 1000));
    onPump = [&] {
        if (status.Count(kReading) == 2 && form.StatusBar1.PanelText() == kReading)
            files.Remove(path, ENOENT);
    };
    Identify(path);
    EXPECT_EQ(status.Count(u"Check SFX-Plindex ..."), 1);
    ExpectFailureShown(form, u"I/O error " + IntToText(ENOENT));
}

TEST_F(FakeFilesIdentifyTest, UnreadableFileShowsAccessDenied) {
    const std::string path = "/fake/locked.exe";
    files.Add(path, std::string(100, 'x')).openError = EACCES;
    Identify(path);
    EXPECT_EQ(form.ButtonedEdit11.Text(), u"100");
    ExpectFailureShown(form, u"File access denied");
}

TEST_F(FakeFilesIdentifyTest, OneOpenServesEveryPass) {
    // Both passes and the size come from the one open file, even when the path is replaced
    // by another file in between.
    const std::string path = "/fake/big.exe";
    files.Add(path, std::vector<std::byte>(kMark + 100));
    onPump = [&] {
        if (status.Count(kReading) == 2 && form.StatusBar1.PanelText() == kReading)
            files.Add(path, "nullsoftinst");
    };
    Identify(path);
    EXPECT_EQ(files.opens, 1);
    EXPECT_EQ(form.ButtonedEdit11.Text(), IntToText(static_cast<std::int64_t>(kMark + 100)));
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"Unknown");
    // Every byte read once (a scan split over two threads reads a pattern's length twice).
    EXPECT_LE(files.bytesRead, kMark + 100 + 4096);
}

TEST_F(IdentifyTest, ScanStateThatCannotBeAllocatedShowsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on an impossible allocation";
#else
    // A read chunk far beyond any machine's memory.
    const PatternDatabase& signatures = PatternDatabase::Signatures();
    form.ScanBuffer = TScanBuffer(signatures, std::size_t{1} << 46);
    Identify(dir.File("setup.exe", 100, {{0, "nullsoftinst"}}));
    EXPECT_EQ(form.ButtonedEdit11.Text(), u"100");
    ExpectFailureShown(form, u"Out of memory");
#endif
}

}  // namespace
}  // namespace tovalis::test
