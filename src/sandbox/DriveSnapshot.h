// A prefix's drive C: as a list of what is there (files with size and time, folders, links with
// their targets), taken before and after a run so that what the run wrote, and what an
// uninstall then left, can be told apart. Walked from folder descriptors: no link is followed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/Footprint.h"
#include "sandbox/SandboxFiles.h"

namespace tovalis {

struct ReportGap;

struct DriveEntry {
    enum class Kind { File, Folder, Link, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since the epoch
    std::string link;           // a link's target text
};

struct DriveSnapshot {
    // By path below drive_c, its parts separated by '/' ("Program Files/Example/a.exe").
    std::map<std::string, DriveEntry> entries;
    bool read = false;       // drive_c could be opened
    std::string incomplete;  // why a bound ended the walk; empty when it is whole
};

// The entries under `prefix`/drive_c, held to `bounds` (entries, depth, time); temporary
// folders (the users' Temp and windows\temp) are not walked: what lands there is not what an
// install leaves.
DriveSnapshot SnapshotDrive(const std::string& prefix, const WalkBounds& bounds);

// "C:\Program Files\Example\a.exe" for "Program Files/Example/a.exe".
std::string WindowsPathOf(const std::string& drivePath);

// What a file's bytes say, asked of the core: its SHA-256 and, for a program, machine and
// version; none when it could not be read.
using DescribeFile = std::function<std::optional<ProgramFacts>(const std::string& path)>;

// The files `after` has that `before` has not (created) or has with another size or time
// (changed), each described through `describe` (SHA-256, machine, version); the shortcuts among
// them read from their bytes; scheduled tasks from their files. Describing stops at
// `describeUntil`, and the gap is told.
void AddFileFootprint(const std::string& prefix, const DriveSnapshot& before,
                      const DriveSnapshot& after, const DescribeFile& describe,
                      std::chrono::steady_clock::time_point describeUntil, Footprint& footprint,
                      std::vector<ReportGap>& gaps);

// What the install made (`installed` has, `before` has not) that is still in `uninstalled`:
// files, shortcuts, and the topmost folders.
void AddFileLeftovers(const DriveSnapshot& before, const DriveSnapshot& installed,
                      const DriveSnapshot& uninstalled, Leftovers& leftovers);

}  // namespace tovalis
