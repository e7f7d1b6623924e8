// The command lines the launcher builds, as exact strings, and the expansion of environment
// references in program paths. Nothing here starts a process.
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>

#include "launch/LaunchTestSupport.h"
#include "launch/Launcher.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

using test::RecordingHost;
using test::ScopedEnv;

// The launcher's defaults for WinDir and ComSpec apply only when the environment lacks them.
class WithoutWindowsVariables : public ::testing::Test {
  protected:
    ScopedEnv m_winDir{"WinDir", std::nullopt};
    ScopedEnv m_winDirUpper{"WINDIR", std::nullopt};
    ScopedEnv m_winDirLower{"windir", std::nullopt};
    ScopedEnv m_comSpec{"ComSpec", std::nullopt};
    ScopedEnv m_comSpecUpper{"COMSPEC", std::nullopt};
    ScopedEnv m_comSpecLower{"comspec", std::nullopt};
};

struct ProcessRow {
    const char* what;
    std::u16string file;
    std::u16string parameters;
    std::u16string program;
    std::u16string commandLine;
    std::u16string currentDirectory;
};

using CommandLines = WithoutWindowsVariables;

TEST_F(CommandLines, EveryProcessRowAsExactText) {
    const ProcessRow rows[] = {
        {"exe with a key", u"C:\\Setup\\setup.exe", u"/S", u"C:\\Setup\\setup.exe",
         u"\"C:\\Setup\\setup.exe\" /S", u"C:\\Setup\\"},
        {"exe with empty parameters keeps the trailing blank", u"C:\\Setup\\setup.exe", u"",
         u"C:\\Setup\\setup.exe", u"\"C:\\Setup\\setup.exe\" ", u"C:\\Setup\\"},
        {"exe parameters are not trimmed", u"C:\\Setup\\setup.exe", u"  /S \t",
         u"C:\\Setup\\setup.exe", u"\"C:\\Setup\\setup.exe\"   /S \t", u"C:\\Setup\\"},
        {"unix path crosses into drive Z", u"/home/ann/Downloads/setup.exe",
         u"/VERYSILENT /NORESTART", u"Z:\\home\\ann\\Downloads\\setup.exe",
         u"\"Z:\\home\\ann\\Downloads\\setup.exe\" /VERYSILENT /NORESTART",
         u"Z:\\home\\ann\\Downloads\\"},
        {"blanks in the name, an installer key with quotes inside",
         u"/home/ann/My Files/my setup.exe", u"/s /sms /v\"/qn REBOOT=ReallySuppress\"",
         u"Z:\\home\\ann\\My Files\\my setup.exe",
         u"\"Z:\\home\\ann\\My Files\\my setup.exe\" /s /sms /v\"/qn REBOOT=ReallySuppress\"",
         u"Z:\\home\\ann\\My Files\\"},
        {"upper-case extension", u"/srv/pkg/Setup.EXE", u"/q", u"Z:\\srv\\pkg\\Setup.EXE",
         u"\"Z:\\srv\\pkg\\Setup.EXE\" /q", u"Z:\\srv\\pkg\\"},
        {"cmd", u"/srv/pkg/install.cmd", u"-quiet", u"Z:\\srv\\pkg\\install.cmd",
         u"\"Z:\\srv\\pkg\\install.cmd\" -quiet", u"Z:\\srv\\pkg\\"},
        {"bat with empty parameters", u"C:\\x\\run.BAT", u"", u"C:\\x\\run.BAT",
         u"\"C:\\x\\run.BAT\" ", u"C:\\x\\"},
        {"a name after a drive without a backslash", u"C:setup.exe", u"/S", u"C:setup.exe",
         u"\"C:setup.exe\" /S", u"C:"},
        {"no directory part", u"setup.exe", u"/S", u"setup.exe", u"\"setup.exe\" /S", u""},
        {"upper-case MSI with empty parameters: no trailing blank", u"/srv/pkg/Product.MSI", u"",
         u"C:\\windows\\system32\\msiexec.exe",
         u"\"C:\\windows\\system32\\msiexec.exe\" /i \"Z:\\srv\\pkg\\Product.MSI\"",
         u"C:\\windows\\system32\\"},
        {"msi with a key", u"/srv/pkg/product.msi", u"/quiet /norestart",
         u"C:\\windows\\system32\\msiexec.exe",
         u"\"C:\\windows\\system32\\msiexec.exe\" /i \"Z:\\srv\\pkg\\product.msi\" /quiet "
         u"/norestart",
         u"C:\\windows\\system32\\"},
        {"msi arguments are trimmed at the end only", u"/srv/pkg/product.msi", u"  /qn \t ",
         u"C:\\windows\\system32\\msiexec.exe",
         u"\"C:\\windows\\system32\\msiexec.exe\" /i \"Z:\\srv\\pkg\\product.msi\"   /qn",
         u"C:\\windows\\system32\\"},
        {"msu with a key", u"/srv/upd/kb5001.msu", u"/quiet /norestart",
         u"C:\\windows\\System32\\wusa.exe",
         u"\"C:\\windows\\System32\\wusa.exe\" \"Z:\\srv\\upd\\kb5001.msu\" /quiet /norestart",
         u"C:\\windows\\System32\\"},
        {"msu with empty parameters", u"/srv/upd/kb5001.msu", u"",
         u"C:\\windows\\System32\\wusa.exe",
         u"\"C:\\windows\\System32\\wusa.exe\" \"Z:\\srv\\upd\\kb5001.msu\"",
         u"C:\\windows\\System32\\"},
        {"reg drops its parameters", u"/srv/cfg/settings.reg", u"/S whatever",
         u"C:\\windows\\system32\\cmd.exe",
         u"\"C:\\windows\\system32\\cmd.exe\" /c REG IMPORT \"Z:\\srv\\cfg\\settings.reg\"",
         u"C:\\windows\\system32\\"},
        {"reg with a blank in its name", u"/srv/my cfg/a b.Reg", u"",
         u"C:\\windows\\system32\\cmd.exe",
         u"\"C:\\windows\\system32\\cmd.exe\" /c REG IMPORT \"Z:\\srv\\my cfg\\a b.Reg\"",
         u"C:\\windows\\system32\\"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LaunchCommand command = BuildCommand(row.file, row.parameters);
        ASSERT_EQ(command.route, LaunchRoute::Process);
        EXPECT_EQ(ToUtf8(command.program), ToUtf8(row.program));
        EXPECT_EQ(ToUtf8(command.commandLine), ToUtf8(row.commandLine));
        EXPECT_EQ(ToUtf8(command.currentDirectory), ToUtf8(row.currentDirectory));
    }
}

TEST_F(CommandLines, OtherExtensionsGoToTheShellUnchanged) {
    struct Row {
        std::u16string file;
        std::u16string extension;
    };
    const Row rows[] = {
        {u"/srv/pkg/setup", u""},
        {u"/srv/pkg/setup.exe.bak", u".bak"},
        {u"/srv/pkg/readme.TXT", u".txt"},
        {u"C:\\Users\\ann\\Desktop\\Setup.lnk", u".lnk"},
        {u"/srv/pkg.exe/setup", u""},
        {u"C:\\pkg.msi\\setup", u""},
        {u"C:\\pkg\\setup.msi:stream", u""},
        {u"/srv/pkg/a\"b.txt", u".txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(ToUtf8(row.file));
        LaunchCommand command = BuildCommand(row.file, u"/S");
        EXPECT_EQ(command.route, LaunchRoute::Shell);
        EXPECT_EQ(ToUtf8(command.extension), ToUtf8(row.extension));
        EXPECT_EQ(ToUtf8(command.file), ToUtf8(row.file));
        EXPECT_EQ(ToUtf8(command.parameters), "/S");
        EXPECT_TRUE(command.commandLine.empty());
    }
}

// Blanks after the extension choose the same route as the trimmed extension; as Windows drops
// them from names, Wine would start another file, so such a program is refused, never handed to
// the desktop.
TEST_F(CommandLines, BlanksAfterTheExtensionTakeTheTrimmedExtensionsRoute) {
    struct Row {
        std::u16string file;
        std::u16string extension;
    };
    const Row rows[] = {
        {u"/srv/pkg/setup.exe ", u".exe"},
        {u"/srv/pkg/setup.EXE   ", u".exe"},
        {u"/srv/pkg/product.msi  ", u".msi"},
        {u"/srv/pkg/go.bat ", u".bat"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(ToUtf8(row.file));
        EXPECT_EQ(ToUtf8(LaunchExtension(row.file)), ToUtf8(row.extension));
        LaunchCommand command = BuildCommand(row.file, u"/S");
        EXPECT_EQ(ToUtf8(command.extension), ToUtf8(row.extension));
        EXPECT_EQ(command.route, LaunchRoute::Refused);
        EXPECT_NE(ToUtf8(command.refusal.detail).find("ends in a blank"), std::string::npos);
        EXPECT_TRUE(command.commandLine.empty());
    }
    // Blanks inside a name are fine.
    LaunchCommand inside = BuildCommand(u"/srv/my pkg/set up.exe", u"/S");
    EXPECT_EQ(inside.route, LaunchRoute::Process);
}

TEST_F(CommandLines, SystemProgramsFollowTheEnvironment) {
    {
        ScopedEnv winDir("WINDIR", "D:\\Win");
        LaunchCommand msi = BuildCommand(u"/p/a.msi", u"/qn");
        EXPECT_EQ(ToUtf8(msi.commandLine),
                  "\"D:\\Win\\system32\\msiexec.exe\" /i \"Z:\\p\\a.msi\" /qn");
        EXPECT_EQ(ToUtf8(msi.currentDirectory), "D:\\Win\\system32\\");
        LaunchCommand msu = BuildCommand(u"/p/a.msu", u"");
        EXPECT_EQ(ToUtf8(msu.commandLine), "\"D:\\Win\\System32\\wusa.exe\" \"Z:\\p\\a.msu\"");
    }
    {
        ScopedEnv comSpec("ComSpec", "/opt/wine/cmd.exe");
        LaunchCommand reg = BuildCommand(u"/p/a.reg", u"");
        EXPECT_EQ(ToUtf8(reg.commandLine),
                  "\"Z:\\opt\\wine\\cmd.exe\" /c REG IMPORT \"Z:\\p\\a.reg\"");
        EXPECT_EQ(ToUtf8(reg.currentDirectory), "Z:\\opt\\wine\\");
    }
}

TEST_F(CommandLines, NamesThatCouldRunSomethingElseAreRefused) {
    const std::u16string names[] = {
        u"/srv/pkg/a\"b.exe",
        u"/srv/pkg/x\" & calc & \".exe",
        u"/srv/pkg/a<b.exe",
        u"/srv/pkg/a>b.msi",
        u"/srv/pkg/a|b.exe",
        u"/srv/pkg/a?b.cmd",
        u"/srv/pkg/a*b.bat",
        u"/srv/pkg/a\\b.exe",
        u"/srv/pkg/a:b.exe",
        u"/srv/pk\"g/setup.reg",
        u"/srv/pkg/a\tb.exe",
        u"/srv/pkg/a\nb.msu",
        std::u16string(u"/srv/pkg/a\0b.exe", 16),
        u"C:\\pkg\\a:b.exe",
        u"1:\\pkg\\setup.exe",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(ToUtf8(name));
        LaunchCommand command = BuildCommand(name, u"/S");
        EXPECT_EQ(command.route, LaunchRoute::Refused);
        EXPECT_TRUE(command.commandLine.empty());
        EXPECT_NE(command.refusal.detail.find(u"Not started"), std::u16string::npos);

        RecordingHost host;
        std::uint32_t exitCode = 77;
        std::u16string whyNot;
        EXPECT_FALSE(ExecuteAndWait(name, u"/S", 5, exitCode, host, &whyNot));
        EXPECT_EQ(exitCode, 0u);
        EXPECT_NE(whyNot.find(u"Not started"), std::u16string::npos);
        EXPECT_EQ(host.pumps, 0);
        EXPECT_TRUE(host.opened.empty());
    }
}

// For ExecuteAndWait a name is a Linux path, so a Windows-looking one is a file in the current
// directory whose name Windows could not address.
TEST_F(CommandLines, WindowsLookingNamesAreLinuxNamesWhenRun) {
    for (std::u16string name :
         {u"C:\\Setup\\setup.exe", u"\\\\server\\share\\setup.msi", u"\\setup.exe"}) {
        SCOPED_TRACE(ToUtf8(name));
        RecordingHost host;
        std::uint32_t exitCode = 1;
        std::u16string whyNot;
        EXPECT_FALSE(ExecuteAndWait(name, u"/S", 5, exitCode, host, &whyNot));
        EXPECT_EQ(exitCode, 0u);
        EXPECT_NE(whyNot.find(u"Not started"), std::u16string::npos);
        EXPECT_EQ(host.pumps, 0);
    }
}

TEST_F(CommandLines, RefusalNamesTheCharacter) {
    EXPECT_NE(BuildCommand(u"/p/a\"b.exe", u"").refusal.detail.find(u"the character '\"'"),
              std::u16string::npos);
    EXPECT_NE(BuildCommand(u"/p/a\x1b"
                           u"b.exe",
                           u"")
                  .refusal.detail.find(u"control character U+001B"),
              std::u16string::npos);
}

TEST_F(CommandLines, ASystemProgramPathThatCannotBeQuotedIsRefused) {
    ScopedEnv winDir("WinDir", "C:\\a\" & calc & \"");
    LaunchCommand command = BuildCommand(u"/p/a.msi", u"");
    EXPECT_EQ(command.route, LaunchRoute::Refused);
    EXPECT_NE(command.refusal.detail.find(u"program path"), std::u16string::npos);
}

TEST(Extension, FromTheLastPeriodAfterTheLastSeparatorLowerCased) {
    EXPECT_EQ(ToUtf8(LaunchExtension(u"C:\\a\\SETUP.MSI")), ".msi");
    EXPECT_EQ(ToUtf8(LaunchExtension(u"/a/.exe")), ".exe");
    EXPECT_EQ(ToUtf8(LaunchExtension(u"/a/b.")), ".");
    EXPECT_EQ(ToUtf8(LaunchExtension(u"/a/b.tar.GZ")), ".gz");
    EXPECT_EQ(ToUtf8(LaunchExtension(u"/a.b/c")), "");
    EXPECT_EQ(ToUtf8(LaunchExtension(u"a.b\\c")), "");
    EXPECT_EQ(ToUtf8(LaunchExtension(u"a.b:c")), "");
    EXPECT_EQ(ToUtf8(LaunchExtension(u"/a/УСТАНОВКА.ЕХЕ")), ToUtf8(u".ехе"));
}

TEST(WinePath, UnixPathsGoToDriveZOthersStay) {
    EXPECT_EQ(ToUtf8(ToWinePath(u"/a/b.exe")), "Z:\\a\\b.exe");
    EXPECT_EQ(ToUtf8(ToWinePath(u"/")), "Z:\\");
    EXPECT_EQ(ToUtf8(ToWinePath(u"C:\\a\\b.exe")), "C:\\a\\b.exe");
    EXPECT_EQ(ToUtf8(ToWinePath(u"b.exe")), "b.exe");
    EXPECT_EQ(ToUtf8(ToWinePath(u"/home/ann/Загрузки/установка.exe")),
              ToUtf8(u"Z:\\home\\ann\\Загрузки\\установка.exe"));
}

using ExpandEnv = WithoutWindowsVariables;

TEST_F(ExpandEnv, ReferencesAreReplacedOrKept) {
    ScopedEnv one("TOVALIS_TEST_ONE", "first");
    ScopedEnv two("TOVALIS_TEST_TWO", "C:\\Программы");
    ScopedEnv mixed("Tovalis_Test_Mixed", "mixed");
    ScopedEnv undefined("TOVALIS_TEST_UNDEFINED", std::nullopt);
    ScopedEnv empty("TOVALIS_TEST_EMPTY", "");
    struct Row {
        std::u16string in;
        std::u16string out;
    };
    const Row rows[] = {
        {u"%TOVALIS_TEST_ONE%\\a.exe", u"first\\a.exe"},
        {u"a%TOVALIS_TEST_ONE%b%TOVALIS_TEST_ONE%c", u"afirstbfirstc"},
        {u"%TOVALIS_TEST_TWO%\\x", u"C:\\Программы\\x"},
        {u"%tovalis_test_mixed%", u"mixed"},
        {u"%TOVALIS_TEST_UNDEFINED%\\b", u"%TOVALIS_TEST_UNDEFINED%\\b"},
        {u"%TOVALIS_TEST_UNDEFINED%TOVALIS_TEST_ONE%",
         u"%TOVALIS_TEST_UNDEFINED%TOVALIS_TEST_ONE%"},
        {u"[%TOVALIS_TEST_EMPTY%]", u"[]"},
        {u"100%", u"100%"},
        {u"%%", u"%%"},
        {u"%A=B%", u"%A=B%"},
        {u"%WinDir%\\system32\\msiexec.exe", u"C:\\windows\\system32\\msiexec.exe"},
        {u"%windir%", u"C:\\windows"},
        {u"%ComSpec%", u"C:\\windows\\system32\\cmd.exe"},
        {u"%SystemRoot%", u"%SystemRoot%"},
        {u"", u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(ToUtf8(row.in));
        EXPECT_EQ(ToUtf8(ExpandEnvPath(row.in)), ToUtf8(row.out));
    }
}

TEST_F(ExpandEnv, TheEnvironmentWinsOverWinesDefaults) {
    ScopedEnv winDir("windir", "E:\\W");
    EXPECT_EQ(ToUtf8(ExpandEnvPath(u"%WinDir%\\x")), "E:\\W\\x");
}

TEST_F(ExpandEnv, ResultIsCappedAt4096Characters) {
    ScopedEnv big("TOVALIS_TEST_BIG", std::string(3000, 'a'));
    EXPECT_EQ(ExpandEnvPath(u"%TOVALIS_TEST_BIG%\\%TOVALIS_TEST_BIG%").size(), 4096u);
    EXPECT_EQ(ExpandEnvPath(std::u16string(5000, u'b')).size(), 4096u);
    std::u16string exact(4096, u'c');
    EXPECT_EQ(ExpandEnvPath(exact), exact);
}

TEST(ShellRoute, HandedToTheHostAndNotWaitedFor) {
    RecordingHost host;
    std::uint32_t exitCode = 123;
    std::u16string whyNot;
    EXPECT_TRUE(ExecuteAndWait(u"/srv/pkg/setup.exe.bak", u"/S", 5, exitCode, host, &whyNot));
    EXPECT_EQ(exitCode, 0u);
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(ToUtf8(host.opened[0].first), "/srv/pkg/setup.exe.bak");
    EXPECT_EQ(ToUtf8(host.opened[0].second), "/S");
    EXPECT_EQ(host.pumps, 0);
    EXPECT_TRUE(whyNot.empty());

    host.shellAccepts = false;
    exitCode = 9;
    EXPECT_FALSE(ExecuteAndWait(u"/srv/pkg/notes.txt", u"", 5, exitCode, host, &whyNot));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_FALSE(whyNot.empty());
}

TEST(ShellRoute, ARelativeNameIsTakenFromTheCurrentDirectory) {
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    RecordingHost host;
    std::uint32_t exitCode = 0;
    EXPECT_TRUE(ExecuteAndWait(u"docs/read me.txt", u"", 5, exitCode, host));
    ASSERT_EQ(host.opened.size(), 1u);
    std::string cwd = buffer;
    EXPECT_EQ(ToUtf8(host.opened[0].first), cwd + (cwd == "/" ? "" : "/") + "docs/read me.txt");
}

}  // namespace
}  // namespace tovalis
