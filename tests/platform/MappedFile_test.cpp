#include "platform/MappedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/PeBuilder.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

class MappedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(TOVALIS_BINARY_DIR) / "test-output" / "mappedfile";
        fs::create_directories(dir);
    }
    fs::path dir;
};

TEST_F(MappedFileTest, MapsTheWholeFile) {
    const std::string path = (dir / "content.bin").string();
    test::WriteFile(path, test::ToBytes("MZ hello"));
    auto file = MappedFile::Open(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Size(), 8u);
    EXPECT_EQ(file->Bytes()[0], std::byte{'M'});
    EXPECT_EQ(file->Bytes()[7], std::byte{'o'});

    // Moving hands the mapping over; the moved-from object is empty.
    MappedFile moved = std::move(*file);
    EXPECT_EQ(moved.Size(), 8u);
    EXPECT_EQ(file->Size(), 0u);
    EXPECT_TRUE(file->Bytes().empty());
}

TEST_F(MappedFileTest, EmptyFileIsAnEmptySpan) {
    const std::string path = (dir / "empty.bin").string();
    test::WriteFile(path, {});
    auto file = MappedFile::Open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Size(), 0u);
    EXPECT_TRUE(file->Bytes().empty());
}

TEST_F(MappedFileTest, RefusesWhatIsNoReadableRegularFile) {
    errno = 0;
    EXPECT_FALSE(MappedFile::Open((dir / "missing.bin").string()));
    EXPECT_EQ(errno, ENOENT);

    errno = 0;
    EXPECT_FALSE(MappedFile::Open(dir.string()));
    EXPECT_EQ(errno, EISDIR);

    EXPECT_FALSE(MappedFile::Open(""));

    // A named pipe without a writer must be refused at once, not waited on.
    const std::string fifo = (dir / "pipe").string();
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(MappedFile::Open(fifo));
    ::unlink(fifo.c_str());
}

TEST_F(MappedFileTest, OpensAFileWithoutWritePermission) {
    const std::string path = (dir / "readonly.bin").string();
    ::chmod(path.c_str(), 0600);
    test::WriteFile(path, test::ToBytes("abc"));
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    auto file = MappedFile::Open(path);
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Size(), 3u);
}

}  // namespace
}  // namespace tovalis
