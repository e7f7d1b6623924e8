// Runs the built tovalis-cli on real installers made at build time and checks what it prints.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the command line with an argument vector and collects its output and exit status.
// The environment is this process's, without TOVALIS_TRUST_STORE, plus `extraEnvironment`.
Result RunCli(const std::vector<std::string>& arguments,
              const std::vector<std::string>& extraEnvironment = {}) {
    static int counter = 0;
    const fs::path dir =
        fs::temp_directory_path() /
        ("tovalis-cli-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    const std::string outPath = (dir / "out").string();
    const std::string errPath = (dir / "err").string();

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
    // Runs use the build's Wine prefix, as the test script sets it, never the user's own.
    if (!getenv("WINEPREFIX"))
        environment.push_back(std::string("WINEPREFIX=") + TOVALIS_SOURCE_DIR "/build/wineprefix");
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    Result result;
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

json ParseJson(const Result& result, int status = 0) {
    EXPECT_EQ(result.status, status) << result.err;
    EXPECT_TRUE(json::accept(result.out)) << result.out;
    return json::parse(result.out, nullptr, false);
}

std::string Text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "<missing>";
}

struct Field {
    const char* key;
    std::string value;
};

void ExpectFields(const json& object, std::initializer_list<Field> fields) {
    for (const auto& field : fields)
        EXPECT_EQ(Text(object, field.key), field.value) << field.key;
}

// The installers that the build makes; a missing one means its tool was not installed.
const std::string kSample = TOVALIS_SAMPLE_INSTALLER;
const std::string kMsi = TOVALIS_SAMPLE_MSI;
const std::string kExitWith = TOVALIS_EXIT_WITH;

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(kSample))
            << kSample << " was not built: is makensis (Debian nsis) installed?";
        ASSERT_TRUE(fs::is_regular_file(kMsi)) << kMsi << " was not built: is wixl installed?";
    }
};

TEST_F(CliTest, NsisSampleInJson) {
    const json j = ParseJson(RunCli({"--json", kSample}));
    ASSERT_TRUE(j.is_object()) << j.dump();
    ExpectFields(j, {
                        {"path", kSample},
                        {"file", "tovalis-sample-setup.exe"},
                        {"installer", "NSIS"},
                        {"key", "/S"},
                        {"status", ""},
                        {"fileSize", std::to_string(fs::file_size(kSample))},
                        {"fileVersion", "1.2.3.4"},
                        {"productVersion", "1.2.3"},
                        {"productName", "Tovalis Sample"},
                        {"companyName", "Tovalis Project"},
                        {"legalCopyright", "Copyright (C) 2026 Tovalis Project"},
                        {"fileDescription", "Tovalis Sample Setup"},
                        {"comments", "A tiny installer that installs nothing"},
                        {"trustReason", "unsigned"},
                        {"error", ""},
                    });
    EXPECT_EQ(j.value("installerIcon", -2), 1);
    EXPECT_EQ(j.value("trusted", true), false);
    EXPECT_EQ(Text(j, "caption").rfind("Tovalis ", 0), 0u) << Text(j, "caption");
    EXPECT_FALSE(j.contains("exitCode")) << "run keys appear only with --run";
}

TEST_F(CliTest, MsiIsLabelledWithoutReadingIt) {
    const json j = ParseJson(RunCli({"--json", kMsi}));
    ASSERT_TRUE(j.is_object()) << j.dump();
    ExpectFields(j, {
                        {"file", fs::path(kMsi).filename().string()},
                        {"installer", "Windows MSI"},
                        {"key", "/quiet /norestart"},
                        {"fileSize", ""},
                        {"fileVersion", ""},
                        {"productName", ""},
                    });
    EXPECT_EQ(j.value("trusted", true), false);
}

TEST_F(CliTest, SeveralFilesGiveAnArrayInOrder) {
    const json j = ParseJson(RunCli({"--json", kMsi, kSample}));
    ASSERT_TRUE(j.is_array()) << j.dump();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(Text(j[0], "installer"), "Windows MSI");
    EXPECT_EQ(Text(j[1], "installer"), "NSIS");
}

