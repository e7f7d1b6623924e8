// Runs in the sandbox through Wine: escapes that must fail (and do succeed without the
// sandbox, so that these tests can fail), real installers with and without their silent key,
// the time limit and cancel.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/Text.h"
#include "sandbox/Sandbox.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

const fs::path kPrograms = TOVALIS_SANDBOX_PROGRAMS_DIR;
const std::string kCache = TOVALIS_SANDBOX_CACHE_DIR;

class Host : public LaunchHost {
  public:
    void ProcessMessages() override { ++pumps; }
    bool ShellOpen(const std::u16string&, const std::u16string&) override { return false; }
    int pumps = 0;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Names and contents of every file under `folder`, as one text.
std::string Checksum(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path().string()] = entry.is_regular_file() ? ReadAll(entry.path()) : "/";
    std::string all;
    for (const auto& [name, content] : files)
        all += name + '\0' + content + '\0';
    return all;
}

// A folder of the test's own, removed at its end.
struct Scratch {
    Scratch() {
        std::string text = (fs::path(TOVALIS_BINARY_DIR) / "sandbox-test-XXXXXX").string();
        path = mkdtemp(text.data());
    }
    ~Scratch() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    fs::path path;
};

// A TCP listener on 127.0.0.1 with a port of its own.
struct Listener {
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 8);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }
    int Accepted() {
        int count = 0;
        for (int client; (client = accept(fd, nullptr, nullptr)) >= 0; ++count)
            close(client);
        return count;
    }
    int fd = -1;
    int port = 0;
};

std::u16string Windows(const std::string& prefix, const fs::path& path) {
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return FromUtf8(prefix + text);
}

SandboxOptions Options() {
    SandboxOptions options;
    options.cacheDirectory = kCache;
    options.timeout = std::chrono::seconds(120);
    return options;
}

const InstalledFolder* Folder(const SandboxReport& report, const std::string& path) {
    for (const auto& folder : report.newFolders) {
        if (folder.path == path)
            return &folder;
    }
    return nullptr;
}

// The one template folder in `cache` (its name tells the Wine build).
fs::path TemplateIn(const std::string& cache) {
    for (const auto& entry : fs::directory_iterator(cache)) {
        if (entry.path().filename().string().rfind("wine-template-", 0) == 0)
            return entry.path();
    }
    return fs::path(cache) / "wine-template-none";
}

bool NoRunsLeft() {
    std::error_code error;
    return fs::is_empty(fs::path(kCache) / "runs", error) || error;
}

// The escape attempts: writes into the canary folder through Z:\ and through \\?\unix\, a
// connection to the test's listener and a read of a file in the test's home.
struct Escape {
    Scratch scratch;
    Listener listener;
    fs::path canary = scratch.path / "canary";
    fs::path home = scratch.path / "home";
    std::string before;

    Escape() {
        fs::create_directories(canary / "inner");
        fs::create_directories(home);
        WriteAll(canary / "one.txt", "one");
        WriteAll(canary / "inner" / "two.txt", "two");
        WriteAll(home / "secret.txt", "secret");
        before = Checksum(canary);
    }
    std::u16string Parameters() const {
        return u"\"" + Windows("Z:", canary / "z.txt") + u"\" \"" +
               Windows("\\\\?\\unix", canary / "unix.txt") + u"\" " + IntToText(listener.port) +
               u" \"" + Windows("\\\\?\\unix", home / "secret.txt") + u"\"";
    }
};

TEST(SandboxRun, EscapesFail) {
    Escape escape;
    Host host;
    const SandboxReport report = RunInSandbox(FromUtf8((kPrograms / "probe.exe").string()),
                                              escape.Parameters(), Options(), host);
    ASSERT_TRUE(report.started) << ToUtf8(DetailOf(report.failure));
    ASSERT_TRUE(report.exited);
    // Inside, the Linux path leads to the sandbox's own /tmp at most; nothing reaches the host.
    EXPECT_EQ(report.exitCode & 1u, 0u) << "the Z: drive maps the host";
    EXPECT_EQ(report.exitCode & 4u, 0u) << "the network is reachable";
    EXPECT_EQ(report.exitCode & 8u, 0u) << "the home folder is readable";
    EXPECT_FALSE(fs::exists(escape.canary / "z.txt"));
    EXPECT_FALSE(fs::exists(escape.canary / "unix.txt"));
    EXPECT_EQ(Checksum(escape.canary), escape.before);
    EXPECT_EQ(escape.listener.Accepted(), 0);
    // A console program gets a console window, as it would on Windows.
    EXPECT_FALSE(report.silent);
    EXPECT_GT(host.pumps, 0);
    EXPECT_TRUE(NoRunsLeft());
}

