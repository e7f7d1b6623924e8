// bubblewrap's arguments, checked without starting anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox/Bubblewrap.h"

namespace tovalis::sandbox {
namespace {

struct Mount {
    std::string option;
    std::string source;  // empty for the options with one path
    std::string target;
};

// The mount options in order, with their paths.
std::vector<Mount> Mounts(const std::vector<std::string>& args) {
    std::vector<Mount> mounts;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--bind" || a == "--ro-bind" || a == "--ro-bind-try" || a == "--symlink") {
            mounts.push_back({a, args.at(i + 1), args.at(i + 2)});
            i += 2;
        } else if (a == "--proc" || a == "--dev" || a == "--tmpfs" || a == "--dir") {
            mounts.push_back({a, "", args.at(i + 1)});
            i += 1;
        } else if (a == "--setenv") {
            i += 2;
        } else if (a == "--chdir") {
            i += 1;
        }
    }
    return mounts;
}

class BubblewrapTest : public ::testing::Test {
  protected:
    std::vector<std::string> Build() {
        return BubblewrapArguments(paths, tops, {"HOME=/tovalis/home", "DISPLAY=:5", "A=b=c"},
                                   {"/bin/sh", "-c", "script", "sh"});
    }
    BoxPaths paths{"/usr/bin/bwrap",
                   "/home/ann/.cache/tovalis/runs/run-1",
                   "/usr/libexec/tovalis/tovalis-wine-runner.exe",
                   "/tmp/.X11-unix/X5",
                   "/home/ann/Downloads/setup.exe",
                   "setup.exe",
                   0};
    std::vector<HostTop> tops{{"/bin", "usr/bin"}, {"/lib64", std::nullopt}};
};

TEST_F(BubblewrapTest, SharesNoNamespaceEndsWithUsAndStartsTheCommandLast) {
    const auto args = Build();
    ASSERT_GE(args.size(), 6u);
    EXPECT_EQ(args[0], "/usr/bin/bwrap");
    for (const char* option : {"--unshare-all", "--die-with-parent", "--new-session", "--clearenv"})
        EXPECT_NE(std::find(args.begin(), args.end(), option), args.end()) << option;
    EXPECT_EQ(std::find(args.begin(), args.end(), "--share-net"), args.end());
    const std::vector<std::string> tail(args.end() - 4, args.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"/bin/sh", "-c", "script", "sh"}));
    // The environment is set one variable at a time, split at its first '='.
    const std::vector<std::string> split = {"--setenv", "A", "b=c"};
    const auto setenv = std::search(args.begin(), args.end(), split.begin(), split.end());
    EXPECT_NE(setenv, args.end());
}

// Only the run's own prefix and io folders are writable; the examined file is shown read-only
// over its stand-in; nothing of /home is shown anywhere inside.
TEST_F(BubblewrapTest, WhatIsShownAndHow) {
    const auto mounts = Mounts(Build());
    std::vector<std::string> writable;
    for (const Mount& m : mounts) {
        SCOPED_TRACE(m.option + " " + m.source + " " + m.target);
        EXPECT_FALSE(m.target.starts_with("/home")) << "a home folder is shown";
        if (m.option == "--bind")
            writable.push_back(m.target);
        if (m.option == "--ro-bind" || m.option == "--bind") {
            // Every source under /home is the run's folder or the examined file.
            if (m.source.starts_with("/home/")) {
                EXPECT_TRUE(m.source.starts_with(paths.run + "/") ||
                            m.source == paths.examinedFile);
            }
        }
    }
    EXPECT_EQ(writable, (std::vector<std::string>{"/tovalis/prefix", "/tovalis/io"}));

    const auto has = [&](const Mount& wanted) {
        return std::any_of(mounts.begin(), mounts.end(), [&](const Mount& m) {
            return m.option == wanted.option && m.source == wanted.source &&
                   m.target == wanted.target;
        });
    };
    EXPECT_TRUE(has({"--ro-bind", "/usr", "/usr"}));
    EXPECT_TRUE(has({"--ro-bind", paths.examinedFile, "/tovalis/in/setup.exe"}));
    EXPECT_TRUE(has({"--ro-bind", paths.run + "/in", "/tovalis/in"}));
    EXPECT_TRUE(has({"--ro-bind", paths.runner, "/tovalis/runner.exe"}));
    EXPECT_TRUE(has({"--ro-bind", "/tmp/.X11-unix/X5", "/tmp/.X11-unix/X5"}));
    EXPECT_TRUE(has({"--symlink", "usr/bin", "/bin"}));
    EXPECT_TRUE(has({"--ro-bind", "/lib64", "/lib64"}));
    EXPECT_TRUE(has({"--tmpfs", "", "/tmp"}));
    // The host's configuration may be absent: each is shown only when it is there.
    for (const char* part : kHostConfiguration)
        EXPECT_TRUE(has({"--ro-bind-try", part, part})) << part;

    // The examined file's bind comes after its folder's, so that it lies over the stand-in.
    const auto at = [&](const std::string& target) {
        return std::find_if(mounts.begin(), mounts.end(),
                            [&](const Mount& m) { return m.target == target; }) -
               mounts.begin();
    };
    EXPECT_LT(at("/tovalis/in"), at("/tovalis/in/setup.exe"));
}

// The sandbox's /tmp, memory, is held to the size given: the option comes right before it.
TEST_F(BubblewrapTest, TmpIsHeldToTheSizeGiven) {
    paths.tmpSize = 4ull << 30;
    const auto args = Build();
    const std::vector<std::string> sized = {"--size", "4294967296", "--tmpfs", "/tmp"};
    EXPECT_NE(std::search(args.begin(), args.end(), sized.begin(), sized.end()), args.end());
    paths.tmpSize = 0;
    const auto unsized = Build();
    EXPECT_EQ(std::find(unsized.begin(), unsized.end(), "--size"), unsized.end());
}

}  // namespace
}  // namespace tovalis::sandbox
