// `tovalis-cli manifest` on installers made here: the 64-bit makensis sample, wixl packages for
// x86 and x64 from sample.wxs, and the package wrapped in a program. Each manifest is read back
// with yaml-cpp, checked against the schema's facts, and its fields against what the inputs
// say. With --sandbox: a proven run of a real NSIS installer (its Uninstall entry in the
// manifest), and an installer that shows its window (no manifest, the reason).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/ManifestSchema.h"

extern char** environ;

namespace tovalis::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Result {
    int status = -1;
    std::string out, err;
};

// The command line with `arguments`, this process's environment and `extra` entries.
Result RunCli(const std::vector<std::string>& arguments,
              const std::vector<std::string>& extra = {}) {
    static int counter = 0;
    const fs::path dir =
        fs::temp_directory_path() /
        ("tovalis-manifest-run-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    std::vector<std::string> args{TOVALIS_CLI_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::string_view(*entry).rfind("TOVALIS_TRUST_STORE=", 0) != 0)
            environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    Result result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    fs::remove_all(dir);
    return result;
}

// The three files a run wrote, by their manifest type.
std::map<std::string, fs::path> Written(const Result& r) {
    std::map<std::string, fs::path> files;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = fs::path(line).filename().string();
        const std::string type = name.find(".installer.yaml") != std::string::npos ? "installer"
                                 : name.find(".locale.") != std::string::npos      ? "defaultLocale"
                                                                                   : "version";
        files[type] = line;
    }
    return files;
}