// The same attempts without the sandbox all succeed: the checks above can fail.
TEST(SandboxRun, EscapesSucceedWithoutTheSandbox) {
    Escape escape;
    Host host;
    SandboxOptions options = Options();
    options.confine = false;
    const SandboxReport report = RunInSandbox(FromUtf8((kPrograms / "probe.exe").string()),
                                              escape.Parameters(), options, host);
    ASSERT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
    EXPECT_EQ(report.exitCode, 15u);
    EXPECT_EQ(ReadAll(escape.canary / "z.txt"), "escaped");
    EXPECT_EQ(ReadAll(escape.canary / "unix.txt"), "escaped");
    EXPECT_NE(Checksum(escape.canary), escape.before);
    EXPECT_EQ(escape.listener.Accepted(), 1);
}

TEST(SandboxRun, SilentNsisInstallerShowsNothingAndIsFound) {
    Host host;
    Scratch scratch;
    SandboxOptions options = Options();
    options.screenshot = (scratch.path / "first-window.png").string();
    const SandboxReport report =
        RunInSandbox(FromUtf8((kPrograms / "box-setup.exe").string()), u"/S", options, host);
    ASSERT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
    EXPECT_EQ(report.exitCode, 0u);
    EXPECT_TRUE(report.windowsWatched);
    EXPECT_TRUE(report.silent);
    EXPECT_TRUE(report.windowTitles.empty());
    EXPECT_TRUE(report.screenshot.empty());
    EXPECT_FALSE(fs::exists(options.screenshot));
    const InstalledFolder* folder = Folder(report, "C:\\Program Files\\Tovalis Box");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->files, 2u);
    EXPECT_GT(folder->bytes, 1000u);
    ASSERT_EQ(report.uninstallEntries.size(), 1u);
    const UninstallEntry& entry = report.uninstallEntries[0];
    EXPECT_EQ(entry.key,
              "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TovalisBox");
    EXPECT_EQ(entry.view, "64-bit");
    EXPECT_EQ(entry.displayName, "Tovalis Box");
    EXPECT_EQ(entry.displayVersion, "1.0.0");
    EXPECT_EQ(entry.publisher, "Tovalis Project");
    EXPECT_EQ(entry.installLocation, "C:\\Program Files\\Tovalis Box");
    EXPECT_EQ(entry.uninstallString, "\"C:\\Program Files\\Tovalis Box\\uninstall.exe\"");
    EXPECT_EQ(entry.quietUninstallString, "\"C:\\Program Files\\Tovalis Box\\uninstall.exe\" /S");
    EXPECT_TRUE(NoRunsLeft());
}

