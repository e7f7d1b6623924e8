// Real installers run in the sandbox and then uninstalled in the same prefix: what the install
// wrote and hooked into (the footprint), the uninstall's command, whether it showed a window,
// whether its entry went, and what it left. One sandboxed run per installer, each checked whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <utility>

#include "app/FileFacts.h"
#include "app/Sha256Hex.h"
#include "identify/InstallerLabels.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Uninstall.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

const fs::path kPrograms = TOVALIS_SANDBOX_PROGRAMS_DIR;
const fs::path kSources = fs::path(TOVALIS_SOURCE_DIR) / "tests" / "sandbox" / "programs";
const std::string kCache = TOVALIS_SANDBOX_CACHE_DIR;

// Where the footprint installers put things, as the report names them.
const std::string kFootprintDir = "C:\\Program Files\\Tovalis Footprint";
const std::string kFootprintExe = kFootprintDir + "\\tovalis-fp.exe";
const std::string kMenuShortcut =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Tovalis Footprint\\"
    "Tovalis Footprint.lnk";
const std::string kRunKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class Host : public LaunchHost {
  public:
    void ProcessMessages() override {}
    bool ShellOpen(const std::u16string&, const std::u16string&) override { return false; }
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Sha256Of(const fs::path& path) {
    const std::string bytes = ReadAll(path);
    return test::Sha256Hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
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

bool NoRunsLeft() {
    std::error_code error;
    return fs::is_empty(fs::path(kCache) / "runs", error) || error;
}

// A run of `installer` with its silent key, then its uninstall with `label`'s switches; the
// programs it wrote described as the examination describes them.
SandboxReport InstallAndUninstall(const std::string& installer, const std::u16string& key,
                                  std::u16string_view label, const std::string& screenshot = {},
                                  std::chrono::seconds childWait = std::chrono::seconds(120)) {
    SandboxOptions options;
    options.cacheDirectory = kCache;
    options.timeout = std::chrono::seconds(120);
    options.uninstall = UninstallOptionsFor(label);
    options.uninstall->screenshot = screenshot;
    options.uninstall->childWait = childWait;
    options.describeProgram = [](const std::string& path) {
        return DescribeProgram(RealFileSystem(), path);
    };
    Host host;
    return RunInSandbox(FromUtf8((kPrograms / installer).string()), key, options, host);
}

// The report's parts as text, for a failure's message.
std::string Describe(const Leftovers& left) {
    const std::pair<const char*, const std::vector<std::string>*> parts[] = {
        {"file", &left.files},
        {"folder", &left.folders},
        {"key", &left.registryKeys},
        {"value", &left.registryValues},
        {"shortcut", &left.shortcuts}};
    std::ostringstream out;
    for (const auto& [name, list] : parts) {
        for (const auto& item : *list)
            out << "\n  left " << name << ' ' << item;
    }
    return out.str();
}

std::string Describe(const UninstallReport& uninstall) {
    return "not run: " + uninstall.notRun + "\ncommand: " + uninstall.command +
           "\nwhy: " + uninstall.why + "\nfailure: " + ToUtf8(DetailOf(uninstall.failure)) +
           Describe(uninstall.leftovers);
}

template <typename T, typename Match>
const T* Find(const std::vector<T>& items, Match match) {
    const auto it = std::find_if(items.begin(), items.end(), match);
    return it == items.end() ? nullptr : &*it;
}

const FootprintFile* FileAt(const Footprint& footprint, const std::string& path) {
    return Find(footprint.files, [&](const FootprintFile& file) { return file.path == path; });
}

// The clean installer: every kind of footprint it leaves is told, and its uninstaller, run with
// NSIS's /S added to the UninstallString, removes all of it.
TEST(SandboxUninstall, CleanNsisInstallIsToldWholeAndUninstalledWhole) {
    const SandboxReport report =
        InstallAndUninstall("footprint-clean-setup.exe", u"/S", label::Nsis);
    ASSERT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
    EXPECT_EQ(report.exitCode, 0u);
    EXPECT_TRUE(report.silent);
    const Footprint& footprint = report.footprint;

    // The files it wrote, and those alone: the program, the data file, the uninstaller and the
    // two shortcuts (the desktop's in the user's folder, whatever the user's name).
    std::vector<std::string> paths;
    for (const auto& file : footprint.files) {
        if (!(file.path.starts_with("C:\\users\\") &&
              file.path.ends_with("\\Desktop\\Tovalis Footprint.lnk")))
            paths.push_back(file.path);
    }
    EXPECT_EQ(paths.size() + 1, footprint.files.size()) << "no desktop shortcut among the files";
    EXPECT_THAT(paths, UnorderedElementsAre(kFootprintExe, kFootprintDir + "\\readme.txt",
                                            kFootprintDir + "\\uninstall.exe", kMenuShortcut));

    // The program, with its size, digest, machine and version; the data file without machine;
    // the uninstaller, a 64-bit program without a version resource.
    const fs::path program = kPrograms / "tovalis-fp.exe";
    const FootprintFile* exe = FileAt(footprint, kFootprintExe);
    ASSERT_NE(exe, nullptr);
    EXPECT_TRUE(exe->created);
    EXPECT_EQ(exe->size, fs::file_size(program));
    EXPECT_EQ(exe->sha256, Sha256Of(program));
    EXPECT_EQ(exe->machine, "x64");
    EXPECT_EQ(exe->version, "2.3.4.5");
    EXPECT_FALSE(exe->link);
    const FootprintFile* data = FileAt(footprint, kFootprintDir + "\\readme.txt");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->size, fs::file_size(kSources / "footprint.nsi"));
    EXPECT_EQ(data->sha256, Sha256Of(kSources / "footprint.nsi"));
    EXPECT_EQ(data->machine, "");
    EXPECT_EQ(data->version, "");
    const FootprintFile* uninstaller = FileAt(footprint, kFootprintDir + "\\uninstall.exe");
    ASSERT_NE(uninstaller, nullptr);
    EXPECT_EQ(uninstaller->machine, "x64");
    EXPECT_EQ(uninstaller->version, "");
    EXPECT_EQ(uninstaller->sha256.size(), 64u);

    // The all-users Start-menu shortcut with its arguments, and the user's desktop shortcut.
    ASSERT_EQ(footprint.shortcuts.size(), 2u);
    const Shortcut* menu =
        Find(footprint.shortcuts, [](const Shortcut& s) { return s.where == "start-menu"; });
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->path, kMenuShortcut);
    EXPECT_EQ(menu->target, kFootprintExe);
    EXPECT_EQ(menu->arguments, "--from-start-menu");
    EXPECT_EQ(menu->workingDirectory, kFootprintDir);
    EXPECT_EQ(menu->incomplete, "");
    const Shortcut* desktop =
        Find(footprint.shortcuts, [](const Shortcut& s) { return s.where == "desktop"; });
    ASSERT_NE(desktop, nullptr);
    EXPECT_TRUE(desktop->path.starts_with("C:\\users\\")) << desktop->path;
    EXPECT_TRUE(desktop->path.ends_with("\\Desktop\\Tovalis Footprint.lnk")) << desktop->path;
    EXPECT_EQ(desktop->target, kFootprintExe);
    EXPECT_EQ(desktop->arguments, "");
    EXPECT_EQ(desktop->incomplete, "");

    // What it hooked into: a command, an association, a protocol, a program started at logon.
    EXPECT_THAT(
        footprint.appPaths,
        ElementsAre(AllOf(
            Field(&AppPath::key,
                  "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tovalis-fp.exe"),
            Field(&AppPath::name, "tovalis-fp.exe"), Field(&AppPath::path, kFootprintExe))));
    EXPECT_THAT(
        footprint.fileAssociations,
        ElementsAre(AllOf(Field(&FileAssociation::key, "HKLM\\Software\\Classes\\.tvx"),
                          Field(&FileAssociation::extension, ".tvx"),
                          Field(&FileAssociation::progId, "Tovalis.Footprint.Document"),
                          Field(&FileAssociation::command, "\"" + kFootprintExe + "\" \"%1\""))));
    EXPECT_THAT(footprint.urlProtocols,
                ElementsAre(AllOf(
                    Field(&UrlProtocol::key, "HKLM\\Software\\Classes\\tovalis-test"),
                    Field(&UrlProtocol::scheme, "tovalis-test"),
                    Field(&UrlProtocol::command, "\"" + kFootprintExe + "\" --open \"%1\""))));
    EXPECT_THAT(footprint.autoStart,
                ElementsAre(AllOf(
                    Field(&AutoStart::key, kRunKey), Field(&AutoStart::name, "TovalisFootprint"),
                    Field(&AutoStart::command, "\"" + kFootprintExe + "\" --background"))));
    EXPECT_THAT(footprint.services, IsEmpty());
    EXPECT_THAT(footprint.scheduledTasks, IsEmpty());
    EXPECT_THAT(footprint.pathChanges, IsEmpty());
    // Its own keys in both registries, and the value it added to the existing Run key.
    EXPECT_THAT(footprint.registryKeys, Contains("HKLM\\Software\\Tovalis Footprint"));
    EXPECT_THAT(footprint.registryKeys, Contains("HKCU\\Software\\Tovalis Footprint"));
    EXPECT_THAT(footprint.registryKeys, Contains(kUninstallKey + "\\TovalisFootprint"));
    EXPECT_THAT(footprint.registryValues, Contains(kRunKey + "\\TovalisFootprint"));
    EXPECT_THAT(footprint.registryKeys, Not(Contains(kRunKey)));

    // The uninstall: the UninstallString with /S, silent, exit code 0, nothing left.
    ASSERT_TRUE(report.uninstall);
    const UninstallReport& uninstall = *report.uninstall;
    EXPECT_EQ(uninstall.notRun, "");
    EXPECT_EQ(uninstall.entryKey, kUninstallKey + "\\TovalisFootprint");
    EXPECT_EQ(uninstall.command, "\"" + kFootprintDir + "\\uninstall.exe\" /S");
    EXPECT_THAT(uninstall.why, HasSubstr("/S"));
    EXPECT_TRUE(uninstall.started);
    ASSERT_TRUE(uninstall.exited) << Describe(uninstall);
    EXPECT_EQ(uninstall.exitCode, 0u);
    EXPECT_TRUE(uninstall.windowsWatched);
    EXPECT_TRUE(uninstall.silent);
    EXPECT_THAT(uninstall.windowTitles, IsEmpty());
    EXPECT_TRUE(uninstall.entryGone);
    EXPECT_FALSE(uninstall.leftovers.any()) << Describe(uninstall);
    EXPECT_THAT(uninstall.incomplete, IsEmpty());
    EXPECT_TRUE(NoRunsLeft());
}