TEST_F(CliTest, TextOutputShowsTheFields) {
    const Result r = RunCli({kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"File: tovalis-sample-setup.exe\n", "File version: 1.2.3.4\n",
                             "Product Name: Tovalis Sample\n", "Company Name: Tovalis Project\n",
                             "Installer: NSIS\n", "Key: /S\n", "Trusted: no (unsigned)\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
    }
}

// Paths the command line refuses before it examines anything: a clear message naming the path,
// a non-zero exit and no report, also when a good file is given beside them.
TEST_F(CliTest, RefusesWhatIsNotAProgramFile) {
    const fs::path dir =
        fs::temp_directory_path() / ("tovalis-cli-refuse-" + std::to_string(getpid()));
    fs::create_directories(dir / "folder.exe");
    std::ofstream(dir / "notes.txt") << "not a program";
    // A name that is not UTF-8 cannot cross into the core unchanged.
    const std::string latin1 = (dir / "caf\xe9.exe").string();
    std::ofstream(latin1) << "MZ";
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {(dir / "missing.exe").string(), "no such file"},
        {(dir / "folder.exe").string(), "is a directory"},
        {(dir / "notes.txt").string(), "not a Windows program file"},
        {"/dev/null", "not a regular file"},
        {latin1, "the file name is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        for (const auto& args : {std::vector<std::string>{"--json", c.path},
                                 std::vector<std::string>{kSample, c.path}}) {
            const Result r = RunCli(args);
            EXPECT_EQ(r.status, 1) << c.path;
            EXPECT_NE(r.err.find(c.path + ": " + c.message), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "") << c.path;
        }
    }
    fs::remove_all(dir);
}

TEST_F(CliTest, UsageErrors) {
    EXPECT_EQ(RunCli({}).status, 2);
    EXPECT_EQ(RunCli({"--no-such-option", kSample}).status, 2);
    const Result version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tovalis-cli ", 0), 0u) << version.out;
}

// The trust store comes from --trust-store, else from TOVALIS_TRUST_STORE, else the system's
// bundle, which does not hold the test root.
TEST_F(CliTest, TrustStoreOptionAndEnvironment) {
    const std::string signedSample = TOVALIS_SIGNED_SAMPLE;
    const std::string root = TOVALIS_SIGNED_ROOT;
    ASSERT_TRUE(fs::is_regular_file(signedSample))
        << signedSample << " was not made: are openssl and osslsigncode installed?";
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        bool trusted;
        std::string reason;
    } cases[] = {
        {{"--json", "--trust-store", root, signedSample}, {}, true, ""},
        {{"--json", signedSample}, {"TOVALIS_TRUST_STORE=" + root}, true, ""},
        {{"--json", signedSample}, {}, false, "untrusted-root"},
        {{"--json", "--trust-store", root, kSample}, {}, false, "unsigned"},
    };
    for (const auto& c : cases) {
        const json j = ParseJson(RunCli(c.arguments, c.environment));
        EXPECT_EQ(j.value("trusted", !c.trusted), c.trusted) << c.arguments[1];
        EXPECT_EQ(Text(j, "trustReason"), c.reason);
        EXPECT_EQ(Text(j, "installer"), "NSIS") << "signing keeps the installer recognisable";
    }
    const Result missingStore = RunCli({"--trust-store", "/nonexistent/store.pem", signedSample});
    EXPECT_EQ(missingStore.status, 2);
    EXPECT_NE(missingStore.err.find("/nonexistent/store.pem"), std::string::npos);
}

// --run starts the file through the launcher (Wine on Linux) as the Install button does. The
// exit code comes back whole and signed; the command line's own status tells a non-zero exit (3)
// apart from a file that could not be started (4).
TEST_F(CliTest, RunReportsTheExitCode) {
    ASSERT_TRUE(fs::is_regular_file(kExitWith))
        << kExitWith << " was not built: is mingw-w64 installed?";
    struct Case {
        std::string key;
        int exitCode;
        int status;
    } cases[] = {{"0", 0, 0}, {"1602", 1602, 3}, {"0xC0000005", -1073741819, 3}};
    for (const auto& c : cases) {
        const json j = ParseJson(RunCli({"--json", "--run=" + c.key, kExitWith}), c.status);
        EXPECT_EQ(Text(j, "runKey"), c.key);
        EXPECT_EQ(j.value("started", false), true) << Text(j, "runError");
        EXPECT_EQ(j.value("exitCode", 12345), c.exitCode) << c.key;
        EXPECT_EQ(Text(j, "runError"), "");
        EXPECT_EQ(Text(j, "key"), "") << "the Key field as Identify left it";
    }

    // Without a key the Key field's text is used: the sample installer runs silently with /S.
    const json sample = ParseJson(RunCli({"--json", "--run", kSample}));
    EXPECT_EQ(Text(sample, "runKey"), "/S");
    EXPECT_EQ(sample.value("started", false), true) << Text(sample, "runError");
    EXPECT_EQ(sample.value("exitCode", 12345), 0);
}

