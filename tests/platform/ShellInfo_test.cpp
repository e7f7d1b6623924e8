#include "platform/ShellInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/PeBuilder.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using test::ByteVector;

class ShellInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // One directory per test: ctest runs the tests in parallel processes.
        dir = fs::path(TOVALIS_BINARY_DIR) / "test-output" / "shellinfo" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    std::u16string Write(const std::string& name, const ByteVector& bytes) {
        test::WriteFile((dir / name).string(), bytes);
        return FromUtf8((dir / name).string());
    }
    fs::path dir;
};

TEST_F(ShellInfoTest, TypeNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"setup.exe", "Application"},
        {"SETUP.EXE", "Application"},
        {"library.dll", "Application extension"},
        {"package.msi", "Windows Installer Package"},
        {"notes.txt", "Text Document"},
        {"run.bat", "Windows Batch File"},
        {"archive.xyz", "XYZ File"},
        {"archive.tar.Gz", "GZ File"},
        {"README", "File"},
        {"trailing.", "File"},
        {"some.dir.d/name", "File"},
    };
    fs::create_directories(dir / "some.dir.d");
    for (const auto& [name, expected] : cases) {
        const std::u16string path = Write(name, test::ToBytes("x"));
        SHFILEINFOW info;
        EXPECT_NE(SHGetFileInfoW(path, 0, info, SHGFI_TYPENAME), 0u) << name;
        EXPECT_EQ(ToUtf8(info.szTypeName), expected) << name;
    }
    SHFILEINFOW info;
    EXPECT_NE(SHGetFileInfoW(FromUtf8(dir.string()), 0, info, SHGFI_TYPENAME), 0u);
    EXPECT_EQ(ToUtf8(info.szTypeName), "File folder");
    info.szTypeName = u"unchanged";
    EXPECT_EQ(SHGetFileInfoW(FromUtf8((dir / "missing.exe").string()), 0, info, SHGFI_TYPENAME),
              0u);
    EXPECT_EQ(ToUtf8(info.szTypeName), "unchanged");
    const std::u16string longName = Write("x." + std::string(100, 'e'), test::ToBytes("x"));
    ASSERT_NE(SHGetFileInfoW(longName, 0, info, SHGFI_TYPENAME), 0u);
    EXPECT_EQ(info.szTypeName.size(), 79u);
}

TEST_F(ShellInfoTest, ExecutableProgramTest) {
    test::PeLayout gui;
    test::PeLayout dll;
    dll.dll = true;
    ByteVector console = test::BuildPe(gui).bytes;
    test::BuiltPe built = test::BuildPe(gui);
    test::PutU16(console, built.at["OptionalHeader"] + 68, 3);
    ByteVector dos = test::ToBytes("MZ");
    dos.resize(256);

    struct Case {
        const char* name;
        ByteVector bytes;
        bool program;
    };
    const Case cases[] = {
        {"gui.exe", test::BuildPe(gui).bytes, true},
        {"GUI32.EXE",
         [] {
             test::PeLayout s;
             s.pe32Plus = false;
             return test::BuildPe(s).bytes;
         }(),
         true},
        {"console.exe", console, true},
        {"dos.exe", dos, true},
        {"dos.com", dos, true},
        {"library.exe", test::BuildPe(dll).bytes, false},
        {"library.dll", test::BuildPe(dll).bytes, false},
        {"program.dll", test::BuildPe(gui).bytes, false},
        {"text.exe", test::ToBytes("not a program"), false},
        {"empty.exe", {}, false},
        {"plain.com", test::ToBytes("\xB4\x4C\xCD\x21"), false},
        {"script.bat", test::ToBytes("@echo off\r\n"), true},
        {"script.CMD", test::ToBytes("@echo off\r\n"), true},
        {"package.msi", test::BuildPe(gui).bytes, false},
        {"notes.txt", test::ToBytes("MZ"), false},
    };
    for (const Case& c : cases) {
        const std::u16string path = Write(c.name, c.bytes);
        SHFILEINFOW info;
        EXPECT_EQ(SHGetFileInfoW(path, 0, info, SHGFI_EXETYPE) != 0, c.program) << c.name;
    }
    SHFILEINFOW info;
    EXPECT_EQ(SHGetFileInfoW(Write("console2.exe", console), 0, info, SHGFI_EXETYPE), 0x4550u);
    EXPECT_EQ(SHGetFileInfoW(FromUtf8((dir / "missing.exe").string()), 0, info, SHGFI_EXETYPE), 0u);
    EXPECT_EQ(SHGetFileInfoW(FromUtf8((dir / "missing.bat").string()), 0, info, SHGFI_EXETYPE), 0u);
    EXPECT_EQ(SHGetFileInfoW(u"", 0, info, SHGFI_EXETYPE), 0u);
}

}  // namespace
}  // namespace tovalis