// The sloppy uninstaller forgets the data file, the user's key and the Run value: exactly those
// are left, with the folder that still holds the file.
TEST(SandboxUninstall, SloppyUninstallLeavesExactlyWhatItForgot) {
    const SandboxReport report =
        InstallAndUninstall("footprint-sloppy-setup.exe", u"/S", label::Nsis);
    ASSERT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
    EXPECT_EQ(report.exitCode, 0u);
    ASSERT_TRUE(report.uninstall);
    const UninstallReport& uninstall = *report.uninstall;
    ASSERT_TRUE(uninstall.exited) << Describe(uninstall);
    EXPECT_EQ(uninstall.exitCode, 0u);
    EXPECT_TRUE(uninstall.silent);
    EXPECT_TRUE(uninstall.entryGone);
    const Leftovers& left = uninstall.leftovers;
    EXPECT_TRUE(left.any());
    EXPECT_THAT(left.files, ElementsAre(kFootprintDir + "\\readme.txt"));
    EXPECT_THAT(left.folders, ElementsAre(kFootprintDir));
    EXPECT_THAT(left.registryKeys, ElementsAre("HKCU\\Software\\Tovalis Footprint"));
    EXPECT_THAT(left.registryValues, ElementsAre(kRunKey + "\\TovalisFootprint"));
    EXPECT_THAT(left.shortcuts, IsEmpty());
    EXPECT_TRUE(NoRunsLeft());
}

