#include "platform/VersionApi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "platform/ByteSource.h"
#include "platform/FakeFile.h"
#include "platform/FileSystem.h"
#include "platform/PeBuilder.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using test::ByteVector;
using test::VerBlock;

ByteVector FullBlock() {
    test::VersionLayout layout;
    layout.tables.push_back(test::FullEnglishTable());
    return test::Serialize(test::MakeVersionInfo(layout));
}

std::string Query(const ByteVector& block, std::u16string_view sub) {
    std::span<const std::byte> value;
    std::uint32_t length = 0;
    if (!VerQueryValueW(block, sub, value, length))
        return "(none)";
    return ToUtf8(TextValue(value));
}

TEST(VersionApiTest, RootAndEmptySubBlockGiveTheFixedRecord) {
    const ByteVector block = FullBlock();
    for (std::u16string_view sub : {u"\\", u""}) {
        std::span<const std::byte> value;
        std::uint32_t length = 0;
        ASSERT_TRUE(VerQueryValueW(block, sub, value, length));
        EXPECT_EQ(length, 52u);
        EXPECT_EQ(value.data(), block.data() + 40);  // after the header and "VS_VERSION_INFO"
        VS_FIXEDFILEINFO info;
        ASSERT_TRUE(ReadFixedFileInfo(value, info));
        EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(info.dwFileVersionMS, 0x00010002u);
        EXPECT_EQ(info.dwFileVersionLS, 0x00030004u);
        EXPECT_EQ(info.dwFileFlagsMask, 0x3Fu);
        EXPECT_EQ(info.dwFileOS, 0x40004u);
        EXPECT_EQ(info.dwFileType, 1u);
    }
    VS_FIXEDFILEINFO info;
    EXPECT_FALSE(ReadFixedFileInfo(std::span<const std::byte>(block).first(51), info));
}

TEST(VersionApiTest, TranslationAndStrings) {
    const ByteVector block = FullBlock();
    std::span<const std::byte> value;
    std::uint32_t length = 0;
    ASSERT_TRUE(VerQueryValueW(block, u"\\VarFileInfo\\Translation", value, length));
    EXPECT_EQ(length, 4u);
    ASSERT_EQ(FirstTranslation(value), 0x04B00409u);
    EXPECT_EQ(ToUtf8(StringTablePath(0x04B00409, u"CompanyName")),
              "\\StringFileInfo\\040904B0\\CompanyName");
    EXPECT_EQ(ToUtf8(StringTablePath(0x00000000, u"x")), "\\StringFileInfo\\00000000\\x");
    EXPECT_EQ(ToUtf8(StringTablePath(0xFFFF0A0B, u"")), "\\StringFileInfo\\0A0BFFFF\\");
    EXPECT_FALSE(FirstTranslation(std::span<const std::byte>(block).first(3)));

    ASSERT_TRUE(VerQueryValueW(block, u"\\StringFileInfo\\040904B0\\CompanyName", value, length));
    EXPECT_EQ(length, 20u);  // characters, with the NUL
    EXPECT_EQ(ToUtf8(TextValue(value)), "Example Makers Ltd.");
}

TEST(VersionApiTest, NamesMatchInAnyCaseButWhole) {
    const ByteVector block = FullBlock();
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"\\StringFileInfo\\040904B0\\LegalCopyRight", "Copyright (C) 2026 Example Makers"},
        {u"\\stringfileinfo\\040904b0\\LEGALCOPYRIGHT", "Copyright (C) 2026 Example Makers"},
        {u"\\StringFileInfo\\040904B0\\OriginalFileName", "example.exe"},
        {u"\\StringFileInfo\\040904B0\\Comments", "  padded comment  "},
        {u"\\StringFileInfo\\040904B0\\Legal", "(none)"},
        {u"\\StringFileInfo\\040904B0\\LegalCopyrights", "(none)"},
        {u"\\StringFileInfo\\040904B\\CompanyName", "(none)"},
        {u"\\StringFileInfo\\040904B0\\CompanyName\\More", "(none)"},
        {u"\\StringFileInfo\\040904E4\\CompanyName", "(none)"},
        {u"\\VarFileInfo\\Translations", "(none)"},
        {u"StringFileInfo\\040904B0\\ProductName", "Example Product"},
        {u"\\\\StringFileInfo\\\\040904B0\\\\ProductName\\", "Example Product"},
    };
    for (const auto& [sub, expected] : cases) {
        EXPECT_EQ(Query(block, sub), expected) << ToUtf8(sub);
    }
}

