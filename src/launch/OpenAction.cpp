/*
 * Opens a file with the desktop's default program through xdg-utils, refusing when that default is
 * this program itself. FindDefaultHandler asks xdg-mime for the file's MIME type and then its
 * default desktop id, checks both, and reads the first matching desktop entry in the XDG
 * applications folders to get its Exec line. IsOwnHandler compares the id, the Exec words and the
 * program Exec names with this program's own names. OpenWithDesktop then runs xdg-open, waiting in
 * 200 ms slices while the host pumps events and may cancel. Each outside process starts through
 * system.processes with the system environment, and every answer read is capped in size.
 */
#include "launch/OpenAction.h"

#include <signal.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <variant>

#include "launch/WineProcess.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

// ExecWords stops after this many words and ignores the rest of the line.
constexpr std::size_t kMaxExecWords = 256;
constexpr std::size_t kMaxAnswer = 4096;           // bytes read of xdg-mime's answers
constexpr std::size_t kMaxEntryBytes = 64 * 1024;  // bytes read of a desktop entry
constexpr std::size_t kMaxName = 255;              // a type or desktop id longer is refused
constexpr std::size_t kMaxDataDirs = 32;
// An xdg-mime query gets 50 slices of 200 ms; AskXdgMime's timeout message states the same 10 s.
constexpr int kLookupSlices = 50;  // of 200 ms: 10 s
constexpr std::chrono::milliseconds kSlice{200};

// IsOwnHandler looks for this id among any Exec words and these names as the base name of the
// started program.
constexpr std::string_view kOwnApplicationId = "org.tovalis.Tovalis";
constexpr std::array<std::string_view, 2> kOwnProgramNames{"tovalis", "tovalis-cli"};

std::u16string U(std::string_view text) {
    return FromUtf8(text);
}

std::string_view BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The desktop entry's string escapes: \s, \n, \t, \r and \\.
std::string UnescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept. An unknown escape keeps both characters, so "\x"
        // stays "\x" for ExecWords to see.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                out.push_back('\\');
                out.push_back(next);
                break;
        }
    }
    return out;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first line of an answer, without blanks around it and without ";" and what follows.
std::string FirstItem(std::string_view answer) {
    // "text/plain; x" gives "text/plain", and a list "a.desktop;b.desktop" gives its first id.
    answer = answer.substr(0, answer.find('\n'));
    answer = answer.substr(0, answer.find(';'));
    return Trim(answer);
}

// A MIME type as xdg-mime prints it: "major/minor" of printable characters.
bool IsMimeType(std::string_view type) {
    // Rejects an empty or overlong type, a missing, leading, trailing or second slash, and any
    // blank, control or non-ASCII byte, because the type is passed to xdg-mime as an argument.
    if (type.empty() || type.size() > kMaxName)
        return false;
    const auto slash = type.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size() ||
        type.find('/', slash + 1) != std::string_view::npos) {
        return false;
    }
    for (char c : type) {
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    }
    return true;
}

// A desktop entry id that names a file below an applications folder, never outside it.
bool IsDesktopId(std::string_view id) {
    // Needs a name before ".desktop" (size above 8). Forbidding '/' and a leading '.' keeps folder
    // + id inside the folder, since ".." starts with '.'.
    if (id.size() <= 8 || id.size() > kMaxName || !id.ends_with(".desktop") ||
        id.find('/') != std::string_view::npos || id.starts_with('.')) {
        return false;
    }
    for (char c : id) {
        if (static_cast<unsigned char>(c) < ' ')
            return false;
    }
    return true;
}

// The last line of what a program wrote to its error stream, for a reason.
std::string LastLine(std::string_view text) {
    // Takes the last non-empty line, trimmed, at most 300 bytes.
    std::string trimmed = Trim(text);
    const auto newline = trimmed.rfind('\n');
    std::string line = newline == std::string::npos ? trimmed : Trim(trimmed.substr(newline + 1));
    if (line.size() > 300)
        line.resize(300);
    return line;
}

// What xdg-open's exit statuses mean.
std::u16string OpenStatusMeaning(const ExitStatus& status) {
    // Statuses 1 to 4 get xdg-open's meanings; other codes and signals fall back to StatusText.
    if (status.kind == ExitStatus::Kind::Exited) {
        switch (status.value) {
            case 1:
                return u"xdg-open did not understand its command line";
            case 2:
                return u"the file does not exist";
            case 3:
                return u"a program the desktop needs to open it is missing";
            case 4:
                return u"the program that opens it failed";
            default:
                break;
        }
    }
    return u"xdg-open ended with " + StatusText(status);
}

