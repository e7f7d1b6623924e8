// Which paths the command line examines: regular files with a program extension whose names
// survive the trip into the core's UTF-16 text.
#pragma once

#include <memory>
#include <string>

namespace tovalis {
class FileSystem;
class OpenFile;
}  // namespace tovalis

namespace tovalis::cli {

// Why a path given on the command line cannot be examined; empty when it can.
std::string CheckPath(FileSystem& files, const std::string& path);
// The same, handing the file it opened on in `keep` when it can be examined.
std::string CheckPath(FileSystem& files, const std::string& path, std::unique_ptr<OpenFile>* keep);

}  // namespace tovalis::cli
