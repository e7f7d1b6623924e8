// Runs in the sandbox through Wine: what Wine itself writes to the registry on a run never shows
// as a footprint, so that a new Wine's own changes fail here rather than in a user's report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "sandbox/RegistryFootprint.h"
#include "sandbox/Sandbox.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

const fs::path kPrograms = TOVALIS_SANDBOX_PROGRAMS_DIR;
const std::string kCache = TOVALIS_SANDBOX_CACHE_DIR;

class Host : public LaunchHost {
  public:
    void ProcessMessages() override {}
    bool ShellOpen(const std::u16string&, const std::u16string&) override { return false; }
};

// The one template folder in `cache`.
fs::path TemplateIn(const std::string& cache) {
    for (const auto& entry : fs::directory_iterator(cache)) {
        if (entry.path().filename().string().rfind("wine-template-", 0) == 0)
            return entry.path();
    }
    return fs::path(cache) / "wine-template-none";
}

// Everything of the footprint's registry parts, one line each.
std::vector<std::string> Registry(const Footprint& f) {
    std::vector<std::string> lines;
    for (const auto& a : f.appPaths)
        lines.push_back("app path " + a.key);
    for (const auto& p : f.pathChanges)
        lines.push_back("path " + p.scope);
    for (const auto& a : f.fileAssociations)
        lines.push_back("association " + a.key);
    for (const auto& u : f.urlProtocols)
        lines.push_back("protocol " + u.key);
    for (const auto& s : f.services)
        lines.push_back("service " + s.key);
    for (const auto& a : f.autoStart)
        lines.push_back("autostart " + a.key + "\\" + a.name);
    for (const auto& k : f.registryKeys)
        lines.push_back("key " + k);
    for (const auto& v : f.registryValues)
        lines.push_back("value " + v);
    return lines;
}

// A console program that does nothing, the same as a window program that asks the shell for
// its folders, saves a shortcut, starts a console program and shows a window, and the silent
// NSIS installer, which adds its Uninstall key and nothing else.
TEST(RegistryChurnRun, OnlyWhatTheProgramDidIsItsFootprint) {
    const struct {
        const char* program;
        const char16_t* parameters;
        std::vector<std::string> expected;
    } runs[] = {
        {"idle.exe", u"", {}},
        {"idle-window.exe", u"shell", {}},
        {"box-setup.exe",
         u"/S",
         {"key HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TovalisBox"}},
    };
    for (const auto& r : runs) {
        Host host;
        SandboxOptions options;
        options.cacheDirectory = kCache;
        options.timeout = std::chrono::seconds(120);
        options.keep = true;
        const SandboxReport report =
            RunInSandbox(FromUtf8((kPrograms / r.program).string()), r.parameters, options, host);
        RegistrySnapshot after;
        if (!report.keptPrefix.empty()) {
            after = ReadRegistrySnapshot(report.keptPrefix);
            fs::remove_all(fs::path(report.keptPrefix).parent_path());
        }
        ASSERT_TRUE(report.started) << r.program << ": " << ToUtf8(DetailOf(report.failure));
        const RegistrySnapshot before = ReadRegistrySnapshot(TemplateIn(kCache).string());
        ASSERT_TRUE(before.read && after.read) << r.program;
        Footprint footprint;
        AddRegistryFootprint(before, after, footprint);
        EXPECT_EQ(Registry(footprint), r.expected) << r.program;
    }
}

}  // namespace
}  // namespace tovalis
