/*
 * Holds two static option tables, one for the main command and one for `manifest`, and hands them
 * out as spans. Each row names the option and gives its value text, its help, its kind and the
 * Options member it sets. A row may also give a '|' list of choices and a numeric range.
 * OptionNames splits a row's comma-separated names. The tables have static storage, so the spans
 * and the string_views inside them stay valid for the whole program.
 */
#include "cli/Options.h"

namespace tovalis::cli {

namespace {

using O = Options;

// Rows are aggregates filled in OptionDef's member order. A row with a range gives {} for the
// choices and then min and max: -j,--jobs accepts 1 to 256, and --timeout and --watch-after-window
// accept 1 to 86400 seconds. --run is a Flag aimed at runForHelp because its key is taken out
// before parsing. --version and -h,--help have no target (monostate), since their kinds do the
// work. --crl targets a vector member, so it can be given more than once.
const OptionDef kOptions[] = {
    {"--json", "",
     "Print one JSON object per file (an array for several files), in the earlier form",
     OptionKind::Flag, &O::json},
    {"--format", "text|json|ndjson|csv|tsv",
     "Output form: text, json (an array of objects with schemaVersion), ndjson (one object a "
     "line, each as soon as it is done), csv or tsv",
     OptionKind::Value, &O::format, "text|json|ndjson|csv|tsv"},
    {"--fields", "KEY,KEY...",
     "Comma-separated keys for text, CSV and TSV (e.g. path,installerId,sha256; a dot reaches "
     "inside: msi.productCode)",
     OptionKind::Value, &O::fields},
    {"--no-header", "", "CSV and TSV without the header row", OptionKind::Flag, &O::noHeader},
    {"--raw-cells", "",
     "CSV and TSV: text cells as they are (by default a cell beginning with =, +, -, @, a tab or "
     "a carriage return gets a leading ' so that spreadsheets show it as text)",
     OptionKind::Flag, &O::rawCells},
    {"-r,--recursive", "",
     "Examine the programs and packages in folders and their sub-folders (chosen by their first "
     "bytes)",
     OptionKind::Flag, &O::recursive},
    {"--follow-symlinks", "", "Follow symbolic links while walking folders", OptionKind::Flag,
     &O::followSymlinks},
    {"-j,--jobs",
     "N",
     "Files examined at once (default: the number of cores)",
     OptionKind::Value,
     &O::jobs,
     {},
     1,
     256},
    {"--trust-store", "FILE-OR-DIR",
     "CA bundle file or directory of hashed certificates for the trust check (default: "
     "$TOVALIS_TRUST_STORE, else the system's CA bundle)",
     OptionKind::Value, &O::trustStore},
    // Taken out before parsing (its key only joined with '='); here for the help.
    {"--run", "=KEY",
     "Run the file as the Install button does, with the Key field's text, or with KEY "
     "(--run=KEY), and report its exit code",
     OptionKind::Flag, &O::runForHelp},
    {"--sandbox", "",
     "With --run: run in a sandbox (bubblewrap: no network, a throwaway Wine prefix, a private "
     "virtual display) and report whether it showed a window and what it installed",
     OptionKind::Flag, &O::sandbox},
    {"--keep", "", "With --sandbox: keep the run's Wine prefix and print its path",
     OptionKind::Flag, &O::keep},
    {"--timeout",
     "SECONDS",
     "With --run: end the run (and everything it started) after SECONDS (default: none; in the "
     "sandbox 600)",
     OptionKind::Value,
     &O::timeout,
     {},
     1,
     86400},
    {"--verbose", "", "With --run: show Wine's own messages on stderr", OptionKind::Flag,
     &O::verbose},
    {"--screenshot-dir", "DIR",
     "With --sandbox: where the first window a run shows is saved as PNG (default: the cache "
     "folder's screenshots)",
     OptionKind::Value, &O::screenshots},
    {"--success-codes", "LIST",
     "Exit codes of a run that count as success (default: 0,1641,3010; hex with 0x)",
     OptionKind::Value, &O::successCodes},
    {"--require-trusted", "",
     "Exit with status 5 when any examined file is not trusted (for CI gates)", OptionKind::Flag,
     &O::requireTrusted},
    {"--crl", "FILE",
     "Certificate revocation list (PEM or DER) the signer's and the time stamp's chains are "
     "checked against; repeat for several (default: $TOVALIS_CRL, files separated by ':'; "
     "without any, revocation is not checked)",
     OptionKind::Value, &O::crls},
    {"--disk-limit", "SIZE",
     "With --sandbox: end the run when it has written more than SIZE (bytes, or with K, M, G or "
     "T: 500M, 2G; default 4G)",
     OptionKind::Value, &O::diskLimit},
    {"--watch-after-window",
     "SECONDS",
     "With --sandbox: how long a run is watched after its first window before it is ended as "
     "not silent (default 3)",
     OptionKind::Value,
     &O::watchAfterWindow,
     {},
     1,
     86400},
    {"--uninstall", "",
     "With --sandbox: after the install, run its uninstall in the same prefix (the entry's "
     "QuietUninstallString, msiexec /x for a package, else its UninstallString with the "
     "builder's silent switch) and report whether it was silent and what it left",
     OptionKind::Flag, &O::uninstall},
    {"--version", "", "Display program version information and exit", OptionKind::Version, {}},
    {"-h,--help", "", "Print this help message and exit", OptionKind::Help, {}},
    {"files", "FILE-OR-FOLDER",
     "Files to examine (.exe, .msi or .dll; any name with --format), or folders with "
     "--recursive",
     OptionKind::Positional, &O::files},
};

// The manifest command: what the file cannot tell, where the files go, and the proof.
const OptionDef kManifestOptions[] = {
    {"--url", "URL", "InstallerUrl: where the installer is downloaded from (https)",
     OptionKind::Value, &O::url},
    {"--license", "TEXT", "License: the license's name (e.g. MIT, Proprietary)", OptionKind::Value,
     &O::license},
    {"--id", "ID", "PackageIdentifier (default: Publisher.PackageName from the file, made valid)",
     OptionKind::Value, &O::id},
    {"--version", "V", "PackageVersion (default: the file's product version)", OptionKind::Value,
     &O::packageVersion},
    {"--locale", "TAG", "PackageLocale as a BCP 47 tag (default: the file's language)",
     OptionKind::Value, &O::locale},
    {"--silent", "SWITCHES",
     "InstallerSwitches.Silent for an exe whose builder is unknown (or to replace the "
     "builder's)",
     OptionKind::Value, &O::silent},
    {"--silent-with-progress", "SWITCHES", "InstallerSwitches.SilentWithProgress, likewise",
     OptionKind::Value, &O::silentWithProgress},
    {"--out", "DIR",
     "Write manifests/<letter>/<Publisher>/<Package>/<Version>/ under DIR (default: the current "
     "folder)",
     OptionKind::Value, &O::out},
    {"--partial", "",
     "Write the fields that are known when some are missing (they are named on stderr)",
     OptionKind::Flag, &O::partial},
    {"--sandbox", "",
     "Run the installer silently in the sandbox first; write the manifest only when the run "
     "ended by itself with a success code and showed no window, with the run's Uninstall entry",
     OptionKind::Flag, &O::sandbox},
    {"--timeout",
     "SECONDS",
     "With --sandbox: end the run after SECONDS (default: 600)",
     OptionKind::Value,
     &O::timeout,
     {},
     1,
     86400},
    {"--trust-store", "FILE-OR-DIR", "CA bundle file or directory of hashed certificates",
     OptionKind::Value, &O::trustStore},
    {"-h,--help", "", "Print this help message and exit", OptionKind::Help, {}},
    {"files", "FILE", "The installer (.exe or .msi)", OptionKind::Positional, &O::files},
};

}  // namespace

// Returns a view of the static table without copying it; the span's size is the number of rows.
std::span<const OptionDef> OptionTable() {
    return kOptions;
}

// In this table --version takes a value for packageVersion rather than printing the program's
// version. --sandbox, --timeout and --trust-store set the same members as in the main table, and
// --success-codes is absent.
std::span<const OptionDef> ManifestOptionTable() {
    return kManifestOptions;
}

// "-r,--recursive" gives "-r" and then "--recursive", "files" gives just "files", and an empty
// names text gives an empty vector. A trailing comma adds no empty name, but a leading or doubled
// comma does: "a,,b" gives "a", "" and "b".
std::vector<std::string> OptionNames(const OptionDef& option) {
    std::vector<std::string> names;
    // rest views the table's literal; each name is copied into its own std::string.
    std::string_view rest = option.names;
    while (!rest.empty()) {
        // With no comma left, find gives npos, substr takes the whole rest, and rest becomes
        // empty, which ends the loop.
        const std::size_t comma = rest.find(',');
        names.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return names;
}

}  // namespace tovalis::cli