TEST_F(CliTest, RunOfAFileThatCannotStart) {
    const fs::path dir =
        fs::temp_directory_path() / ("tovalis-cli-run-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string bad = (dir / "not-a-program.exe").string();
    std::ofstream(bad) << "plain text, not a program";
    const Result r = RunCli({"--json", "--run", bad});
    const json j = ParseJson(r, 4);
    EXPECT_EQ(j.value("started", true), false);
    EXPECT_NE(Text(j, "runError"), "");
    EXPECT_NE(r.err.find("not started"), std::string::npos) << r.err;
    fs::remove_all(dir);
}

namespace signer {

const fs::path kTrustFixtures = TOVALIS_TRUST_FIXTURES;

json Name(const std::string& commonName, const std::string& organization) {
    return {{"commonName", commonName}, {"organization", organization}};
}

class CliSignerTest : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_TRUE(fs::is_regular_file(m_signedSample))
            << m_signedSample << " was not made: are openssl and osslsigncode installed?";
        ASSERT_TRUE(fs::exists(kTrustFixtures / "stamp"))
            << "trust fixtures were not made (see tests/data/trust/make-fixtures.sh)";
    }
    const std::string m_signedSample = TOVALIS_SIGNED_SAMPLE;
    const std::string m_sampleRoot = TOVALIS_SIGNED_ROOT;
    const std::string m_store = (kTrustFixtures / "store.pem").string();
};

// The `signature` object: who signed and how, also for a file that is not trusted; null for an
// unsigned file. The keys beside it keep their values.
TEST_F(CliSignerTest, SignatureObjectInJson) {
    const std::string leaf = "Tovalis CLI Test Code Signing";
    const std::string root = "Tovalis CLI Test Root";
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
        json chain;
        json missingRoot;
    } cases[] = {
        {{"--json", "--trust-store", m_sampleRoot, m_signedSample}, "", {leaf, root}, nullptr},
        {{"--json", "--trust-store", m_store, m_signedSample}, "untrusted-root", {leaf}, root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[2]);
        const json j = ParseJson(RunCli(c.arguments));
        EXPECT_EQ(j.value("trusted", c.reason.empty()), c.reason.empty());
        EXPECT_EQ(Text(j, "trustReason"), c.reason);
        EXPECT_EQ(Text(j, "installer"), "NSIS");
        ASSERT_TRUE(j.contains("signature") && j["signature"].is_object()) << j.dump(2);
        const json& s = j["signature"];
        EXPECT_EQ(s["signer"], Name(leaf, ""));
        EXPECT_EQ(s["issuer"], Name(root, ""));
        ASSERT_TRUE(s["serialNumber"].is_string());
        const std::string serial = s["serialNumber"];
        EXPECT_FALSE(serial.empty());
        EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << serial;
        EXPECT_EQ(s["digestAlgorithm"], "sha256");
        EXPECT_TRUE(s["signingTime"].is_null());
        EXPECT_TRUE(s["timestampSigner"].is_null());
        EXPECT_EQ(s["chain"], c.chain);
        EXPECT_EQ(s["missingRoot"], c.missingRoot);
    }

    // A time stamp gives the time it vouches for and its signer.
    const json stamped = ParseJson(RunCli(
        {"--json", "--trust-store", m_store, (kTrustFixtures / "timestamped.exe").string()}));
    ASSERT_TRUE(stamped["signature"].is_object()) << stamped.dump(2);
    const json& s = stamped["signature"];
    EXPECT_EQ(s["signer"], Name("Tovalis Test Code Signing", "Tovalis Test"));
    EXPECT_EQ(s["serialNumber"], "1001");
    EXPECT_EQ(s["timestampSigner"], Name("Tovalis Test Time Stamping", "Tovalis Test"));
    ASSERT_TRUE(s["signingTime"].is_string()) << s.dump();
    const std::string when = s["signingTime"];
    std::tm tm{};
    const char* end = strptime(when.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    EXPECT_TRUE(end != nullptr && *end == '\0') << when;

    // Unsigned: the object is null, the reason as it always was.
    const json unsignedFile = ParseJson(RunCli({"--json", "--trust-store", m_store, kSample}));
    EXPECT_EQ(Text(unsignedFile, "trustReason"), "unsigned");
    ASSERT_TRUE(unsignedFile.contains("signature"));
    EXPECT_TRUE(unsignedFile["signature"].is_null());
}