// ENOENT from starting means the program was not found on the search path.
std::u16string StartError(std::string_view program, int error) {
    if (error == ENOENT)
        return U(program) + u" is not installed (Debian package xdg-utils)";
    return U(program) + u" could not be started (system error " + IntToText(error) + u")";
}

// A name that starts with '-' must not read as an option of the program it is given to.
std::string AsArgument(const std::string& file) {
    // "-x" becomes "./-x", which names the same file. Absolute paths start with '/' and are
    // unaffected.
    return !file.empty() && file.front() == '-' ? "./" + file : file;
}

enum class Waited { Ended, Cancelled, TooLong };

// Waits for `process` at most `slices` slices of 200 ms, pumping the host after each one.
Waited WaitFor(Process& process, LaunchHost& host, int slices) {
    // Each slice waits up to 200 ms, then pumps and checks for cancel. The final zero wait catches
    // a process that ended during the last pump, so it is not reported as TooLong.
    for (int i = 0; i < slices; ++i) {
        if (process.Wait(kSlice))
            return Waited::Ended;
        host.ProcessMessages();
        if (host.CancelRequested())
            return Waited::Cancelled;
    }
    return process.Wait(std::chrono::milliseconds(0)) ? Waited::Ended : Waited::TooLong;
}

// What one xdg-mime query printed, or why it gave no answer.
struct Answer {
    std::string text;
    std::u16string whyNot;
};

Answer AskXdgMime(const std::vector<std::string>& query, LaunchHost& host,
                  const LaunchSystem& system) {
    ProcessOptions options;
    options.program = "xdg-mime";
    options.searchPath = true;
    options.arguments = {"xdg-mime", "query"};
    options.arguments.insert(options.arguments.end(), query.begin(), query.end());
    options.environment = system.environment.Entries();
    options.input = Redirect::Null();
    options.output = Redirect::Capture();
    options.error = Redirect::Capture();
    // Start returns either an errno value or the running process.
    auto started = system.processes.Start(options);
    if (auto* error = std::get_if<int>(&started))
        return {{}, StartError("xdg-mime", *error)};
    Process& process = *std::get<std::unique_ptr<Process>>(started);
    const Waited waited = WaitFor(process, host, kLookupSlices);
    // On a timeout or cancel the process is killed and given one slice to be reaped; no text is
    // returned.
    if (waited != Waited::Ended) {
        process.Signal(SIGKILL);
        process.Wait(kSlice);
        return {
            {},
            waited == Waited::Cancelled ? u"Cancelled" : u"xdg-mime did not answer within 10 s"};
    }
    const ExitStatus status = process.Status();
    // A non-zero exit or a signal gives a reason, with xdg-mime's last error line added when it
    // wrote one.
    if (status.kind != ExitStatus::Kind::Exited || status.value != 0) {
        std::u16string why = u"xdg-mime ended with " + StatusText(status);
        const std::string said = LastLine(process.Captured(2, kMaxAnswer));
        if (!said.empty())
            why += u" (" + U(said) + u")";
        return {{}, why};
    }
    return {process.Captured(1, kMaxAnswer), {}};
}

