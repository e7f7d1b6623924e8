// One examined file: the window's fields after the start-up sequence, and the outcome of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovalis::cli {

struct RunReport {
    std::u16string key;         // the parameters the file was started with
    bool started = false;       // the process was created or the open action accepted
    std::int32_t exitCode = 0;  // as the window shows it (signed)
    std::u16string error;       // why it did not start; empty when it started
    std::u16string status;      // the status line after the run
};

struct FileReport {
    std::string path;          // as given on the command line
    std::u16string fullPath;   // the examined file (the model's TargetFileName)
    std::u16string file;       // File
    std::u16string fileSize;   // File Size (bytes)
    std::u16string installer;  // Installer
    std::u16string key;        // Key
    std::u16string status;     // status line
    int installerIcon = -1;    // image index on the Installer field, -1 for none
    std::u16string fileVersion;
    std::u16string productVersion;
    std::u16string productName;
    std::u16string companyName;
    std::u16string legalCopyright;
    std::u16string fileDescription;
    std::u16string comments;
    bool trusted = false;     // the File field shows the certificate badge
    std::string trustReason;  // one word when not trusted
    std::u16string caption;   // window caption
    std::u16string error;     // an error the window would have shown; empty when none
    std::optional<RunReport> run;
};

// Why a path given on the command line cannot be examined; empty when it can.
std::string CheckPath(const std::string& path);

// Runs the window model's start-up sequence on `path` (already checked). With `run`, presses
// Install afterwards, with the Key field set to `runKey` first when one is given.
FileReport Examine(const std::string& path, bool run, const std::optional<std::u16string>& runKey);

nlohmann::ordered_json ToJson(const FileReport& report);
void WriteText(std::ostream& out, const FileReport& report);

}  // namespace tovalis::cli
