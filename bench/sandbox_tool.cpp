// Runs one file with its key, either in the sandbox or as the run buttons do without it, for
// bench/sandbox.sh. Usage: sandbox_tool sandbox|plain FILE [KEY]; prints the exit code, and for
// the sandbox the seconds its template took to make (0 when it was there).
#include <cstdio>
#include <cstring>

#include "launch/Launcher.h"
#include "platform/Text.h"
#include "sandbox/Sandbox.h"

namespace {

class Host : public tovalis::LaunchHost {
  public:
    void ProcessMessages() override {}
    bool ShellOpen(const std::u16string&, const std::u16string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "sandbox") != 0 && std::strcmp(argv[1], "plain") != 0)) {
        std::fputs("usage: sandbox_tool sandbox|plain FILE [KEY]\n", stderr);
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
    const tovalis::SandboxReport report =
        tovalis::RunInSandbox(file, key, tovalis::SandboxOptions{}, host);
    std::printf("exit %u prepared %.2f\n", report.exitCode, report.preparationSeconds);
    if (!report.exited)
        std::fprintf(stderr, "%s\n", tovalis::ToUtf8(tovalis::DetailOf(report.failure)).c_str());
    for (const auto& title : report.windowTitles)
        std::printf("window \"%s\"\n", title.c_str());
    for (const auto& step : report.steps)
        std::printf("step %s %.3f\n", step.name.c_str(), step.seconds);
    return report.exited ? 0 : 1;
}