// The applications folders, in the order they are searched.
std::vector<std::string> ApplicationFolders(Environment& environment) {
    std::vector<std::string> folders;
    // Only absolute bases count, at most kMaxDataDirs; relative entries in the XDG variables are
    // skipped.
    auto add = [&](std::string_view base) {
        if (base.empty() || base.front() != '/' || folders.size() >= kMaxDataDirs)
            return;
        std::string folder(base);
        if (!folder.ends_with('/'))
            folder.push_back('/');
        folders.push_back(folder + "applications/");
    };
    // Searched in this order: the user's data home ($XDG_DATA_HOME, else $HOME/.local/share), then
    // each XDG_DATA_DIRS entry, defaulting to /usr/local/share and /usr/share when unset or empty.
    const auto dataHome = environment.Get("XDG_DATA_HOME");
    if (dataHome && !dataHome->empty()) {
        add(*dataHome);
    } else if (const auto home = environment.Get("HOME"); home && !home->empty()) {
        add(*home + "/.local/share");
    }
    auto dataDirs = environment.Get("XDG_DATA_DIRS");
    if (!dataDirs || dataDirs->empty())
        dataDirs = "/usr/local/share/:/usr/share/";
    std::string_view rest(*dataDirs);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        add(rest.substr(0, colon));
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

// Where an id may be below an applications folder: "a-b-c.desktop" is "a-b-c.desktop",
// "a/b-c.desktop" or "a/b/c.desktop".
std::vector<std::string> EntryPaths(std::string_view id) {
    // Dashes become '/' one after another, left to right, giving the id plus one path per dash,
    // nine at most. Example: "a-b-c.desktop" gives "a-b-c.desktop", "a/b-c.desktop",
    // "a/b/c.desktop".
    std::vector<std::string> paths{std::string(id)};
    std::string path(id);
    for (std::size_t at = path.find('-'); at != std::string::npos && paths.size() < 9;
         at = path.find('-', at + 1)) {
        path[at] = '/';
        paths.push_back(path);
    }
    return paths;
}

}  // namespace

std::vector<std::string> ExecWords(std::string_view exec) {
    // Unescapes first, then splits on blanks. A double quote may start mid-word and groups blanks:
    // ab"c d" gives "abc d". Inside quotes a backslash escapes only ", `, $ and \. An unclosed
    // quote runs to the end. Field codes such as %f stay as words.
    const std::string text = UnescapeValue(exec);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size() && words.size() < kMaxExecWords) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        std::string word;
        while (i < text.size() && !IsBlank(text[i])) {
            if (text[i] != '"') {
                word.push_back(text[i++]);
                continue;
            }
            ++i;  // the opening quote
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    const char next = text[i + 1];
                    if (next == '"' || next == '`' || next == '$' || next == '\\') {
                        word.push_back(next);
                        i += 2;
                        continue;
                    }
                }
                word.push_back(text[i++]);
            }
            if (i < text.size())
                ++i;  // the closing quote
        }
        words.push_back(std::move(word));
    }
    return words;
}

bool IsOwnHandler(std::string_view desktopId, std::string_view exec, std::string_view ownProgram) {
    // The desktop id is compared case-blind, so a matching id is enough even when no Exec line was
    // read.
    if (AsciiLower(desktopId) == AsciiLower(kOwnDesktopId))
        return true;
    const std::vector<std::string> words = ExecWords(exec);
    const std::string ownId = AsciiLower(kOwnApplicationId);
    // The application id matches at any position, including as an argument to another launcher.
    for (const std::string& word : words) {
        if (AsciiLower(word) == ownId)
            return true;
    }
    // The program: the first word, or the first after "env", its options and its settings.
    std::size_t at = 0;
    // Skips env, its options and NAME=value settings; -u, --unset, -C and --chdir also consume the
    // next word. Example: "env -C /tmp X=1 tovalis %f" makes "tovalis" the program.
    if (!words.empty() && BaseName(words[0]) == "env") {
        at = 1;
        while (at < words.size() &&
               (words[at].starts_with('-') || words[at].find('=') != std::string::npos)) {
            const std::string& word = words[at++];
            // The options that take the next word as their value.
            if (word == "-u" || word == "--unset" || word == "-C" || word == "--chdir")
                ++at;
        }
    }
    if (at >= words.size())
        return false;
    const std::string& program = words[at];
    const std::string_view name = BaseName(program);
    if (name.empty())
        return false;
    // Matches the given program exactly or by base name, then the fixed names. These comparisons
    // keep case, unlike the id checks above.
    if (!ownProgram.empty() && (program == ownProgram || name == BaseName(ownProgram)))
        return true;
    for (std::string_view own : kOwnProgramNames) {
        if (name == own)
            return true;
    }
    return false;
}

std::string DesktopEntryExec(std::string_view text) {
    bool inEntry = false;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Any group header switches reading on or off, so Exec keys under action groups are
        // ignored. The first plain Exec key in [Desktop Entry] wins.
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry || !line.starts_with("Exec"))
            continue;
        // Allows blanks before '=', and CRLF endings were stripped above. A file with no Exec key
        // gives empty.
        std::string_view rest = line.substr(4);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (!rest.starts_with('='))
            continue;  // another key, such as "Exec[de]" or "ExecFoo"
        return Trim(rest.substr(1));
    }
    return {};
}

