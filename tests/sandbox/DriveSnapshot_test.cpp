// What a run wrote and what an uninstall left, told from snapshots of a prefix's drive C: that
// the test makes: new and changed files with what the core says of them, temporary folders
// passed over, links listed and never followed, tasks read from their files, and leftovers
// listed by their topmost folder.
#include "sandbox/DriveSnapshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "sandbox/Sandbox.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

struct Prefix {
    Prefix() {
        std::string text = (fs::temp_directory_path() / "tovalis-drive-XXXXXX").string();
        root = mkdtemp(text.data());
        fs::create_directories(root / "drive_c" / "Program Files");
    }
    ~Prefix() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    void Write(const fs::path& relative, const std::string& bytes) {
        fs::create_directories((root / "drive_c" / relative).parent_path());
        std::ofstream(root / "drive_c" / relative, std::ios::binary) << bytes;
    }
    void Remove(const fs::path& relative) { fs::remove_all(root / "drive_c" / relative); }
    DriveSnapshot Snapshot(const WalkBounds& bounds = {}) const {
        return SnapshotDrive(root.string(), bounds);
    }
    fs::path root;
};

std::vector<std::string> Paths(const std::vector<FootprintFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files)
        paths.push_back(file.path);
    return paths;
}

TEST(DriveSnapshot, FootprintOfNewAndChangedFiles) {
    Prefix prefix;
    prefix.Write("windows/system32/kept.dll", "same");
    prefix.Write("windows/win.ini", "[old]");
    const DriveSnapshot before = prefix.Snapshot();

    prefix.Write("Program Files/Example/example.exe", "MZ program");
    prefix.Write("windows/win.ini", "[old]\n[new]");
    // What lands in temporary folders is not what an install leaves.
    prefix.Write("users/ann/AppData/Local/Temp/nsis/Au_.exe", "MZ");
    prefix.Write("windows/temp/setup.log", "log");
    // A link the run made is listed with its target and never followed.
    fs::create_directory_symlink("/etc", prefix.root / "drive_c" / "Program Files" / "escape");
    // A scheduled task, as Wine keeps it: UTF-16 XML with its byte order mark.
    const std::u16string xml =
        u"<?xml version=\"1.0\"?><Task><Actions><Exec><Command>C:\\Program "
        u"Files\\Example\\example.exe</Command><Arguments>--update &amp; "
        u"quit</Arguments></Exec></Actions></Task>";
    std::string task = "\xFF\xFE";
    for (const char16_t c : xml) {
        task.push_back(static_cast<char>(c & 0xFF));
        task.push_back(static_cast<char>(c >> 8));
    }
    prefix.Write("windows/system32/Tasks/Example/Update", task);
    const DriveSnapshot after = prefix.Snapshot();
    EXPECT_TRUE(after.read);
    EXPECT_EQ(after.incomplete, "");

    std::vector<std::string> described;
    const DescribeFile describe = [&](const std::string& path) -> std::optional<ProgramFacts> {
        described.push_back(path.substr(prefix.root.string().size()));
        if (path.ends_with(".exe"))
            return ProgramFacts{"aa", "x64", "1.2.3.4"};
        return ProgramFacts{"bb", "", ""};
    };
    Footprint footprint;
    std::vector<ReportGap> gaps;
    AddFileFootprint(prefix.root.string(), before, after, describe,
                     std::chrono::steady_clock::now() + std::chrono::hours(1), footprint, gaps);
    EXPECT_EQ(Paths(footprint.files),
              (std::vector<std::string>{
                  "C:\\Program Files\\Example\\example.exe", "C:\\Program Files\\escape",
                  "C:\\windows\\system32\\Tasks\\Example\\Update", "C:\\windows\\win.ini"}));
    ASSERT_EQ(footprint.files.size(), 4u);
    const FootprintFile& program = footprint.files[0];
    EXPECT_TRUE(program.created);
    EXPECT_EQ(program.size, 10u);
    EXPECT_EQ(program.sha256, "aa");
    EXPECT_EQ(program.machine, "x64");
    EXPECT_EQ(program.version, "1.2.3.4");
    EXPECT_EQ(footprint.files[1].link, std::optional<std::string>("/etc"));
    EXPECT_FALSE(footprint.files[3].created);
    // The link was not described (nor entered).
    EXPECT_EQ(described, (std::vector<std::string>{"/drive_c/Program Files/Example/example.exe",
                                                   "/drive_c/windows/system32/Tasks/Example/Update",
                                                   "/drive_c/windows/win.ini"}));
    ASSERT_EQ(footprint.scheduledTasks.size(), 1u);
    EXPECT_EQ(footprint.scheduledTasks[0].name, "Example\\Update");
    EXPECT_EQ(footprint.scheduledTasks[0].command,
              "C:\\Program Files\\Example\\example.exe --update & quit");
    EXPECT_TRUE(gaps.empty());

    // Past its time, describing stops and the gap is told; the files are still listed.
    Footprint late;
    AddFileFootprint(prefix.root.string(), before, after, describe,
                     std::chrono::steady_clock::now() - std::chrono::seconds(1), late, gaps);
    EXPECT_EQ(late.files.size(), 4u);
    EXPECT_EQ(late.files[0].sha256, "");
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].part, "footprint.files");
}

