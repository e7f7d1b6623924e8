#include "platform/MappedFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

// Another process cutting the file short while it is mapped: the pages past the new end read
// as zeros and the mapping says it was cut short, instead of the program dying of SIGBUS.
TEST_F(MappedFileTest, FileCutShortWhileMappedReadsZerosAndSaysSo) {
    const std::string path = (dir / "shrinks.bin").string();
    const std::size_t pages = 4;
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    test::WriteFile(path, std::vector<std::byte>(pages * pageSize + 100, std::byte{0x5A}));
    auto file = MappedFile::Open(path);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->Truncated());
    EXPECT_EQ(file->Bytes()[pages * pageSize], std::byte{0x5A});

    ASSERT_EQ(::truncate(path.c_str(), 10), 0);
    std::size_t nonZeroPastFirstPage = 0;
    for (std::size_t i = pageSize; i < file->Size(); ++i)
        nonZeroPastFirstPage += file->Bytes()[i] != std::byte{0};
    EXPECT_EQ(nonZeroPastFirstPage, 0u);
    EXPECT_TRUE(file->Truncated());

    // A new mapping of the shorter file starts clean.
    auto again = MappedFile::Open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Size(), 10u);
    EXPECT_FALSE(again->Truncated());
}

// A bus error outside our mappings keeps its default action.
TEST_F(MappedFileTest, ForeignBusErrorStillEndsTheProgram) {
    const std::string path = (dir / "foreign.bin").string();
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    test::WriteFile(path, std::vector<std::byte>(3 * pageSize, std::byte{1}));
    auto guarded = MappedFile::Open(path);  // installs the handler
    ASSERT_TRUE(guarded);
    EXPECT_DEATH(
        {
            const int fd = ::open(path.c_str(), O_RDONLY);
            void* raw = ::mmap(nullptr, 3 * pageSize, PROT_READ, MAP_PRIVATE, fd, 0);
            ::truncate(path.c_str(), 0);
            volatile const char* bytes = static_cast<const char*>(raw);
            std::printf("%d\n", bytes[2 * pageSize]);
        },
        "");
}

}  // namespace
}  // namespace tovalis
