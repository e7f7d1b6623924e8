// Examines one file with the core's procedure and reports it in the window's terms; optionally
// runs it afterwards as Install does.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/Examination.h"
#include "cli/Report.h"
#include "launch/Launcher.h"
#include "sandbox/Sandbox.h"

namespace tovalis {
class FileSystem;
}

namespace tovalis::cli {

// Examines `path` (already checked) in `files`. With `run`, starts it afterwards with the silent
// key found, or with `runKey` when one is given.
FileReport Examine(FileSystem& files, const std::string& path, bool run,
                   const std::optional<std::u16string>& runKey);

struct ExamineOptions {
    bool run = false;
    std::optional<std::u16string> runKey;
    // The extension the file is taken to have (".exe", ".msi"), when the content decides rather
    // than the name; empty: the name's.
    std::u16string extension;
    // Gather the facts beyond the window's fields (hashes, headers, evidence).
    bool facts = false;
    // With the facts, the file's hashes too (a second read of the whole file).
    bool hashes = true;
    // Held while the file runs, so that runs from several threads come one at a time.
    std::mutex* runLock = nullptr;
    // How a run is started: its time limit and whether Wine's output is shown.
    LaunchOptions launch;
    // Run in the sandbox with these options instead of in the user's Wine prefix.
    std::optional<SandboxOptions> sandbox;
    // With the sandbox: uninstall afterwards, with the switches of the builder the label names.
    bool uninstall = false;
    // Told before a run whose label is not backed by the file's structure (see
    // InstallerConfirmed); none: not told.
    std::function<void(const std::u16string&)> runWarning;
    // The file already opened as an examination (the walk's look at its content); none: it is
    // opened here.
    std::unique_ptr<Examination> examination;
};

FileReport Examine(FileSystem& files, const std::string& path, ExamineOptions options);

}  // namespace tovalis::cli
