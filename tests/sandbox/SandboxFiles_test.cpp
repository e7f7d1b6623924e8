// What a run installed, walked from folder descriptors on trees the test makes: links the run
// put in place of folders are told and never followed, and each bound of the walk ends it
// with its reason.
#include "sandbox/SandboxFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "sandbox/Sandbox.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

struct Prefixes {
    Prefixes() {
        std::string text = (fs::temp_directory_path() / "tovalis-walk-XXXXXX").string();
        root = mkdtemp(text.data());
        before = root / "template";
        after = root / "run";
        for (const fs::path& prefix : {before, after}) {
            for (const char* top : {"Program Files", "ProgramData", "users/ann/AppData"})
                fs::create_directories(prefix / "drive_c" / top);
        }
    }
    ~Prefixes() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    void File(const fs::path& relative, std::size_t size) {
        fs::create_directories((after / "drive_c" / relative).parent_path());
        std::ofstream(after / "drive_c" / relative) << std::string(size, 'x');
    }
    InstalledWalk Walk(const WalkBounds& bounds = {}) const {
        return InstalledFolders(before.string(), after.string(), bounds);
    }
    fs::path root;
    fs::path before;
    fs::path after;
};

const InstalledFolder* Find(const InstalledWalk& walk, const std::string& path) {
    for (const auto& folder : walk.folders) {
        if (folder.path == path)
            return &folder;
    }
    return nullptr;
}

TEST(InstalledFolders, CountsNewFoldersAndTellsLinksWithoutFollowingThem) {
    Prefixes prefixes;
    prefixes.File("Program Files/App/app.exe", 100);
    prefixes.File("Program Files/App/data/one.dat", 20);
    prefixes.File("users/ann/AppData/Tool/settings.ini", 3);
    // The run replaced two top folders and made one new folder a link, to the host's root and
    // /etc: none is entered.
    const fs::path c = prefixes.after / "drive_c";
    fs::remove_all(c / "ProgramData");
    fs::create_directory_symlink("/", c / "ProgramData");
    fs::create_directory_symlink("/etc", c / "Program Files (x86)");
    fs::create_directory_symlink("/usr", c / "Program Files" / "Linked");
    fs::create_directory_symlink("/", c / "Program Files" / "App" / "root");
    const InstalledWalk walk = prefixes.Walk();
    EXPECT_EQ(walk.incomplete, "");
    ASSERT_EQ(walk.folders.size(), 5u);
    const InstalledFolder* app = Find(walk, "C:\\Program Files\\App");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->files, 2u);
    EXPECT_EQ(app->bytes, 120u);
    EXPECT_FALSE(app->link);
    const InstalledFolder* tool = Find(walk, "C:\\users\\ann\\AppData\\Tool");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->files, 1u);
    struct Link {
        const char* path;
        const char* target;
    };
    for (const Link& link : {Link{"C:\\ProgramData", "/"}, Link{"C:\\Program Files (x86)", "/etc"},
                             Link{"C:\\Program Files\\Linked", "/usr"}}) {
        const InstalledFolder* found = Find(walk, link.path);
        ASSERT_NE(found, nullptr) << link.path;
        EXPECT_EQ(found->link, std::optional<std::string>(link.target));
        EXPECT_EQ(found->files, 0u);
        EXPECT_EQ(found->bytes, 0u);
    }
}

// drive_c itself replaced by a link is told as C: and not entered.
TEST(InstalledFolders, DriveReplacedByALink) {
    Prefixes prefixes;
    fs::remove_all(prefixes.after / "drive_c");
    fs::create_directory_symlink("/", prefixes.after / "drive_c");
    const InstalledWalk walk = prefixes.Walk();
    ASSERT_EQ(walk.folders.size(), 1u);
    EXPECT_EQ(walk.folders[0].path, "C:");
    EXPECT_EQ(walk.folders[0].link, std::optional<std::string>("/"));
}

// Each bound ends the walk with its reason; the complete walk of the same tree has none.
TEST(InstalledFolders, BoundsEndTheWalkAndSaySo) {
    Prefixes prefixes;
    for (int i = 0; i < 300; ++i)
        prefixes.File("Program Files/Many/f" + std::to_string(i), 1);
    prefixes.File("Program Files/Deep/a/b/c/d/e/f/g/file", 1);
    prefixes.File("ProgramData/Other/file", 1);
    const InstalledWalk whole = prefixes.Walk();
    EXPECT_EQ(whole.incomplete, "");
    ASSERT_EQ(whole.folders.size(), 3u);
    EXPECT_EQ(Find(whole, "C:\\Program Files\\Many")->files, 300u);
    EXPECT_EQ(Find(whole, "C:\\Program Files\\Deep")->files, 1u);

    struct Case {
        WalkBounds bounds;
        const char* reason;
    };
    WalkBounds entries, time, depth, folders;
    entries.entries = 50;
    time.time = std::chrono::milliseconds(0);
    depth.depth = 4;
    folders.folders = 1;
    const Case cases[] = {
        {entries, "the walk stopped after 50 entries"},
        {time, "the walk stopped after 0 s"},
        {depth, "folders deeper than 4 levels were not walked"},
        {folders, "more than 1 new folders"},
    };
    for (const Case& c : cases) {
        const InstalledWalk walk = prefixes.Walk(c.bounds);
        EXPECT_EQ(walk.incomplete, c.reason);
        EXPECT_LE(walk.folders.size(), 3u);
    }
}

// The run folder's usage, what the disk limit is measured with: blocks of files, links not
// followed, and the count of entries bounded.
TEST(FolderUsage, CountsBlocksWithoutFollowingLinks) {
    Prefixes prefixes;
    bool bounded = true;
    const std::uint64_t empty = FolderUsage(prefixes.after.string(), 1000, bounded);
    EXPECT_FALSE(bounded);
    prefixes.File("ProgramData/big.bin", 1 << 20);
    fs::create_directory_symlink("/usr", prefixes.after / "drive_c" / "usr");
    const std::uint64_t used = FolderUsage(prefixes.after.string(), 1000, bounded);
    EXPECT_FALSE(bounded);
    EXPECT_GE(used - empty, 1u << 20);
    EXPECT_LT(used - empty, 2u << 20);
    FolderUsage(prefixes.after.string(), 3, bounded);
    EXPECT_TRUE(bounded);
}

}  // namespace
}  // namespace tovalis
