/*
 * Builds a Windows Package Manager manifest for one installer. ManifestCommand sniffs the file and
 * examines it with facts and hashes, and InstallerFactsOf merges the report's fields and extra
 * facts into manifest::InstallerFacts. With --sandbox, a first MakeManifest draft supplies the
 * switches, the installer is run with them, and WhyNotProven judges the run; a proven run's exit
 * code, Uninstall entries, footprint lists and install folder then join the facts. A second
 * MakeManifest gives the three YAML files, which are written under the output folder. Messages go
 * to stderr through Say, and only the written paths go to stdout.
 */
#include "cli/Manifest.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/ConsoleHost.h"
#include "cli/Escape.h"
#include "cli/Examine.h"
#include "cli/Targets.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "identify/InstallerLabels.h"
#include "launch/ExitMeaning.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "sandbox/Run.h"

namespace tovalis::cli {

namespace fs = std::filesystem;

namespace {

// Finds the kFields entry with this JSON key and returns the report field at the same position, as
// UTF-8, because kFields and report.fields share positions. An unknown key gives an empty string,
// the same as an empty field.
std::string FieldText(const FileReport& report, std::string_view key) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].jsonKey == key)
            return ToUtf8(report.fields[i]);
    }
    return {};
}

// Every message, including those that quote text from the file or the run, gets the command's
// prefix and is passed through EscapeLine; stdout is kept for the written paths.
void Say(const std::string& text) {
    std::cerr << "tovalis-cli: manifest: " << EscapeLine(text) << '\n';
}

