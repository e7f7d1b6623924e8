/*
 * Decides how a file is started and starts it. BuildCommand picks a route from the extension. Most
 * files go unchanged to the host's open action. .exe, .cmd, .bat, .msi, .msu and .reg files get a
 * Windows command line: Unix paths are mapped to Z:, package tools are expanded from %WinDir% or
 * %ComSpec%, and names are screened for characters that could change what runs. Any such name
 * yields a Refused command carrying an "unsafe-name" failure. RunAndWait makes a relative name
 * absolute, calls BuildCommand, and then opens the file through the host, returns the refusal, or
 * passes the command line to RunThroughWine and copies its result into a RunOutcome. The forms
 * without an Environment or LaunchSystem use this process's real ones.
 */
#include "launch/Launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>

#include "launch/WineProcess.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

// Cap on ExpandEnvPath's result in UTF-16 units. The loop stops once it is reached, and the result
// is cut back to it because one appended value can overshoot.
constexpr std::size_t kMaxExpandedLength = 4096;

// The Windows environment inside Wine defines these; a Linux process usually does not.
struct WineDefault {
    std::u16string_view name;  // lower case
    std::u16string_view value;
};
// Used only after the exact and case-blind lookups both fail. The names are kept lower case
// because they are compared with the lowered wanted name.
constexpr std::array<WineDefault, 2> kWineDefaults{{
    {u"windir", u"C:\\windows"},
    {u"comspec", u"C:\\windows\\system32\\cmd.exe"},
}};

// The value of environment variable `name`, matched without regard to case as Windows does
// (an exact match wins); WinDir and ComSpec fall back to Wine's values.
std::optional<std::u16string> LookUpVariable(std::u16string_view name, Environment& environment) {
    // A name that is empty or holds '=' or NUL can never name a variable. Returning none makes
    // ExpandEnvPath keep "%%" or "%a=b%" as written.
    if (name.empty() || name.find(u'=') != std::u16string_view::npos ||
        name.find(u'\0') != std::u16string_view::npos) {
        return std::nullopt;
    }
    // The exact spelling wins, so with both "Path" and "PATH" defined, the one asked for is
    // returned.
    if (auto exact = environment.Get(ToUtf8(name))) {
        return FromUtf8(*exact);
    }
    // Case-blind scan of the raw "NAME=value" entries. Entries with no '=' or with it first have
    // no name and are skipped, and the first match in Entries' order wins.
    const std::u16string wanted = CharLowerBuffW(name);
    for (const std::string& entry : environment.Entries()) {
        std::string_view text(entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        if (CharLowerBuffW(FromUtf8(text.substr(0, equals))) == wanted) {
            return FromUtf8(text.substr(equals + 1));
        }
    }
    for (const auto& fallback : kWineDefaults) {
        if (fallback.name == wanted) {
            return std::u16string(fallback.value);
        }
    }
    return std::nullopt;
}

// Compared exactly, so callers must pass the lower-cased, period-led form that LaunchExtension or
// AsciiLower produce.
bool IsLaunchExtension(std::u16string_view extension) {
    for (std::u16string_view known : {u".exe", u".cmd", u".bat", u".msi", u".msu", u".reg"}) {
        if (extension == known) {
            return true;
        }
    }
    return false;
}

// True for "C:" or "c:\x". UnsafeCharacter uses it to allow a colon only at index 1.
bool HasDrivePrefix(std::u16string_view path) {
    return path.size() >= 2 && path[1] == u':' &&
           ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'));
}

std::u16string Quoted(std::u16string_view text) {
    return u"\"" + std::u16string(text) + u"\"";
}

// Control characters are shown as U+00 plus two hex digits taken from the high and low nibbles.
// Example: tab (9) gives "U+0009".
std::u16string Describe(char16_t c) {
    if (c < 32) {
        static constexpr char16_t kHex[] = u"0123456789ABCDEF";
        return std::u16string(u"the control character U+00") + kHex[c >> 4] + kHex[c & 15];
    }
    return u"the character '" + std::u16string(1, c) + u"'";
}

// Why `path` (in Windows form, as the command line would carry it) cannot be quoted safely:
// a double quote would end the quoted path early and let the rest of the name be read as
// arguments or another program, and the other characters Windows forbids in names make Wine
// address a different file than the one named. Empty when the path is fine.
std::u16string UnsafeCharacter(std::u16string_view windowsPath) {
    // Reports only the first forbidden character. A colon passes only at index 1 after a drive
    // letter, so "C:\a:b" fails on its second colon.
    for (std::size_t i = 0; i < windowsPath.size(); ++i) {
        char16_t c = windowsPath[i];
        bool forbidden = c < 32 || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == u'?' ||
                         c == u'*' || (c == u':' && !(i == 1 && HasDrivePrefix(windowsPath)));
        if (forbidden) {
            return Describe(c);
        }
    }
    return {};
}

// NotStartedFailure adds this lead and both RefusalReason forms strip it, so changing it changes
// all three.
constexpr std::u16string_view kRefusalLead = u"Not started: ";

std::u16string UnsafeReason(std::u16string_view what, std::u16string_view character) {
    return std::u16string(what) + u" holds " + std::u16string(character) +
           u", which Windows does not allow in file names, so its command line could run "
           u"something else";
}

}  // namespace

