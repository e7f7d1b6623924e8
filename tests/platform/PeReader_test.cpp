#include "platform/PeReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ByteSource.h"
#include "platform/FakeFile.h"
#include "platform/PeBuilder.h"

namespace tovalis {
namespace {

using test::BuiltPe;
using test::ByteVector;
using test::PutU16;
using test::PutU32;

pe::Bytes View(const ByteVector& bytes) {
    return {bytes.data(), bytes.size()};
}

BuiltPe VersionPe(bool pe32Plus = true, bool dll = false) {
    test::VersionLayout layout;
    layout.tables.push_back(test::FullEnglishTable());
    return test::BuildPeWithVersion(layout, pe32Plus, dll);
}

TEST(PeReaderTest, ReadsLittleEndianValuesInsideBoundsOnly) {
    const ByteVector b = {std::byte{0x01}, std::byte{0x02}, std::byte{0x03}, std::byte{0x04},
                          std::byte{0x05}, std::byte{0x06}, std::byte{0x07}, std::byte{0x08}};
    EXPECT_EQ(pe::ReadU16(View(b), 0), 0x0201);
    EXPECT_EQ(pe::ReadU32(View(b), 4), 0x08070605u);
    EXPECT_EQ(pe::ReadU64(View(b), 0), 0x0807060504030201ull);
    EXPECT_FALSE(pe::ReadU16(View(b), 7));
    EXPECT_FALSE(pe::ReadU32(View(b), 5));
    EXPECT_FALSE(pe::ReadU64(View(b), 1));
    EXPECT_FALSE(pe::ReadU32(View(b), ~0ull - 1));  // no wrap-around
    EXPECT_EQ(pe::Slice(View(b), 8, 0)->size(), 0u);
    EXPECT_FALSE(pe::Slice(View(b), 9, 0));
    EXPECT_FALSE(pe::Slice(View(b), 4, ~0ull - 2));
}

TEST(PeReaderTest, ParsesBothHeaderKinds) {
    for (bool plus : {false, true}) {
        for (bool dll : {false, true}) {
            SCOPED_TRACE(std::string(plus ? "PE32+" : "PE32") + (dll ? " dll" : " exe"));
            BuiltPe built = VersionPe(plus, dll);
            auto image = pe::ParsePe(View(built.bytes));
            ASSERT_TRUE(image);
            EXPECT_EQ(image->peOffset, 0x80u);
            EXPECT_EQ(image->pe32Plus, plus);
            EXPECT_EQ(image->machine, plus ? 0x8664 : 0x14C);
            EXPECT_EQ(image->IsDll(), dll);
            EXPECT_EQ(image->subsystem, 2);
            EXPECT_EQ(image->sizeOfHeaders, 0x200u);
            EXPECT_EQ(image->checksumOffset, built.at["CheckSum"]);
            EXPECT_EQ(image->dataDirectoryOffset, built.at["DataDirectories"]);
            ASSERT_EQ(image->directories.size(), 16u);
            EXPECT_EQ(image->DirectoryEntryOffset(pe::kDirectorySecurity),
                      built.at["DataDirectories"] + 32);
            EXPECT_EQ(image->DirectoryEntryOffset(pe::kDirectoryResource),
                      built.at["ResourceDirectory"]);
            EXPECT_FALSE(image->DirectoryEntryOffset(16));
            EXPECT_EQ(image->directories[pe::kDirectoryResource].virtualAddress, 0x2000u);
            ASSERT_EQ(image->sections.size(), 2u);
            EXPECT_EQ(image->sections[0].name, ".text");
            EXPECT_EQ(image->sections[1].name, ".rsrc");
            EXPECT_EQ(image->sections[1].pointerToRawData, 0x400u);
        }
    }
}

TEST(PeReaderTest, MapsRvasThroughSectionsAndHeaders) {
    BuiltPe built = VersionPe();
    auto image = pe::ParsePe(View(built.bytes));
    ASSERT_TRUE(image);
    const std::uint64_t size = built.bytes.size();
    EXPECT_EQ(image->RvaToOffset(0x2000, 16, size), 0x400u);
    EXPECT_EQ(image->RvaToOffset(0x2010, 4, size), 0x410u);
    EXPECT_EQ(image->RvaToOffset(0x1000, 0x200, size), 0x200u);
    EXPECT_FALSE(image->RvaToOffset(0x1000, 0x201, size));  // runs past the raw data
    EXPECT_EQ(image->RvaToOffset(0x3C, 4, size), 0x3Cu);    // inside the headers
    EXPECT_FALSE(image->RvaToOffset(0x1FE, 4, size));
    EXPECT_FALSE(image->RvaToOffset(0x9000, 1, size));  // in no section
    EXPECT_FALSE(image->RvaToOffset(0xFFFFFFFF, 0xFFFFFFFF, size));
    EXPECT_FALSE(image->RvaToOffset(0x2000, 16, 0x405));  // the file is shorter than the section
}

TEST(PeReaderTest, FindsTheVersionResource) {
    for (bool plus : {false, true}) {
        test::VersionLayout layout;
        layout.tables.push_back(test::FullEnglishTable());
        const ByteVector version = test::Serialize(test::MakeVersionInfo(layout));
        test::PeLayout peSpec;
        peSpec.pe32Plus = plus;
        peSpec.resources = {{3, 1, 0x409, ByteVector(40, std::byte{0x11})},
                            {16, 1, 0x409, version},
                            {24, 1, 0x409, ByteVector(8, std::byte{0x22})}};
        BuiltPe built = test::BuildPe(peSpec);
        auto image = pe::ParsePe(View(built.bytes));
        ASSERT_TRUE(image);
        auto found = pe::FindResource(View(built.bytes), *image, 16);
        ASSERT_TRUE(found);
        EXPECT_EQ(ByteVector(found->begin(), found->end()), version);
        auto manifest = pe::FindResource(View(built.bytes), *image, 24);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->size(), 8u);
        EXPECT_FALSE(pe::FindResource(View(built.bytes), *image, 14));
    }
}

TEST(PeReaderTest, PicksResourceByIdAndLanguage) {
    auto data = [](int tag) { return ByteVector(4, static_cast<std::byte>(tag)); };
    auto pick = [](const std::vector<test::Resource>& resources,
                   std::optional<std::uint32_t> name) -> int {
        test::PeLayout layout;
        layout.resources = resources;
        BuiltPe built = test::BuildPe(layout);
        auto image = pe::ParsePe(View(built.bytes));
        if (!image)
            return -2;
        auto found = name ? pe::FindResource(View(built.bytes), *image, 16, *name)
                          : pe::FindResource(View(built.bytes), *image, 16);
        return found ? static_cast<int>((*found)[0]) : -1;
    };
    const std::vector<test::Resource> named = {
        {16, 2, 0x409, data(1)}, {16, 1, 0x407, data(2)}, {16, 1, 0x409, data(3)}};
    EXPECT_EQ(pick(named, 1), 3);  // US English before German
    EXPECT_EQ(pick(named, 2), 1);
    EXPECT_EQ(pick(named, 3), -1);
    EXPECT_EQ(pick(named, std::nullopt), 3);  // the first name is ID 1 (IDs are sorted)
    EXPECT_EQ(pick({{16, 1, 0x419, data(4)}, {16, 1, 0x407, data(5)}}, 1), 5);  // first listed
    EXPECT_EQ(pick({{16, 1, 0x409, data(6)}, {16, 1, 0x000, data(7)}}, 1), 7);  // neutral first
    EXPECT_EQ(pick({{16, 1, 0x809, data(8)}, {16, 1, 0x009, data(9)}}, 1), 9);  // then English
}

TEST(PeReaderTest, RefusesWhatIsNoPeFile) {
    EXPECT_FALSE(pe::HasDosHeader({}));
    EXPECT_FALSE(pe::ParsePe({}));
    ByteVector msi = test::ToBytes(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    msi.resize(4096);
    EXPECT_FALSE(pe::ParsePe(View(msi)));
    ByteVector dosOnly = test::ToBytes("MZ");
    dosOnly.resize(0x40);
    EXPECT_TRUE(pe::HasDosHeader(View(dosOnly)));
    EXPECT_FALSE(pe::ParsePe(View(dosOnly)));
}

// A malformed file says which part of its headers failed, and at which file offset.
TEST(PeReaderTest, SaysWhatFailedAndWhere) {
    // A DOS header pointing at 0x40, "PE\0\0", a file header (0x44) and a PE32+ optional
    // header (0x58) whose fields are cut as each case needs.
    ByteVector whole = test::ToBytes("MZ");
    whole.resize(0x58 + 112 + 16 * 8);
    PutU32(whole, 0x3C, 0x40);
    PutU32(whole, 0x40, 0x00004550);
    PutU16(whole, 0x58, 0x20B);
    PutU32(whole, 0x58 + 108, 16);
    ASSERT_TRUE(pe::ParsePe(View(whole)));
    const auto cut = [&](std::size_t size) {
        return ByteVector(whole.begin(), whole.begin() + size);
    };
    const auto with = [&](std::size_t at, std::uint16_t value) {
        ByteVector bytes = whole;
        PutU16(bytes, at, value);
        return bytes;
    };
    const struct {
        const char* name;
        ByteVector bytes;
        std::string_view what;
        std::uint64_t offset;
    } cases[] = {
        {"empty", {}, "DOS header", 0},
        {"no MZ", with(0, 0x5A4E), "DOS header", 0},
        {"DOS header cut before e_lfanew", cut(0x3E), "PE header offset", 0x3C},
        {"no PE signature", with(0x40, 0x4550 + 1), "PE signature", 0x40},
        {"e_lfanew past the end", cut(0x40), "PE signature", 0x40},
        {"file header cut", cut(0x50), "file header", 0x44},
        {"optional header missing", cut(0x58), "optional header", 0x58},
        {"unknown magic", with(0x58, 0x107), "optional header magic", 0x58},
        {"optional header cut", cut(0x58 + 100), "optional header", 0x58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = pe::ParsePe(View(c.bytes));
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), (ParseError{c.what, c.offset}));
    }
}

// The one bounded reader: values inside the bytes only, whatever the offset.
TEST(LittleEndianTest, ReadsInsideBoundsOnly) {
    const ByteVector b = {std::byte{0x01}, std::byte{0x02}, std::byte{0x03}, std::byte{0x04}};
    EXPECT_EQ(le::ReadU24(View(b), 1), 0x040302u);
    EXPECT_FALSE(le::ReadU24(View(b), 2));
    EXPECT_EQ(le::Slice(View(b), 4, 0)->size(), 0u);
    EXPECT_FALSE(le::Slice(View(b), 5, 0));
    EXPECT_FALSE(le::Slice(View(b), 1, ~0ull));  // no wrap-around of offset + length
    EXPECT_FALSE(le::ReadU16(View(b), ~0ull));
    EXPECT_FALSE(le::Fits(View(b), 2, ~0ull - 1));
}

// One broken field each; the expectation says whether the headers still parse and whether the
// version resource is still found. None may crash.
struct Malformed {
    const char* name;
    std::function<void(BuiltPe&)> patch;
    bool parses;
    bool findsVersion;
};

TEST(PeReaderTest, MalformedHeadersAndResourceTrees) {
    const std::vector<Malformed> cases = {
        {"e_lfanew past the end", [](BuiltPe& b) { PutU32(b.bytes, 0x3C, 0xFFFFFFF0); }, false,
         false},
        {"e_lfanew at the last bytes",
         [](BuiltPe& b) { PutU32(b.bytes, 0x3C, static_cast<std::uint32_t>(b.bytes.size() - 2)); },
         false, false},
        {"no PE signature", [](BuiltPe& b) { PutU32(b.bytes, 0x80, 0x00004551); }, false, false},
        {"unknown optional header magic",
         [](BuiltPe& b) { PutU16(b.bytes, b.at["OptionalHeader"], 0x107); }, false, false},
        {"huge section count",
         [](BuiltPe& b) { PutU16(b.bytes, b.at["NumberOfSections"], 0xFFFF); }, true, true},
        {"no sections", [](BuiltPe& b) { PutU16(b.bytes, b.at["NumberOfSections"], 0); }, true,
         false},
        {"section table past the end",
         [](BuiltPe& b) { PutU16(b.bytes, b.at["SizeOfOptionalHeader"], 0xFFFF); }, true, false},
        {"huge directory count",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["NumberOfRvaAndSizes"], 0xFFFFFFFF); }, true, true},
        {"no resource directory",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["NumberOfRvaAndSizes"], 2); }, true, false},
        {"resource directory in no section",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["ResourceDirectory"], 0x7FFF0000); }, true, false},
        {"section raw data past the end",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["SectionTable"] + 40 + 20, 0xFFFFFE00); }, true,
         false},
        {"section raw size huge",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["SectionTable"] + 40 + 16, 0xFFFFFFFF); }, true,
         true},
        {"huge entry counts at the root",
         [](BuiltPe& b) {
             PutU16(b.bytes, b.at["root"] + 12, 0xFFFF);
             PutU16(b.bytes, b.at["root"] + 14, 0xFFFF);
         },
         true, false},
        {"huge ID count at the root",
         [](BuiltPe& b) { PutU16(b.bytes, b.at["root"] + 14, 0xFFFF); }, true, true},
        {"the type entry counted as named",
         [](BuiltPe& b) {
             PutU16(b.bytes, b.at["root"] + 12, 1);
             PutU16(b.bytes, b.at["root"] + 14, 0);
         },
         true, false},
        {"empty name directory", [](BuiltPe& b) { PutU16(b.bytes, b.at["names"] + 14, 0); }, true,
         false},
        {"type entry points back to the root",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["root"] + 20, 0x80000000); }, true, false},
        {"name entry points back to its own directory",
         [](BuiltPe& b) {
             PutU32(b.bytes, b.at["names"] + 20,
                    0x80000000u | static_cast<std::uint32_t>(b.at["names"] - b.at["rsrc"]));
         },
         true, false},
        {"language entry is a directory",
         [](BuiltPe& b) {
             PutU32(b.bytes, b.at["languages"] + 20,
                    0x80000000u | static_cast<std::uint32_t>(b.at["names"] - b.at["rsrc"]));
         },
         true, false},
        {"type entry leads to data", [](BuiltPe& b) { PutU32(b.bytes, b.at["root"] + 20, 0x10); },
         true, false},
        {"subdirectory offset past the end",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["root"] + 20, 0xFFFFFFF0); }, true, false},
        {"data entry past the end",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["languages"] + 20, 0x7FFFFFF0); }, true, false},
        {"data RVA past the end",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["dataEntry"], 0xFFFFFFF0); }, true, false},
        {"data size past the end",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["dataEntry"] + 4, 0x7FFFFFFF); }, true, false},
        {"data size overflowing",
         [](BuiltPe& b) { PutU32(b.bytes, b.at["dataEntry"] + 4, 0xFFFFFFFF); }, true, false},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltPe built = VersionPe();
        c.patch(built);
        auto image = pe::ParsePe(View(built.bytes));
        EXPECT_EQ(image.has_value(), c.parses);
        if (!image)
            continue;
        EXPECT_LE(image->sections.size(), pe::kMaxSections);
        EXPECT_LE(image->directories.size(), pe::kMaxDataDirectories);
        auto found = pe::FindResource(View(built.bytes), *image, 16);
        EXPECT_EQ(found.has_value(), c.findsVersion);
    }
}