DesktopHandler FindDefaultHandler(const std::string& file, LaunchHost& host,
                                  const LaunchSystem& system) {
    DesktopHandler handler;
    // AsArgument keeps a name beginning with '-' from being read as an xdg-mime option.
    Answer type = AskXdgMime({"filetype", AsArgument(file)}, host, system);
    if (!type.whyNot.empty()) {
        handler.whyNot = u"The file's type could not be told: " + type.whyNot;
        return handler;
    }
    handler.mimeType = FirstItem(type.text);
    if (!IsMimeType(handler.mimeType)) {
        handler.whyNot = u"The file's type could not be told: xdg-mime gave no type";
        handler.mimeType.clear();
        return handler;
    }
    Answer program = AskXdgMime({"default", handler.mimeType}, host, system);
    if (!program.whyNot.empty()) {
        handler.whyNot = u"The desktop's program for " + U(handler.mimeType) +
                         u" could not be told: " + program.whyNot;
        return handler;
    }
    // No default is not an error: the handler keeps its type with an empty id, and OpenWithDesktop
    // still runs xdg-open.
    const std::string id = FirstItem(program.text);
    if (id.empty())
        return handler;  // no default is set
    if (!IsDesktopId(id)) {
        handler.whyNot = u"The desktop's program for " + U(handler.mimeType) +
                         u" could not be told: xdg-mime named no desktop entry";
        return handler;
    }
    handler.desktopId = id;
    // The first readable path wins, folders first, then the id's path forms. If none is found,
    // desktopId stays set with no exec, and IsOwnHandler still checks the id.
    for (const std::string& folder : ApplicationFolders(system.environment)) {
        for (const std::string& path : EntryPaths(id)) {
            if (auto text = ReadFileHead(system.files, folder + path, kMaxEntryBytes)) {
                handler.desktopFile = folder + path;
                handler.exec = DesktopEntryExec(*text);
                return handler;
            }
        }
    }
    return handler;
}

OpenActionResult OpenWithDesktop(const std::string& file, const std::string& ownProgram,
                                 LaunchHost& host, const LaunchSystem& system) {
    OpenActionResult result;
    if (file.empty()) {
        result.whyNot = u"No file to open";
        return result;
    }
    const DesktopHandler handler = FindDefaultHandler(file, host, system);
    if (!handler.whyNot.empty()) {
        result.whyNot = handler.whyNot;
        return result;
    }
    // Refused so the open action does not hand the file back to this program.
    if (!handler.desktopId.empty() && IsOwnHandler(handler.desktopId, handler.exec, ownProgram)) {
        result.whyNot = u"The desktop opens files of type " + U(handler.mimeType) +
                        u" with Tovalis itself (" + U(handler.desktopId) +
                        u"); choose another program for them";
        return result;
    }

    ProcessOptions options;
    options.program = "xdg-open";
    options.searchPath = true;
    options.arguments = {options.program, AsArgument(file)};
    options.environment = system.environment.Entries();
    options.input = Redirect::Null();
    options.output = Redirect::Null();
    // Only the error stream is kept, for the failure's reason.
    options.error = Redirect::Capture();
    auto started = system.processes.Start(options);
    if (auto* error = std::get_if<int>(&started)) {
        result.whyNot = u"The desktop's open action failed: " + StartError("xdg-open", *error);
        return result;
    }
    auto& process = std::get<std::unique_ptr<Process>>(started);
    // Still running after the settle wait, or cancelled during it, counts as accepted, and the
    // process is handed to the caller.
    if (WaitFor(*process, host, kOpenSettleSlices) != Waited::Ended) {
        // Still running: the desktop runs its program in the foreground, which has the file.
        result.accepted = true;
        result.stillRunning = std::move(process);
        return result;
    }
    const ExitStatus status = process->Status();
    // Only a normal exit with status 0 counts as accepted. Otherwise the reason is xdg-open's last
    // error line, or the status's meaning when it wrote none.
    if (status.kind == ExitStatus::Kind::Exited && status.value == 0) {
        result.accepted = true;
        return result;
    }
    const std::string said = LastLine(process->Captured(2, kMaxAnswer));
    result.whyNot = u"The desktop's open action failed: " +
                    (said.empty() ? OpenStatusMeaning(status) : U(said));
    return result;
}

}  // namespace tovalis
