// tovalis-cli: examines Windows program files with the window's own start-up sequence, without
// a window, and prints the fields as text or JSON; optionally runs a file as Install does.
// Batches: folders with --recursive, several files at once, text, JSON, NDJSON, CSV or TSV.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/FileFacts.h"
#include "cli/Batch.h"
#include "cli/Escape.h"
#include "cli/Examine.h"
#include "cli/Format.h"
#include "cli/Manifest.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Paths.h"
#include "cli/SandboxFormat.h"
#include "cli/Targets.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "launch/ExitMeaning.h"
#include "launch/Launcher.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "sandbox/Sandbox.h"

namespace {

using namespace tovalis;
using cli::EscapeLine;

// Exit statuses; the highest that applies wins.
enum ExitStatus : int {
    // They are combined with std::max, so an unreadable file (1) in the same batch as an untrusted
    // one (5) makes the whole run end with 5.
    kOk = 0,
    kFileError = 1,      // a path that cannot be examined, or the examination failed
    kUsage = 2,          // wrong options, or a trust store that cannot be used
    kRunNonZero = 3,     // --run: the file ran and ended with a code outside --success-codes
    kRunNotStarted = 4,  // --run: the file could not be started
    kNotTrusted = 5      // --require-trusted: an examined file is not trusted
};

// Starts the trust check when built and shuts it down when destroyed. It cannot be copied, so each
// startup is paired with exactly one shutdown. Both run functions build it only after
// SetTrustStore and SetRevocationLists.
struct TrustUnit {
    TrustUnit() { tovalis::TrustCheckStartup(); }
    ~TrustUnit() { tovalis::TrustCheckShutdown(); }
    TrustUnit(const TrustUnit&) = delete;
    TrustUnit& operator=(const TrustUnit&) = delete;
};

using cli::Options;

// Shown under the main command's help; BuildApp attaches it with app.footer.
constexpr const char* kFooter =
    "Examples:\n"
    "  tovalis-cli setup.exe                      the fields as text\n"
    "  tovalis-cli -r --format ndjson downloads/  every program and package below a folder,\n"
    "                                             one JSON object a line\n"
    "  tovalis-cli -r --format csv --fields path,installerId,key,sha256 dir/ > list.csv\n"
    "  tovalis-cli --format tsv --no-header --fields sha256 setup.exe\n"
    "  tovalis-cli --run=/S --format json setup.exe   run it silently, report the exit code\n"
    "\n"
    "  tovalis-cli --run=/S --sandbox --timeout 300 setup.exe\n"
    "                                             run it in a sandbox: silent? what installed?\n"
    "  tovalis-cli manifest --url URL --license MIT setup.exe\n"
    "                                             a package manager's manifest (manifest --help)\n"
    "\n"
    "The content decides what is examined (a PE or OLE file, whatever its name) and each file "
    "is reported on its own. --json keeps its earlier form: every path is checked by its "
    "extension before anything is examined, and it prints one object (an array for several "
    "files).\n"
    "\n"
    "Exit status: 0 success; 1 a file could not be examined; 2 usage error, or a trust store "
    "that cannot be used; with --run: 3 a file ended with a code outside --success-codes, 4 a "
    "file could not be started; with --require-trusted: 5 a file is not trusted (the highest "
    "that applies). A run ended by the time limit counts as 3; one ended by Ctrl+C or SIGTERM "
    "gives 128 + the signal's number once the run and its programs are gone.\n"
    "\n"
    "Environment: TOVALIS_TRUST_STORE (the trust store when --trust-store is not given), "
    "TOVALIS_CRL (revocation lists when --crl is not given), "
    "WINEPREFIX (the Wine prefix for --run), XDG_CACHE_HOME (where --sandbox keeps its "
    "template prefix and screenshots).";

// Splits a '|'-separated list into the values CLI::IsMember accepts. For example "text|json" gives
// "text", then "json" once find returns npos. "a||b" keeps an empty middle value, a trailing bar
// adds none, and an empty list gives no values.
std::vector<std::string> Choices(std::string_view list) {
    std::vector<std::string> choices;
    while (!list.empty()) {
        const std::size_t bar = list.find('|');
        choices.emplace_back(list.substr(0, bar));
        list = bar == std::string_view::npos ? std::string_view() : list.substr(bar + 1);
    }
    return choices;
}

// Whether a word is one of the options' names ("-r", "--jobs").
bool IsOption(const std::string& word) {
    // Compares against every name of every table entry. main uses it so that a word after a bare
    // --run that is an option, such as "-r", is not mistaken for a key written with a space.
    for (const cli::OptionDef& def : cli::OptionTable()) {
        for (const std::string& name : cli::OptionNames(def)) {
            if (name == word)
                return true;
        }
    }
    return false;
}

// The parser from an options' table (cli/Options.h).
void BuildApp(CLI::App& app, Options& o, std::span<const cli::OptionDef> table = cli::OptionTable(),
              const char* footer = kFooter) {
    // Each table entry becomes one CLI11 option bound to a member of `o`. Help, Version and Flag
    // entries `continue` past the shared tail below, so they get no placeholder text, requirement
    // or validators.
    for (const cli::OptionDef& def : table) {
        const std::string names(def.names);
        const std::string help(def.help);
        CLI::Option* option = nullptr;
        switch (def.kind) {
            case cli::OptionKind::Help:
                app.set_help_flag(names, help);
                continue;
            case cli::OptionKind::Version:
                app.set_version_flag(names, std::string("tovalis-cli ") + TOVALIS_VERSION, help);
                continue;
            case cli::OptionKind::Flag:
                // The entry's target must hold a bool member pointer here; std::get throws
                // std::bad_variant_access otherwise.
                option = app.add_flag(names, o.*std::get<bool Options::*>(def.target), help);
                if (!def.valueText.empty())  // --run's key, joined with '='
                    option->option_text("[" + std::string(def.valueText) + "]");
                continue;
            case cli::OptionKind::Value:
            case cli::OptionKind::Positional:
                // Only member pointers that are neither empty nor bool become options. Any other
                // entry leaves `option` null and is skipped just below.
                std::visit(
                    [&](auto member) {
                        using Member = decltype(member);
                        if constexpr (!std::is_same_v<Member, std::monostate> &&
                                      !std::is_same_v<Member, bool Options::*>)
                            option = app.add_option(names, o.*member, help);
                    },
                    def.target);
                break;
        }
        if (option == nullptr)
            continue;
        // The placeholder shown in help; positionals get " ..." because they take several files.
        option->option_text(std::string(def.valueText) +
                            (def.kind == cli::OptionKind::Positional ? " ..." : ""));
        // At least one file must be named; CLI11 reports the missing positional as a parse error.
        if (def.kind == cli::OptionKind::Positional)
            option->required();
        // A repeated option takes one value each time, so that it leaves the files alone.
        else if (std::holds_alternative<std::vector<std::string> Options::*>(def.target))
            option->allow_extra_args(false);
        // Restricts the value to the '|'-separated choices of the table.
        if (!def.choices.empty())
            option->check(CLI::IsMember(Choices(def.choices)));
        // A positive max marks a numeric option. The digit check rejects anything but plain digits
        // ("-1", "+3" and "" all fail) with its own message, and Range then bounds the number to
        // min..max.
        if (def.max > 0) {
            option->check(CLI::Validator(
                [](std::string& value) {
                    return !value.empty() &&
                                   value.find_first_not_of("0123456789") == std::string::npos
                               ? std::string()
                               : "\"" + value + "\" is not a number";
                },
                "NUMBER"));
            option->check(CLI::Range(def.min, def.max));
        }
    }
    app.footer(footer);
}

// Help footer for the manifest subcommand, attached by ManifestMain through BuildApp.
constexpr const char* kManifestFooter =
    "Writes a Windows Package Manager manifest (multi-file form, manifest version 1.10.0): a "
    "version file, an installer file and a default-locale file. Each field comes from the "
    "file (version resource, package properties, structure, application manifest), from a "
    "sandboxed run (--sandbox: its Uninstall entry) or from the options; what none of them "
    "gives is named on stderr.\n"
    "\n"
    "Example:\n"
    "  tovalis-cli manifest --url https://example.org/setup.exe --license MIT setup.exe\n"
    "\n"
    "Exit status: 0 written; 1 the file cannot be examined or a file cannot be written; 2 "
    "usage error; 6 inputs missing (without --partial); 7 --sandbox: the run did not prove the "
    "switches (it showed a window, failed or did not end by itself).";

// `tovalis-cli manifest [options] FILE`.
int ManifestMain(int argc, char** argv) {
    // argv[0] here is the word "manifest", which CLI11 skips as the program name, so only the
    // subcommand's own table is parsed.
    CLI::App app{"Writes a Windows Package Manager manifest for an installer.",
                 "tovalis-cli manifest"};
    Options o;
    BuildApp(app, o, cli::ManifestOptionTable(), kManifestFooter);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error text and returns 0 only for help and version,
        // so those end with kOk and real parse errors with kUsage.
        const int rc = app.exit(e);
        return rc == 0 ? kOk : kUsage;
    }
    // Without --sandbox nothing is run, so a time limit would have nothing to bound.
    if (o.timeout > 0 && !o.sandbox) {
        std::cerr << "tovalis-cli: manifest: --timeout applies to --sandbox\n";
        return kUsage;
    }
    // A --trust-store that names nothing is refused before any work starts.
    if (!o.trustStore.empty() && RealFileSystem().Stat(o.trustStore).kind == EntryKind::None) {
        std::cerr << "tovalis-cli: --trust-store " << EscapeLine(o.trustStore)
                  << ": no such file or directory\n";
        return kUsage;
    }
    // Signal handlers are installed only when a sandboxed run can happen.
    if (o.sandbox)
        InstallStopRequestHandlers();
    const int status = cli::ManifestCommand(o);
    // A stop request replaces the command's own status; for example SIGINT (2) gives 130.
    if (const int signal = StopRequestSignal(); signal != 0)
        return 128 + signal;
    return status;
}

