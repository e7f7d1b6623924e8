#include "fileinfo/VerInfo.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "FixtureFiles.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

// The three exception classes stand side by side: catching one never catches another.
static_assert(std::is_base_of_v<Exception, EVerInfoError>);
static_assert(std::is_base_of_v<Exception, ENoVerInfoError>);
static_assert(std::is_base_of_v<Exception, eNoFixeVerInfo>);
static_assert(!std::is_base_of_v<EVerInfoError, ENoVerInfoError>);
static_assert(!std::is_base_of_v<EVerInfoError, eNoFixeVerInfo>);
static_assert(!std::is_base_of_v<ENoVerInfoError, EVerInfoError>);
static_assert(!std::is_base_of_v<ENoVerInfoError, eNoFixeVerInfo>);
static_assert(!std::is_base_of_v<eNoFixeVerInfo, EVerInfoError>);

TEST(VerInfoTest, FormatVersionNumber) {
    const std::tuple<std::uint32_t, std::uint32_t, const char*> rows[] = {
        {0x00010002, 0x00000000, "1.2"},
        {0x00010002, 0x00030000, "1.2.3"},
        {0x00010002, 0x00000004, "1.2.0.4"},
        {0x00010002, 0x00030004, "1.2.3.4"},
        {0x00000000, 0x00000000, "0.0"},
        {0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},
        {0x80000000, 0x80000000, "32768.0.32768"},
    };
    for (const auto& [ms, ls, text] : rows) {
        EXPECT_EQ(ToUtf8(FormatVersionNumber(ms, ls)), text);
    }
}

class VerInfoFileTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = test::OutputDir("verinfo"); }
    std::u16string Write(const test::VersionLayout& layout, bool dll = false) {
        const fs::path path = dir / (dll ? "file.dll" : "file.exe");
        test::WriteFile(path.string(), test::BuildPeWithVersion(layout, true, dll).bytes);
        return test::U16(path);
    }
    static test::VersionLayout Full() {
        test::VersionLayout layout;
        layout.tables.push_back(test::FullEnglishTable());
        return layout;
    }
    fs::path dir;
};

TEST_F(VerInfoFileTest, LoadsAndAnswers) {
    test::VersionLayout layout = Full();
    layout.fixed.dwFileVersionMS = 0x00010002;
    layout.fixed.dwFileVersionLS = 0x00030000;
    layout.fixed.dwProductVersionMS = 0x00070000;
    layout.fixed.dwProductVersionLS = 0x00000004;
    TVerInfoRes res(Write(layout, true));  // a .dll is read too
    EXPECT_EQ(ToUtf8(res.FileVersion()), "1.2.3");
    EXPECT_EQ(ToUtf8(res.ProductVersion()), "7.0.0.4");
    EXPECT_EQ(ToUtf8(res.FileOS()), "Designed for Win32 API, running on Windows/NT");
    EXPECT_TRUE(res.FileFlags().empty());
    ASSERT_NE(res.iFFileInfoBuf(), nullptr);
    EXPECT_EQ(res.iFFileInfoBuf()->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(res.iFFileInfoBuf()->dwFileType, 1u);

    EXPECT_EQ(ToUtf8(res.GetUserDefKeyString(u"CompanyName")), "Example Makers Ltd.");
    EXPECT_EQ(ToUtf8(res.GetUserDefKeyString(u"companyname")), "Example Makers Ltd.");
    EXPECT_EQ(ToUtf8(res.GetUserDefKeyString(u"Company")), "");
    EXPECT_EQ(ToUtf8(res.GetUserDefKeyString(u"")), "");
    EXPECT_EQ(ToUtf8(res.GetUserDefKeyString(u"Comments")), "  padded comment  ");
}

TEST_F(VerInfoFileTest, PredefinedKinds) {
    test::VersionLayout layout;
    const char16_t* keys[] = {u"CompanyName",      u"FileDescription", u"FileVersion",
                              u"InternalName",     u"LegalCopyright",  u"LegalTrademarks",
                              u"OriginalFilename", u"ProductName",     u"ProductVersion",
                              u"Comments"};
    test::StringTable table{u"040904B0", {}};
    for (int i = 0; i < 10; ++i)
        table.strings.push_back({keys[i], u"value " + IntToText(i)});
    layout.tables.push_back(table);
    TVerInfoRes res(Write(layout));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ToUtf8(res.GetPreDefKeyString(static_cast<TVerInfoType>(i))),
                  "value " + std::to_string(i));
    }
    EXPECT_EQ(ToUtf8(res.GetPreDefKeyString(TVerInfoType::viLegalCopyright)), "value 4");
    EXPECT_EQ(ToUtf8(res.GetPreDefKeyString(static_cast<TVerInfoType>(10))), "");
}

TEST_F(VerInfoFileTest, FileFlagsInTheirOrder) {
    const std::tuple<std::uint32_t, std::uint32_t, std::vector<const char*>> rows[] = {
        {0x3F, 0x3F, {"Pre-release", "Private build", "Special build", "Debug"}},
        {0x3F, 0x01, {"Debug"}},
        {0x3F, 0x14, {}},  // patched and inferred add nothing
        {0x0A, 0x3F, {"Pre-release", "Private build"}},
        {0x00, 0x3F, {}},
    };
    for (const auto& [mask, flags, texts] : rows) {
        test::VersionLayout layout = Full();
        layout.fixed.dwFileFlagsMask = mask;
        layout.fixed.dwFileFlags = flags;
        TVerInfoRes res(Write(layout));
        std::vector<std::string> got;
        for (const auto& f : res.FileFlags())
            got.push_back(ToUtf8(f));
        EXPECT_EQ(got, std::vector<std::string>(texts.begin(), texts.end()));
    }
}

