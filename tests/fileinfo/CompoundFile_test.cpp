// The compound-file reader and the package reader over hand-built files: a well-formed
// smallest file, then one fault at a time, each naming what failed and where.
#include "fileinfo/CompoundFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fileinfo/MsiProperties.h"
#include "platform/FileSystem.h"

namespace tovalis {
namespace {

using Bytes = std::vector<std::byte>;

constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::size_t kDirectory = 1024;  // sector 1: the directory
constexpr std::size_t kEntry = 128;

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = std::byte(v & 0xFF);
    b[at + 1] = std::byte(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

void PutEntry(Bytes& b, std::size_t id, std::u16string_view name, std::uint8_t type) {
    const std::size_t at = kDirectory + id * kEntry;
    for (std::size_t i = 0; i < name.size(); ++i)
        Put16(b, at + 2 * i, name[i]);
    Put16(b, at + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
    b[at + 66] = std::byte{type};
    Put32(b, at + 68, kFree);
    Put32(b, at + 72, kFree);
    Put32(b, at + 76, kFree);
    Put32(b, at + 116, kEnd);
}

// Version 3, 512-byte sectors: the header, the allocation table (sector 0), the directory
// (sector 1) with the root alone, one spare sector.
Bytes SmallestFile() {
    Bytes b(512 * 4, std::byte{0});
    std::memcpy(b.data(), cfb::kSignature, sizeof cfb::kSignature);
    Put16(b, 24, 0x3E);
    Put16(b, 26, 3);
    Put16(b, 28, 0xFFFE);
    Put16(b, 30, 9);
    Put16(b, 32, 6);
    Put32(b, 44, 1);  // one allocation table sector
    Put32(b, 48, 1);  // the directory starts at sector 1
    Put32(b, 56, 4096);
    Put32(b, 60, kEnd);  // no mini table
    Put32(b, 68, kEnd);  // no more table list
    for (std::size_t i = 0; i < 109; ++i)
        Put32(b, 76 + 4 * i, i == 0 ? 0 : kFree);
    for (std::size_t i = 0; i < 128; ++i)
        Put32(b, 512 + 4 * i, i == 0 ? kFatSector : i <= 2 ? kEnd : kFree);
    PutEntry(b, 0, u"Root Entry", 5);
    return b;
}

Bytes Changed(const std::function<void(Bytes&)>& change) {
    Bytes b = SmallestFile();
    change(b);
    return b;
}

TEST(CompoundFileTest, SaysWhatFailedAndWhere) {
    {
        const Bytes good = SmallestFile();
        BytesFile file(good);
        const auto parsed = cfb::CompoundFile::Open(file, good.size());
        ASSERT_TRUE(parsed) << parsed.error().what;
        EXPECT_TRUE(parsed->Root().children.empty());
    }
    const std::size_t first = kDirectory + kEntry;  // entry 1
    const struct {
        const char* name;
        Bytes bytes;
        std::string_view what;
        std::uint64_t offset;
    } cases[] = {
        {"shorter than a header", Bytes(100), "header", 0},
        {"no signature", Changed([](Bytes& b) { b[0] = std::byte{0}; }), "signature", 0},
        {"byte order", Changed([](Bytes& b) { Put16(b, 28, 0xFEFF); }), "byte order", 28},
        {"version 3 with 4 KiB sectors", Changed([](Bytes& b) { Put16(b, 30, 12); }),
         "version and sector size", 26},
        {"mini sectors", Changed([](Bytes& b) { Put16(b, 32, 7); }), "mini sector size", 32},
        {"mini stream cutoff", Changed([](Bytes& b) { Put32(b, 56, 512); }), "mini stream cutoff",
         56},
        {"two sectors only", Changed([](Bytes& b) { b.resize(512 * 2); }),
         "file shorter than three sectors", 1024},
        {"no allocation table", Changed([](Bytes& b) { Put32(b, 44, 0); }),
         "allocation table sector count", 44},
        {"allocation table past the end", Changed([](Bytes& b) { Put32(b, 76, 50); }),
         "allocation table sector", 51 * 512},
        {"more table sectors than the file has", Changed([](Bytes& b) {
             Put32(b, 44, 5);
             for (std::uint32_t i = 1; i < 5; ++i)
                 Put32(b, 76 + 4 * i, i % 3);
         }),
         "allocation table sector count", 44},
        {"the header's list ends before the count", Changed([](Bytes& b) {
             Put32(b, 44, 5);
             Put32(b, 76, kFree);
         }),
         "allocation table sector count", 44},
        {"a count past the header's list without list sectors", Changed([](Bytes& b) {
             Put32(b, 44, 200);
             for (std::uint32_t i = 1; i < 109; ++i)
                 Put32(b, 76 + 4 * i, 0);
         }),
         "allocation table list", 68},
        {"directory past the end", Changed([](Bytes& b) { Put32(b, 48, 7); }), "directory chain",
         48},
        {"root misnamed", Changed([](Bytes& b) { Put16(b, kDirectory, u'r'); }), "root entry",
         kDirectory},
        {"root's child outside the directory",
         Changed([](Bytes& b) { Put32(b, kDirectory + 76, 9); }), "directory link", kDirectory},
        {"nameless entry", Changed([](Bytes& b) {
             PutEntry(b, 1, u"", 2);
             Put16(b, first + 64, 0);
             Put32(b, kDirectory + 76, 1);
         }),
         "entry name length", first + 64},
        {"an entry that leads back to itself", Changed([](Bytes& b) {
             PutEntry(b, 1, u"s", 2);
             Put32(b, first + 68, 1);
             Put32(b, kDirectory + 76, 1);
         }),
         "directory entry reached twice", first},
        {"stream larger than the file", Changed([](Bytes& b) {
             PutEntry(b, 1, u"s", 2);
             Put32(b, first + 120, 99999);
             Put32(b, kDirectory + 76, 1);
         }),
         "stream size", first + 120},
        {"mini stream larger than the file",
         Changed([](Bytes& b) { Put32(b, kDirectory + 120, 99999); }), "mini stream size",
         kDirectory + 120},
        {"mini table past the end", Changed([](Bytes& b) {
             Put32(b, 60, 40);
             Put32(b, 64, 1);
         }),
         "mini allocation table chain", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BytesFile file(c.bytes);
        const auto parsed = cfb::CompoundFile::Open(file, c.bytes.size());
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), (ParseError{c.what, c.offset}));
    }
}

// The header's count of allocation table sectors bounds the list: a larger count than the
// sectors listed reads the same file, since the entries past the real table are free.
TEST(CompoundFileTest, AnOverstatedTableCountReadsTheSameFile) {
    for (std::uint32_t count : {1u, 2u, 3u, 64u, 109u, 110u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        const Bytes bytes = Changed([&](Bytes& b) {
            Put32(b, 44, count);
            PutEntry(b, 1, u"s", 2);
            Put32(b, kDirectory + 76, 1);
        });
        BytesFile file(bytes);
        const auto parsed = cfb::CompoundFile::Open(file, bytes.size());
        ASSERT_TRUE(parsed) << parsed.error().what;
        ASSERT_EQ(parsed->Root().children.size(), 1u);
    }
}

TEST(CompoundFileTest, PackageReaderPassesOnWhatFailed) {
    const Bytes empty = SmallestFile();
    BytesFile emptyFile(empty);
    const auto nothing = msi::ReadPackageInfo(emptyFile, empty.size());
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), (ParseError{"summary information and Property table", 0}));

    const Bytes broken = Changed([](Bytes& b) { Put16(b, 28, 0); });
    BytesFile brokenFile(broken);
    const auto notAPackage = msi::ReadPackageInfo(brokenFile, broken.size());
    ASSERT_FALSE(notAPackage);
    EXPECT_EQ(notAPackage.error(), (ParseError{"byte order", 28}));
}

}  // namespace
}  // namespace tovalis
