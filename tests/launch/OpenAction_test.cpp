// The open action for files that are not programs: the decision whether a desktop entry starts
// this program (a table), the Exec words and the entry's Exec line, the lookup and xdg-open
// through a fake process starter answering with failures, and one lookup through the real
// xdg-mime in a desktop of the test's own where Tovalis opens DLLs.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launch/FakeLaunchSystem.h"
#include "launch/LaunchTestSupport.h"
#include "launch/Launcher.h"
#include "launch/OpenAction.h"
#include "platform/PeBuilder.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

using test::FakeChild;
using test::FakeLaunch;
using test::RecordingHost;

constexpr const char* kOwn = "/opt/tovalis/bin/tovalis";

TEST(OpenActionDecision, OwnHandlerByIdExecPathOrName) {
    struct Row {
        const char* id;
        const char* exec;
        const char* own;
        bool ours;
    };
    const Row rows[] = {
        // The installed id, whatever its Exec says, and in any case.
        {"org.tovalis.Tovalis.desktop", "", kOwn, true},
        {"org.tovalis.Tovalis.desktop", "wine start /unix %f", kOwn, true},
        {"ORG.TOVALIS.TOVALIS.DESKTOP", "", kOwn, true},
        // Another id whose Exec names our program by name or by path.
        {"my-dll-viewer.desktop", "tovalis %f", kOwn, true},
        {"my-dll-viewer.desktop", "/usr/bin/tovalis %F", kOwn, true},
        {"my-dll-viewer.desktop", "tovalis-cli --run %f", kOwn, true},
        {"copy.desktop", "/opt/tovalis/bin/tovalis %f", kOwn, true},
        {"copy.desktop", "\"/opt/tovalis/bin/tovalis\" %f", kOwn, true},
        // Our own file name wherever it lives (a build tree, a renamed copy).
        {"copy.desktop", "/home/ann/build/examine-it %f", "/srv/examine-it", true},
        // Behind env and its settings, quoted with escapes, or by the application id.
        {"copy.desktop", "env LANG=C QT_QPA_PLATFORM=xcb tovalis %f", kOwn, true},
        {"copy.desktop", "env -u DISPLAY /usr/bin/tovalis %f", kOwn, true},
        {"copy.desktop", "\"/opt/my\\sapps/tovalis\" %f", kOwn, true},
        {"copy.desktop", "flatpak run --branch=stable org.tovalis.Tovalis %f", kOwn, true},
        // Others: a similar name is not ours, nor an argument that mentions us.
        {"wine.desktop", "wine start /unix %f", kOwn, false},
        {"org.tovalis.Tovalis-helper.desktop", "viewer %f", kOwn, false},
        {"viewer.desktop", "tovalis2 %f", kOwn, false},
        {"viewer.desktop", "/usr/bin/viewer --from tovalis %f", kOwn, false},
        {"viewer.desktop", "/usr/bin/viewer /usr/bin/tovalis", kOwn, false},
        {"viewer.desktop", "env LANG=C", kOwn, false},
        {"viewer.desktop", "env -u tovalis -C /opt/tovalis viewer %f", kOwn, false},
        {"viewer.desktop", "", kOwn, false},
        {"viewer.desktop", "viewer %f", "", false},
        {"", "", kOwn, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsOwnHandler(row.id, row.exec, row.own), row.ours)
            << row.id << " | " << row.exec << " | " << row.own;
    }
}

