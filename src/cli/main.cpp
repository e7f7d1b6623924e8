// tovalis-cli: examines Windows program files with the window's own start-up sequence, without
// a window, and prints the fields as text or JSON; optionally runs a file as Install does.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/Examine.h"
#include "cli/Format.h"
#include "cli/Paths.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

// Exit statuses; the highest that applies wins.
enum ExitStatus : int {
    kOk = 0,
    kFileError = 1,      // a path that cannot be examined, or the examination failed
    kUsage = 2,          // wrong options
    kRunNonZero = 3,     // --run: the file ran and ended with a non-zero exit code
    kRunNotStarted = 4,  // --run: the file could not be started
    kNotTrusted = 5      // --require-trusted: an examined file is not trusted
};

struct TrustUnit {
    TrustUnit() { tovalis::TrustCheckStartup(); }
    ~TrustUnit() { tovalis::TrustCheckShutdown(); }
    TrustUnit(const TrustUnit&) = delete;
    TrustUnit& operator=(const TrustUnit&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tovalis;

    // --run takes its key only joined with '=' (a key such as /S must not be read as a file,
    // nor a file as a key), so it is taken out here, before the other options are parsed.
    std::vector<std::string> args;
    bool run = false;
    std::optional<std::u16string> key;
    bool pastOptions = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i > 0 && !pastOptions && arg == "--run") {
            run = true;
            key.reset();
            continue;
        }
        if (i > 0 && !pastOptions && arg.rfind("--run=", 0) == 0) {
            run = true;
            key = FromUtf8(arg.substr(6));
            continue;
        }
        if (arg == "--")
            pastOptions = true;
        args.push_back(arg);
    }
    std::vector<char*> parsedArgv;
    for (auto& arg : args)
        parsedArgv.push_back(arg.data());

    CLI::App app{
        "Examines Windows program files (.exe, .msi, .dll): version fields, trust, installer, "
        "silent key. Optionally runs a file with its key.",
        "tovalis-cli"};
    std::vector<std::string> files;
    bool json = false;
    std::string trustStore;
    bool runForHelp = false;
    bool requireTrusted = false;
    app.add_flag("--json", json, "Print one JSON object per file (an array for several files)");
    app.add_option("--trust-store", trustStore,
                   "CA bundle file or directory of hashed certificates for the trust check "
                   "(default: $TOVALIS_TRUST_STORE, else the system's CA bundle)");
    app.add_flag("--run", runForHelp,
                 "Run the file as the Install button does, with the Key field's text, or with "
                 "KEY (--run=KEY), and report its exit code")
        ->option_text("[=KEY]");
    app.add_flag("--require-trusted", requireTrusted,
                 "Exit with status 5 when any examined file is not trusted (for CI gates)");
    app.set_version_flag("--version", std::string("tovalis-cli ") + TOVALIS_VERSION);
    app.add_option("files", files, "Files to examine (.exe, .msi or .dll)")->required();
    app.footer(
        "Exit status: 0 success; 1 a file could not be examined; 2 usage error; with --run: 3 a "
        "file ended with a non-zero exit code, 4 a file could not be started; with "
        "--require-trusted: 5 a file is not trusted (the highest that applies).");

    try {
        app.parse(static_cast<int>(parsedArgv.size()), parsedArgv.data());
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? kOk : kUsage;
    }

    if (!trustStore.empty()) {
        if (RealFileSystem().Stat(trustStore).kind == EntryKind::None) {
            std::cerr << "tovalis-cli: --trust-store " << trustStore
                      << ": no such file or directory\n";
            return kUsage;
        }
    }

    // Every path is checked before anything is examined or run.
    bool badPath = false;
    for (const auto& file : files) {
        const std::string why = cli::CheckPath(RealFileSystem(), file);
        if (!why.empty()) {
            std::cerr << "tovalis-cli: " << file << ": " << why << '\n';
            // "--run /S setup.exe" reads the key as a file name.
            if (run && !key && file.front() == '/' && file.find('.') == std::string::npos) {
                std::cerr << "tovalis-cli: to give a key, write --run=KEY\n";
            }
            badPath = true;
        }
    }
    if (badPath)
        return kFileError;

    SetTrustStore(trustStore);
    TrustUnit trustUnit;

    int status = kOk;
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const cli::FileReport report = cli::Examine(RealFileSystem(), files[i], run, key);
        if (!report.error.empty()) {
            std::cerr << "tovalis-cli: " << files[i] << ": " << ToUtf8(report.error) << '\n';
            status = std::max(status, int{kFileError});
        }
        if (requireTrusted && !report.trusted)
            status = std::max(status, int{kNotTrusted});
        if (report.run) {
            if (!report.run->started) {
                std::cerr << "tovalis-cli: " << files[i]
                          << ": not started: " << ToUtf8(report.run->error) << '\n';
                status = std::max(status, int{kRunNotStarted});
            } else if (report.run->exitCode != 0) {
                status = std::max(status, int{kRunNonZero});
            }
        }
        if (json) {
            array.push_back(cli::ToJson(report));
        } else {
            if (i > 0)
                std::cout << '\n';
            cli::WriteText(std::cout, report);
        }
    }
    if (json) {
        const auto& out = array.size() == 1 ? array.front() : array;
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "tovalis-cli: cannot write the report\n";
        return std::max(status, int{kFileError});
    }
    return status;
}