TEST(VersionApiTest, NoStringsWithoutAValidRoot) {
    EXPECT_EQ(Query({}, u"\\"), "(none)");
    EXPECT_EQ(Query(ByteVector(5), u"\\"), "(none)");
    EXPECT_EQ(Query(ByteVector(64), u"\\StringFileInfo"), "(none)");
    // A block cut at every length: no read past the cut, and every value found lies inside it.
    const ByteVector full = FullBlock();
    for (std::size_t n = 0; n <= full.size(); ++n) {
        const ByteVector cut(full.begin(), full.begin() + static_cast<long>(n));
        for (std::u16string_view sub :
             {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904B0\\PrivateBuild"}) {
            std::span<const std::byte> value;
            std::uint32_t length = 0;
            if (VerQueryValueW(cut, sub, value, length)) {
                EXPECT_GE(value.data(), cut.data());
                EXPECT_LE(value.data() + value.size(), cut.data() + cut.size());
            }
        }
    }
}

// A String's text is read up to its NUL inside its own block whatever its type and stored length
// say; a text without NUL stops at the end of its block; a stored length of 0 gives no text.
TEST(VersionApiTest, StringTextWhateverItsTypeAndLength) {
    const std::u16string text = u"Example Company Ltd";
    const auto chars = static_cast<std::uint16_t>(text.size() + 1);
    struct Case {
        std::uint16_t type;
        std::uint16_t valueLength;
        bool withNul;
        const char* expected;
    };
    const Case cases[] = {
        {1, chars, true, "Example Company Ltd"},
        {1, static_cast<std::uint16_t>(2 * chars), true, "Example Company Ltd"},
        {1, 0, true, ""},
        {0, chars, true, "Example Company Ltd"},
        {0, static_cast<std::uint16_t>(2 * chars), true, "Example Company Ltd"},
        {0, 0, true, ""},
        {0, 5, true, "Example Company Ltd"},
        {0, 0x3000, true, "Example Company Ltd"},
        {1, 0x3000, true, "Example Company Ltd"},
        {0, chars, false, "Example Company Ltd"},
        {1, 3, false, "Example Company Ltd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", length " << c.valueLength
                                        << (c.withNul ? "" : ", no NUL"));
        VerBlock company = VerBlock::Text(u"CompanyName", text, c.withNul);
        company.type = c.type;
        company.valueLength = c.valueLength;
        // The String is the last of the tree, so a text without NUL ends with the data.
        const VerBlock root = VerBlock::Node(
            u"VS_VERSION_INFO",
            {VerBlock::Node(
                u"StringFileInfo",
                {VerBlock::Node(u"040904B0", {VerBlock::Text(u"FileVersion", u"1.0"), company})})});
        ByteVector block = Serialize(root);
        block.resize(block.size() + 8, std::byte{'z'});  // what lies past the root is not read
        EXPECT_EQ(Query(block, u"\\StringFileInfo\\040904B0\\CompanyName"), c.expected);
        EXPECT_EQ(Query(block, u"\\stringfileinfo\\040904b0\\FileVersion"), "1.0");
        std::span<const std::byte> value;
        std::uint32_t length = 0;
        ASSERT_TRUE(
            VerQueryValueW(block, u"\\StringFileInfo\\040904B0\\CompanyName", value, length));
        EXPECT_EQ(length, c.valueLength);
        EXPECT_LE(value.data() + value.size(), block.data() + block.size() - 8);
    }
    // Other values keep their stored length: a binary translation is four bytes.
    test::VersionLayout layout;
    const ByteVector full = test::Serialize(test::MakeVersionInfo(layout));
    std::span<const std::byte> value;
    std::uint32_t length = 0;
    ASSERT_TRUE(VerQueryValueW(full, u"\\VarFileInfo\\Translation", value, length));
    EXPECT_EQ(value.size(), 4u);
}

TEST(VersionApiTest, TextValueStopsAtNulOrEnd) {
    const ByteVector text = {std::byte{'a'}, std::byte{0}, std::byte{'b'}, std::byte{0},
                             std::byte{0},   std::byte{0}, std::byte{'c'}, std::byte{0}};
    EXPECT_EQ(ToUtf8(TextValue(text)), "ab");
    EXPECT_EQ(ToUtf8(TextValue(std::span<const std::byte>(text).first(3))), "a");
    EXPECT_EQ(ToUtf8(TextValue({})), "");
}

TEST(VersionApiTest, ReadsTheResourceOfAFile) {
    const fs::path dir = fs::path(TOVALIS_BINARY_DIR) / "test-output" / "versionapi";
    fs::create_directories(dir);
    test::VersionLayout layout;
    layout.tables.push_back(test::FullEnglishTable());
    const ByteVector data = test::Serialize(test::MakeVersionInfo(layout));
    const std::u16string path = FromUtf8((dir / "app.exe").string());
    test::WriteFile(ToUtf8(path), test::BuildPeWithVersion(layout).bytes);

    std::uint32_t handle = 99;
    const std::uint32_t size = GetFileVersionInfoSizeW(path, handle);
    EXPECT_EQ(handle, 0u);
    ASSERT_EQ(size, data.size() * 2 + 4);  // as the system answers: room for a narrow copy
    std::vector<std::byte> buffer(size, std::byte{0x55});
    ASSERT_TRUE(GetFileVersionInfoW(path, handle, buffer));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    EXPECT_EQ(static_cast<char>(buffer[data.size()]), 'F');
    EXPECT_EQ(static_cast<char>(buffer[data.size() + 3]), 'X');
    EXPECT_EQ(buffer.back(), std::byte{0});

    // A smaller buffer gets the start of the data; an empty one nothing.
    std::vector<std::byte> small(16);
    EXPECT_TRUE(GetFileVersionInfoW(path, handle, small));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), data.begin()));
    std::vector<std::byte> none;
    EXPECT_FALSE(GetFileVersionInfoW(path, handle, none));

    EXPECT_EQ(GetFileVersionInfoSizeW(FromUtf8((dir / "missing.exe").string()), handle), 0u);
    EXPECT_FALSE(GetFileVersionInfoW(FromUtf8((dir / "missing.exe").string()), 0, buffer));
    EXPECT_EQ(GetFileVersionInfoSizeW(FromUtf8(dir.string()), handle), 0u);
}