TEST(DriveSnapshot, ShortcutsAreFoundByTheirPlace) {
    Prefix prefix;
    const DriveSnapshot before = prefix.Snapshot();
    prefix.Write("ProgramData/Microsoft/Windows/Start Menu/Programs/Example/Example.lnk", "x");
    prefix.Write("users/Public/Desktop/Example.lnk", "x");
    // Not a shortcut's place, whatever the folders' names say.
    prefix.Write("Program Files/Example/Example.lnk", "x");
    prefix.Write("Program Files/Example/Desktop/Example.lnk", "x");
    prefix.Write("Program Files/Start Menu/Example.lnk", "x");
    prefix.Write("users/ann/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Mine.lnk", "x");
    Footprint footprint;
    std::vector<ReportGap> gaps;
    AddFileFootprint(prefix.root.string(), before, prefix.Snapshot(), {},
                     std::chrono::steady_clock::now(), footprint, gaps);
    ASSERT_EQ(footprint.shortcuts.size(), 3u);
    EXPECT_EQ(footprint.shortcuts[0].where, "start-menu");
    EXPECT_EQ(footprint.shortcuts[1].path, "C:\\users\\Public\\Desktop\\Example.lnk");
    EXPECT_EQ(footprint.shortcuts[1].where, "desktop");
    EXPECT_EQ(footprint.shortcuts[2].where, "start-menu");
    // Bytes that are no shortcut: listed, without a target, and the reason.
    EXPECT_EQ(footprint.shortcuts[1].target, "");
    EXPECT_NE(footprint.shortcuts[1].incomplete, "");
}

TEST(DriveSnapshot, LeftoversAreWhatTheInstallMadeAndTheUninstallLeft) {
    Prefix prefix;
    prefix.Write("Program Files/Common/shared.dll", "there before");
    prefix.Write("users/Public/Desktop/desktop.ini", "there before");
    const DriveSnapshot before = prefix.Snapshot();
    prefix.Write("Program Files/Example/a.txt", "a");
    prefix.Write("Program Files/Example/sub/c.txt", "c");
    // "Example-2" sorts between "Example" and "Example/...": its own folder, not below.
    prefix.Write("Program Files/Example-2/b.txt", "b");
    prefix.Write("Program Files/Common/added.dll", "x");
    prefix.Write("users/Public/Desktop/Example.lnk", "x");
    const DriveSnapshot installed = prefix.Snapshot();

    prefix.Remove("Program Files/Example/sub");
    prefix.Remove("Program Files/Example-2/b.txt");
    prefix.Remove("Program Files/Common/shared.dll");  // the uninstall's own business
    const DriveSnapshot uninstalled = prefix.Snapshot();
    Leftovers left;
    AddFileLeftovers(before, installed, uninstalled, left);
    EXPECT_EQ(left.folders, (std::vector<std::string>{"C:\\Program Files\\Example",
                                                      "C:\\Program Files\\Example-2"}));
    EXPECT_EQ(left.files, (std::vector<std::string>{"C:\\Program Files\\Common\\added.dll",
                                                    "C:\\Program Files\\Example\\a.txt"}));
    EXPECT_EQ(left.shortcuts, std::vector<std::string>{"C:\\users\\Public\\Desktop\\Example.lnk"});

    // A clean uninstall leaves nothing.
    Leftovers none;
    AddFileLeftovers(before, installed, before, none);
    EXPECT_FALSE(none.any());
}

TEST(DriveSnapshot, BoundsEndTheWalkWithTheirReason) {
    Prefix prefix;
    for (int i = 0; i < 20; ++i)
        prefix.Write("Program Files/Many/f" + std::to_string(i), "x");
    prefix.Write("a/b/c/d/e/deep.txt", "x");
    WalkBounds few;
    few.entries = 10;
    EXPECT_EQ(prefix.Snapshot(few).incomplete, "the walk stopped after 10 entries");
    WalkBounds shallow;
    shallow.depth = 3;
    EXPECT_EQ(prefix.Snapshot(shallow).incomplete, "the walk did not go deeper than 3 levels");
    // drive_c replaced by a link is not walked.
    Prefix linked;
    fs::remove_all(linked.root / "drive_c");
    fs::create_directory_symlink("/", linked.root / "drive_c");
    EXPECT_FALSE(linked.Snapshot().read);
    EXPECT_TRUE(linked.Snapshot().entries.empty());
}

}  // namespace
}  // namespace tovalis
