#include "fileinfo/MyFileInfo.h"

#include <gtest/gtest.h>

#include "FixtureFiles.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;

TEST(MyFileInfoTest, FileFunctionTable) {
    struct Row {
        std::uint32_t type;
        std::uint32_t subtype;
        const char* text;
    };
    const Row rows[] = {
        {0, 0, "Unknown"},
        {0, 77, "Unknown"},
        {1, 0, "Application"},
        {1, 5, "Application"},
        {2, 0, "DLL"},
        {2, 9, "DLL"},
        {3, 0, "Unknown Driver"},
        {3, 1, "Printer Driver"},
        {3, 2, "Keyboard Driver"},
        {3, 3, "Language Driver"},
        {3, 4, "Display Driver"},
        {3, 5, "Mouse Driver"},
        {3, 6, "Network Driver"},
        {3, 7, "System Driver"},
        {3, 8, "InstallableDriver"},
        {3, 9, "Sound Driver"},
        {3, 10, "Communications Driver"},
        {3, 11, ""},
        {3, 12, ""},
        {3, 0xFFFFFFFF, ""},
        {4, 0, "Unknown Font"},
        {4, 1, "Raster Font"},
        {4, 2, "Vector Font"},
        {4, 3, "Truetype Font"},
        {4, 4, ""},
        {5, 0x1234, "Virtual Defice Identifier = 00001234"},
        {5, 0xABCDEF01, "Virtual Defice Identifier = ABCDEF01"},
        {5, 0, "Virtual Defice Identifier = 00000000"},
        {6, 0, ""},
        {7, 0, "Static-link Library"},
        {7, 3, "Static-link Library"},
        {8, 0, ""},
        {0xFFFFFFFF, 1, ""},
    };
    for (const Row& r : rows) {
        VS_FIXEDFILEINFO info;
        info.dwFileType = r.type;
        info.dwFileSubtype = r.subtype;
        EXPECT_EQ(ToUtf8(FileFunctionText(info)), r.text) << r.type << "/" << r.subtype;
    }
}

class ReadFileVersionInfoTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = test::OutputDir("record"); }
    std::u16string Write(const std::string& name, const test::ByteVector& bytes) {
        test::WriteFile((dir / name).string(), bytes);
        return test::U16(dir / name);
    }
    static test::VersionLayout Full() {
        test::VersionLayout layout;
        layout.tables.push_back(test::FullEnglishTable());
        return layout;
    }
    fs::path dir;
};

TEST_F(ReadFileVersionInfoTest, ProgramWithFullResource) {
    TFileVersionInfo info;
    info.Patched = true;  // every field is overwritten
    ReadFileVersionInfo(Write("setup.exe", test::BuildPeWithVersion(Full()).bytes), info);
    EXPECT_EQ(ToUtf8(info.FileType), "Application");
    EXPECT_EQ(ToUtf8(info.CompanyName), "Example Makers Ltd.");
    EXPECT_EQ(ToUtf8(info.FileDescription), "Example setup program");
    EXPECT_EQ(ToUtf8(info.FileVersion), "1.2.3.4");
    EXPECT_EQ(ToUtf8(info.InternalName), "example");
    EXPECT_EQ(ToUtf8(info.LegalCopyRight), "Copyright (C) 2026 Example Makers");
    EXPECT_EQ(ToUtf8(info.LegalTradeMarks), "Example(TM)");
    EXPECT_EQ(ToUtf8(info.OriginalFileName), "example.exe");
    EXPECT_EQ(ToUtf8(info.ProductName), "Example Product");
    EXPECT_EQ(ToUtf8(info.ProductVersion), "5.6.7.8");
    EXPECT_EQ(ToUtf8(info.Comments), "  padded comment  ");  // not trimmed here
    EXPECT_EQ(ToUtf8(info.SpecialBuildStr), "special");
    EXPECT_EQ(ToUtf8(info.PrivateBuildStr), "private");
    EXPECT_EQ(ToUtf8(info.FileFunction), "Application");
    EXPECT_FALSE(info.DebugBuild || info.PreRelease || info.SpecialBuild || info.PrivateBuild ||
                 info.Patched || info.InfoInferred);
}