// Splits on commas and keeps empty pieces. "a,,b" gives "a", "" and "b"; "a," gives "a" and ""; an
// empty list gives one empty string. Each piece, empty ones included, then reaches main's
// IsKnownField check.
std::vector<std::string> SplitFields(const std::string& list) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        fields.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

// The progress line on stderr: only on a terminal, and only once a batch takes a moment. While
// a walk runs, the total is the files found so far.
class Progress {
  public:
    // The line is drawn only when stderr is a terminal, so redirected output never receives escape
    // sequences.
    Progress() : m_enabled(isatty(STDERR_FILENO) == 1) {}
    ~Progress() { Clear(); }
    void Show(const cli::BatchProgress& at) {
        using namespace std::chrono;
        // m_start is set when the Progress is built, so batches that finish within 700 ms never
        // show a line.
        if (!m_enabled || steady_clock::now() - m_start < milliseconds(700))
            return;
        std::string name = EscapeLine(at.current);
        // Long names keep their last 57 characters behind "...", so the shown name is at most 60
        // characters. A 100-character path keeps characters 43 to 99.
        if (name.size() > 60)
            name = "..." + name.substr(name.size() - 57);
        // "\r\x1b[K" returns to the start of the line and erases it. A "+" after the total marks a
        // walk still finding files, and the byte count is shifted down to whole MiB.
        std::cerr << "\r\x1b[K" << at.done << '/' << at.found << (at.complete ? "" : "+")
                  << " files, " << (at.bytes >> 20) << " MiB, " << name << std::flush;
        m_shown = true;
    }
    // Called before every report is written, so report text never lands on the same line as the
    // progress.
    void Clear() {
        if (m_shown)
            std::cerr << "\r\x1b[K" << std::flush;
        m_shown = false;
    }