// Wine's own version text ("wine-8.0"); empty when it cannot be asked.
std::string WineVersion() {
    ProcessOptions options;
    options.program = "wine";
    options.searchPath = true;
    options.arguments = {"wine", "--version"};
    options.input = Redirect::Null();
    options.output = Redirect::Capture();
    options.error = Redirect::Null();
    // Wine is looked up on PATH; if it cannot be started, the version is empty.
    auto started = RealProcessStarter().Start(options);
    auto* process = std::get_if<std::unique_ptr<Process>>(&started);
    if (process == nullptr)
        return {};
    // Waits in slices of 100 ms, at most 600 of them, which is about 60 seconds. The loop body is
    // empty because Wait itself does the waiting. What was captured is read whether or not the
    // wait ended with the process.
    for (int slice = 0; slice < 600 && !(*process)->Wait(std::chrono::milliseconds(100)); ++slice) {
    }
    std::string text = (*process)->Captured(1, 200);
    // Trailing line ends are cut, so a version text followed by "\n" or "\r\n" comes back without
    // them.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The current time in UTC as year-month-day, 'T', hours:minutes:seconds and 'Z'. With a four-digit
// year that is 20 characters, which fit the 32-byte buffer.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Creates or truncates the file in binary mode, so the text's line ends are written exactly as
// given. The stream is closed before it is tested, so a failure while flushing on close also gives
// false.
bool WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

// The text fields are taken from the report for every file. The other facts are taken only when
// the report has extra facts; otherwise they keep InstallerFacts' defaults.
manifest::InstallerFacts InstallerFactsOf(const FileReport& report) {
    manifest::InstallerFacts f;
    const std::u16string label = FromUtf8(FieldText(report, "installer"));
    f.fileName = FieldText(report, "file");
    // The label is turned back into UTF-16 only so that it can be mapped to its id.
    f.installerId = std::string(InstallerId(label));
    f.key = FieldText(report, "key");
    f.productName = FieldText(report, "productName");
    f.companyName = FieldText(report, "companyName");
    f.productVersion = FieldText(report, "productVersion");
    f.fileVersion = FieldText(report, "fileVersion");
    f.fileDescription = FieldText(report, "fileDescription");
    f.legalCopyright = FieldText(report, "legalCopyright");
    if (!report.facts)
        return f;
    const ExtraFacts& facts = *report.facts;
    f.architecture = facts.file.architecture;
    f.locale = facts.file.locale;
    f.requestedExecutionLevel = facts.file.requestedExecutionLevel;
    f.sha256 = facts.sha256;
    // Records whether a found structure backs the label; ManifestCommand warns when this is false.
    f.installerConfirmed = InstallerConfirmed(f.installerId, facts.structures);
    // The file's own package facts come first. Only when the file has none does the first
    // structure that carries a package supply them; it is marked packageInside, and its locale
    // fills a missing file locale.
    f.package = facts.file.msi;
    for (const InstallerStructure& one : facts.structures) {
        // burn becomes true if any structure is of kind "wix-burn". The loop goes on after a
        // package is found, so every structure is checked for this.
        f.burn = f.burn || one.kind == "wix-burn";
        if (!f.package && one.package) {
            f.package = ToMsiFacts(*one.package);
            f.packageInside = true;
            if (!f.locale)
                f.locale = LocaleOfPackage(*f.package);
        }
    }
    return f;
}

// The checks run in a fixed order, and the first one that holds is the reason returned.
std::string WhyNotProven(const SandboxReport& report,
                         const std::vector<std::uint32_t>& successCodes) {
    if (!report.started)
        return "the installer did not start";
    // A window seen is the answer even when the run was then ended for it.
    if (report.windowsWatched && !report.silent) {
        // Titles are quoted and joined with ", ". Two windows give the sentence followed by
        // ("Setup", "Error"); no titles give the bare sentence.
        std::string titles;
        for (const std::string& title : report.windowTitles)
            titles += (titles.empty() ? "" : ", ") + ("\"" + title + "\"");
        return "the installer showed a window" + (titles.empty() ? "" : " (" + titles + ")");
    }
    // The stops come after the window check and before every exit check, because a run that was
    // ended did not end by itself.
    if (report.timedOut)
        return "the time limit ended the run: it did not end by itself";
    if (report.diskLimitReached)
        return "the run was ended at its disk limit";
    if (report.cancelled)
        return "the run was cancelled";
    if (!report.exited)
        return "the installer did not end by itself";
    // Without a watched display, even a clean exit proves nothing, so this check comes before the
    // exit-code test.
    if (!report.windowsWatched)
        return "the run's display could not be watched, so its silence is not proven";
    // An exit code of 2 that the list lacks gives "the installer ended with exit code 2, which is
    // no success code".
    if (std::find(successCodes.begin(), successCodes.end(), report.exitCode) == successCodes.end())
        return "the installer ended with exit code " + std::to_string(report.exitCode) +
               ", which is no success code";
    return {};
}

int ManifestCommand(const Options& o) {
    // Usage errors return 2. A file that cannot be read, examined or written returns 1.
    if (o.files.size() != 1) {
        Say("give one installer");
        return 2;
    }
    const std::string& path = o.files.front();
    Sniffed sniffed = SniffFile(RealFileSystem(), path);
    if (sniffed.failure) {
        Say(path + ": " + sniffed.failure->message);
        return 1;
    }
    // Only 32- and 64-bit PE programs and MSI packages go on. Anything else is refused before the
    // trust store is touched.
    if (sniffed.kind != FileKind::Pe32 && sniffed.kind != FileKind::Pe32Plus &&
        sniffed.kind != FileKind::Msi) {
        Say(path + ": not a Windows program or package");
        return 1;
    }
    // The trust store is set before TrustCheckStartup. The check is shut down right after Examine,
    // before its error is looked at, so the shutdown happens on both paths.
    SetTrustStore(o.trustStore);
    TrustCheckStartup();
    ExamineOptions options;
    options.facts = true;
    options.hashes = true;
    // The extension passed on follows the sniffed kind, not the file's own name.
    options.extension = sniffed.kind == FileKind::Msi ? u".msi" : u".exe";
    // The sniff's examination is handed over by move; after this, only sniffed.kind is read.
    options.examination = std::move(sniffed.exam);
    const FileReport report = Examine(RealFileSystem(), path, std::move(options));
    TrustCheckShutdown();
    if (!report.error.empty()) {
        Say(path + ": " + ToUtf8(report.error));
        return 1;
    }

    manifest::InstallerFacts facts = InstallerFactsOf(report);
    manifest::ManifestChoices choices;
    // An option left empty counts as not given, so MakeManifest gets nullopt for it instead of an
    // empty text.
    auto given = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    choices.url = given(o.url);
    choices.license = given(o.license);
    choices.id = given(o.id);
    choices.version = given(o.packageVersion);
    choices.locale = given(o.locale);
    choices.silent = given(o.silent);
    choices.silentWithProgress = given(o.silentWithProgress);
    choices.partial = o.partial;
    // This compares with false, so a confirmation that is unknown gives no warning.
    if (facts.installerConfirmed == false)
        Say("warning: the label \"" + facts.installerId +
            "\" is not backed by its structure; its type is not written");

    if (o.sandbox) {
        // The switches that the manifest writes are the ones run: Silent, and the no-restart
        // switch where the builder has one.
        const manifest::ManifestFiles draft = manifest::MakeManifest(facts, choices);
        // Without a silent switch nothing can be run silently, so the run is refused with
        // kManifestIncomplete rather than tried.
        if (draft.silent.empty()) {
            Say("no silent switch to run the installer with (--silent)");
            return kManifestIncomplete;
        }
        // The custom switches follow the silent ones after a space: a silent "/S" with a custom
        // "/norestart" runs as "/S /norestart".
        const std::string parameters =
            draft.custom.empty() ? draft.silent : draft.silent + " " + draft.custom;
        RunRequest request;
        request.file = report.fullPath;
        request.parameters = FromUtf8(parameters);
        request.showWindow = 5;
        request.extension = sniffed.kind == FileKind::Msi ? u".msi" : u".exe";
        // Only a positive --timeout is passed on; 0 leaves the sandbox's own limit in place.
        if (o.timeout > 0)
            request.sandbox.timeout = std::chrono::seconds(o.timeout);
        request.sandbox.notice = [](const std::u16string& text) { Say(ToUtf8(text)); };
        // The sandbox polls this, so a stop request that has been signalled ends the run early.
        request.sandbox.cancelRequested = [] { return StopRequestSignal() != 0; };
        request.sandbox.extension = request.extension;
        Say("running \"" + parameters + "\" in the sandbox");
        ConsoleHost host;
        const RunResult ran = Run(request, RunMode::Sandbox, host);
        // A run without a sandbox report cannot be judged, so it counts as not proven, and the
        // failure's detail is shown.
        if (!ran.sandbox) {
            Say("the sandboxed run gave no report: " + ToUtf8(DetailOf(ran.outcome.failure)));
            return kManifestNotProven;
        }
        // The run is judged against kDefaultSuccessCodes, because the manifest command's options
        // have no --success-codes.
        const std::string why = WhyNotProven(*ran.sandbox, kDefaultSuccessCodes);
        if (!why.empty()) {
            Say("no manifest: " + why);
            return kManifestNotProven;
        }
        manifest::ProvenRun proven;
        proven.parameters = parameters;
        proven.exitCode = ran.sandbox->exitCode;
        // Wine's version and the UTC time are taken after the run and recorded with it. A version
        // that cannot be read stays empty.
        proven.wineVersion = WineVersion();
        proven.date = UtcNow();
        for (const UninstallEntry& entry : ran.sandbox->uninstallEntries) {
            proven.entries.push_back({entry.key, entry.view, entry.displayName,
                                      entry.displayVersion, entry.publisher,
                                      entry.installLocation});
        }
        const manifest::FootprintLists lists = manifest::ListsOfFootprint(ran.sandbox->footprint);
        proven.commands = lists.commands;
        proven.fileExtensions = lists.fileExtensions;
        proven.protocols = lists.protocols;
        std::vector<std::string> folders;
        // Folders that are links are left out, so only real new folders go to InstallFolderOf.
        for (const InstalledFolder& folder : ran.sandbox->newFolders) {
            if (!folder.link)
                folders.push_back(folder.path);
        }
        proven.installFolder = manifest::InstallFolderOf(folders);
        // The proven run joins the facts, so the second MakeManifest below writes it. Without
        // --sandbox, facts.run is left as it was.
        facts.run = std::move(proven);
    }

    const manifest::ManifestFiles files = manifest::MakeManifest(facts, choices);
    for (const std::string& missing : files.missing)
        Say("missing " + missing);
    // Each missing input has already been named. With --partial the files are still written with
    // what is known.
    if (!files.missing.empty() && !o.partial) {
        Say("no manifest written: give what is missing, or --partial");
        return kManifestIncomplete;
    }
    // The files go to the --out folder, or the current folder, followed by files.folder.
    // create_directories with an error_code reports failure instead of throwing, and a folder that
    // already exists is no error.
    const fs::path folder = fs::path(o.out.empty() ? "." : o.out) / files.folder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        Say(folder.string() + ": " + error.message());
        return 1;
    }
    // The three files are written in this order, and each path is printed on stdout once written.
    // The first failure stops the loop, and files written before it stay in place.
    for (const auto& [name, text] : {std::pair{&files.versionFile, &files.versionYaml},
                                     std::pair{&files.installerFile, &files.installerYaml},
                                     std::pair{&files.localeFile, &files.localeYaml}}) {
        const fs::path file = folder / *name;
        if (!WriteFile(file, *text)) {
            Say(file.string() + ": cannot be written");
            return 1;
        }
        std::cout << file.string() << '\n';
    }
    return 0;
}

}  // namespace tovalis::cli
