#include "FixtureFiles.h"

#include "platform/Text.h"

namespace tovalis::test {

std::filesystem::path OutputDir(const std::string& group) {
    auto dir = std::filesystem::path(TOVALIS_BINARY_DIR) / "test-output" / "fileinfo" / group;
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