TEST_F(ReadFileVersionInfoTest, FlagsNeedTheirBitInMaskAndFlags) {
    struct Row {
        std::uint32_t mask;
        std::uint32_t flags;
        bool debug, pre, patched, priv, inferred, special;
    };
    const Row rows[] = {
        {0x3F, 0x01, true, false, false, false, false, false},
        {0x3F, 0x3F, true, true, true, true, true, true},
        {0x00, 0x3F, false, false, false, false, false, false},
        {0x3E, 0x01, false, false, false, false, false, false},
        {0x3F, 0x02, false, true, false, false, false, false},
        {0x3F, 0x04, false, false, true, false, false, false},
        {0x3F, 0x08, false, false, false, true, false, false},
        {0x3F, 0x10, false, false, false, false, true, false},
        {0x3F, 0x20, false, false, false, false, false, true},
        {0x28, 0x2C, false, false, false, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mask * 256 + r.flags);
        test::VersionLayout layout = Full();
        layout.fixed.dwFileFlagsMask = r.mask;
        layout.fixed.dwFileFlags = r.flags;
        TFileVersionInfo info;
        ReadFileVersionInfo(Write("flags.exe", test::BuildPeWithVersion(layout).bytes), info);
        EXPECT_EQ(info.DebugBuild, r.debug);
        EXPECT_EQ(info.PreRelease, r.pre);
        EXPECT_EQ(info.Patched, r.patched);
        EXPECT_EQ(info.PrivateBuild, r.priv);
        EXPECT_EQ(info.InfoInferred, r.inferred);
        EXPECT_EQ(info.SpecialBuild, r.special);
    }
}

TEST_F(ReadFileVersionInfoTest, OnlyTheTypeNameForWhatIsNoProgram) {
    const std::pair<std::string, const char*> cases[] = {
        {"library.dll", "Application extension"},
        {"package.msi", "Windows Installer Package"},
    };
    for (const auto& [name, type] : cases) {
        TFileVersionInfo info;
        info.CompanyName = u"stale";
        info.DebugBuild = true;
        ReadFileVersionInfo(Write(name, test::BuildPeWithVersion(Full(), true, true).bytes), info);
        EXPECT_EQ(ToUtf8(info.FileType), type);
        EXPECT_TRUE(info.CompanyName.empty() && info.FileVersion.empty() &&
                    info.FileFunction.empty() && !info.DebugBuild && !info.PreRelease);
    }
    // A missing file: nothing at all, not even the type name.
    TFileVersionInfo info;
    info.FileType = u"stale";
    ReadFileVersionInfo(test::U16(dir / "missing.exe"), info);
    EXPECT_TRUE(info.FileType.empty());
    // A program without version data: the type name only.
    ReadFileVersionInfo(Write("plain.exe", test::BuildPe({}).bytes), info);
    EXPECT_EQ(ToUtf8(info.FileType), "Application");
    EXPECT_TRUE(info.FileVersion.empty() && info.FileFunction.empty());
}

TEST_F(ReadFileVersionInfoTest, FirstTranslationWithoutItsTableLeavesStringsEmpty) {
    test::VersionLayout layout = Full();
    layout.translations = {0x04E40409, 0x04B00409};  // 040904E4 is missing, 040904B0 exists
    layout.fixed.dwFileFlags = 0x1;
    layout.fixed.dwFileType = 5;
    layout.fixed.dwFileSubtype = 0x1234;
    TFileVersionInfo info;
    ReadFileVersionInfo(Write("missing-table.exe", test::BuildPeWithVersion(layout).bytes), info);
    for (const std::u16string* s :
         {&info.CompanyName, &info.FileDescription, &info.FileVersion, &info.InternalName,
          &info.LegalCopyRight, &info.LegalTradeMarks, &info.OriginalFileName, &info.ProductName,
          &info.ProductVersion, &info.Comments, &info.SpecialBuildStr, &info.PrivateBuildStr}) {
        EXPECT_TRUE(s->empty()) << ToUtf8(*s);
    }
    // The fixed record is still read.
    EXPECT_TRUE(info.DebugBuild);
    EXPECT_EQ(ToUtf8(info.FileFunction), "Virtual Defice Identifier = 00001234");
}

TEST_F(ReadFileVersionInfoTest, ShortFixedRecordLeavesFlagsCleared) {
    test::VersionLayout layout = Full();
    layout.fixed.dwFileFlags = 0x3F;
    layout.fixedLength = 48;
    TFileVersionInfo info;
    ReadFileVersionInfo(Write("short.exe", test::BuildPeWithVersion(layout).bytes), info);
    EXPECT_EQ(ToUtf8(info.CompanyName), "Example Makers Ltd.");
    EXPECT_FALSE(info.DebugBuild);
    EXPECT_TRUE(info.FileFunction.empty());
}