// Text: the details follow the Trusted line, each only when known.
TEST_F(CliSignerTest, SignerLinesInText) {
    struct Case {
        std::string file;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {(kTrustFixtures / "timestamped.exe").string(),
         {"Trusted: yes\nSigner: Tovalis Test Code Signing (Tovalis Test)\n"
          "Issuer: Tovalis Test Root (Tovalis Test)\nSerial: 1001\nDigest: sha256\nSigned at: ",
          "Z\nTimestamp by: Tovalis Test Time Stamping (Tovalis Test)\n"
          "Chain: Tovalis Test Code Signing > Tovalis Test Root\nStatus:"},
         {"Missing root:"}},
        {(kTrustFixtures / "other-root.exe").string(),
         {"Trusted: no (untrusted-root)\nSigner: Tovalis Other Code Signing (Tovalis Test)\n"
          "Issuer: Tovalis Other Root (Tovalis Test)\nSerial: 1001\nDigest: sha256\n"
          "Chain: Tovalis Other Code Signing\nMissing root: Tovalis Other Root\nStatus:"},
         {"Signed at:", "Timestamp by:"}},
        {(kTrustFixtures / "expired.exe").string(),
         {"Trusted: no (expired)\nSigner: Tovalis Expired Code Signing (Tovalis Test)\n",
          "Chain: Tovalis Expired Code Signing > Tovalis Test Root\nStatus:"},
         {"Missing root:", "Signed at:"}},
        {kSample,
         {"Trusted: no (unsigned)\nStatus:"},
         {"Signer:", "Issuer:", "Serial:", "Digest:", "Chain:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Result r = RunCli({"--trust-store", m_store, c.file});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& text : c.present)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nin:\n" << r.out;
        for (const auto& text : c.absent)
            EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\nin:\n" << r.out;
    }
}

// --require-trusted: status 5 when any examined file is not trusted, folded into the highest
// status that applies; without it, trust does not change the status.
TEST_F(CliSignerTest, RequireTrustedExitStatus) {
    const std::string timestamped = (kTrustFixtures / "timestamped.exe").string();
    struct Case {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"--require-trusted", "--trust-store", m_sampleRoot, m_signedSample}, 0},
        {{"--require-trusted", "--trust-store", m_store, timestamped}, 0},
        {{"--require-trusted", "--trust-store", m_store, m_signedSample}, 5},
        {{"--require-trusted", "--trust-store", m_store, kSample}, 5},
        {{"--require-trusted", "--trust-store", m_store, timestamped, kSample}, 5},
        {{"--require-trusted", "--trust-store", m_store, kSample, timestamped}, 5},
        {{"--json", "--require-trusted", "--trust-store", m_store, kMsi}, 5},
        {{"--trust-store", m_store, kSample, m_signedSample}, 0},
        // Status 2 for a usage error comes before anything is examined.
        {{"--require-trusted", "--trust-store", "/nonexistent/store.pem", timestamped}, 2},
    };
    for (const auto& c : cases) {
        const Result r = RunCli(c.arguments);
        std::string args;
        for (const auto& a : c.arguments)
            args += a + ' ';
        EXPECT_EQ(r.status, c.status) << args << r.err;
        if (c.status != 2) {
            EXPECT_NE(r.out, "") << args << "the report is printed whatever the status";
        }
    }
    // With --run a non-zero exit code (3) of an unsigned program is below 5.
    ASSERT_TRUE(fs::is_regular_file(kExitWith)) << kExitWith << " was not built";
    const json j = ParseJson(RunCli({"--json", "--require-trusted", "--run=1602", kExitWith}), 5);
    EXPECT_EQ(j.value("exitCode", 0), 1602);

    const Result help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--require-trusted"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("5 a file is not trusted"), std::string::npos) << help.out;
}

}  // namespace signer

}  // namespace
