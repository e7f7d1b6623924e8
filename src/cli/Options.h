// The command line's options, each defined once: its names, the text of its value, its help,
// what it sets. The parser, --help and (through a test that reads them) the manual page and the
// bash completion follow this table.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovalis::cli {

// Everything the options say. --run and its key are taken out before parsing (see main).
struct Options {
    std::vector<std::string> files;
    bool json = false;
    std::string format;  // empty: the earlier forms (text, or --json)
    std::string fields;
    bool recursive = false;
    bool followSymlinks = false;
    unsigned jobs = 0;  // 0: the number of cores
    std::string successCodes;
    bool noHeader = false;
    bool rawCells = false;
    std::string trustStore;
    bool runForHelp = false;
    bool requireTrusted = false;
    bool sandbox = false;
    bool keep = false;
    bool uninstall = false;  // a sandboxed install is uninstalled afterwards
    unsigned timeout = 0;    // seconds; 0: none (the sandbox's own default there)
    bool verbose = false;
    std::string screenshots;        // where a sandboxed run's first window is saved
    std::vector<std::string> crls;  // revocation lists for the trust check (--crl, repeated)
    // The manifest command's own (see ManifestOptionTable).
    std::string url, license, id, packageVersion, locale, silent, silentWithProgress;
    std::string out;  // the folder the manifests/ tree is written under; empty: the current one
    bool partial = false;
    std::string diskLimit;  // what a sandboxed run may write, e.g. "500M", "2G"; empty: default
    unsigned watchAfterWindow = 0;  // seconds a sandboxed run is watched after its first window
};

enum class OptionKind {
    Flag,        // no value
    Value,       // one value, as the next argument or joined with '='
    Positional,  // the arguments that are no option
    Version,     // prints the version
    Help         // prints the help (the parser's own)
};

using OptionTarget = std::variant<std::monostate, bool Options::*, unsigned Options::*,
                                  std::string Options::*, std::vector<std::string> Options::*>;

struct OptionDef {
    std::string_view names;      // as the parser takes them: "-r,--recursive", "files"
    std::string_view valueText;  // what the value is called in the help and the manual page
    std::string_view help;
    OptionKind kind;
    OptionTarget target;
    std::string_view choices = {};  // a closed set of values, separated by '|'
    unsigned min = 0, max = 0;      // a number's range, when max > 0
};

std::span<const OptionDef> OptionTable();

// The options of `tovalis-cli manifest [options] FILE`.
std::span<const OptionDef> ManifestOptionTable();

// The names of an option one by one ("-r", "--recursive").
std::vector<std::string> OptionNames(const OptionDef& option);

}  // namespace tovalis::cli
