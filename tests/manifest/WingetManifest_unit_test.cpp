// The manifest made from facts in memory: identifiers made valid, folder tokens, the installer
// types and the builders' switch sets, what is missing, the proof of a run, and every complete
// manifest read back and checked against the schema's facts.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "manifest/ManifestSchema.h"
#include "manifest/WingetManifest.h"

namespace tovalis::test {
namespace {

using namespace tovalis::manifest;

TEST(WingetManifest, IdentifiersMadeValid) {
    const struct {
        const char* publisher;
        const char* name;
        const char* identifier;
    } cases[] = {
        {"Tovalis Project", "Tovalis Sample", "TovalisProject.TovalisSample"},
        {"A.B: \"C\" <d>|e*?", "x/y\\z\t1", "ABCde.xyz1"},
        {"M\xC3\xBCller GmbH", "\xE6\x97\xA5\xE6\x9C\xAC",
         "M\xC3\xBCllerGmbH.\xE6\x97\xA5\xE6\x9C\xAC"},
        {"0123456789012345678901234567890123456789", "N", "01234567890123456789012345678901.N"},
        {"", "Name", ""},
        {"Publisher", "...", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeIdentifier(c.publisher, c.name), c.identifier) << c.publisher;
        if (*c.identifier) {
            EXPECT_TRUE(IsValidIdentifier(c.identifier)) << c.identifier;
        }
    }
    for (const char* bad : {"One", "a..b", ".a.b", "a.b.", "a b.c", "a.b.c.d.e.f.g.h.i",
                            "012345678901234567890123456789012.x", "a/b.c", ""})
        EXPECT_FALSE(IsValidIdentifier(bad)) << bad;
    EXPECT_TRUE(IsValidIdentifier("a.b.c.d.e.f.g.h"));
}

TEST(WingetManifest, FolderTokens) {
    const struct {
        const char* path;
        const char* tokens;
    } cases[] = {
        {"C:\\Program Files\\Tovalis Box", "%ProgramFiles%\\Tovalis Box"},
        {"C:\\Program Files (x86)\\Old", "%ProgramFiles(x86)%\\Old"},
        {"c:\\program files\\x", "%ProgramFiles%\\x"},
        {"C:\\Program Files\\Common Files\\Lib", "%CommonProgramFiles%\\Lib"},
        {"C:\\ProgramData\\Data", "%ProgramData%\\Data"},
        {"C:\\users\\someone\\AppData\\Local\\Programs\\App", "%LocalAppData%\\Programs\\App"},
        {"C:\\users\\someone\\AppData\\Roaming\\App", "%AppData%\\App"},
        {"C:\\users\\someone\\Temp\\Setup", "%Temp%\\Setup"},
        {"C:\\users\\someone\\Apps", "%UserProfile%\\Apps"},
        {"C:\\Program FilesX\\y", "C:\\Program FilesX\\y"},
        {"D:\\Elsewhere", "D:\\Elsewhere"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithFolderTokens(c.path), c.tokens) << c.path;
}

InstallerFacts Facts(const char* installerId) {
    InstallerFacts f;
    f.fileName = "setup.exe";
    f.installerId = installerId;
    f.installerConfirmed = true;
    f.productName = "Tovalis Sample";
    f.companyName = "Tovalis Project";
    f.productVersion = "1.10";
    f.fileDescription = "Tovalis Sample Setup";
    f.architecture = "x64";
    f.locale = "en-US";
    f.sha256 = std::string(64, 'a');
    return f;
}

ManifestChoices Complete() {
    ManifestChoices c;
    c.url = "https://example.org/setup.exe";
    c.license = "MIT";
    return c;
}

// Each of the three texts parsed back and checked; the problems, each named with its file.
std::vector<std::string> Problems(const ManifestFiles& m) {
    std::vector<std::string> all;
    for (const auto& [text, type] :
         {std::pair{&m.versionYaml, "version"}, std::pair{&m.installerYaml, "installer"},
          std::pair{&m.localeYaml, "defaultLocale"}}) {
        EXPECT_EQ(text->rfind("# yaml-language-server: $schema=https://aka.ms/winget-manifest." +
                                  std::string(type) + ".1.10.0.schema.json\n",
                              0),
                  0u)
            << *text;
        for (const std::string& problem : SchemaProblems(YAML::Load(*text), type))
            all.push_back(std::string(type) + ": " + problem);
    }
    return all;
}

std::string Get(const std::string& yaml, const std::string& path) {
    YAML::Node node = YAML::Load(yaml);
    std::string rest = path;
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string key = rest.substr(0, dot);
        node.reset(node.IsSequence() ? node[0][key] : node[key]);
        if (!node)
            return "<none>";
        if (dot == std::string::npos)
            break;
        rest = rest.substr(dot + 1);
    }
    return node.IsScalar() ? node.Scalar() : "<not text>";
}

TEST(WingetManifest, TypesAndTheBuildersSwitches) {
    const struct {
        const char* id;
        bool burn;
        const char* type;
        const char* silent;
        const char* withProgress;
        const char* location;
        const char* log;
        const char* custom;
    } cases[] = {
        {"nsis", false, "nullsoft", "/S", "/S", "/D=<INSTALLPATH>", "<none>", "<none>"},
        {"inno-setup", false, "inno", "/VERYSILENT /SUPPRESSMSGBOXES", "/SILENT",
         "/DIR=\"<INSTALLPATH>\"", "/LOG=\"<LOGPATH>\"", "/NORESTART"},
        {"wix-toolset", true, "burn", "/quiet", "/passive", "<none>", "/log \"<LOGPATH>\"",
         "/norestart"},
        {"7z-sfx", false, "exe", "-y", "-y", "<none>", "<none>", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        InstallerFacts f = Facts(c.id);
        f.burn = c.burn;
        f.key = c.id == std::string("7z-sfx") ? "-y" : "";
        const ManifestFiles m = MakeManifest(f, Complete());
        EXPECT_TRUE(m.missing.empty()) << m.missing.front();
        EXPECT_EQ(Problems(m), std::vector<std::string>{});
        EXPECT_EQ(Get(m.installerYaml, "InstallerType"), c.type);
        EXPECT_EQ(Get(m.installerYaml, "InstallerSwitches.Silent"), c.silent);
        EXPECT_EQ(Get(m.installerYaml, "InstallerSwitches.SilentWithProgress"), c.withProgress);
        EXPECT_EQ(Get(m.installerYaml, "InstallerSwitches.InstallLocation"), c.location);
        EXPECT_EQ(Get(m.installerYaml, "InstallerSwitches.Log"), c.log);
        EXPECT_EQ(Get(m.installerYaml, "InstallerSwitches.Custom"), c.custom);
        // A version that a reader would take for a number stays text.
        EXPECT_NE(m.installerYaml.find("PackageVersion: '1.10'\n"), std::string::npos)
            << m.installerYaml;
        EXPECT_NE(m.installerYaml.find("builder's public documentation only"), std::string::npos);
    }

    // A package: its properties before the version resource, its switches through msiexec, its
    // scope from ALLUSERS.
    InstallerFacts package = Facts("windows-msi");
    MsiFacts msi;
    msi.productName = "Tovalis Sample Package";
    msi.manufacturer = "Tovalis Project";
    msi.productVersion = "1.2.3.0";
    msi.productCode = "{11111111-2222-3333-4444-555555555555}";
    msi.upgradeCode = "{5C7D6A4E-3B1F-4E0A-9C52-7A1D2E3F4B60}";
    msi.platform = "Intel";
    msi.subject = "Tovalis sample package";
    msi.allUsers = "1";
    package.package = msi;
    package.productName = package.fileDescription = "";
    const ManifestFiles m = MakeManifest(package, Complete());
    EXPECT_EQ(Problems(m), std::vector<std::string>{});
    for (const auto& [path, value] : std::vector<std::pair<std::string, std::string>>{
             {"InstallerType", "msi"},
             {"Scope", "machine"},
             {"UpgradeBehavior", "install"},
             {"ProductCode", "{11111111-2222-3333-4444-555555555555}"},
             {"InstallerSwitches.Silent", "/qn"},
             {"InstallerSwitches.SilentWithProgress", "/qb"},
             {"InstallerSwitches.Log", "/l*v \"<LOGPATH>\""},
             {"InstallerSwitches.Custom", "/norestart"},
             {"Installers.Architecture", "x86"},
             {"Installers.InstallerSha256", std::string(64, 'A')},
         })
        EXPECT_EQ(Get(m.installerYaml, path), value) << path;
    EXPECT_EQ(Get(m.localeYaml, "PackageName"), "Tovalis Sample Package");
    EXPECT_EQ(Get(m.localeYaml, "ShortDescription"), "Tovalis sample package");
    EXPECT_EQ(Get(m.versionYaml, "PackageVersion"), "1.2.3.0");
    EXPECT_EQ(m.folder, "manifests/t/TovalisProject/TovalisSamplePackage/1.2.3.0");
    EXPECT_EQ(m.localeFile, "TovalisProject.TovalisSamplePackage.locale.en-US.yaml");
}

TEST(WingetManifest, WhatIsMissingIsNamed) {
    const struct {
        const char* name;
        InstallerFacts facts;
        ManifestChoices choices;
        std::vector<std::string> missing;
    } cases[] = {
        {"no url or license", Facts("nsis"), {}, {"License", "InstallerUrl"}},
        {"a label nothing backs",
         [] {
             InstallerFacts f = Facts("nsis");
             f.installerConfirmed = false;
             return f;
         }(),
         Complete(),
         {"InstallerType"}},
        {"an exe with no key",
         [] {
             InstallerFacts f = Facts("unknown");
             f.package = MsiFacts{};
             f.packageInside = true;
             return f;
         }(),
         Complete(),
         {"InstallerSwitches.Silent", "InstallerSwitches.SilentWithProgress"}},
        {"nothing in the file",
         [] {
             InstallerFacts f;
             f.installerId = "nsis";
             return f;
         }(),
         Complete(),
         {"PackageIdentifier", "PackageVersion", "Publisher", "PackageName", "PackageLocale",
          "ShortDescription", "InstallerSha256", "Architecture"}},
    };
    for (const auto& c : cases) {
        const ManifestFiles m = MakeManifest(c.facts, c.choices);
        std::vector<std::string> fields;
        for (const std::string& one : m.missing)
            fields.push_back(one.substr(0, one.find(' ')));
        EXPECT_EQ(fields, c.missing) << c.name;
        EXPECT_NE(m.installerYaml.find("# Partial: missing "), std::string::npos) << c.name;
    }
    // The options stand in for what the file lacks.
    InstallerFacts bare;
    bare.installerId = "nsis";
    bare.installerConfirmed = true;
    bare.sha256 = std::string(64, 'b');
    bare.architecture = "x86";
    ManifestChoices given = Complete();
    given.id = "Some.Package";
    given.version = "2.0";
    given.locale = "de-DE";
    const ManifestFiles m = MakeManifest(bare, given);
    std::vector<std::string> fields;
    for (const std::string& one : m.missing)
        fields.push_back(one.substr(0, one.find(' ')));
    EXPECT_EQ(fields, (std::vector<std::string>{"Publisher", "PackageName", "ShortDescription"}));
    EXPECT_EQ(Get(m.versionYaml, "PackageIdentifier"), "Some.Package");
    EXPECT_EQ(Get(m.versionYaml, "DefaultLocale"), "de-DE");
}

// After a proven run: the Uninstall entry gives the product code, the entries, the scope and
// the install location; the files say how it was proven.
TEST(WingetManifest, WhatAProvenRunAdds) {
    InstallerFacts f = Facts("nsis");
    ProvenRun run;
    run.parameters = "/S";
    run.exitCode = 0;
    run.wineVersion = "wine-8.0";
    run.date = "2026-12-16T23:00:00Z";
    run.entries.push_back(
        {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TovalisBox", "64-bit",
         "Tovalis Box", "1.0.0", "Tovalis Project", "C:\\Program Files\\Tovalis Box"});
    f.run = run;
    const ManifestFiles m = MakeManifest(f, Complete());
    EXPECT_EQ(Problems(m), std::vector<std::string>{});
    for (const auto& [path, value] : std::vector<std::pair<std::string, std::string>>{
             {"ProductCode", "TovalisBox"},
             {"Scope", "machine"},
             {"AppsAndFeaturesEntries.DisplayName", "Tovalis Box"},
             {"AppsAndFeaturesEntries.Publisher", "Tovalis Project"},
             {"AppsAndFeaturesEntries.DisplayVersion", "1.0.0"},
             {"AppsAndFeaturesEntries.ProductCode", "TovalisBox"},
             {"AppsAndFeaturesEntries.InstallerType", "nullsoft"},
             {"InstallationMetadata.DefaultInstallLocation", "%ProgramFiles%\\Tovalis Box"},
         })
        EXPECT_EQ(Get(m.installerYaml, path), value) << path;
    for (const std::string* text : {&m.versionYaml, &m.installerYaml, &m.localeYaml}) {
        EXPECT_NE(text->find("# Proven by tovalis-cli: a sandboxed run with \"/S\" ended by itself "
                             "with exit code 0 and showed no window (silent)\n# Run on "
                             "2026-12-16T23:00:00Z with wine-8.0\n"),
                  std::string::npos)
            << *text;
        EXPECT_EQ(text->find("documentation only"), std::string::npos);
    }
    // A per-user entry makes a per-user scope.
    f.run->entries.front().view = "user";
    EXPECT_EQ(Get(MakeManifest(f, Complete()).installerYaml, "Scope"), "user");
}

// What the run hooked into becomes Commands, FileExtensions and Protocols, each made valid for
// the schema: App Paths names and the programs in a folder added to PATH, without ".exe";
// extensions without the dot; schemes in lower case; duplicates and invalid names dropped.
TEST(WingetManifest, TheFootprintsListsMadeValid) {
    Footprint footprint;
    footprint.appPaths = {{"", "Tovalis.exe", "C:\\T\\tovalis.exe"},
                          {"", "TOVALIS.EXE", "C:\\T\\tovalis.exe"},
                          {"", "bad:name.exe", ""},
                          {"", std::string(50, 'x') + ".exe", ""}};
    footprint.pathChanges = {{"machine", {"C:\\T\\bin\\"}, {}}};
    for (const char* path : {"C:\\T\\bin\\tvtool.exe", "C:\\T\\bin\\sub\\deep.exe",
                             "C:\\T\\bin\\readme.txt", "C:\\T\\other.exe"}) {
        FootprintFile file;
        file.path = path;
        footprint.files.push_back(file);
    }
    footprint.fileAssociations = {
        {"", ".TVX", "Tovalis.Doc", ""}, {"", ".tvx", "", ""}, {"", ".a/b", "", ""}};
    footprint.urlProtocols = {{"", "Tovalis-Test", ""}, {"", "9bad", ""}};
    const FootprintLists lists = ListsOfFootprint(footprint);
    EXPECT_EQ(lists.commands, (std::vector<std::string>{"Tovalis", "tvtool"}));
    EXPECT_EQ(lists.fileExtensions, std::vector<std::string>{"tvx"});
    EXPECT_EQ(lists.protocols, std::vector<std::string>{"tovalis-test"});

    InstallerFacts f = Facts("nsis");
    ProvenRun run;
    run.parameters = "/S";
    run.commands = lists.commands;
    run.fileExtensions = lists.fileExtensions;
    run.protocols = lists.protocols;
    f.run = run;
    const ManifestFiles m = MakeManifest(f, Complete());
    EXPECT_EQ(Problems(m), std::vector<std::string>{});
    const YAML::Node installer = YAML::Load(m.installerYaml);
    EXPECT_EQ(installer["Commands"].as<std::vector<std::string>>(), lists.commands);
    EXPECT_EQ(installer["FileExtensions"].as<std::vector<std::string>>(), lists.fileExtensions);
    EXPECT_EQ(installer["Protocols"].as<std::vector<std::string>>(), lists.protocols);
    // Nothing hooked in: no empty lists.
    f.run->commands.clear();
    f.run->fileExtensions.clear();
    f.run->protocols.clear();
    const YAML::Node bare = YAML::Load(MakeManifest(f, Complete()).installerYaml);
    EXPECT_FALSE(bare["Commands"] || bare["FileExtensions"] || bare["Protocols"]);
}

// The install folder when the Uninstall entry does not name one: the one folder the run made
// under Program Files; none when it made several, or none there.
TEST(WingetManifest, InstallFolderFromTheNewFolders) {
    const std::string box = "C:\\Program Files\\Tovalis Box";
    EXPECT_EQ(InstallFolderOf({box, "C:\\ProgramData\\Box"}), box);
    EXPECT_EQ(InstallFolderOf({box, "C:\\Program Files (x86)\\Other"}), "");
    EXPECT_EQ(InstallFolderOf({"C:\\users\\ann\\AppData\\Local\\Box"}), "");

    InstallerFacts f = Facts("nsis");
    ProvenRun run;
    run.parameters = "/S";
    run.entries.push_back({"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Box",
                           "64-bit", "Box", "1.0", "Tovalis Project", ""});
    run.installFolder = box;
    f.run = run;
    ManifestFiles m = MakeManifest(f, Complete());
    EXPECT_EQ(Problems(m), std::vector<std::string>{});
    EXPECT_EQ(Get(m.installerYaml, "InstallationMetadata.DefaultInstallLocation"),
              "%ProgramFiles%\\Tovalis Box");
    // The entry's own word wins.
    f.run->entries.front().installLocation = "C:\\Program Files\\Stated";
    m = MakeManifest(f, Complete());
    EXPECT_EQ(Get(m.installerYaml, "InstallationMetadata.DefaultInstallLocation"),
              "%ProgramFiles%\\Stated");
}

}  // namespace
}  // namespace tovalis::test