std::string_view RunErrorCode(RunError error) {
    // Ties the table's length to the last enumerator, so a new RunError without a row fails to
    // compile. The index lookup also needs the rows to be in enum order.
    static_assert(std::size(kRunErrors) == static_cast<std::size_t>(RunError::Kernel32BitOff) + 1);
    return kRunErrors[static_cast<std::size_t>(error)].code;
}

RunFailure MakeRunFailure(RunError error, std::u16string detail) {
    return {std::string(RunErrorCode(error)), std::move(detail), false};
}

RunFailure NotStartedFailure(RunError error, std::u16string_view reason) {
    return {std::string(RunErrorCode(error)), std::u16string(kRefusalLead) + std::u16string(reason),
            true};
}

std::u16string DetailOf(const std::optional<RunFailure>& failure) {
    return failure ? failure->detail : std::u16string();
}

// Strips the lead only when the flag says NotStartedFailure built the text. A MakeRunFailure
// detail that happens to start with the same words comes back whole.
std::u16string_view RefusalReason(const RunFailure& failure) {
    std::u16string_view text = failure.detail;
    if (failure.notStartedLead)
        text.remove_prefix(kRefusalLead.size());
    return text;
}

// A bare sentence has no flag, so the lead is recognised by its text.
std::u16string_view RefusalReason(std::u16string_view whyNot) {
    if (whyNot.starts_with(kRefusalLead))
        whyNot.remove_prefix(kRefusalLead.size());
    return whyNot;
}

namespace {

// Every refusal made in this file carries the UnsafeName code and the "Not started: " lead.
void Refuse(LaunchCommand& command, std::u16string_view reason) {
    command.route = LaunchRoute::Refused;
    command.refusal = NotStartedFailure(RunError::UnsafeName, reason);
}

}  // namespace

std::u16string ExpandEnvPath(std::u16string_view path) {
    return ExpandEnvPath(path, RealEnvironment());
}

std::u16string ExpandEnvPath(std::u16string_view path, Environment& environment) {
    std::u16string out;
    std::size_t i = 0;
    // Copies text and replaces each %NAME% pair. A '%' with no closing one copies the rest
    // verbatim. Example: "%WinDir%\x" with WinDir unset gives "C:\windows\x", and "%nope%" with
    // nothing defined stays "%nope%".
    while (i < path.size() && out.size() < kMaxExpandedLength) {
        if (path[i] != u'%') {
            out.push_back(path[i]);
            ++i;
            continue;
        }
        std::size_t close = path.find(u'%', i + 1);
        if (close == std::u16string_view::npos) {
            out.append(path.substr(i));
            break;
        }
        std::u16string_view name = path.substr(i + 1, close - i - 1);
        if (auto value = LookUpVariable(name, environment)) {
            out.append(*value);
        } else {
            out.append(path.substr(i, close - i + 1));  // stays as written
        }
        // Resumes after the closing '%', so an expanded value is never scanned again for
        // references.
        i = close + 1;
    }
    if (out.size() > kMaxExpandedLength) {
        out.resize(kMaxExpandedLength);
    }
    return out;
}

std::u16string LaunchExtension(std::u16string_view fileName) {
    // A period counts only after the last separator: "dir.v2\setup" yields empty, and "a/b.EXE "
    // yields ".exe" once trailing blanks are dropped and the text lower-cased.
    auto period = fileName.rfind(u'.');
    auto separator = fileName.find_last_of(u"\\:/");
    if (period == std::u16string_view::npos ||
        (separator != std::u16string_view::npos && period < separator)) {
        return {};
    }
    std::u16string_view extension = fileName.substr(period);
    while (!extension.empty() && extension.back() == u' ')
        extension.remove_suffix(1);
    return CharLowerBuffW(extension);
}