// What the size and the read calls give for a path, read once: the same bytes.
TEST(VersionApiTest, ReadVersionDataIsWhatTheSizeAndReadCallsGive) {
    const fs::path dir = fs::path(TOVALIS_BINARY_DIR) / "test-output" / "versionapi-once";
    fs::create_directories(dir);
    test::VersionLayout layout;
    layout.tables.push_back(test::FullEnglishTable());
    const std::string path = (dir / "app.exe").string();
    const test::BuiltPe built = test::BuildPeWithVersion(layout);
    test::WriteFile(path, built.bytes);

    std::uint32_t handle = 0;
    std::vector<std::byte> expected(GetFileVersionInfoSizeW(FromUtf8(path), handle));
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(GetFileVersionInfoW(FromUtf8(path), handle, expected));

    auto opened = RealFileSystem().Open(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<OpenFile>>(opened));
    FileSource file(*std::get<std::unique_ptr<OpenFile>>(opened));
    auto image = pe::ParsePe(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(ReadVersionData(file, &*image), expected);
    EXPECT_EQ(ReadVersionData(file, nullptr), expected);
    MemorySource memory(built.bytes);
    EXPECT_EQ(ReadVersionData(memory, nullptr), expected);

    const VersionFile once = ReadVersionFile(FromUtf8(path));
    ASSERT_TRUE(once.image);
    EXPECT_EQ(once.image->sections.size(), 2u);
    EXPECT_EQ(once.data, expected);

    const test::BuiltPe plain = test::BuildPe({});
    MemorySource noVersion(plain.bytes);
    EXPECT_FALSE(ReadVersionData(noVersion, nullptr));
    MemorySource notPe(std::span<const std::byte>(built.bytes).subspan(1));
    EXPECT_FALSE(ReadVersionData(notPe, nullptr));
}

// Only regular files are read; a named pipe without a writer is refused at once, not waited
// on; a file without write permission reads as any other.
TEST(VersionApiTest, ReadsOnlyRegularFiles) {
    const fs::path dir = fs::path(TOVALIS_BINARY_DIR) / "test-output" / "versionapi-kinds";
    fs::create_directories(dir);
    test::VersionLayout layout;
    layout.tables.push_back(test::FullEnglishTable());
    const std::string readOnly = (dir / "readonly.exe").string();
    ::chmod(readOnly.c_str(), 0600);
    test::WriteFile(readOnly, test::BuildPeWithVersion(layout).bytes);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0400), 0);
    std::uint32_t handle = 0;
    EXPECT_GT(GetFileVersionInfoSizeW(FromUtf8(readOnly), handle), 0u);
    EXPECT_FALSE(ReadVersionFile(FromUtf8(readOnly)).data.empty());
    ::chmod(readOnly.c_str(), 0600);

    const std::string fifo = (dir / "pipe.exe").string();
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {fifo, dir.string(), (dir / "missing.exe").string(), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(GetFileVersionInfoSizeW(FromUtf8(path), handle), 0u);
        std::vector<std::byte> buffer(64);
        EXPECT_FALSE(GetFileVersionInfoW(FromUtf8(path), 0, buffer));
        const VersionFile none = ReadVersionFile(FromUtf8(path));
        EXPECT_FALSE(none.image);
        EXPECT_TRUE(none.data.empty());
    }
    ::unlink(fifo.c_str());
}

