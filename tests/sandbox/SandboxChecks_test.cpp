// What the sandbox refuses before it starts anything, through the launcher's fakes: nothing is
// started, no template is made, and the reason is the one a run without the sandbox gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/FakeLaunchSystem.h"
#include "platform/PeBuilder.h"
#include "platform/Text.h"
#include "sandbox/Sandbox.h"

namespace tovalis {
namespace {

class Host : public LaunchHost {
  public:
    void ProcessMessages() override { ++pumps; }
    bool ShellOpen(const std::u16string&, const std::u16string&) override { return false; }
    int pumps = 0;
};

std::string Image(std::uint16_t machine, bool pe32Plus) {
    test::PeLayout layout;
    layout.pe32Plus = pe32Plus;
    test::BuiltPe pe = test::BuildPe(layout);
    test::PutU16(pe.bytes, pe.at.at("FileHeader"), machine);
    return std::string(reinterpret_cast<const char*>(pe.bytes.data()), pe.bytes.size());
}

// The machine type decides as it does without the sandbox: a 32-bit program needs wine32, a
// 64-bit one or a package does not. The fakes have no Wine server, so a run that passes the
// check stops there, still before anything is started.
TEST(SandboxChecks, RefusedBeforeAnythingStarts) {
    constexpr const char* kWine32Needed =
        "32-bit program: Wine's 32-bit support (wine32) is needed";
    constexpr const char* kNoServer = "Wine's server (wineserver) was not found";
    struct Row {
        const char* what;
        const char* file;
        std::string bytes;
        bool wine32;
        bool wine;
        bool server;
        const char* reason;
        bool kernelRuns32Bit = true;
    };
    const Row rows[] = {
        {"i386 program without wine32", "/srv/setup.exe", Image(0x14c, false), false, true, false,
         kWine32Needed},
        {"i386 program with wine32", "/srv/setup.exe", Image(0x14c, false), true, true, false,
         kNoServer},
        {"i386 program, kernel without 32-bit code", "/srv/setup.exe", Image(0x14c, false), true,
         true, false, "this system's kernel does not run 32-bit code", false},
        {"x64 program, kernel without 32-bit code", "/srv/setup.exe", Image(0x8664, true), false,
         true, false, kNoServer, false},
        {"x64 program without wine32", "/srv/setup.exe", Image(0x8664, true), false, true, false,
         kNoServer},
        {"package holding i386 bytes", "/srv/setup.msi", Image(0x14c, false), false, true, false,
         kNoServer},
        {"no Wine", "/srv/setup.exe", Image(0x8664, true), false, false, false,
         "Wine was not found"},
        {"no bubblewrap", "/srv/setup.exe", Image(0x8664, true), false, true, true,
         "The sandbox needs bubblewrap (Debian package bubblewrap)"},
        {"not a file", "/srv/missing.exe", "", false, true, false, "is not a file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::FakeLaunch fake;
        if (!row.bytes.empty()) {
            fake.files.regularFiles.insert(row.file);
            fake.files.contents[row.file] = row.bytes;
        }
        if (row.wine32)
            fake.files.regularFiles.insert("/usr/lib/wine/wine");
        if (!row.wine)
            fake.processes.executables.clear();
        if (row.server)
            fake.processes.executables.insert("/usr/lib/wine/wineserver");
        fake.processes.runs32Bit = row.kernelRuns32Bit;
        std::vector<std::u16string> notices;
        SandboxOptions options;
        options.cacheDirectory = "/nonexistent/tovalis-cache";
        options.notice = [&](const std::u16string& text) { notices.push_back(text); };
        Host host;
        const SandboxReport report =
            RunInSandbox(FromUtf8(row.file), u"/S", options, host, fake.System());
        EXPECT_FALSE(report.started);
        EXPECT_NE(ToUtf8(DetailOf(report.failure)).find(row.reason), std::string::npos)
            << ToUtf8(DetailOf(report.failure));
        EXPECT_TRUE(fake.processes.started.empty());
        EXPECT_TRUE(notices.empty());
        EXPECT_GT(host.pumps, 0);
    }
}

}  // namespace
}  // namespace tovalis