std::u16string ToWinePath(std::u16string_view path) {
    if (path.empty() || path[0] != u'/') {
        return std::u16string(path);
    }
    std::u16string out = u"Z:";
    for (char16_t c : path) {
        out.push_back(c == u'/' ? u'\\' : c);
    }
    return out;
}

LaunchCommand BuildCommand(std::u16string_view fileName, std::u16string_view parameters) {
    return BuildCommand(fileName, parameters, RealEnvironment());
}

LaunchCommand BuildCommand(std::u16string_view fileName, std::u16string_view parameters,
                           Environment& environment) {
    return BuildCommand(fileName, parameters, environment, {});
}

LaunchCommand BuildCommand(std::u16string_view fileName, std::u16string_view parameters,
                           Environment& environment, std::u16string_view asExtension) {
    LaunchCommand command;
    // An explicit extension is only lowered, not trimmed, so it must be given with its period, as
    // ".exe".
    command.extension = asExtension.empty() ? LaunchExtension(fileName) : AsciiLower(asExtension);
    // No command line is built for this route, so no name check is needed before handing the file
    // to the desktop.
    if (!IsLaunchExtension(command.extension)) {
        command.route = LaunchRoute::Shell;
        command.file = fileName;
        command.parameters = parameters;
        return command;
    }

    // A Unix path with a backslash names a file that no Windows path can address.
    std::u16string unsafe;
    // Checked before ToWinePath, because after conversion such a backslash looks like any other
    // separator.
    if (!fileName.empty() && fileName[0] == u'/' && fileName.find(u'\\') != fileName.npos) {
        unsafe = Describe(u'\\');
    }
    const std::u16string file = ToWinePath(fileName);
    if (unsafe.empty()) {
        unsafe = UnsafeCharacter(file);
    }
    if (!unsafe.empty()) {
        Refuse(command, UnsafeReason(u"the file name", unsafe));
        return command;
    }
    // Windows drops blanks at the end of a name, so Wine would look for the trimmed name: another
    // file, or none.
    if (file.ends_with(u' ')) {
        Refuse(command,
               u"the file name ends in a blank, which Windows drops from names, so "
               u"Wine would start the file without it instead");
        return command;
    }

    std::u16string program;
    std::u16string arguments;
    const std::u16string& ext = command.extension;
    // .msu runs as wusa.exe "file" params, .msi as msiexec.exe /i "file" params, and .reg as cmd
    // /c REG IMPORT "file" without the parameters. .exe, .cmd and .bat run directly. Trim removes
    // the blank left by empty parameters.
    if (ext == u".msu") {
        arguments = Trim(Quoted(file) + u" " + std::u16string(parameters));
        program = ExpandEnvPath(u"%WinDir%\\System32\\wusa.exe", environment);
    } else if (ext == u".msi") {
        arguments = Trim(u"/i " + Quoted(file) + u" " + std::u16string(parameters));
        program = ExpandEnvPath(u"%WinDir%\\system32\\msiexec.exe", environment);
    } else if (ext == u".reg") {
        arguments = Trim(u"/c REG IMPORT " + Quoted(file));
        program = ExpandEnvPath(u"%ComSpec%", environment);
    } else {
        arguments = parameters;
        program = file;
    }
    // For packages the program comes from environment values, so it is converted and screened
    // again; a WinDir holding a quote is refused rather than quoted.
    program = ToWinePath(program);
    if (auto bad = UnsafeCharacter(program); !bad.empty()) {
        Refuse(command, UnsafeReason(u"the program path \"" + program + u"\"", bad));
        return command;
    }

    command.route = LaunchRoute::Process;
    // The program is always quoted and the arguments are appended as given, e.g. "Z:\t\a.exe" /S.
    command.commandLine = Quoted(program) + u" " + arguments;
    // Keeps the trailing separator, e.g. "Z:\t\". For packages this is the tool's folder, not the
    // package's.
    auto separator = program.find_last_of(u"\\:");
    command.currentDirectory =
        separator == std::u16string::npos ? std::u16string() : program.substr(0, separator + 1);
    command.program = std::move(program);
    return command;
}

bool LaunchHost::ShellOpen(const std::u16string& file, const std::u16string& parameters,
                           std::u16string& whyNot) {
    if (ShellOpen(file, parameters))
        return true;
    whyNot = u"The desktop's open action did not accept the file";
    return false;
}

