// The template's name by the Wine build, not by the path Wine was found at, and the cache's
// pruning of what is no longer used, on trees the test makes.
#include "sandbox/TemplatePrefix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tovalis::sandbox {
namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch() {
        std::string text = (fs::temp_directory_path() / "tovalis-cache-XXXXXX").string();
        path = mkdtemp(text.data());
    }
    ~Scratch() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    fs::path path;
};

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Sets the time of `path` (not through a link) to `days` ago.
void Age(const fs::path& path, int days) {
    const timespec when{time(nullptr) - days * 86400L, 0};
    const timespec times[2] = {when, when};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(TemplatePrefix, OneTemplatePerWineBuildWhateverItsPath) {
    Scratch scratch;
    const fs::path server = scratch.path / "lib" / "wineserver64";
    const fs::path other = scratch.path / "lib" / "other-wineserver";
    const fs::path setup = scratch.path / "wine.inf";
    Write(server, "server");
    Write(other, "another build");
    Write(setup, "setup");
    fs::create_symlink(server, scratch.path / "wineserver");
    const std::string stamp = WineBuildStamp(server.string(), setup.string());
    // The server reached through a link: the same build.
    EXPECT_EQ(WineBuildStamp((scratch.path / "wineserver").string(), setup.string()), stamp);
    EXPECT_NE(WineBuildStamp(other.string(), setup.string()), stamp);
    const std::string cache = (scratch.path / "cache").string();
    EXPECT_EQ(TemplateFolder(cache, stamp), TemplateFolder(cache, stamp));
    EXPECT_NE(TemplateFolder(cache, stamp),
              TemplateFolder(cache, WineBuildStamp(other.string(), setup.string())));
    EXPECT_EQ(TemplateFolder(cache, stamp).rfind(cache + "/wine-template-", 0), 0u);
    EXPECT_EQ(TemplateFolder(cache, stamp).size(), cache.size() + 1 + 14 + 16);
}

TEST(TemplatePrefix, PruneKeepsWhatIsInUseAndRecent) {
    Scratch scratch;
    const fs::path cache = scratch.path;
    struct Entry {
        std::string path;  // under the cache; a folder with a stamp when it is a template
        int days;
        bool kept;
    };
    const Entry entries[] = {
        {"wine-template-aaaaaaaaaaaaaaaa", 40, true},  // in use, however old
        {"wine-template-bbbbbbbbbbbbbbbb", 40, false},
        {"wine-template-cccccccccccccccc", 10, true},
        {"wine-template", 40, false},  // the earlier naming
        {"wine-template.new-x1", 3, false},
        {"wine-template.new-x2", 0, true},
        {"runs/run-old", 3, false},
        {"runs/run-now", 0, true},
        {"screenshots/old.png", 31, false},
        {"screenshots/new.png", 2, true},
        {"other-file", 100, true},  // not the cache's own
    };
    for (const Entry& e : entries) {
        const fs::path path = cache / e.path;
        if (e.path.rfind("wine-template", 0) == 0) {
            Write(path / ".tovalis-stamp", "stamp");
            Write(path / "system.reg", "x");
            Age(path / ".tovalis-stamp", e.days);
        } else if (e.path.rfind("runs/", 0) == 0) {
            Write(path / "prefix" / "system.reg", "x");
        } else {
            Write(path, "x");
        }
        Age(path, e.days);
    }
    PruneCache(cache.string(), (cache / entries[0].path).string(),
               std::chrono::system_clock::now());
    for (const Entry& e : entries)
        EXPECT_EQ(fs::exists(fs::symlink_status(cache / e.path)), e.kept) << e.path;
}

}  // namespace
}  // namespace tovalis::sandbox
