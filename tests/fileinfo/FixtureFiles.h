// Where the fileinfo tests write their fixture files, and the files that the build made with
// the Windows cross toolchain.
#pragma once

#include <filesystem>
#include <string>

#include "VersionFixtures.h"

namespace tovalis::test {

// A fresh directory under the build tree for the running test of a group.
std::filesystem::path OutputDir(const std::string& group);
// Writes the fixture into `dir` (nothing for a missing file) and returns its path.
std::filesystem::path WriteFixture(const std::filesystem::path& dir, const VersionFixture& f);
// The directory of the programs built by the cross toolchain (sample64.exe, sample32.dll, ...).
std::filesystem::path BuiltFixtureDir();
std::u16string U16(const std::filesystem::path& path);

}  // namespace tovalis::test