// Loops over partial writes. It stops quietly on an error or a zero-byte write, so output may be
// lost but the run is never held up.
void LaunchHost::RunOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (wrote <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

namespace {

// stat follows links, so exists and isFolder describe the target. Ownership is compared with the
// real user id. Creating files needs both write and search permission, hence W_OK | X_OK.
class RealAccess final : public AccessProbe {
  public:
    FolderAccess Folder(const std::string& path) override {
        FolderAccess facts;
        struct stat info {};
        if (path.empty() || ::stat(path.c_str(), &info) != 0)
            return facts;
        facts.exists = true;
        facts.isFolder = S_ISDIR(info.st_mode);
        facts.ownedByUs = info.st_uid == ::getuid();
        facts.writable = ::access(path.c_str(), W_OK | X_OK) == 0;
        return facts;
    }
};

}  // namespace

AccessProbe& RealAccessProbe() {
    static RealAccess probe;
    return probe;
}

LaunchSystem RealLaunchSystem() {
    return {RealProcessStarter(), RealEnvironment(), RealFileSystem(), RealAccessProbe()};
}

RunOutcome RunAndWait(const std::u16string& fileName, const std::u16string& parameters,
                      std::uint16_t showWindow, LaunchHost& host) {
    return RunAndWait(fileName, parameters, showWindow, host, RealLaunchSystem(), {});
}

RunOutcome RunAndWait(const std::u16string& fileName, const std::u16string& parameters,
                      std::uint16_t showWindow, LaunchHost& host, const LaunchSystem& system) {
    return RunAndWait(fileName, parameters, showWindow, host, system, {});
}

RunOutcome RunAndWait(const std::u16string& fileName, const std::u16string& parameters,
                      std::uint16_t showWindow, LaunchHost& host, const LaunchOptions& options) {
    return RunAndWait(fileName, parameters, showWindow, host, RealLaunchSystem(), options);
}

RunOutcome RunAndWait(const std::u16string& fileName, const std::u16string& parameters,
                      std::uint16_t showWindow, LaunchHost& host, const LaunchSystem& system,
                      const LaunchOptions& options) {
    RunOutcome outcome;
    // The name is a Linux path: a relative one is taken from the current directory, so that the
    // program's directory (and with it the new process's current directory) is a real one, and
    // a name such as "C:\setup.exe" stays the Linux file of that name instead of a file in
    // the Wine prefix.
    std::u16string file = fileName;
    // Joins a relative name to the current directory, adding '/' only when the directory lacks
    // one. If no directory is known, the name is used as given.
    if (!file.empty() && file[0] != u'/') {
        const std::string directory = system.files.CurrentDirectory();
        if (!directory.empty()) {
            file = FromUtf8(directory) + (directory.ends_with('/') ? u"" : u"/") + file;
        }
    }

    LaunchCommand command = BuildCommand(file, parameters, system.environment, options.extension);
    if (command.route == LaunchRoute::Shell) {
        std::u16string whyNot;
        // The open action's answer is the whole outcome here: nothing is waited for and exitCode
        // stays 0.
        outcome.started = host.ShellOpen(command.file, command.parameters, whyNot);
        if (!outcome.started)
            outcome.failure = MakeRunFailure(
                RunError::OpenActionFailed,
                whyNot.empty() ? u"The desktop's open action did not accept the file" : whyNot);
        return outcome;
    }
    if (command.route == LaunchRoute::Refused) {
        outcome.failure = std::move(command.refusal);
        return outcome;
    }

    host.ProcessMessages();
    host.ProcessMessages();
    WineRunResult run =
        RunThroughWine(command.commandLine, command.currentDirectory, showWindow, host, system,
                       options, command.extension == u".exe" ? ToUtf8(file) : std::string());
    if (!run.created) {
        outcome.failure = std::move(run.failure);
        return outcome;
    }
    outcome.started = true;
    outcome.exitCode = run.exitCode;
    outcome.stopped = run.stopped;
    // A run that started but was stopped keeps RunThroughWine's failure. A run that ended by
    // itself has no failure.
    if (run.stopped != RunStop::None)
        outcome.failure = std::move(run.failure);
    return outcome;
}

bool ExecuteAndWait(const std::u16string& fileName, const std::u16string& parameters,
                    std::uint16_t showWindow, std::uint32_t& exitCode, LaunchHost& host,
                    std::u16string* whyNot) {
    RunOutcome outcome = RunAndWait(fileName, parameters, showWindow, host);
    exitCode = outcome.exitCode;
    // DetailOf yields an empty text when there is no failure, so *whyNot is always overwritten.
    if (whyNot) {
        *whyNot = DetailOf(outcome.failure);
    }
    return outcome.started;
}

}  // namespace tovalis