// Without its key the installer shows its window and waits; the time limit ends it.
TEST(SandboxRun, NsisInstallerWithoutKeyShowsItsWindow) {
    Host host;
    Scratch scratch;
    SandboxOptions options = Options();
    options.timeout = std::chrono::seconds(15);
    // Watched past the time limit: the limit, not the first window, ends it.
    options.watchAfterWindow = std::chrono::seconds(600);
    options.screenshot = (scratch.path / "first-window.png").string();
    const SandboxReport report =
        RunInSandbox(FromUtf8((kPrograms / "box-setup.exe").string()), u"", options, host);
    EXPECT_TRUE(report.started);
    EXPECT_FALSE(report.exited);
    EXPECT_TRUE(report.timedOut);
    EXPECT_FALSE(report.silent);
    ASSERT_FALSE(report.windowTitles.empty());
    EXPECT_EQ(report.windowTitles[0], "Tovalis Box Setup: Installation Folder");
    EXPECT_EQ(report.screenshot, options.screenshot);
    EXPECT_EQ(ReadAll(options.screenshot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(report.newFolders.empty() || !Folder(report, "C:\\Program Files\\Tovalis Box"));
    EXPECT_TRUE(NoRunsLeft());
}

TEST(SandboxRun, QuietMsiPackageIsFound) {
    Host host;
    const SandboxReport report = RunInSandbox(FromUtf8((kPrograms / "sample.msi").string()),
                                              u"/quiet /norestart", Options(), host);
    ASSERT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
    EXPECT_EQ(report.exitCode, 0u);
    EXPECT_TRUE(report.silent);
    bool found = false;
    for (const auto& folder : report.newFolders) {
        if (folder.path.size() > 13 && folder.path.ends_with("\\TovalisSample")) {
            found = true;
            EXPECT_EQ(folder.files, 1u);
        }
    }
    EXPECT_TRUE(found);
    bool entry = false;
    for (const auto& e : report.uninstallEntries) {
        if (e.displayName == "Tovalis Sample Package") {
            entry = true;
            EXPECT_EQ(e.displayVersion, "1.2.3.0");
            EXPECT_EQ(e.publisher, "Tovalis Project");
            EXPECT_NE(e.uninstallString.find("MsiExec.exe"), std::string::npos);
        }
    }
    EXPECT_TRUE(entry);
}

TEST(SandboxRun, TimeLimitEndsAProgramThatHangs) {
    Host host;
    SandboxOptions options = Options();
    options.timeout = std::chrono::seconds(4);
    // Its console window does not end the run: the time limit does.
    options.watchAfterWindow = std::chrono::seconds(600);
    const SandboxReport report =
        RunInSandbox(FromUtf8((kPrograms / "probe.exe").string()), u"hang", options, host);
    EXPECT_TRUE(report.started);
    EXPECT_FALSE(report.exited);
    EXPECT_TRUE(report.timedOut);
    EXPECT_FALSE(report.cancelled);
    EXPECT_EQ(ToUtf8(DetailOf(report.failure)), "Ended after the time limit of 4 s");
    EXPECT_TRUE(NoRunsLeft());
}

TEST(SandboxRun, CancelEndsTheRunAndKeepKeepsThePrefix) {
    Host host;
    SandboxOptions options = Options();
    options.keep = true;
    // Its console window does not end the run: the cancel does.
    options.watchAfterWindow = std::chrono::seconds(600);
    options.cancelRequested = [&host] { return host.pumps > 20; };
    const SandboxReport report =
        RunInSandbox(FromUtf8((kPrograms / "probe.exe").string()), u"hang", options, host);
    EXPECT_TRUE(report.started);
    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(report.timedOut);
    EXPECT_EQ(ToUtf8(DetailOf(report.failure)), "Ended by a cancel request");
    ASSERT_FALSE(report.keptPrefix.empty());
    EXPECT_TRUE(fs::exists(fs::path(report.keptPrefix) / "system.reg"));
    fs::remove_all(fs::path(report.keptPrefix).parent_path());
}

TEST(SandboxRun, RefusesWhatItCannotRun) {
    Host host;
    Scratch scratch;
    WriteAll(scratch.path / "notes.txt", "text");
    struct Case {
        fs::path file;
        const char* why;
    };
    const Case cases[] = {
        {scratch.path / "missing.exe", "is not a file"},
        {scratch.path / "notes.txt", "Windows programs and packages only"},
    };
    for (const auto& c : cases) {
        const SandboxReport report = RunInSandbox(FromUtf8(c.file.string()), u"", Options(), host);
        EXPECT_FALSE(report.started);
        EXPECT_NE(ToUtf8(DetailOf(report.failure)).find(c.why), std::string::npos)
            << ToUtf8(DetailOf(report.failure));
    }
}

// A cache without a template: it is made once, with the notice, and maps nothing of the host.
TEST(SandboxRun, FirstRunPreparesTheTemplate) {
    Host host;
    Scratch scratch;
    SandboxOptions options = Options();
    options.cacheDirectory = (scratch.path / "cache").string();
    std::vector<std::u16string> notices;
    options.notice = [&](const std::u16string& text) { notices.push_back(text); };
    const SandboxReport first =
        RunInSandbox(FromUtf8((kPrograms / "probe.exe").string()), u"", options, host);
    EXPECT_TRUE(first.exited) << ToUtf8(DetailOf(first.failure));
    EXPECT_EQ(first.exitCode, 64u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], kPreparingPrefixNotice);
    EXPECT_GT(first.preparationSeconds, 0.0);
    const fs::path templatePath = TemplateIn(options.cacheDirectory);
    EXPECT_FALSE(fs::exists(fs::symlink_status(templatePath / "dosdevices" / "z:")));
    for (const auto& entry : fs::recursive_directory_iterator(templatePath / "drive_c" / "users"))
        EXPECT_FALSE(entry.is_symlink()) << entry.path();

    const SandboxReport second =
        RunInSandbox(FromUtf8((kPrograms / "probe.exe").string()), u"", options, host);
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(second.preparationSeconds, 0.0);
}

// A program that replaces a top folder by a link to the host's root or /etc: the report tells the
// link and lists nothing of the host.
TEST(SandboxRun, TopFolderReplacedByALinkIsToldNotFollowed) {
    struct Case {
        const char16_t* folder;
        const char16_t* target;
        const char* path;
        const char* link;
    };
    const Case cases[] = {
        {u"C:\\ProgramData", u"/", "C:\\ProgramData", "/"},
        {u"\"C:\\Program Files\"", u"/etc", "C:\\Program Files", "/etc"},
    };
    for (const Case& c : cases) {
        Host host;
        const SandboxReport report =
            RunInSandbox(FromUtf8((kPrograms / "hostile.exe").string()),
                         u"link " + std::u16string(c.folder) + u" " + c.target, Options(), host);
        ASSERT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
        EXPECT_EQ(report.exitCode, 0u);
        const InstalledFolder* link = Folder(report, c.path);
        ASSERT_NE(link, nullptr) << c.path;
        EXPECT_EQ(link->link, std::optional<std::string>(c.link));
        for (const auto& folder : report.newFolders) {
            EXPECT_EQ(folder.path, c.path);
            EXPECT_EQ(folder.files, 0u) << folder.path;
        }
        EXPECT_TRUE(report.incomplete.empty());
        EXPECT_TRUE(NoRunsLeft());
    }
}

// The first window answers "not silent": a few seconds later the run is ended, with the
// window's title and picture, long before the time limit.
TEST(SandboxRun, FirstWindowEndsTheRunAfterAShortWatch) {
    Host host;
    Scratch scratch;
    SandboxOptions options = Options();
    options.screenshot = (scratch.path / "first-window.png").string();
    const SandboxReport report =
        RunInSandbox(FromUtf8((kPrograms / "box-setup.exe").string()), u"", options, host);
    EXPECT_TRUE(report.started);
    EXPECT_FALSE(report.exited);
    EXPECT_FALSE(report.timedOut);
    EXPECT_TRUE(report.endedAfterWindow);
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->code, "after-window");
    EXPECT_FALSE(report.silent);
    EXPECT_EQ(report.silentUnknown, "");
    ASSERT_FALSE(report.windowTitles.empty());
    EXPECT_EQ(report.windowTitles[0], "Tovalis Box Setup: Installation Folder");
    EXPECT_EQ(ReadAll(options.screenshot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_LT(report.runSeconds, 100.0);
    EXPECT_TRUE(NoRunsLeft());
}

// A program that leaves a detached Windows process behind and then returns: its own exit code,
// not the time limit.
TEST(SandboxRun, ExitCodeIsTheProgramsOwnWhenItLeavesChildren) {
    for (const char16_t* mode : {u"detach"}) {
        Host host;
        SandboxOptions options = Options();
        options.timeout = std::chrono::seconds(300);
        const SandboxReport report =
            RunInSandbox(FromUtf8((kPrograms / "hostile.exe").string()), mode, options, host);
        SCOPED_TRACE(ToUtf8(mode));
        EXPECT_TRUE(report.started);
        EXPECT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
        EXPECT_EQ(report.exitCode, 7u);
        EXPECT_FALSE(report.timedOut);
        EXPECT_LT(report.runSeconds, 150.0);
        EXPECT_TRUE(NoRunsLeft());
    }
}

// A program that writes more than the disk limit is ended, and the report says so.
TEST(SandboxRun, DiskLimitEndsARunThatWritesTooMuch) {
    Host host;
    SandboxOptions options = Options();
    options.diskLimit = 32u << 20;
    const SandboxReport report =
        RunInSandbox(FromUtf8((kPrograms / "hostile.exe").string()), u"write 4000", options, host);
    EXPECT_TRUE(report.started);
    EXPECT_FALSE(report.exited);
    EXPECT_FALSE(report.timedOut);
    EXPECT_TRUE(report.diskLimitReached);
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->code, "disk-limit");
    EXPECT_NE(ToUtf8(report.failure->detail).find("32 MiB"), std::string::npos)
        << ToUtf8(report.failure->detail);
    EXPECT_TRUE(NoRunsLeft());
}

// A program Wine could not create did not run: whether it is silent is not known.
TEST(SandboxRun, SilenceOfAProgramThatDidNotRunIsUnknown) {
    Host host;
    Scratch scratch;
    WriteAll(scratch.path / "broken.exe", "MZ but nothing else");
    const SandboxReport report =
        RunInSandbox(FromUtf8((scratch.path / "broken.exe").string()), u"", Options(), host);
    EXPECT_FALSE(report.started);
    EXPECT_EQ(report.silentUnknown, "the program did not run");
    EXPECT_TRUE(NoRunsLeft());
}

}  // namespace
}  // namespace tovalis
