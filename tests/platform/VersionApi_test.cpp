#include "platform/VersionApi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace tovalis
