// What a sandboxed install did to its prefix, beyond the folders it made: the files it wrote,
// the shortcuts it placed, and what it hooked into the system through the registry (commands,
// associations, protocols, services, programs started at logon, scheduled tasks). And, after an
// uninstall in the same prefix, what the install made that the uninstall left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovalis {

// A written file's facts as the core's examination tells them: its SHA-256, and for a program
// its machine and version.
struct ProgramFacts {
    std::string sha256;   // lower-case hex; empty when it could not be read whole
    std::string machine;  // "x64", "x86", ...
    std::string version;  // the version resource's file version; empty when it has none
};

// A file the run created or changed under drive_c.
struct FootprintFile {
    std::string path;     // Windows form, e.g. "C:\Program Files\Example\example.exe"
    bool created = true;  // false: it was there before and its size or time changed
    std::uint64_t size = 0;
    std::string sha256;               // lower-case hex; empty when the file could not be read
    std::string machine;              // for programs: "x64", "x86", ...; empty for anything else
    std::string version;              // for programs: the version resource's file version, if any
    std::optional<std::string> link;  // the target's text when the run put a link there
};

// A shortcut (.lnk) placed in the Start menu or on a desktop.
struct Shortcut {
    std::string path;       // Windows form of the .lnk file
    std::string where;      // "start-menu" or "desktop"
    std::string target;     // the path it starts; empty when the file names none readable
    std::string arguments;  // its command-line arguments
    std::string workingDirectory;
    std::string incomplete;  // why the file could not be read whole; empty when it could
};

// A command the package provides: an App Paths entry ("example.exe" found by its name alone).
struct AppPath {
    std::string key;   // e.g. "HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\ex.exe"
    std::string name;  // "ex.exe"
    std::string path;  // its default value: the program's path
};

// A change of the PATH variable, machine-wide or the user's.
struct PathChange {
    std::string scope;                 // "machine" or "user"
    std::vector<std::string> added;    // folders added, in their order
    std::vector<std::string> removed;  // folders that were there and are not any more
};

// An extension that now opens with a program.
struct FileAssociation {
    std::string key;        // e.g. "HKLM\Software\Classes\.exa"
    std::string extension;  // ".exa"
    std::string progId;     // its default value, e.g. "Example.Document"; may be empty
    std::string command;    // the verb "open"'s command, from the ProgID or the key itself
};

// A URL scheme the package handles ("example:" links).
struct UrlProtocol {
    std::string key;     // e.g. "HKCU\Software\Classes\example"
    std::string scheme;  // "example"
    std::string command;
};

// A Windows service the run registered.
struct Service {
    std::string key;  // "HKLM\System\CurrentControlSet\Services\Name"
    std::string name;
    std::string displayName;
    std::string imagePath;
    std::string start;  // "boot", "system", "automatic", "manual", "disabled" or the number
};

// A program started at logon (a Run or RunOnce value).
struct AutoStart {
    std::string key;  // e.g. "HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
    std::string name;
    std::string command;
};

// A scheduled task, as Wine keeps it: a file under C:\windows\system32\Tasks.
struct ScheduledTask {
    std::string path;     // Windows form of the task's file
    std::string name;     // its path below the Tasks folder
    std::string command;  // the first action's command and arguments, when the file says
};

// The parts a bound cut short, each as {part, reason}: see ReportGap in Sandbox.h.

struct Footprint {
    std::vector<FootprintFile> files;
    std::vector<Shortcut> shortcuts;
    std::vector<AppPath> appPaths;
    std::vector<PathChange> pathChanges;
    std::vector<FileAssociation> fileAssociations;
    std::vector<UrlProtocol> urlProtocols;
    std::vector<Service> services;
    std::vector<AutoStart> autoStart;
    std::vector<ScheduledTask> scheduledTasks;
    // Registry keys the run created (the topmost new ones, "HKLM\..." or "HKCU\..."), outside
    // the keys Wine itself changes on every run.
    std::vector<std::string> registryKeys;
    // Values the run added to keys that were there ("key\name"), outside Wine's own.
    std::vector<std::string> registryValues;
};

// What an install made that its uninstall left.
struct Leftovers {
    std::vector<std::string> files;    // Windows paths
    std::vector<std::string> folders;  // the topmost folders left (empty or not)
    std::vector<std::string> registryKeys;
    std::vector<std::string> registryValues;  // "key\name" of values added to existing keys
    std::vector<std::string> shortcuts;
    bool any() const {
        return !files.empty() || !folders.empty() || !registryKeys.empty() ||
               !registryValues.empty() || !shortcuts.empty();
    }
};

}  // namespace tovalis
