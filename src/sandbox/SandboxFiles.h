// The sandbox's work on whole folder trees and on the files it makes, which the platform's file
// system (a reader) does not cover: the run's folders, the copy of the template prefix and its
// removal, the template's links to the host, and what a run installed. Everything here goes
// through std::filesystem or the system calls directly, in this one place, and never throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovalis {

struct InstalledFolder;

// Makes a new folder named `stem` and six unique characters in `parent` (made first when it is
// missing). Its path, or "" with the system error number in `error`.
std::string MakeUniqueFolder(const std::string& parent, const std::string& stem, int& error);

// Makes `path` (and its parents); false when it is not a folder afterwards.
bool MakeFolder(const std::string& path);

// Writes `text` as the whole of the file at `path`; false when it could not be written.
bool WriteWholeFile(const std::string& path, const std::string& text);

// Makes a link at `path` that points at `target`; false when it could not be made.
bool MakeLink(const std::string& target, const std::string& path);

// Copies the tree `from` to `to` (which must not exist): folders, files with their permissions
// (cloned when the file system can share their blocks) and links as links, on `threads` threads.
// False when anything could not be copied.
bool CopyTree(const std::string& from, const std::string& to, unsigned threads);

// The names of what `folder` holds (not "." and ".."); empty when it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder);

// Removes `path` and everything under it; links are removed, never followed.
void RemoveTree(const std::string& path);

// Puts `from` in the place of `to` in one step (`to` must not be a folder that holds anything).
bool RenamePath(const std::string& from, const std::string& to);

// The path with its links resolved; "" when it does not exist.
std::string RealPath(const std::string& path);

// "path size mtime" of `path` after its links are resolved (the path as given when it does not
// exist): what tells that a file was replaced.
std::string FileStamp(const std::string& path);

// What is at one of the top folders of the root (/bin, /lib, ...): nothing, a folder, or a link
// with its target.
struct TopEntry {
    bool exists = false;
    std::optional<std::string> linkTarget;
};
TopEntry LookAtTopEntry(const std::string& path);

// Replaces the links Wine made from the user profile to the host's folders with empty folders,
// and drops the Z: drive, so that a prefix maps nothing of the host.
void CutHostLinks(const std::string& prefix);

// The disk space the files under `folder` take (their blocks), links not followed; the count
// stops at `entries` entries or 256 levels, and `bounded` is then set.
std::uint64_t FolderUsage(const std::string& folder, std::uint64_t entries, bool& bounded);

// Bounds of the walk over what a run installed: what the program wrote cannot hold the report
// for long nor fill the memory.
struct WalkBounds {
    std::size_t folders = 10000;            // new folders listed at most
    std::uint64_t entries = 2000000;        // entries looked at, in both prefixes together
    unsigned depth = 128;                   // folder levels below drive_c
    std::chrono::milliseconds time{60000};  // the walk's whole time
};

// What a run installed in its prefix, and why the list may be short.
struct InstalledWalk {
    std::vector<InstalledFolder> folders;
    std::string incomplete;  // why a bound ended the walk; empty when it is complete
};

// Folders that `runPrefix` has and `templatePrefix` has not, where programs install: under
// Program Files, Program Files (x86), ProgramData and the user folders; the topmost new ones,
// each with the count and size of its files. Walked from folder descriptors, no link is ever
// followed: a new link, or a top folder the run replaced by one, is listed with its target and
// not entered, and links below are not counted. Stops at `bounds`, saying which.
InstalledWalk InstalledFolders(const std::string& templatePrefix, const std::string& runPrefix,
                               const WalkBounds& bounds);

}  // namespace tovalis
