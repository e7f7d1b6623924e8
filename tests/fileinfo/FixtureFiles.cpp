#include "FixtureFiles.h"

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace tovalis::test {

std::filesystem::path OutputDir(const std::string& group) {
    // One directory per test: ctest runs the tests of one suite in parallel processes.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "none";
    auto dir =
        std::filesystem::path(TOVALIS_BINARY_DIR) / "test-output" / "fileinfo" / group / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path WriteFixture(const std::filesystem::path& dir, const VersionFixture& f) {
    auto path = dir / (f.name + f.extension);
    if (f.bytes)
        WriteFile(path.string(), *f.bytes);
    return path;
}

std::filesystem::path BuiltFixtureDir() {
    return TOVALIS_FILEINFO_FIXTURES;
}

std::u16string U16(const std::filesystem::path& path) {
    return FromUtf8(path.string());
}

}  // namespace tovalis::test