// A value by its path, the first list item where the path meets a list.
std::string Get(YAML::Node node, const std::string& path) {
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

// What the command line's batch form says of a file.
json FactsOf(const std::string& file) {
    const Result r = RunCli({"--format", "json", file});
    const json all = json::parse(r.out, nullptr, false);
    return all.is_array() && !all.empty() ? all[0] : json();
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class ManifestCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* file :
             {TOVALIS_SAMPLE_INSTALLER, TOVALIS_MSI_X86, TOVALIS_MSI_X64, TOVALIS_WRAPPER_PROGRAM})
            ASSERT_TRUE(fs::is_regular_file(file)) << file << " was not built";
        m_dir = fs::temp_directory_path() / ("tovalis-manifest-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_wrapped = (m_dir / "wrapped-setup.exe").string();
        std::ofstream(m_wrapped, std::ios::binary)
            << ReadAll(TOVALIS_WRAPPER_PROGRAM) << ReadAll(TOVALIS_MSI_X86);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    std::string m_wrapped;
};

TEST_F(ManifestCommand, StaticManifestsPassTheSchemaAndSayWhatTheInputsSay) {
    const json x86 = FactsOf(TOVALIS_MSI_X86);
    const json x64 = FactsOf(TOVALIS_MSI_X64);
    const json nsis = FactsOf(TOVALIS_SAMPLE_INSTALLER);
    ASSERT_TRUE(x86["msi"].is_object() && x64["msi"].is_object() && nsis["sha256"].is_string());
    const json wrapped = FactsOf(m_wrapped);
    using Fields = std::map<std::string, std::string>;
    // sample.wxs and sample.nsi, as the manifests must tell them.
    const Fields package = {
        {"defaultLocale:PackageName", "Tovalis Sample Package"},
        {"defaultLocale:Publisher", "Tovalis Project"},
        {"defaultLocale:PackageLocale", "en-US"},
        {"defaultLocale:ShortDescription", "Tovalis sample package"},
        {"defaultLocale:License", "MIT"},
        {"version:PackageIdentifier", "TovalisProject.TovalisSamplePackage"},
        {"version:PackageVersion", "1.2.3.0"},
        {"version:DefaultLocale", "en-US"},
        {"installer:InstallerSwitches.Silent", "/qn"},
        {"installer:InstallerSwitches.Custom", "/norestart"},
        {"installer:UpgradeBehavior", "install"},
        {"installer:Scope", "user"},
    };
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> extra;
        Fields fields;
        Fields more;
    } cases[] = {
        {"64-bit NSIS installer",
         TOVALIS_SAMPLE_INSTALLER,
         {},
         {{"defaultLocale:PackageName", "Tovalis Sample"},
          {"defaultLocale:Publisher", "Tovalis Project"},
          {"defaultLocale:ShortDescription", "Tovalis Sample Setup"},
          {"defaultLocale:Copyright", "Copyright (C) 2026 Tovalis Project"},
          {"defaultLocale:PackageLocale", "en-US"},
          {"version:PackageIdentifier", "TovalisProject.TovalisSample"},
          {"version:PackageVersion", "1.2.3"},
          {"installer:InstallerType", "nullsoft"},
          {"installer:InstallerSwitches.Silent", "/S"},
          {"installer:InstallerSwitches.InstallLocation", "/D=<INSTALLPATH>"},
          {"installer:InstallerSwitches.Log", "<none>"},
          {"installer:ElevationRequirement", "<none>"},
          {"installer:ProductCode", "<none>"},
          {"installer:Installers.Architecture", "x64"},
          {"installer:Installers.InstallerSha256", Upper(nsis["sha256"])}},
         {}},
        {"wixl package for x86",
         TOVALIS_MSI_X86,
         {},
         package,
         {{"installer:InstallerType", "msi"},
          {"installer:Installers.Architecture", "x86"},
          {"installer:ProductCode", x86["msi"]["productCode"]},
          {"installer:Installers.InstallerSha256", Upper(x86["sha256"])}}},
        {"wixl package for x64",
         TOVALIS_MSI_X64,
         {},
         package,
         {{"installer:InstallerType", "msi"},
          {"installer:Installers.Architecture", "x64"},
          {"installer:ProductCode", x64["msi"]["productCode"]},
          {"installer:Installers.InstallerSha256", Upper(x64["sha256"])}}},
        {"package wrapped in a program",
         m_wrapped,
         {"--silent", "/quiet", "--silent-with-progress", "/passive"},
         {{"defaultLocale:PackageName", "Tovalis Sample Package"},
          {"defaultLocale:Publisher", "Tovalis Project"},
          {"version:PackageVersion", "1.2.3.0"},
          {"installer:InstallerType", "exe"},
          {"installer:InstallerSwitches.Silent", "/quiet"},
          {"installer:InstallerSwitches.SilentWithProgress", "/passive"},
          {"installer:Installers.Architecture", "x86"},
          {"installer:ProductCode", x86["msi"]["productCode"]}},
         {{"installer:Installers.InstallerSha256", Upper(wrapped["sha256"])}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = m_dir / "out";
        fs::remove_all(out);
        std::vector<std::string> args = {"manifest",  "--url", "https://example.org/setup",
                                         "--license", "MIT",   "--out",
                                         out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(c.file);
        const Result r = RunCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto files = Written(r);
        ASSERT_EQ(files.size(), 3u) << r.out;
        std::map<std::string, YAML::Node> documents;
        for (const auto& [type, path] : files) {
            EXPECT_EQ(path.parent_path().string().rfind(out.string() + "/manifests/t/", 0), 0u)
                << path;
            const std::string text = ReadAll(path);
            EXPECT_EQ(text.rfind("# yaml-language-server: $schema=https://aka.ms/winget-manifest." +
                                     type + ".1.10.0.schema.json\n",
                                 0),
                      0u)
                << text;
            EXPECT_NE(text.find("builder's public documentation only"), std::string::npos);
            documents[type] = YAML::LoadFile(path.string());
            EXPECT_EQ(SchemaProblems(documents[type], type), std::vector<std::string>{}) << type;
        }
        for (const Fields* fields : {&c.fields, &c.more}) {
            for (const auto& [where, value] : *fields) {
                const std::string type = where.substr(0, where.find(':'));
                EXPECT_EQ(Get(documents[type], where.substr(where.find(':') + 1)), value) << where;
            }
        }
    }
}

TEST_F(ManifestCommand, MissingInputsAreNamed) {
    const fs::path out = m_dir / "out";
    const Result r = RunCli({"manifest", "--out", out.string(), TOVALIS_SAMPLE_INSTALLER});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "");
    for (const char* line : {"tovalis-cli: manifest: missing License (--license)\n",
                             "tovalis-cli: manifest: missing InstallerUrl (--url)\n",
                             "no manifest written: give what is missing, or --partial\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    // The wrapped package: its switches are the wrapper's, which nothing documents.
    const Result wrapped = RunCli({"manifest", "--url", "https://example.org/w.exe", "--license",
                                   "MIT", "--out", out.string(), m_wrapped});
    EXPECT_EQ(wrapped.status, 6);
    EXPECT_NE(wrapped.err.find("missing InstallerSwitches.Silent (--silent)"), std::string::npos)
        << wrapped.err;

    const Result partial =
        RunCli({"manifest", "--partial", "--out", out.string(), TOVALIS_SAMPLE_INSTALLER});
    EXPECT_EQ(partial.status, 0) << partial.err;
    const auto files = Written(partial);
    ASSERT_EQ(files.size(), 3u) << partial.out;
    const std::string installer = ReadAll(files.at("installer"));
    EXPECT_NE(installer.find("# Partial: missing License, InstallerUrl\n"), std::string::npos)
        << installer;
    EXPECT_EQ(Get(YAML::LoadFile(files.at("installer").string()), "InstallerType"), "nullsoft");

    // Usage errors.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"manifest"},
                                               {"manifest", "--timeout", "5", m_wrapped},
                                               {"manifest", "--no-such-option", m_wrapped},
                                               {"manifest", m_wrapped, m_wrapped}})
        EXPECT_EQ(RunCli(args).status, 2) << args.back();
    const Result help = RunCli({"manifest", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--url", "--license", "--id", "--version", "--out", "--partial",
                               "--sandbox", "--locale", "--silent"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// The sandbox's runs: one template prefix in the build tree, shared with nothing else.
std::vector<std::string> SandboxEnvironment() {
    return {"XDG_CACHE_HOME=" TOVALIS_MANIFEST_CACHE_DIR};
}

TEST_F(ManifestCommand, SandboxedRunProvesTheSwitches) {
    ASSERT_TRUE(fs::is_regular_file(TOVALIS_BOX_SETUP)) << TOVALIS_BOX_SETUP;
    const fs::path out = m_dir / "proven";
    // The installer has no version resource: its language is given, its description is not.
    const Result r = RunCli({"manifest", "--sandbox", "--timeout", "300", "--partial", "--url",
                             "https://example.org/box-setup.exe", "--license", "MIT", "--locale",
                             "en-US", "--out", out.string(), TOVALIS_BOX_SETUP},
                            SandboxEnvironment());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = Written(r);
    ASSERT_EQ(files.size(), 3u) << r.out;
    const std::string text = ReadAll(files.at("installer"));
    EXPECT_NE(text.find("# Proven by tovalis-cli: a sandboxed run with \"/S\" ended by itself "
                        "with exit code 0 and showed no window (silent)\n# Run on "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("documentation only"), std::string::npos);
    const YAML::Node installer = YAML::LoadFile(files.at("installer").string());
    EXPECT_EQ(SchemaProblems(installer, "installer"), std::vector<std::string>{});
    for (const auto& [path, value] : std::map<std::string, std::string>{
             {"ProductCode", "TovalisBox"},
             {"Scope", "machine"},
             {"ElevationRequirement", "elevatesSelf"},
             {"InstallerType", "nullsoft"},
             {"AppsAndFeaturesEntries.DisplayName", "Tovalis Box"},
             {"AppsAndFeaturesEntries.Publisher", "Tovalis Project"},
             {"AppsAndFeaturesEntries.DisplayVersion", "1.0.0"},
             {"AppsAndFeaturesEntries.ProductCode", "TovalisBox"},
             {"InstallationMetadata.DefaultInstallLocation", "%ProgramFiles%\\Tovalis Box"},
             {"Installers.Architecture", "x64"},
         })
        EXPECT_EQ(Get(installer, path), value) << path;
    // Publisher, name and version from the Uninstall entry.
    const YAML::Node locale = YAML::LoadFile(files.at("defaultLocale").string());
    EXPECT_EQ(Get(locale, "Publisher"), "Tovalis Project");
    EXPECT_EQ(Get(locale, "PackageName"), "Tovalis Box");
    EXPECT_EQ(Get(locale, "PackageVersion"), "1.0.0");
    EXPECT_NE(r.err.find("missing ShortDescription"), std::string::npos) << r.err;
}

TEST_F(ManifestCommand, AnInstallerThatShowsAWindowGivesNoManifest) {
    ASSERT_TRUE(fs::is_regular_file(TOVALIS_WINDOW_SETUP)) << TOVALIS_WINDOW_SETUP;
    const fs::path out = m_dir / "window";
    const Result r = RunCli({"manifest", "--sandbox", "--timeout", "300", "--url",
                             "https://example.org/window-setup.exe", "--license", "MIT", "--out",
                             out.string(), TOVALIS_WINDOW_SETUP},
                            SandboxEnvironment());
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tovalis-cli: manifest: no manifest: the installer showed a window"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tovalis::test