  private:
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The path is escaped as a name and the message as a line, so control characters in either cannot
// break the one-line stderr format.
std::string Message(const std::string& path, const std::string& message) {
    return "tovalis-cli: " + cli::EscapeName(path) + ": " + EscapeLine(message) + '\n';
}

// The exit status one examined file asks for.
int StatusOf(const cli::FileReport& report, const Options& o,
             const std::vector<std::uint32_t>& successCodes) {
    // Each condition can only raise the status. For example, a failed examination of an untrusted
    // file under --require-trusted gives kNotTrusted.
    int status = kOk;
    if (!report.error.empty())
        status = std::max(status, int{kFileError});
    if (o.requireTrusted && !report.trusted)
        status = std::max(status, int{kNotTrusted});
    if (report.run) {
        // A run stopped by the time limit or a signal counts as a bad exit code even if it
        // started, and this branch is tested before the started check.
        if (report.run->stopped != RunStop::None) {
            status = std::max(status, int{kRunNonZero});
        } else if (!report.run->started) {
            status = std::max(status, int{kRunNotStarted});
        } else if (std::find(successCodes.begin(), successCodes.end(),
                             static_cast<std::uint32_t>(report.run->exitCode)) ==
                   successCodes.end()) {
            status = std::max(status, int{kRunNonZero});
        }
    }
    return status;
}

void ReportRunTrouble(const std::string& path, const cli::FileReport& report) {
    if (!report.error.empty())
        std::cerr << Message(path, ToUtf8(report.error));
    // A run that never started also gets its refusal reason on stderr, converted to UTF-8.
    if (report.run && !report.run->started)
        std::cerr << Message(
            path, "not started: " + ToUtf8(std::u16string(RefusalReason(report.run->error))));
}

// How runs are started: the time limit, Wine's messages, and the sandbox's settings.
cli::ExamineOptions RunOptions(const Options& o, const std::string& path) {
    cli::ExamineOptions options;
    // The path is captured by value, so the warning callback stays usable after this function
    // returns.
    options.runWarning = [path](const std::u16string& text) {
        std::cerr << Message(path, "warning: " + ToUtf8(text));
    };
    // Left unset when the timeout is zero, so the launcher keeps its own default.
    if (o.timeout > 0)
        options.launch.timeout = std::chrono::seconds(o.timeout);
    options.launch.verbose = o.verbose;
    if (o.sandbox) {
        SandboxOptions& sandbox = options.sandbox.emplace();
        if (o.timeout > 0)
            sandbox.timeout = std::chrono::seconds(o.timeout);
        sandbox.keep = o.keep;
        sandbox.verbose = o.verbose;
        if (!o.diskLimit.empty())
            sandbox.diskLimit = cli::ParseSize(o.diskLimit).value_or(kDefaultDiskLimit);
        if (o.watchAfterWindow > 0)
            sandbox.watchAfterWindow = std::chrono::seconds(o.watchAfterWindow);
        sandbox.notice = [](const std::u16string& text) {
            std::cerr << "tovalis-cli: " << EscapeLine(ToUtf8(text)) << '\n';
        };
        // The sandbox polls this to notice Ctrl+C, SIGTERM or SIGHUP while it waits.
        sandbox.cancelRequested = [] { return StopRequestSignal() != 0; };
        const std::string folder =
            o.screenshots.empty() ? SandboxCacheDirectory(sandbox) + "/screenshots" : o.screenshots;
        std::error_code ignored;  // a folder that cannot be made: the shot is not saved
        std::filesystem::create_directories(folder, ignored);
        // One counter shared by every call and thread, combined with the process id, keeps
        // screenshot names distinct. The third shot of setup.exe in process 4242 is
        // "setup.exe-4242-3.png".
        static std::atomic<unsigned> count{0};
        sandbox.screenshot = folder + "/" + std::filesystem::path(path).filename().string() + "-" +
                             std::to_string(getpid()) + "-" + std::to_string(++count) + ".png";
        sandbox.describeProgram = [](const std::string& written) {
            return DescribeProgram(RealFileSystem(), written);
        };
        // The uninstall choice is passed on only together with the sandbox settings.
        options.uninstall = o.uninstall;
    }
    return options;
}

unsigned JobCount(const Options& o) {
    if (o.jobs > 0)
        return o.jobs;
    // hardware_concurrency may return 0 when it cannot tell; at least one job always runs.
    return std::max(1u, std::thread::hardware_concurrency());
}

// The earlier forms: every path checked by its extension first, text or --json.
int RunEarlierForms(const Options& o, bool run, const std::optional<std::u16string>& key,
                    const std::vector<std::uint32_t>& successCodes) {
    bool badPath = false;
    // The opens of the check are kept for the examination, so that each file is opened once;
    // for a long list only the first ones, as every open holds a descriptor until its turn.
    constexpr std::size_t kKeptOpens = 64;
    // A multimap, so a path given twice can keep two opens, and each lookup below takes one of
    // them.
    std::multimap<std::string, std::unique_ptr<Examination>> opened;
    for (const auto& file : o.files) {
        std::unique_ptr<OpenFile> open;
        const std::string why =
            cli::CheckPath(RealFileSystem(), file, opened.size() < kKeptOpens ? &open : nullptr);
        if (open)
            opened.emplace(file, std::make_unique<Examination>(RealFileSystem(), FromUtf8(file),
                                                               std::move(open)));
        if (!why.empty()) {
            std::cerr << Message(file, why);
            // "--run /S setup.exe" reads the key as a file name.
            if (run && !key && file.front() == '/' && file.find('.') == std::string::npos) {
                std::cerr << "tovalis-cli: to give a key, write --run=KEY\n";
            }
            badPath = true;
        }
    }
    // Any refused path stops everything before a single file is examined or run.
    if (badPath)
        return kFileError;

    // The store and revocation lists are set before TrustUnit starts the trust check.
    SetTrustStore(o.trustStore);
    SetRevocationLists(o.crls);
    TrustUnit trustUnit;

    std::vector<cli::Target> targets;
    for (const auto& file : o.files)
        targets.push_back({file, std::nullopt});
    // One mutex shared by every job's options; Examine receives it through runLock.
    std::mutex runLock;
    // Guards `opened`, because the work function runs on several jobs at once.
    std::mutex openedLock;
    int status = kOk;
    std::size_t printed = 0;
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    Progress progress;
    cli::RunBatch(
        targets, JobCount(o),
        [&](const cli::Target& target) {
            cli::ExamineOptions options = RunOptions(o, target.path);
            options.run = run;
            options.runKey = key;
            options.runLock = &runLock;
            {
                std::lock_guard lock(openedLock);
                if (auto it = opened.find(target.path); it != opened.end()) {
                    // The kept open is moved out and erased, so it is used once. Paths without one
                    // are examined from their name alone.
                    options.examination = std::move(it->second);
                    opened.erase(it);
                }
            }
            cli::Outcome outcome;
            outcome.path = target.path;
            outcome.report = cli::Examine(RealFileSystem(), target.path, std::move(options));
            return outcome;
        },
        [&](cli::Outcome&& outcome) {
            progress.Clear();
            const cli::FileReport& report = *outcome.report;
            ReportRunTrouble(outcome.path, report);
            status = std::max(status, StatusOf(report, o, successCodes));
            if (o.json) {
                array.push_back(cli::ToJson(report));
            } else {
                // A blank line separates consecutive text reports.
                if (printed++ > 0)
                    std::cout << '\n';
                cli::WriteText(std::cout, report);
                std::cout.flush();
            }
        },
        [&](const cli::BatchProgress& at) { progress.Show(at); });
    progress.Clear();
    if (o.json) {
        // A single file prints its object alone rather than a one-element array.
        // error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of throwing.
        const auto& out = array.size() == 1 ? array.front() : array;
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return status;
}

// Why a path given or found cannot be examined; none when it can (then `sniffed` says what
// it is).
std::optional<cli::Failure> Refusal(const cli::Target& target, FileSystem& files,
                                    cli::Sniffed& sniffed) {
    // Checks run in order and the first one that fails is returned: a failure already found while
    // walking, then the name, the kind of entry, and finally the content.
    if (target.failure)
        return target.failure;
    const std::string& path = target.path;
    if (path.empty())
        return cli::Failure{"not-found", "empty file name"};
    // A name that does not survive a UTF-8 round trip is not valid UTF-8.
    if (ToUtf8(FromUtf8(path)) != path)
        return cli::Failure{"name-not-utf8", "the file name is not valid UTF-8"};
    const EntryInfo entry = files.Stat(path);
    if (entry.kind == EntryKind::None)
        return cli::FailureOfError(entry.error);
    if (entry.kind == EntryKind::Directory)
        return cli::Failure{"is-directory", "is a directory (--recursive examines what it holds)"};
    if (entry.kind == EntryKind::Other)
        return cli::Failure{"not-regular", "not a regular file"};
    // Sniffing reads the content, so the kind comes from the bytes and not from the extension; it
    // also fills the size and an open examination.
    sniffed = cli::SniffFile(files, path);
    if (sniffed.failure)
        return sniffed.failure;
    switch (sniffed.kind) {
        case FileKind::Empty:
            return cli::Failure{"not-a-program", "the file is empty"};
        case FileKind::Truncated:
            return cli::Failure{"not-a-program",
                                "a program cut short: its headers reach past its end"};
        case FileKind::Other:
            return cli::Failure{"not-a-program", "not a Windows program file or package"};
        // Every other kind is examined.
        default:
            return std::nullopt;
    }
}

// Batches: the content decides, each file is reported on its own, in the chosen form.
int RunBatchForms(const Options& o, cli::OutputFormat format, bool run,
                  const std::optional<std::u16string>& key,
                  const std::vector<std::uint32_t>& successCodes) {
    const std::vector<std::string> fields =
        o.fields.empty() ? std::vector<std::string>{} : SplitFields(o.fields);
    // Hashing reads every byte of every file again; a report that shows no hash skips it.
    const bool wantHashes = cli::ShowsHashes(format, fields);

    SetTrustStore(o.trustStore);
    SetRevocationLists(o.crls);
    TrustUnit trustUnit;

    std::mutex runLock;
    int status = kOk;
    const std::unique_ptr<cli::Printer> printer =
        cli::MakePrinter(format, std::cout, {fields, !o.noHeader, o.rawCells});
    // Begin before any file and End after all of them frame the output, for example a JSON array
    // or a CSV header.
    printer->Begin();
    Progress progress;
    const unsigned jobs = JobCount(o);
    const cli::BatchWork work = [&](const cli::Target& target) {
        cli::Outcome outcome;
        outcome.path = target.path;
        cli::Sniffed sniffed;
        cli::TargetFileSystem files(target);
        // The refusal is worked out first, but a walked file that WalkKeeps rejects is dropped
        // without a message, and emit ignores skipped outcomes.
        outcome.failure = Refusal(target, files, sniffed);
        if (target.walked && !cli::WalkKeeps(sniffed, target.path)) {
            outcome.skipped = true;
            return outcome;
        }
        // The kind is recorded only when sniffing succeeded; the size is always copied.
        outcome.kind = sniffed.failure ? std::nullopt : std::optional(sniffed.kind);
        outcome.size = sniffed.size;
        // Refused files return before any examination or run, with kind and size already set for
        // the printer.
        if (outcome.failure)
            return outcome;
        cli::ExamineOptions options = RunOptions(o, target.path);
        options.run = run;
        options.runKey = key;
        options.runLock = &runLock;
        options.facts = true;
        options.hashes = wantHashes;
        // The extension is chosen from the content: an MSI gets ".msi" and every other kind
        // ".exe", whatever the file's name.
        options.extension = sniffed.kind == FileKind::Msi ? u".msi" : u".exe";
        // The examination opened while sniffing is reused, so the file is not opened twice.
        options.examination = std::move(sniffed.exam);
        outcome.report = cli::Examine(files, target.path, std::move(options));
        return outcome;
    };
    const cli::BatchEmit emit = [&](cli::Outcome&& outcome) {
        if (outcome.skipped)
            return;
        progress.Clear();
        if (outcome.failure) {
            std::cerr << Message(outcome.path, outcome.failure->message);
            status = std::max(status, int{kFileError});
        } else {
            ReportRunTrouble(outcome.path, *outcome.report);
            status = std::max(status, StatusOf(*outcome.report, o, successCodes));
        }
        // Failures are printed as rows too, next to the stderr message.
        printer->Print(outcome, cli::ToObject(outcome, successCodes));
    };
    const cli::BatchWaiting waiting = [&](const cli::BatchProgress& at) { progress.Show(at); };
    // One file named alone is examined at once; anything else is walked while the first files
    // are examined, a few per job held.
    std::error_code ignored;
    // A single path that is not a directory to recurse into runs as a one-item batch, without a
    // walk.
    if (o.files.size() == 1 &&
        !(o.recursive && std::filesystem::is_directory(o.files[0], ignored))) {
        cli::RunBatch({cli::Target{o.files[0], std::nullopt}}, jobs, work, emit, waiting);
    } else {
        cli::RunStreamedBatch(
            [&](const std::function<void(cli::Target &&)>& give) {
                cli::WalkTargets(o.files, {o.recursive, o.followSymlinks}, give);
            },
            jobs, std::size_t{jobs} * 4 + 4, work, emit, waiting);
    }
    progress.Clear();
    printer->End();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tovalis;
    // The manifest command has options of its own.
    if (argc > 1 && std::string_view(argv[1]) == "manifest")
        return ManifestMain(argc - 1, argv + 1);
    // --run takes its key only joined with '=' (a key such as /S must not be read as a file,
    // nor a file as a key), so it is taken out here, before the other options are parsed.
    std::vector<std::string> args;
    bool run = false;
    std::optional<std::u16string> key;
    bool pastOptions = false;
    // Index 0 is the program name; it is copied into args but never tested as --run.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--" every word is a file, so "--run" there is left to CLI11 as a positional.
        if (i > 0 && !pastOptions && arg == "--run") {
            run = true;
            // A bare --run after --run=KEY drops the key, so the last form given wins.
            key.reset();
            // "--run /S setup.exe": a word that looks like a key and names no file is the key
            // written with a space; nothing starts.
            if (i + 1 < argc) {
                const std::string next = argv[i + 1];
                struct stat st {};
                // The next word is refused as a key written with a space when it is longer than
                // one character, starts with '/' or '-', has no '/' after the first, names no
                // entry, and is not an option. For example "/S" is refused when no file "/S"
                // exists, while "-r" passes as an option.
                if (next.size() > 1 && next != "--" && (next[0] == '/' || next[0] == '-') &&
                    next.find('/', 1) == std::string::npos && ::lstat(next.c_str(), &st) != 0 &&
                    !IsOption(next)) {
                    std::cerr << "tovalis-cli: --run " << cli::EscapeName(next)
                              << ": the key is joined with '='; did you mean --run="
                              << cli::EscapeName(next) << "?\n";
                    return kUsage;
                }
            }
            continue;
        }
        // rfind from position 0 tests for the prefix. substr(6) drops "--run=", so "--run=" alone
        // gives an empty key that is still set.
        if (i > 0 && !pastOptions && arg.rfind("--run=", 0) == 0) {
            run = true;
            key = FromUtf8(arg.substr(6));
            continue;
        }
        // The "--" itself is still passed on, so CLI11 also stops reading options there.
        if (arg == "--")
            pastOptions = true;
        args.push_back(arg);
    }
    std::vector<char*> parsedArgv;
    // The pointers point into `args`, which outlives the parse.
    for (auto& arg : args)
        parsedArgv.push_back(arg.data());

    CLI::App app{
        "Examines Windows program files (.exe, .msi, .dll): version fields, trust, installer, "
        "silent key. Optionally runs a file with its key.",
        "tovalis-cli"};
    Options o;
    BuildApp(app, o);
    try {
        app.parse(static_cast<int>(parsedArgv.size()), parsedArgv.data());
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? kOk : kUsage;
    }

    // Without --json every form is the batch form: the content decides and each file is
    // reported on its own. --json keeps its earlier form for the scripts that read it.
    const bool batchForms = !o.json;
    // --json prints one object or array, so it cannot be combined with the batch forms' options.
    if (o.json && (!o.format.empty() || o.recursive || !o.fields.empty())) {
        std::cerr << "tovalis-cli: --json is the earlier form; with --format, --recursive or "
                     "--fields write --format json\n";
        return kUsage;
    }
    const cli::OutputFormat format =
        cli::OutputFormatNamed(o.format).value_or(cli::OutputFormat::Text);
    if (!o.fields.empty()) {
        if (!cli::TakesFields(format)) {
            std::cerr << "tovalis-cli: --fields applies to text, csv and tsv\n";
            return kUsage;
        }
        for (const std::string& field : SplitFields(o.fields)) {
            if (!cli::IsKnownField(field)) {
                std::cerr << "tovalis-cli: --fields: unknown key \"" << EscapeLine(field) << "\"\n";
                return kUsage;
            }
        }
    }
    std::vector<std::uint32_t> successCodes = kDefaultSuccessCodes;
    // app.count separates "--success-codes" given with an empty value from the option left out.
    if (o.successCodes.empty() && app.count("--success-codes") > 0) {
        std::cerr << "tovalis-cli: --success-codes: an empty list (the default is 0,1641,3010)\n";
        return kUsage;
    }
    if (!o.successCodes.empty()) {
        auto parsed = ParseSuccessCodes(o.successCodes);
        if (!parsed) {
            std::cerr << "tovalis-cli: --success-codes: not a list of exit codes: "
                      << EscapeLine(o.successCodes) << '\n';
            return kUsage;
        }
        successCodes = std::move(*parsed);
    }
    // The size is checked here even without --sandbox, so a malformed size is reported before the
    // sandbox-only rule below.
    if (!o.diskLimit.empty() && !cli::ParseSize(o.diskLimit)) {
        std::cerr
            << "tovalis-cli: --disk-limit: not a size (bytes, or with K, M, G or T: 500M, 2G): "
            << EscapeLine(o.diskLimit) << '\n';
        return kUsage;
    }

    if (!o.trustStore.empty()) {
        if (RealFileSystem().Stat(o.trustStore).kind == EntryKind::None) {
            std::cerr << "tovalis-cli: --trust-store " << EscapeLine(o.trustStore)
                      << ": no such file or directory\n";
            return kUsage;
        }
    }
    // A store named by the option or the environment must give certificates; only the system's
    // bundle may be absent (every signature is then untrusted).
    {
        // The option wins over TOVALIS_TRUST_STORE; the origin names whichever one was used, for
        // the message.
        std::string store = o.trustStore;
        std::string origin = "--trust-store";
        if (store.empty()) {
            store = RealEnvironment().Get("TOVALIS_TRUST_STORE").value_or("");
            origin = "TOVALIS_TRUST_STORE";
        }
        if (!store.empty()) {
            if (auto problem = TrustStoreProblem(store)) {
                std::cerr << "tovalis-cli: " << origin << " " << EscapeLine(store)
                          << ": the trust store " << *problem << '\n';
                return kUsage;
            }
        }
    }

    // Every revocation list named must give one: revocation asked for is never skipped silently.
    {
        std::vector<std::string> lists = o.crls;
        std::string origin = "--crl";
        if (lists.empty()) {
            // With no --crl, the lists are cleared, and the lists RevocationListsInUse then gives
            // are checked under the name TOVALIS_CRL.
            SetRevocationLists({});
            lists = RevocationListsInUse();
            origin = "TOVALIS_CRL";
        }
        for (const std::string& list : lists) {
            if (auto problem = RevocationListProblem(list)) {
                std::cerr << "tovalis-cli: " << origin << " " << EscapeLine(list)
                          << ": the revocation list " << *problem << '\n';
                return kUsage;
            }
        }
    }

    // These options change only how a file is run, so without --run they are refused.
    if ((o.sandbox || o.keep || o.timeout > 0 || o.verbose || !o.screenshots.empty()) && !run) {
        std::cerr << "tovalis-cli: --sandbox, --keep, --timeout, --verbose and --screenshot-dir "
                     "apply to --run\n";
        return kUsage;
    }
    if ((o.keep || !o.screenshots.empty()) && !o.sandbox) {
        std::cerr << "tovalis-cli: --keep and --screenshot-dir apply to --sandbox\n";
        return kUsage;
    }
    if ((!o.diskLimit.empty() || o.watchAfterWindow > 0 || o.uninstall) && !o.sandbox) {
        std::cerr << "tovalis-cli: --disk-limit, --watch-after-window and --uninstall apply to "
                     "--sandbox\n";
        return kUsage;
    }
    // Ctrl+C, SIGTERM and SIGHUP end a run and everything it started; the report is still
    // written, then the signal's status is given.
    // Nothing runs while an argument names nothing: every path is looked at first.
    if (run) {
        bool missing = false;
        for (const std::string& file : o.files) {
            struct stat st {};
            // Only ENOENT counts as missing; lstat does not follow links, so a dangling symlink
            // counts as present and is left to the later checks.
            if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
                std::cerr << Message(file, "no such file; nothing was run");
                missing = true;
            }
        }
        if (missing)
            return kFileError;
        // Handlers are installed only when something will run, after every path has been
        // confirmed.
        InstallStopRequestHandlers();
    }

    int status = batchForms ? RunBatchForms(o, format, run, key, successCodes)
                            : RunEarlierForms(o, run, key, successCodes);
    std::cout.flush();
    // A failed write to stdout, such as a closed pipe or a full disk, raises the status to at
    // least kFileError.
    if (!std::cout) {
        std::cerr << "tovalis-cli: cannot write the report\n";
        return std::max(status, int{kFileError});
    }
    // A stop request takes precedence over every other status, after the report has been written.
    if (const int signal = StopRequestSignal(); signal != 0)
        return 128 + signal;
    return status;
}