// A program of 1 GiB whose resource section lies far from its headers, read through an open
// file: only the headers and the resource's neighbourhood are read.
struct LargeProgram {
    static constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
    static constexpr std::uint64_t kResources = std::uint64_t{768} << 20;
    test::ByteVector bytes;       // the program as built, resources at their usual place
    test::ByteVector headers;     // the headers, pointing at the far resource section
    test::ByteVector resources;   // the resource section
    std::vector<std::byte> data;  // its version data, read from memory

    LargeProgram() {
        test::VersionLayout layout;
        layout.tables.push_back(test::FullEnglishTable());
        test::BuiltPe built = test::BuildPeWithVersion(layout);
        bytes = built.bytes;
        headers.assign(bytes.begin(), bytes.begin() + static_cast<long>(built.at["rsrc"]));
        resources.assign(bytes.begin() + static_cast<long>(built.at["rsrc"]), bytes.end());
        test::PutU32(headers, built.at["SectionTable"] + 40 + 20,
                     static_cast<std::uint32_t>(kResources));
        MemorySource memory(bytes);
        data = ReadVersionData(memory, nullptr).value();
    }
    std::unique_ptr<test::FakeFile> File() const {
        auto file = std::make_unique<test::FakeFile>(headers, kSize);
        file->Put(kResources, resources);
        return file;
    }
};

TEST(VersionApiTest, ReadsABoundedAmountOfALargeFile) {
    const LargeProgram program;
    for (std::size_t maxRead : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE(maxRead);
        auto file = program.File();
        file->maxRead = maxRead;  // short reads are read on
        FileSource source(*file);
        auto image = pe::ParsePe(source);
        ASSERT_TRUE(image);
        EXPECT_EQ(ReadVersionData(source, &*image), program.data);
        EXPECT_FALSE(source.CutShort());
        // The block with the headers and the one with the resource section.
        EXPECT_LE(file->bytesRead, std::uint64_t{256} << 10);
    }
}

// The file cut short, or failing to read, while it is parsed: no version data rather than
// what was read before the fault; a fault where nothing is read changes nothing.
TEST(VersionApiTest, FileCutShortWhileParsedGivesNoVersionData) {
    const LargeProgram program;
    const std::uint64_t far = LargeProgram::kResources;
    const std::uint64_t pastResources = far + (std::uint64_t{128} << 10);
    struct Case {
        const char* name;
        std::optional<std::uint64_t> endAt;
        std::optional<std::uint64_t> failAt;
        bool versionData;
    };
    const Case cases[] = {
        {"ends at once", 0, std::nullopt, false},
        {"ends inside the headers", 0x100, std::nullopt, false},
        {"ends between headers and resources", 0x10000000, std::nullopt, false},
        {"ends inside the resource tree", far + 0x20, std::nullopt, false},
        {"ends inside the version data", far + program.resources.size() - 8, std::nullopt, false},
        {"ends past all that is read", pastResources, std::nullopt, true},
        {"read fails in the headers", std::nullopt, 0x3C, false},
        {"read fails in the resources", std::nullopt, far + 0x100, false},
        {"read fails where nothing is read", std::nullopt, 0x20000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = program.File();
        if (c.endAt)
            file->endAt = *c.endAt;
        file->failAt = c.failAt;
        FileSource source(*file);
        auto data = ReadVersionData(source, nullptr);
        ASSERT_EQ(data.has_value(), c.versionData);
        EXPECT_EQ(source.CutShort(), !c.versionData);
        if (data) {
            EXPECT_EQ(*data, program.data);
        }
    }
    // Cut at every length of a small program (the size still says more): never a part of it.
    for (std::size_t n = 0; n < program.bytes.size(); ++n) {
        test::FakeFile file(program.bytes);
        file.endAt = n;
        FileSource source(file);
        ASSERT_FALSE(ReadVersionData(source, nullptr)) << n;
        ASSERT_TRUE(source.CutShort()) << n;
    }
}

}  // namespace
}  // namespace tovalis
