// The desktop's open action for a file that is not a program: looks up the desktop's default
// program for the file's type first (xdg-mime, the desktop entry's Exec line) and refuses when
// that program is this one, then runs xdg-open and reads its exit status, so that a failed open
// action is reported with its reason instead of as started.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launch/Launcher.h"

namespace tovalis {

// The desktop entry id this program is installed under.
inline constexpr std::string_view kOwnDesktopId = "org.tovalis.Tovalis.desktop";

// The words of a desktop entry's Exec value: its escapes (\s, \n, \t, \r, \\) undone, split at
// blanks, double-quoted words taken whole with \", \`, \$ and \\ undone inside them. At most 256
// words; an unclosed quote ends the last word.
std::vector<std::string> ExecWords(std::string_view exec);

// Whether the desktop entry `desktopId` (e.g. "org.tovalis.Tovalis.desktop") whose Exec value is
// `exec` (empty when the entry was not found) starts this program, `ownProgram` being the full
// path of the running program: the id is ours, or the program Exec names (after "env" and its
// settings) is ours by its path or its name ("tovalis", "tovalis-cli" or our own file name), or
// a word of Exec is our application id (a sandboxed start such as "flatpak run ...").
bool IsOwnHandler(std::string_view desktopId, std::string_view exec, std::string_view ownProgram);

// The Exec value of the "[Desktop Entry]" group of a desktop entry's text; empty when it has
// none.
std::string DesktopEntryExec(std::string_view text);

// The desktop's default program for a file, as xdg-mime tells it.
struct DesktopHandler {
    std::string mimeType;     // the file's type, without parameters
    std::string desktopId;    // the default program's desktop entry id; empty when none is set
    std::string desktopFile;  // where that entry was found; empty when it was not
    std::string exec;         // the entry's Exec value; empty when it was not found
    std::u16string whyNot;    // not empty: the lookup failed, and why
};

// Asks `xdg-mime query filetype FILE` and `xdg-mime query default TYPE` (through
// system.processes, with system.environment's entries) and reads the entry from
// $XDG_DATA_HOME/applications (by default ~/.local/share) and each of $XDG_DATA_DIRS's
// applications folders (by default /usr/local/share and /usr/share) through system.files.
// Each answer is waited for in 200 ms slices while the host pumps its events; a cancel or 10 s
// without an answer ends the lookup.
DesktopHandler FindDefaultHandler(const std::string& file, LaunchHost& host,
                                  const LaunchSystem& system);

// How an open action went.
struct OpenActionResult {
    bool accepted = false;  // the desktop took the file
    std::u16string whyNot;  // not accepted: why
    // xdg-open still running when the wait ended (the generic desktop runs the program in the
    // foreground): the caller keeps it so that it is collected once it ends.
    std::unique_ptr<Process> stillRunning;
};

// How long an xdg-open that has not ended yet is waited for before the file counts as taken.
inline constexpr int kOpenSettleSlices = 15;  // of 200 ms: 3 s

// The open action for `file` (a Linux path): refused when the default program for its type is
// this one (`ownProgram`, the running program's full path) or cannot be looked up; otherwise
// `xdg-open FILE`, its exit status waited for at most kOpenSettleSlices slices while the host
// pumps. An exit status other than 0 is a refusal with xdg-open's last error line or the
// status's meaning. A cancel while xdg-open runs stops the wait, not the desktop's program.
OpenActionResult OpenWithDesktop(const std::string& file, const std::string& ownProgram,
                                 LaunchHost& host, const LaunchSystem& system);

}  // namespace tovalis