TEST(PeReaderTest, TruncatedAtEveryLength) {
    for (bool plus : {false, true}) {
        BuiltPe built = VersionPe(plus);
        auto full = pe::ParsePe(View(built.bytes));
        ASSERT_TRUE(full);
        auto version = pe::FindResource(View(built.bytes), *full, 16);
        ASSERT_TRUE(version);
        const std::size_t versionEnd =
            static_cast<std::size_t>(version->data() + version->size() - built.bytes.data());
        const std::size_t headerEnd = built.at["NumberOfRvaAndSizes"] + 4;
        for (std::size_t n = 0; n < built.bytes.size(); ++n) {
            ByteVector cut(built.bytes.begin(), built.bytes.begin() + n);
            auto image = pe::ParsePe(View(cut));
            ASSERT_EQ(image.has_value(), n >= headerEnd) << n;
            if (!image)
                continue;
            auto found = pe::FindResource(View(cut), *image, 16);
            ASSERT_EQ(found.has_value(), n >= versionEnd) << n;
        }
    }
}

// Read through an open file, the reader gives what it gives from memory: the same headers and
// the same resource bytes, for a file cut at every length and with every byte of its headers and
// resource tree set to 0xFF in turn.
TEST(PeReaderTest, OpenFileReadsAsMemory) {
    auto same = [](const ByteVector& bytes) {
        test::FakeFile file(bytes);
        FileSource source(file);
        auto fromMemory = pe::ParsePe(View(bytes));
        auto fromFile = pe::ParsePe(source);
        ASSERT_EQ(fromFile.has_value(), fromMemory.has_value());
        EXPECT_EQ(pe::HasDosHeader(source), pe::HasDosHeader(View(bytes)));
        if (!fromMemory)
            return;
        EXPECT_EQ(fromFile->peOffset, fromMemory->peOffset);
        EXPECT_EQ(fromFile->characteristics, fromMemory->characteristics);
        EXPECT_EQ(fromFile->subsystem, fromMemory->subsystem);
        EXPECT_EQ(fromFile->sizeOfHeaders, fromMemory->sizeOfHeaders);
        EXPECT_EQ(fromFile->directories.size(), fromMemory->directories.size());
        ASSERT_EQ(fromFile->sections.size(), fromMemory->sections.size());
        for (std::size_t i = 0; i < fromFile->sections.size(); ++i) {
            EXPECT_EQ(fromFile->sections[i].name, fromMemory->sections[i].name);
            EXPECT_EQ(fromFile->sections[i].pointerToRawData,
                      fromMemory->sections[i].pointerToRawData);
        }
        auto inMemory = pe::FindResource(View(bytes), *fromMemory, 16, 1);
        auto inFile = pe::FindResource(source, *fromFile, 16, 1);
        ASSERT_EQ(inFile.has_value(), inMemory.has_value());
        if (inMemory) {
            EXPECT_TRUE(
                std::equal(inFile->begin(), inFile->end(), inMemory->begin(), inMemory->end()));
        }
        EXPECT_FALSE(source.CutShort());
    };
    const BuiltPe built = VersionPe();
    for (std::size_t n = 0; n <= built.bytes.size(); n += 7) {
        SCOPED_TRACE(n);
        same(ByteVector(built.bytes.begin(), built.bytes.begin() + static_cast<long>(n)));
    }
    const std::size_t treeEnd = built.at.at("data");
    for (std::size_t at = 0; at < treeEnd; ++at) {
        SCOPED_TRACE(at);
        ByteVector patched = built.bytes;
        patched[at] = std::byte{0xFF};
        same(patched);
    }
}

}  // namespace
}  // namespace tovalis