TEST_F(ReadFileVersionInfoTest, ProgramsBuiltByTheWindowsToolchain) {
    for (const char* name : {"sample64.exe", "sample32.exe"}) {
        const fs::path path = test::BuiltFixtureDir() / name;
        ASSERT_TRUE(fs::exists(path)) << path << " was not built (mingw-w64 missing?)";
        TFileVersionInfo info;
        ReadFileVersionInfo(test::U16(path), info);
        EXPECT_EQ(ToUtf8(info.FileType), "Application");
        EXPECT_EQ(ToUtf8(info.CompanyName), "Example Makers Ltd.");
        EXPECT_EQ(ToUtf8(info.FileDescription), std::string("Example ") + name);
        EXPECT_EQ(ToUtf8(info.LegalCopyRight), "Copyright (C) 2026 Example Makers");
        EXPECT_EQ(ToUtf8(info.LegalTradeMarks), "Example(TM)");
        EXPECT_EQ(ToUtf8(info.OriginalFileName), name);
        EXPECT_EQ(ToUtf8(info.ProductVersion), "5.6");
        EXPECT_EQ(ToUtf8(info.Comments), "  blanks at both ends  ");
        EXPECT_EQ(ToUtf8(info.PrivateBuildStr), "built by the tests");
        EXPECT_EQ(ToUtf8(info.SpecialBuildStr), "");
        EXPECT_TRUE(info.PreRelease);
        EXPECT_TRUE(info.PrivateBuild);
        EXPECT_FALSE(info.DebugBuild);
        EXPECT_EQ(ToUtf8(info.FileFunction), "Application");
    }
    for (const char* name : {"sample64.dll", "sample32.dll"}) {
        TFileVersionInfo info;
        ReadFileVersionInfo(test::U16(test::BuiltFixtureDir() / name), info);
        EXPECT_EQ(ToUtf8(info.FileType), "Application extension");
        EXPECT_TRUE(info.CompanyName.empty());
    }
}

std::vector<std::string> Fields(const TFileVersionInfo& i) {
    std::vector<std::string> out;
    for (const std::u16string* s :
         {&i.FileType, &i.CompanyName, &i.FileDescription, &i.FileVersion, &i.InternalName,
          &i.LegalCopyRight, &i.LegalTradeMarks, &i.OriginalFileName, &i.ProductName,
          &i.ProductVersion, &i.Comments, &i.SpecialBuildStr, &i.PrivateBuildStr,
          &i.FileFunction}) {
        out.push_back(ToUtf8(*s));
    }
    for (bool b :
         {i.DebugBuild, i.PreRelease, i.SpecialBuild, i.PrivateBuild, i.Patched, i.InfoInferred}) {
        out.push_back(b ? "1" : "0");
    }
    return out;
}

// The record from the headers and version data read once is the record the file name alone
// gives: filled for a program, the type name only for the rest, and a file marked as a library
// is no program whatever its name.
TEST_F(ReadFileVersionInfoTest, FromDataReadOnceAsFromTheName) {
    struct Case {
        const char* name;
        bool dll;
        bool filled;
    };
    const Case cases[] = {
        {"setup.exe", false, true},    {"TOOL.COM", false, true},     {"script.bat", false, true},
        {"script.cmd", true, true},    {"library.exe", true, false},  {"library.dll", true, false},
        {"program.dll", false, false}, {"package.msi", false, false}, {"notes.txt", false, false},
    };
    test::VersionLayout layout = Full();
    layout.fixed.dwFileFlags = 0x21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path =
            Write(c.name, test::BuildPeWithVersion(layout, true, c.dll).bytes);
        TFileVersionInfo byName;
        ReadFileVersionInfo(path, byName);
        const VersionFile once = ReadVersionFile(path);
        ASSERT_TRUE(once.image);
        TFileVersionInfo fromData;
        fromData.Comments = u"stale";
        ReadFileVersionInfo(path, &*once.image, once.data, fromData);
        EXPECT_EQ(Fields(fromData), Fields(byName));
        EXPECT_EQ(!fromData.CompanyName.empty(), c.filled);
        EXPECT_EQ(fromData.DebugBuild, c.filled);
        // No version data: the type name only.
        TFileVersionInfo none;
        none.CompanyName = u"stale";
        ReadFileVersionInfo(path, &*once.image, {}, none);
        EXPECT_EQ(ToUtf8(none.FileType), ToUtf8(byName.FileType));
        EXPECT_TRUE(none.CompanyName.empty() && none.FileFunction.empty() && !none.DebugBuild);
    }
}

}  // namespace
}  // namespace tovalis
