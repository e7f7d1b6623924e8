// Runs one file with its key, either in the sandbox or as the run buttons do without it, for
// bench/sandbox.sh; "uninstall" runs it in the sandbox and then its uninstall (with an NSIS
// installer's switch), for bench/uninstall.sh. In the sandbox the files the run wrote are
// described (hashes, programs' facts) as the command line has them described.
// Usage: sandbox_tool sandbox|plain|uninstall FILE [KEY]; prints the exit code, and for the
// sandbox the seconds its template took to make (0 when it was there), the footprint's counts,
// the uninstall's outcome and each step's time.
#include <cstdio>
#include <cstring>

#include "app/FileFacts.h"
#include "identify/InstallerLabels.h"
#include "launch/Launcher.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Uninstall.h"

namespace {

class Host : public tovalis::LaunchHost {
  public:
    void ProcessMessages() override {}
    bool ShellOpen(const std::u16string&, const std::u16string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    const bool uninstall = argc >= 3 && std::strcmp(argv[1], "uninstall") == 0;
    if (argc < 3 || (std::strcmp(argv[1], "sandbox") != 0 && std::strcmp(argv[1], "plain") != 0 &&
                     !uninstall)) {
        std::fputs("usage: sandbox_tool sandbox|plain|uninstall FILE [KEY]\n", stderr);
        return 2;
    }
    Host host;
    const std::u16string file = tovalis::FromUtf8(argv[2]);
    const std::u16string key = tovalis::FromUtf8(argc > 3 ? argv[3] : "");
    if (std::strcmp(argv[1], "plain") == 0) {
        const tovalis::RunOutcome outcome = tovalis::RunAndWait(file, key, 1, host);
        std::printf("exit %u\n", outcome.exitCode);
        return outcome.started ? 0 : 1;
    }
    tovalis::SandboxOptions options;
    options.describeProgram = [](const std::string& path) {
        return tovalis::DescribeProgram(tovalis::RealFileSystem(), path);
    };
    if (uninstall)
        options.uninstall = tovalis::UninstallOptionsFor(tovalis::label::Nsis);
    const tovalis::SandboxReport report = tovalis::RunInSandbox(file, key, options, host);
    std::printf("exit %u prepared %.2f\n", report.exitCode, report.preparationSeconds);
    if (!report.exited)
        std::fprintf(stderr, "%s\n", tovalis::ToUtf8(tovalis::DetailOf(report.failure)).c_str());
    for (const auto& title : report.windowTitles)
        std::printf("window \"%s\"\n", title.c_str());
    const tovalis::Footprint& footprint = report.footprint;
    std::printf("footprint files %zu shortcuts %zu keys %zu values %zu\n", footprint.files.size(),
                footprint.shortcuts.size(), footprint.registryKeys.size(),
                footprint.registryValues.size());
    if (report.uninstall) {
        const tovalis::UninstallReport& u = *report.uninstall;
        if (!u.notRun.empty())
            std::printf("uninstall not run: %s\n", u.notRun.c_str());
        else
            std::printf("uninstall exit %u silent %d entry-gone %d leftovers %d\n", u.exitCode,
                        u.silent, u.entryGone, u.leftovers.any());
    }
    for (const auto& step : report.steps)
        std::printf("step %s %.3f\n", step.name.c_str(), step.seconds);
    return report.exited ? 0 : 1;
}
