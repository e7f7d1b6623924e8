// What the window takes as its next file (Ctrl+O, a drop): judged by content for programs and
// packages, by name for the rest, with the reason when it cannot be examined; and whether a
// structure found confirms the installer's label.
#include "FormTestSupport.h"
#include "identify/InstallerLabels.h"

namespace tovalis::test {
namespace {

TEST(NextFile, JudgedByContentForProgramsAndPackagesWithTheReasonOtherwise) {
    TempDir dir;
    const fs::path program = FixturePath("versioned.exe");
    const fs::path package = fs::path(TOVALIS_BINARY_DIR) / "tests/app/fixtures/facts-sample.msi";
    ASSERT_TRUE(fs::exists(program)) << "built with mingw-w64";
    ASSERT_TRUE(fs::exists(package)) << "built with wixl";
    fs::copy_file(program, dir.Path() / "setup.bin");
    fs::copy_file(program, dir.Path() / "named.exe");
    fs::copy_file(package, dir.Path() / "package.dat");
    fs::create_directory(dir.Path() / "folder.exe");
    dir.File("notes.txt", 100, {{0, "plain text, no program"}});
    dir.File("empty.txt", 0);
    dir.File("text-named.exe", 10, {{0, "not a PE"}});

    struct Case {
        std::string name;
        std::u16string extension;
        std::u16string refusal;
    };
    const Case cases[] = {
        // A program or package whatever its name; a name like a program's keeps its own.
        {"setup.bin", u".exe", u""},
        {"package.dat", u".msi", u""},
        {"named.exe", u"", u""},
        // Named like a program: examined as the start-up gate takes it.
        {"text-named.exe", u"", u""},
        {"folder.exe", u"", u"it is a folder"},
        {"missing.exe", u"", u"it does not exist"},
        {"notes.txt", u"", u"it is neither a Windows program nor a Windows Installer package"},
        {"empty.txt", u"", u"it is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NextFile next = JudgeNextFile(RealFileSystem(), U(dir.Path() / c.name));
        EXPECT_EQ(next.extension, c.extension);
        EXPECT_EQ(next.refusal, c.refusal);
    }

    // A file that cannot be read says why (not as root, who reads it anyway).
    if (::geteuid() != 0) {
        const fs::path locked = dir.Path() / "locked.exe";
        fs::copy_file(program, locked);
        fs::permissions(locked, fs::perms::none);
        EXPECT_EQ(JudgeNextFile(RealFileSystem(), U(locked)).refusal,
                  u"it cannot be read (Permission denied)");
    }
}

TEST(NextFile, LabelConfirmedByAStructureOfItsBuilder) {
    const std::vector<InstallerStructure> nsis = {{"nsis", 0x7C00, std::nullopt}};
    const std::vector<InstallerStructure> sevenZip = {{"7z-sfx", 0x2000, std::nullopt},
                                                      {"msi-in-exe", 0x2000, std::nullopt}};
    const std::vector<InstallerStructure> none;
    struct Case {
        std::u16string_view label;
        std::vector<InstallerStructure> structures;
        std::optional<bool> confirmed;
    };
    const Case cases[] = {
        {label::Nsis, nsis, true},
        {label::Nsis, none, false},
        {label::Nsis, sevenZip, false},
        {label::InnoSetup, nsis, false},
        {label::SevenZipSfx, sevenZip, true},
        {label::SevenZipSfxModified, sevenZip, true},
        {label::SevenZipSfxTarnovel, none, false},
        {label::WindowsMsi, {{"msi", 0, "msitools"}}, true},
        {label::WixToolset, {{"wix-burn", 0x400, std::nullopt}}, true},
        {label::CabSfx, {{"cab-in-exe", 0x400, std::nullopt}}, true},
        {label::UpxPacked, {{"upx", 0x3E0, "3.96"}}, true},
        {label::UpxPacked, none, false},
        // No structure check for the builder, or no installer named: not known.
        {label::InstallShield, nsis, std::nullopt},
        {label::Unknown, nsis, std::nullopt},
        {u"", nsis, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.label));
        EXPECT_EQ(LabelConfirmed(c.label, c.structures), c.confirmed);
    }
}

}  // namespace
}  // namespace tovalis::test