// A package's product is removed through msiexec /x with its product code: its file and its
// value go with the entry.
TEST(SandboxUninstall, PackageIsRemovedThroughMsiexec) {
    const SandboxReport report =
        InstallAndUninstall("removable.msi", u"/quiet /norestart", label::WindowsMsi);
    ASSERT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
    EXPECT_EQ(report.exitCode, 0u);
    const FootprintFile* notes =
        FileAt(report.footprint, "C:\\Program Files\\Tovalis Removable\\notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->size, fs::file_size(kSources / "removable.wxs"));
    EXPECT_EQ(notes->sha256, Sha256Of(kSources / "removable.wxs"));
    EXPECT_THAT(report.footprint.registryKeys, Contains("HKLM\\Software\\Tovalis Removable"));

    ASSERT_TRUE(report.uninstall);
    const UninstallReport& uninstall = *report.uninstall;
    EXPECT_EQ(uninstall.notRun, "");
    // The entry's key is the product code the command names.
    ASSERT_TRUE(uninstall.entryKey.starts_with(kUninstallKey + "\\{")) << uninstall.entryKey;
    const std::string code = uninstall.entryKey.substr(kUninstallKey.size() + 1);
    EXPECT_EQ(uninstall.command, "msiexec /x " + code + " /qn");
    EXPECT_THAT(uninstall.why, HasSubstr("msiexec"));
    ASSERT_TRUE(uninstall.exited) << Describe(uninstall);
    EXPECT_EQ(uninstall.exitCode, 0u);
    EXPECT_TRUE(uninstall.silent);
    EXPECT_TRUE(uninstall.entryGone);
    EXPECT_FALSE(uninstall.leftovers.any()) << Describe(uninstall);
    EXPECT_TRUE(NoRunsLeft());
}

// An uninstaller that asks before it starts, even with /S (NSIS shows a message box without
// /SD in silent mode too, from the copy of itself the uninstaller hands its work to): not
// silent, its question's title and picture are taken, and since nobody answers, all stays.
TEST(SandboxUninstall, UninstallerThatAsksIsNotSilent) {
    Scratch scratch;
    const std::string screenshot = (scratch.path / "uninstall-window.png").string();
    const SandboxReport report =
        InstallAndUninstall("uninstall-window-setup.exe", u"/S", label::Nsis, screenshot);
    ASSERT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
    EXPECT_EQ(report.exitCode, 0u);
    EXPECT_TRUE(report.silent);
    ASSERT_TRUE(report.uninstall);
    const UninstallReport& uninstall = *report.uninstall;
    EXPECT_EQ(uninstall.command, "\"C:\\Program Files\\Tovalis Window\\uninstall.exe\" /S");
    EXPECT_TRUE(uninstall.started) << Describe(uninstall);
    EXPECT_TRUE(uninstall.windowsWatched);
    EXPECT_FALSE(uninstall.silent);
    EXPECT_EQ(uninstall.silentUnknown, "");
    ASSERT_FALSE(uninstall.windowTitles.empty());
    EXPECT_EQ(uninstall.windowTitles[0], "Tovalis Window Uninstall");
    EXPECT_EQ(uninstall.screenshot, screenshot);
    EXPECT_EQ(ReadAll(screenshot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Everything the install made is left.
    EXPECT_FALSE(uninstall.entryGone);
    const std::string folder = "C:\\Program Files\\Tovalis Window";
    const Leftovers& left = uninstall.leftovers;
    EXPECT_THAT(left.files,
                UnorderedElementsAre(folder + "\\window.txt", folder + "\\uninstall.exe"));
    EXPECT_THAT(left.folders, ElementsAre(folder));
    EXPECT_THAT(left.registryKeys, ElementsAre(kUninstallKey + "\\TovalisWindow"));
    EXPECT_THAT(left.registryValues, IsEmpty());
    EXPECT_TRUE(NoRunsLeft());
}

// An uninstaller that leaves a program running: the uninstall is waited for until that program
// has run for the wait's length, then ended; the report tells so and is no time-out, and what
// the uninstall removed is known.
TEST(SandboxUninstall, WhatTheUninstallerLeavesRunningIsEndedAndTold) {
    const auto started = std::chrono::steady_clock::now();
    const SandboxReport report =
        InstallAndUninstall("linger-setup.exe", u"/S", label::Nsis, {}, std::chrono::seconds(5));
    ASSERT_TRUE(report.exited) << ToUtf8(DetailOf(report.failure));
    ASSERT_TRUE(report.uninstall);
    const UninstallReport& uninstall = *report.uninstall;
    EXPECT_TRUE(uninstall.exited) << Describe(uninstall);
    EXPECT_EQ(uninstall.exitCode, 0u);
    EXPECT_FALSE(uninstall.timedOut);
    EXPECT_FALSE(uninstall.failure) << Describe(uninstall);
    EXPECT_TRUE(uninstall.silent);
    ASSERT_EQ(uninstall.incomplete.size(), 1u);
    EXPECT_EQ(uninstall.incomplete[0].part, "uninstall");
    EXPECT_TRUE(uninstall.entryGone);
    EXPECT_FALSE(uninstall.leftovers.any()) << Describe(uninstall.leftovers);
    // Well inside the two minutes' time limit, however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(110));
    EXPECT_TRUE(NoRunsLeft());
}

}  // namespace
}  // namespace tovalis