TEST_F(VerInfoFileTest, FileOsTable) {
    const std::pair<std::uint32_t, const char*> rows[] = {
        {0x1, "Designed for 16-bit Windows"},
        {0x2, "Designed for 16-bit PM"},
        {0x3, "Designed for 32-bit PM"},
        {0x4, "Designed for 32-bit Windows"},
        {0x10000, "Designed for MS-DOS"},
        {0x10001, "Designed for 16-bit Windows, running on MS-DOS"},
        {0x10004, "Designed for Win32 API, running on MS-DOS"},
        {0x20000, "Designed for 16-bit OS/2"},
        {0x20002, "Designed for 16-bit PM, running on 16-bit OS/2"},
        {0x30000, "Designed for 32-bit OS/2"},
        {0x30003, "Designed for 32-bit PM, running on 32-bit OS/2"},
        {0x40000, "Designed for Windows NT"},
        {0x40004, "Designed for Win32 API, running on Windows/NT"},
        {0x0, "Unknown"},
        {0x40001, "Unknown"},
        {0x50000, "Unknown"},
    };
    for (const auto& [os, text] : rows) {
        test::VersionLayout layout = Full();
        layout.fixed.dwFileOS = os;
        EXPECT_EQ(ToUtf8(TVerInfoRes(Write(layout)).FileOS()), text) << os;
    }
}

TEST_F(VerInfoFileTest, RaisesForMissingData) {
    auto expectRaise = [](const std::u16string& path, auto tag, const char* message) {
        using E = decltype(tag);
        try {
            TVerInfoRes res(path);
            ADD_FAILURE() << "no exception, expected " << message;
        } catch (const E& e) {
            EXPECT_EQ(ToUtf8(e.Message()), message);
            EXPECT_STREQ(e.what(), message);
        } catch (const Exception& e) {
            ADD_FAILURE() << "other exception: " << e.what();
        }
    };
    expectRaise(test::U16(dir / "missing.exe"), ENoVerInfoError(u""), "No Version Info Available.");
    test::WriteFile((dir / "plain.exe").string(), test::BuildPe({}).bytes);
    expectRaise(test::U16(dir / "plain.exe"), ENoVerInfoError(u""), "No Version Info Available.");

    test::VersionLayout noTranslation = Full();
    noTranslation.withTranslation = false;
    expectRaise(Write(noTranslation), EVerInfoError(u""), "No language info.");

    test::VersionLayout noFixed = Full();
    noFixed.withFixed = false;
    expectRaise(Write(noFixed), eNoFixeVerInfo(u""), "No fixed file info");
    test::VersionLayout shortFixed = Full();
    shortFixed.fixedLength = 51;
    expectRaise(Write(shortFixed), eNoFixeVerInfo(u""), "No fixed file info");

    // Both missing: the translation list is checked first.
    test::VersionLayout neither = noTranslation;
    neither.withFixed = false;
    expectRaise(Write(neither), EVerInfoError(u""), "No language info.");
}

TEST_F(VerInfoFileTest, FileVersionString) {
    EXPECT_EQ(ToUtf8(GetFileVersionString(Write(Full()))), "1.2.3.4");
    EXPECT_EQ(ToUtf8(GetFileVersionString(test::U16(dir / "missing.exe"))), "");
    test::VersionLayout noTranslation = Full();
    noTranslation.withTranslation = false;
    EXPECT_EQ(ToUtf8(GetFileVersionString(Write(noTranslation))), "");
    test::VersionLayout otherTable = Full();
    otherTable.translations = {0x04E40409};
    EXPECT_EQ(ToUtf8(GetFileVersionString(Write(otherTable))), "");
    // The tool's own executable here is an ELF file without a version resource.
    EXPECT_EQ(ToUtf8(GetFileVersionString(u"/proc/self/exe")), "");
}

TEST_F(VerInfoFileTest, ProgramsBuiltByTheWindowsToolchain) {
    for (const char* name : {"sample64.exe", "sample64.dll", "sample32.exe", "sample32.dll"}) {
        const fs::path path = test::BuiltFixtureDir() / name;
        ASSERT_TRUE(fs::exists(path)) << path << " was not built (mingw-w64 missing?)";
        TVerInfoRes res(test::U16(path));
        EXPECT_EQ(ToUtf8(res.FileVersion()), "1.2.3.4");
        EXPECT_EQ(ToUtf8(res.ProductVersion()), "5.6");
        EXPECT_EQ(ToUtf8(res.FileOS()), "Designed for Win32 API, running on Windows/NT");
        EXPECT_EQ(res.FileFlags().size(), 2u);
        EXPECT_EQ(ToUtf8(res.GetPreDefKeyString(TVerInfoType::viOriginalFilename)), name);
        EXPECT_EQ(ToUtf8(GetFileVersionString(test::U16(path))), "1.2.3.4");
    }
}

}  // namespace
}  // namespace tovalis
