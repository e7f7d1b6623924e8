// Which command uninstalls an entry silently, and why: the entry's own quiet command first, a
// package's product through msiexec, else its UninstallString with the builder's switches.
#include "sandbox/Uninstall.h"

#include <gtest/gtest.h>

#include "identify/InstallerLabels.h"

namespace tovalis {
namespace {

// A product code as the tests expect one: 32 hex digits grouped 8-4-4-4-12 between braces, 38
// characters in all.
constexpr const char* kProduct = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
// Ends in a backslash so that appending an entry name gives the full key, as the chooser sees keys
// read from the registry.
const std::string kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Sets only the four fields the chooser reads; quiet defaults to empty and windowsInstaller to
// false, so each case spells out just what it tests.
UninstallEntry Entry(const std::string& name, const std::string& uninstall,
                     const std::string& quiet = "", bool windowsInstaller = false) {
    UninstallEntry entry;
    entry.key = kUninstallKey + name;
    entry.uninstallString = uninstall;
    entry.quietUninstallString = quiet;
    entry.windowsInstaller = windowsInstaller;
    return entry;
}

TEST(Uninstall, TheCommandAndWhy) {
    struct Case {
        const char* name;
        UninstallEntry entry;
        std::u16string_view label;
        std::string command;  // empty: none
        std::string why;
    };
    // The cases follow the order of preference. The "msiexec string" case has label Unknown, so a
    // package is known from its UninstallString, not from the builder. The GUID-named entry with
    // an ordinary exe shows that a key name shaped like a product code alone does not make a
    // package.
    const Case cases[] = {
        {"quiet string first", Entry("Box", "\"C:\\B\\u.exe\"", "\"C:\\B\\u.exe\" /S /quiet"),
         label::Nsis, "\"C:\\B\\u.exe\" /S /quiet", "the entry's QuietUninstallString"},
        {"NSIS switch added", Entry("Box", "\"C:\\B\\u.exe\""), label::Nsis, "\"C:\\B\\u.exe\" /S",
         "the entry's UninstallString with NSIS's silent switch /S"},
        {"Inno Setup switches added", Entry("App_is1", "\"C:\\A\\unins000.exe\""), label::InnoSetup,
         "\"C:\\A\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART",
         "the entry's UninstallString with Inno Setup's silent switch /VERYSILENT "
         "/SUPPRESSMSGBOXES /NORESTART"},
        {"package by its flag", Entry(kProduct, "MsiExec.exe /I" + std::string(kProduct), "", true),
         label::WindowsMsi, "msiexec /x " + std::string(kProduct) + " /qn",
         "a Windows Installer product: msiexec /x with its product code and /qn"},
        {"package by its msiexec string", Entry(kProduct, "MsiExec.exe /X" + std::string(kProduct)),
         label::Unknown, "msiexec /x " + std::string(kProduct) + " /qn",
         "a Windows Installer product: msiexec /x with its product code and /qn"},
        {"a GUID name alone is no package", Entry(kProduct, "\"C:\\G\\u.exe\""), label::Nsis,
         "\"C:\\G\\u.exe\" /S", "the entry's UninstallString with NSIS's silent switch /S"},
        {"no switch known", Entry("Odd", "C:\\O\\remove.exe"), label::Wise, "C:\\O\\remove.exe",
         "the entry's UninstallString as it is: no silent switch is known for its builder"},
        {"nothing to run", Entry("Empty", ""), label::Nsis, "",
         "the entry has neither a QuietUninstallString nor an UninstallString"},
    };
    for (const Case& c : cases) {
        // The label is turned into the builder's switches first, so the chooser works from those
        // switches and not from the label; an empty commandLine means nothing can run, and why
        // must still give the reason.
        const UninstallCommand chosen =
            ChooseUninstallCommand(c.entry, UninstallOptionsFor(c.label));
        EXPECT_EQ(chosen.commandLine, c.command) << c.name;
        EXPECT_EQ(chosen.why, c.why) << c.name;
    }
}

TEST(Uninstall, ProductCodesAreWholeGuids) {
    // Each name breaks the form in one way: a hex digit short, no braces, a G that is no hex
    // digit, a plus for a hyphen; even with windowsInstaller set, each yields an empty product
    // code.
    for (const char* name :
         {"{12345678-9ABC-DEF0-1234-56789ABCDEF}", "12345678-9ABC-DEF0-1234-56789ABCDEF0",
          "{12345678-9ABC-DEF0-1234-56789ABCDEFG}", "{12345678+9ABC-DEF0-1234-56789ABCDEF0}"})
        EXPECT_EQ(ProductCodeOf(Entry(name, "msiexec /x", "", true)), "") << name;
    // The UninstallString is empty here, so the product code can come only from the entry's key
    // name.
    EXPECT_EQ(ProductCodeOf(Entry(kProduct, "", "", true)), kProduct);
}

}  // namespace
}  // namespace tovalis