TEST(OpenActionDecision, ExecWordsFollowTheDesktopEntryQuoting) {
    struct Row {
        const char* exec;
        std::vector<std::string> words;
    };
    const Row rows[] = {
        {"viewer %f", {"viewer", "%f"}},
        {"  viewer\t --x  %f ", {"viewer", "--x", "%f"}},
        {"\"/opt/my apps/viewer\" %f", {"/opt/my apps/viewer", "%f"}},
        {"/opt/my\\sapps/viewer %f", {"/opt/my", "apps/viewer", "%f"}},
        {"\"/opt/my\\sapps/viewer\" %f", {"/opt/my apps/viewer", "%f"}},
        {"sh -c \"echo \\\\\"\\\\$HOME\\\\\\\\\"\"", {"sh", "-c", "echo \"$HOME\\"}},
        {"viewer \"unclosed %f", {"viewer", "unclosed %f"}},
        {"a\"b c\"d",
         {"a"
          "b cd"}},
        {"", {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExecWords(row.exec), row.words) << row.exec;
    EXPECT_EQ(ExecWords(std::string(1000, 'x') + std::string(2000, ' ') + "y").size(), 2u);
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "w ";
    EXPECT_EQ(ExecWords(many).size(), 256u);
}

TEST(OpenActionDecision, ExecComesFromTheDesktopEntryGroupOnly) {
    struct Row {
        const char* text;
        const char* exec;
    };
    const Row rows[] = {
        {"[Desktop Entry]\nName=A\nExec=viewer %f\n", "viewer %f"},
        {"[Desktop Entry]\r\nExec = viewer %f \r\n", "viewer %f"},
        {"# comment\n[Desktop Entry]\nExec[de]=other\nExecX=other\nExec=viewer\n", "viewer"},
        {"[Desktop Action new]\nExec=other\n[Desktop Entry]\nExec=viewer", "viewer"},
        {"[Desktop Entry]\nName=A\n[Desktop Action new]\nExec=other\n", ""},
        {"Exec=outside\n", ""},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DesktopEntryExec(row.text), row.exec) << row.text;
}

// xdg-mime and xdg-open as the fake process starter plays them.
class OpenActionFake : public ::testing::Test {
  protected:
    OpenActionFake() {
        fake.environment.Set("HOME", "/home/ann");
        fake.environment.Set("XDG_DATA_DIRS", "/usr/share");
        fake.processes.respond = [this](const ProcessOptions& options) {
            const auto& args = options.arguments;
            if (options.program == "xdg-mime" && args.size() >= 3 && args[2] == "filetype")
                return filetype;
            if (options.program == "xdg-mime")
                return defaultApp;
            return opener;
        };
    }

    static FakeChild Says(std::string out, int status = 0, std::string err = {}) {
        FakeChild child;
        child.status = {ExitStatus::Kind::Exited, status};
        child.writes[1] = std::move(out);
        child.writes[2] = std::move(err);
        return child;
    }

    void Entry(const std::string& path, const std::string& exec) {
        fake.files.regularFiles.insert(path);
        fake.files.contents[path] = "[Desktop Entry]\nType=Application\nExec=" + exec + "\n";
    }

    std::vector<std::string> Programs() const {
        std::vector<std::string> programs;
        for (const ProcessOptions& options : fake.processes.started)
            programs.push_back(options.program);
        return programs;
    }

    OpenActionResult Open(const std::string& file = "/srv/lib.dll") {
        return OpenWithDesktop(file, kOwn, host, fake.System());
    }

    FakeLaunch fake;
    RecordingHost host;
    FakeChild filetype = Says("application/vnd.microsoft.portable-executable\n");
    FakeChild defaultApp = Says("viewer.desktop\n");
    FakeChild opener = Says("");
};

TEST_F(OpenActionFake, AnotherProgramGetsTheFileThroughXdgOpen) {
    Entry("/home/ann/.local/share/applications/viewer.desktop", "viewer %f");
    const OpenActionResult result = Open();
    EXPECT_TRUE(result.accepted);
    EXPECT_TRUE(result.whyNot.empty());
    EXPECT_FALSE(result.stillRunning);
    ASSERT_EQ(Programs(), (std::vector<std::string>{"xdg-mime", "xdg-mime", "xdg-open"}));
    const auto& started = fake.processes.started;
    EXPECT_EQ(started[0].arguments,
              (std::vector<std::string>{"xdg-mime", "query", "filetype", "/srv/lib.dll"}));
    EXPECT_EQ(started[1].arguments,
              (std::vector<std::string>{"xdg-mime", "query", "default",
                                        "application/vnd.microsoft.portable-executable"}));
    EXPECT_EQ(started[2].arguments, (std::vector<std::string>{"xdg-open", "/srv/lib.dll"}));
    for (const ProcessOptions& options : started) {
        EXPECT_TRUE(options.searchPath);
        EXPECT_EQ(options.input.kind, Redirect::Kind::Null);
        EXPECT_EQ(options.error.kind, Redirect::Kind::Capture);
        // The children see the environment the lookup read.
        ASSERT_TRUE(options.environment);
        EXPECT_EQ(*options.environment, fake.environment.Entries());
    }
}

TEST_F(OpenActionFake, ANameLikeAnOptionIsPassedAsAPath) {
    Open("-x.dll");
    for (const ProcessOptions& options : fake.processes.started)
        EXPECT_NE(options.arguments.back(), "-x.dll");
    EXPECT_EQ(fake.processes.started.back().arguments.back(), "./-x.dll");
}

TEST_F(OpenActionFake, TheEntryIsFoundInTheDataFoldersInOrder) {
    struct Row {
        std::vector<std::pair<std::string, std::string>> variables;
        std::string id;
        std::string entry;  // where the entry is
        bool expectFound;
    };
    const Row rows[] = {
        {{}, "viewer.desktop", "/home/ann/.local/share/applications/viewer.desktop", true},
        {{{"XDG_DATA_HOME", "/data/home"}},
         "viewer.desktop",
         "/data/home/applications/viewer.desktop",
         true},
        {{{"XDG_DATA_DIRS", "relative:/a/:/b"}},
         "viewer.desktop",
         "/b/applications/viewer.desktop",
         true},
        {{{"XDG_DATA_DIRS", ""}},
         "viewer.desktop",
         "/usr/local/share/applications/viewer.desktop",
         true},
        {{}, "kde-viewer.desktop", "/usr/share/applications/kde/viewer.desktop", true},
        {{}, "a-b-c.desktop", "/usr/share/applications/a/b/c.desktop", true},
        {{{"XDG_DATA_DIRS", "/a"}},
         "viewer.desktop",
         "/usr/share/applications/viewer.desktop",
         false},
    };
    for (const Row& row : rows) {
        FakeLaunch local;
        local.environment.Set("HOME", "/home/ann");
        for (const auto& [name, value] : row.variables)
            local.environment.Set(name, value);
        local.files.regularFiles.insert(row.entry);
        local.files.contents[row.entry] = "[Desktop Entry]\nExec=seen-here %f\n";
        local.processes.respond = [&](const ProcessOptions& options) {
            return options.arguments[2] == "filetype" ? filetype : Says(row.id + "\n");
        };
        const DesktopHandler handler = FindDefaultHandler("/srv/lib.dll", host, local.System());
        EXPECT_TRUE(handler.whyNot.empty());
        EXPECT_EQ(handler.desktopId, row.id);
        EXPECT_EQ(handler.desktopFile, row.expectFound ? row.entry : "") << row.entry;
        EXPECT_EQ(handler.exec, row.expectFound ? "seen-here %f" : "") << row.entry;
    }
}

TEST_F(OpenActionFake, ThisProgramAsTheHandlerIsRefusedAndNothingIsOpened) {
    struct Row {
        const char* id;
        const char* exec;  // null: no entry
    };
    const Row rows[] = {
        {"org.tovalis.Tovalis.desktop", nullptr},
        {"viewer.desktop", "tovalis %f"},
        {"viewer.desktop", "/opt/tovalis/bin/tovalis %F"},
    };
    for (const Row& row : rows) {
        fake.processes.started.clear();
        defaultApp = Says(std::string(row.id) + ";other.desktop;\n");
        if (row.exec)
            Entry(std::string("/usr/share/applications/") + row.id, row.exec);
        const OpenActionResult result = Open();
        EXPECT_FALSE(result.accepted) << row.id;
        EXPECT_EQ(
            ToUtf8(result.whyNot),
            std::string("The desktop opens files of type "
                        "application/vnd.microsoft.portable-executable with Tovalis itself (") +
                row.id + "); choose another program for them");
        EXPECT_EQ(Programs(), (std::vector<std::string>{"xdg-mime", "xdg-mime"}));
    }
}

TEST_F(OpenActionFake, AFailedLookupIsARefusalWithItsReason) {
    struct Row {
        const char* name;
        int startError;  // for every start
        FakeChild filetype;
        FakeChild defaultApp;
        const char* whyNot;
    };
    const Row rows[] = {
        {"no xdg-utils",
         ENOENT,
         {},
         {},
         "The file's type could not be told: xdg-mime is not installed (Debian package "
         "xdg-utils)"},
        {"cannot start",
         EACCES,
         {},
         {},
         "The file's type could not be told: xdg-mime could not be started (system error 13)"},
        {"no such file",
         0,
         Says("", 2, "xdg-mime: file '/srv/lib.dll' does not exist\n"),
         {},
         "The file's type could not be told: xdg-mime ended with exit status 2 (xdg-mime: file "
         "'/srv/lib.dll' does not exist)"},
        {"killed",
         0,
         FakeChild{0, {ExitStatus::Kind::Signalled, 9}, {}, false},
         {},
         "The file's type could not be told: xdg-mime ended with signal 9"},
        {"no type", 0, Says("\n"), {}, "The file's type could not be told: xdg-mime gave no type"},
        {"not a type",
         0,
         Says("octet stream/x\n"),
         {},
         "The file's type could not be told: xdg-mime gave no type"},
        {"default fails", 0, Says("application/x-sharedlib\n"), Says("", 1, "bad\n"),
         "The desktop's program for application/x-sharedlib could not be told: xdg-mime ended "
         "with exit status 1 (bad)"},
        {"id with a path", 0, Says("application/x-sharedlib\n"), Says("../../x.desktop\n"),
         "The desktop's program for application/x-sharedlib could not be told: xdg-mime named "
         "no desktop entry"},
        {"not an id", 0, Says("application/x-sharedlib\n"), Says("viewer\n"),
         "The desktop's program for application/x-sharedlib could not be told: xdg-mime named "
         "no desktop entry"},
    };
    for (const Row& row : rows) {
        fake.processes.started.clear();
        fake.processes.startError = row.startError;
        filetype = row.filetype;
        defaultApp = row.defaultApp;
        const OpenActionResult result = Open();
        EXPECT_FALSE(result.accepted) << row.name;
        EXPECT_EQ(ToUtf8(result.whyNot), row.whyNot) << row.name;
        for (const std::string& program : Programs())
            EXPECT_EQ(program, "xdg-mime") << row.name;
    }
}

TEST_F(OpenActionFake, XdgOpenFailuresAreReportedWithTheirReason) {
    struct Row {
        const char* name;
        FakeChild opener;
        const char* whyNot;
    };
    const Row rows[] = {
        {"its own words", Says("", 3, "xdg-open: no method available for opening '/srv/lib.dll'\n"),
         "The desktop's open action failed: xdg-open: no method available for opening "
         "'/srv/lib.dll'"},
        {"syntax", Says("", 1),
         "The desktop's open action failed: xdg-open did not understand "
         "its command line"},
        {"no file", Says("", 2), "The desktop's open action failed: the file does not exist"},
        {"tool missing", Says("", 3),
         "The desktop's open action failed: a program the desktop needs to open it is missing"},
        {"handler failed", Says("", 4),
         "The desktop's open action failed: the program that opens it failed"},
        {"other status", Says("", 70),
         "The desktop's open action failed: xdg-open ended with "
         "exit status 70"},
        {"signal", FakeChild{0, {ExitStatus::Kind::Signalled, 15}, {}, false},
         "The desktop's open action failed: xdg-open ended with signal 15"},
    };
    for (const Row& row : rows) {
        opener = row.opener;
        const OpenActionResult result = Open();
        EXPECT_FALSE(result.accepted) << row.name;
        EXPECT_EQ(ToUtf8(result.whyNot), row.whyNot) << row.name;
    }

    // xdg-open that cannot be started: the third start fails.
    struct ThirdFails : ProcessStarter {
        ProcessStarter& inner;
        int count = 0;
        explicit ThirdFails(ProcessStarter& processes) : inner(processes) {}
        std::variant<std::unique_ptr<Process>, int> Start(const ProcessOptions& options) override {
            if (++count == 3)
                return ENOENT;
            return inner.Start(options);
        }
        bool CanExecute(const std::string& path) override { return inner.CanExecute(path); }
    } third(fake.processes);
    const OpenActionResult result = OpenWithDesktop(
        "/srv/lib.dll", kOwn, host, {third, fake.environment, fake.files, fake.access});
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(ToUtf8(result.whyNot),
              "The desktop's open action failed: xdg-open is not "
              "installed (Debian package xdg-utils)");
}

TEST_F(OpenActionFake, WaitsWhilePumpingAndAnOpenerStillRunningIsTaken) {
    opener.slicesRunning = 3;
    OpenActionResult result = Open();
    EXPECT_TRUE(result.accepted);
    EXPECT_FALSE(result.stillRunning);
    EXPECT_EQ(host.pumps, 3);

    // The desktop's program still runs in xdg-open's foreground after the settle time.
    opener.slicesRunning = kOpenSettleSlices + 5;
    host.pumps = 0;
    result = Open();
    EXPECT_TRUE(result.accepted);
    ASSERT_TRUE(result.stillRunning);
    EXPECT_EQ(host.pumps, kOpenSettleSlices);
    // Nothing was ended: the program belongs to the desktop.
    EXPECT_TRUE(fake.processes.signals.empty());
}

TEST_F(OpenActionFake, ACancelDuringTheLookupEndsItAndStartsNothingMore) {
    filetype.slicesRunning = 100;
    host.cancelAtPump = 2;
    const OpenActionResult result = Open();
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(ToUtf8(result.whyNot), "The file's type could not be told: Cancelled");
    EXPECT_EQ(fake.processes.signals, std::vector<int>{SIGKILL});
    EXPECT_EQ(Programs(), std::vector<std::string>{"xdg-mime"});
}

TEST_F(OpenActionFake, ALookupThatDoesNotAnswerIsEnded) {
    defaultApp.slicesRunning = 1000;
    const OpenActionResult result = Open();
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(ToUtf8(result.whyNot),
              "The desktop's program for application/vnd.microsoft.portable-executable could not "
              "be told: xdg-mime did not answer within 10 s");
    EXPECT_EQ(fake.processes.signals, std::vector<int>{SIGKILL});
}

TEST_F(OpenActionFake, NoDefaultProgramLeavesTheChoiceToXdgOpen) {
    defaultApp = Says("\n");
    opener = Says("", 3, "xdg-open: no method available for opening '/srv/lib.dll'\n");
    const OpenActionResult result = Open();
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(ToUtf8(result.whyNot),
              "The desktop's open action failed: xdg-open: no method "
              "available for opening '/srv/lib.dll'");
    EXPECT_EQ(Programs(), (std::vector<std::string>{"xdg-mime", "xdg-mime", "xdg-open"}));
}

// The launcher's Shell route through a host that uses the open action: a failed open action is
// not started, with the reason.
TEST_F(OpenActionFake, RunAndWaitReportsAFailedOpenActionAsNotStarted) {
    class OpeningHost : public RecordingHost {
      public:
        explicit OpeningHost(const LaunchSystem& system) : m_system(system) {}
        using RecordingHost::ShellOpen;
        bool ShellOpen(const std::u16string& file, const std::u16string&,
                       std::u16string& whyNot) override {
            OpenActionResult result = OpenWithDesktop(ToUtf8(file), kOwn, *this, m_system);
            whyNot = result.whyNot;
            return result.accepted;
        }

      private:
        LaunchSystem m_system;
    } opening(fake.System());
    opener = Says("", 4);
    RunOutcome outcome = RunAndWait(u"/srv/lib.dll", u"/S", 5, opening, fake.System());
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(ToUtf8(DetailOf(outcome.failure)),
              "The desktop's open action failed: the program that opens it failed");

    opener = Says("");
    outcome = RunAndWait(u"/srv/lib.dll", u"/S", 5, opening, fake.System());
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(DetailOf(outcome.failure).empty());
}

// A desktop of the test's own, through the real xdg-mime: Tovalis is the default program for the
// type a DLL gets, under its installed id or under another id whose Exec names our own program's
// path, so the open action refuses and never starts xdg-open.
TEST(OpenActionReal, ThisProgramAsTheDefaultForDllsIsRefused) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tovalis-open-action-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove{root};
    for (const char* folder : {"config", "data/applications", "system", "bin"})
        fs::create_directories(root / folder);
    const std::string dll = (root / "lib.dll").string();
    test::PeLayout layout;
    layout.dll = true;
    test::WriteFile(dll, test::BuildPe(layout).bytes);
    // xdg-mime names a default only when the program its entry starts is there.
    const fs::path ownProgram = root / "bin/examine-it";
    for (const fs::path& program : {root / "bin/tovalis", ownProgram}) {
        std::ofstream(program) << "#!/bin/sh\nexit 0\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    // Only what the test says: no desktop session, the test's own folders.
    test::FakeEnvironment environment;
    environment.Set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    environment.Set("HOME", root.string());
    environment.Set("XDG_CONFIG_HOME", (root / "config").string());
    environment.Set("XDG_DATA_HOME", (root / "data").string());
    environment.Set("XDG_DATA_DIRS", (root / "system").string());
    environment.Set("XDG_CONFIG_DIRS", (root / "system").string());
    environment.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovalis-test-bus");

    // Records what is started, and starts it for real.
    struct Recording : ProcessStarter {
        std::vector<std::string> programs;
        std::variant<std::unique_ptr<Process>, int> Start(const ProcessOptions& options) override {
            programs.push_back(options.program);
            return RealProcessStarter().Start(options);
        }
        bool CanExecute(const std::string& path) override {
            return RealProcessStarter().CanExecute(path);
        }
    } processes;
    RecordingHost host;
    const LaunchSystem system{processes, environment, RealFileSystem()};

    const DesktopHandler before = FindDefaultHandler(dll, host, system);
    ASSERT_TRUE(before.whyNot.empty()) << ToUtf8(before.whyNot);
    ASSERT_FALSE(before.mimeType.empty());
    EXPECT_TRUE(before.desktopId.empty()) << before.desktopId;

    struct Row {
        std::string id;
        std::string exec;
    };
    const Row rows[] = {
        {"org.tovalis.Tovalis.desktop", "tovalis %f"},
        {"viewer.desktop", ownProgram.string() + " --open %f"},
    };
    for (const Row& row : rows) {
        fs::remove_all(root / "data/applications");
        fs::create_directories(root / "data/applications");
        std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\n"
                                                     << before.mimeType << "=" << row.id << "\n";
        std::ofstream(root / "data/applications" / row.id)
            << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << row.exec << "\n";

        const DesktopHandler after = FindDefaultHandler(dll, host, system);
        EXPECT_TRUE(after.whyNot.empty()) << ToUtf8(after.whyNot);
        EXPECT_EQ(after.mimeType, before.mimeType);
        EXPECT_EQ(after.desktopId, row.id);
        EXPECT_EQ(after.desktopFile, (root / "data/applications" / row.id).string());
        EXPECT_EQ(after.exec, row.exec);

        processes.programs.clear();
        const OpenActionResult result = OpenWithDesktop(dll, ownProgram.string(), host, system);
        EXPECT_FALSE(result.accepted) << row.id;
        EXPECT_NE(ToUtf8(result.whyNot).find("with Tovalis itself (" + row.id + ")"),
                  std::string::npos)
            << ToUtf8(result.whyNot);
        EXPECT_EQ(processes.programs, (std::vector<std::string>{"xdg-mime", "xdg-mime"}));
    }
}

}  // namespace
}  // namespace tovalis
