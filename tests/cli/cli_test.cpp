// Runs the built tovalis-cli on real installers made at build time and checks what it prints.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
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

// The command line's environment in these tests: this process's without TOVALIS_TRUST_STORE,
// and runs in the build's Wine prefix, as the test script sets it, never the user's own.
std::vector<std::string> CliEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::string_view(*entry).rfind("TOVALIS_TRUST_STORE=", 0) != 0)
            environment.emplace_back(*entry);
    }
    if (!getenv("WINEPREFIX"))
        environment.push_back(std::string("WINEPREFIX=") + TOVALIS_SOURCE_DIR "/build/wineprefix");
    return environment;
}

// Starts the command line with an argument vector and collects its output and exit status.
// The environment is this process's, without TOVALIS_TRUST_STORE, plus `extraEnvironment`.
// With `directoryFd` not -1 it starts in that folder.
Result RunCli(const std::vector<std::string>& arguments,
              const std::vector<std::string>& extraEnvironment = {}, int directoryFd = -1) {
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
    std::vector<std::string> environment = CliEnvironment();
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
    if (directoryFd != -1)
        posix_spawn_file_actions_addfchdir_np(&actions, directoryFd);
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

// Paths the command line cannot examine: a clear message naming the path and a non-zero exit.
// The earlier JSON form refuses before it examines anything and prints no report; the text
// form reports the good file beside them, and the bad one on its own.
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
        std::string shown = {};  // the path as stderr shows it, when not as it is
    } cases[] = {
        {(dir / "missing.exe").string(), "no such file"},
        {(dir / "folder.exe").string(), "is a directory"},
        {(dir / "notes.txt").string(), "not a Windows program file"},
        {"/dev/null", "not a regular file"},
        // Shown escaped, as the text form shows control characters.
        {latin1, "the file name is not valid UTF-8", (dir / "caf\\xe9.exe").string()},
    };
    for (const auto& c : cases) {
        for (const auto& args : {std::vector<std::string>{"--json", c.path},
                                 std::vector<std::string>{kSample, c.path}}) {
            const Result r = RunCli(args);
            EXPECT_EQ(r.status, 1) << c.path;
            EXPECT_NE(r.err.find((c.shown.empty() ? c.path : c.shown) + ": " + c.message),
                      std::string::npos)
                << r.err;
            if (args.front() == "--json") {
                EXPECT_EQ(r.out, "") << c.path;
            } else {
                EXPECT_NE(r.out.find("File: tovalis-sample-setup.exe\n"), std::string::npos)
                    << r.out;
                EXPECT_NE(r.out.find("Error: " + c.message), std::string::npos) << r.out;
            }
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

// A trust store named by --trust-store or TOVALIS_TRUST_STORE that gives no certificate is an
// error (status 2, a message naming it, nothing examined); a directory of hashed certificates
// serves as a bundle does.
TEST_F(CliTest, TrustStoreThatCannotBeUsedIsAnError) {
    const std::string signedSample = TOVALIS_SIGNED_SAMPLE;
    const std::string root = TOVALIS_SIGNED_ROOT;
    ASSERT_TRUE(fs::is_regular_file(signedSample))
        << signedSample << " was not made: are openssl and osslsigncode installed?";
    const fs::path dir =
        fs::temp_directory_path() / ("tovalis-cli-stores-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "empty-dir");
    fs::create_directories(dir / "unhashed-dir");
    fs::create_directories(dir / "hashed-dir");
    std::ofstream(dir / "empty.pem").close();
    std::ofstream(dir / "text.pem") << "not a certificate\n";
    fs::copy_file(root, dir / "unhashed-dir" / "root.pem");
    fs::copy_file(root, dir / "hashed-dir" / "root.pem");
    const std::string rehash = "openssl rehash '" + (dir / "hashed-dir").string() + "'";
    ASSERT_EQ(std::system(rehash.c_str()), 0) << rehash;
    const std::string fifo = (dir / "pipe.pem").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::string store;
        bool fromEnvironment;
        const char* problem;  // empty: the store is used
    };
    const Case cases[] = {
        {"empty file", (dir / "empty.pem").string(), false, "holds no certificate"},
        {"text file", (dir / "text.pem").string(), false, "holds no certificate"},
        {"empty directory", (dir / "empty-dir").string(), false, "holds no certificate"},
        {"directory without hashed names", (dir / "unhashed-dir").string(), false,
         "holds no certificate"},
        {"named pipe", fifo, false, "is neither a file nor a directory"},
        {"empty file from the environment", (dir / "empty.pem").string(), true,
         "holds no certificate"},
        {"missing path from the environment", (dir / "missing.pem").string(), true,
         "does not exist"},
        {"hashed directory", (dir / "hashed-dir").string(), false, ""},
        {"hashed directory from the environment", (dir / "hashed-dir").string(), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result result =
            c.fromEnvironment ? RunCli({"--json", signedSample}, {"TOVALIS_TRUST_STORE=" + c.store})
                              : RunCli({"--json", "--trust-store", c.store, signedSample});
        if (*c.problem == '\0') {
            const json j = ParseJson(result);
            EXPECT_EQ(j.value("trusted", false), true);
            continue;
        }
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "") << "nothing is examined";
        const std::string origin = c.fromEnvironment ? "TOVALIS_TRUST_STORE " : "--trust-store ";
        EXPECT_EQ(result.err,
                  "tovalis-cli: " + origin + c.store + ": the trust store " + c.problem + "\n");
    }
    fs::remove_all(dir);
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
    // A name the launcher refuses: its reason follows the one lead.
    const std::string refused = (dir / "a|b.exe").string();
    std::ofstream(refused) << "plain text, not a program";
    const Result named = RunCli({"--json", "--run", refused});
    EXPECT_EQ(named.status, 4);
    EXPECT_NE(named.err.find(": not started: the file name holds the character '|'"),
              std::string::npos)
        << named.err;
    EXPECT_EQ(named.err.find("Not started"), std::string::npos) << named.err;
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

// Names from a certificate are the file's bytes too: in text their control characters are shown
// as \xNN, so that a name cannot forge a "Trusted: yes" line or colour the terminal; JSON keeps
// them as they are.
TEST_F(CliSignerTest, CertificateNamesCannotForgeLines) {
    const std::string file = TOVALIS_ESCAPE_SAMPLE;
    ASSERT_TRUE(fs::is_regular_file(file)) << file << " was not made";
    const Result r = RunCli({"--trust-store", m_sampleRoot, file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Trusted: yes\nSigner: Evil\\x1b[31mName\\x0aTrusted: yes "
                         "(Line\\x0dOrg)\nIssuer: Tovalis CLI Test Root\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nChain: Evil\\x1b[31mName\\x0aTrusted: yes > Tovalis CLI Test Root\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);

    const json j = ParseJson(RunCli({"--json", "--trust-store", m_sampleRoot, file}));
    EXPECT_EQ(j["signature"]["signer"], Name("Evil\x1b[31mName\nTrusted: yes", "Line\rOrg"));
}

// --require-trusted: status 5 when any examined file is not trusted, folded into the highest
// status that applies; without it, trust does not change the status.
// OpenSSL is loaded when a file needs it and only then: a signature to check, or a hash to
// print. The dynamic loader names every library it loads (LD_DEBUG=files).
TEST_F(CliSignerTest, OpenSslIsLoadedOnlyWhenAFileNeedsIt) {
    const std::string unsignedFile = (kTrustFixtures / "unsigned.exe").string();
    struct Case {
        std::vector<std::string> arguments;
        bool loads;
    } cases[] = {
        {{"--json", unsignedFile}, false},
        {{"--format", "csv", "--fields", "path,installer,key", unsignedFile}, false},
        {{"--format", "csv", "--fields", "path,sha256", unsignedFile}, true},
        {{"--json", "--trust-store", m_sampleRoot, m_signedSample}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back() + " " + c.arguments[1]);
        const Result r = RunCli(c.arguments, {"LD_DEBUG=files"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("libcrypto.so") != std::string::npos, c.loads);
    }
    // The signed file is checked with the library it loaded.
    const json j = ParseJson(RunCli({"--json", "--trust-store", m_sampleRoot, m_signedSample}));
    EXPECT_EQ(j.value("trusted", false), true);
}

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

// The reasons of their own (wrong purpose, wrong key usage, revoked), revocation lists from
// --crl (repeated) or TOVALIS_CRL, and a time stamp that does not verify, in JSON and text.
TEST_F(CliSignerTest, ReasonsOfTheirOwnAndRevocationLists) {
    const std::string rootList = (kTrustFixtures / "root.crl.pem").string();
    const std::string otherList = (kTrustFixtures / "other-root.crl.pem").string();
    const std::string revoked = (kTrustFixtures / "revoked.exe").string();
    const std::string signedFile = (kTrustFixtures / "signed-sha256.exe").string();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::vector<std::string> reasons;  // one a file
    } cases[] = {
        {{(kTrustFixtures / "server-usage.exe").string()}, {}, {"wrong-purpose"}},
        {{(kTrustFixtures / "key-encipherment.exe").string()}, {}, {"wrong-key-usage"}},
        {{revoked}, {}, {""}},
        {{"--crl", rootList, revoked}, {}, {"revoked"}},
        {{"--crl=" + rootList, revoked, signedFile}, {}, {"revoked", ""}},
        // Repeated, each takes one file: the files after it stay files.
        {{"--crl", otherList, "--crl", rootList, revoked, signedFile}, {}, {"revoked", ""}},
        {{"--crl", otherList, revoked}, {}, {""}},
        {{revoked}, {"TOVALIS_CRL=" + otherList + ":" + rootList}, {"revoked"}},
        // The option wins over the environment.
        {{"--crl", otherList, revoked}, {"TOVALIS_CRL=" + rootList}, {""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--format", "json", "--trust-store", m_store};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string args;
        for (const auto& a : arguments)
            args += a + ' ';
        SCOPED_TRACE(args);
        const json j = ParseJson(RunCli(arguments, c.environment));
        ASSERT_TRUE(j.is_array()) << j.dump(2);
        ASSERT_EQ(j.size(), c.reasons.size());
        for (std::size_t i = 0; i < c.reasons.size(); ++i) {
            const json& reason = j[i]["trustReason"];
            EXPECT_EQ(reason.is_string() ? reason.get<std::string>() : "", c.reasons[i]);
            EXPECT_EQ(j[i].value("trusted", false), c.reasons[i].empty());
        }
    }
    // The earlier form gives the same words.
    const json earlier =
        ParseJson(RunCli({"--json", "--trust-store", m_store, "--crl", rootList, revoked}));
    EXPECT_EQ(Text(earlier, "trustReason"), "revoked");

    // A list that cannot be used is an argument error: status 2, nothing examined.
    const fs::path dir =
        fs::temp_directory_path() / ("tovalis-cli-crl-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "text.pem") << "not a revocation list\n";
    for (const auto& [arguments, environment] :
         std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
             {{"--crl", "/nonexistent/list.crl", revoked}, {}},
             {{"--crl", rootList, "--crl", (dir / "text.pem").string(), revoked}, {}},
             {{"--crl", dir.string(), revoked}, {}},
             {{revoked}, {"TOVALIS_CRL=" + rootList + ":/nonexistent/list.crl"}},
         }) {
        const Result r = RunCli(arguments, environment);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("revocation list"), std::string::npos) << r.err;
    }
    fs::remove_all(dir);
}

// A time stamp that is there and does not verify says why; a valid one adds nothing new.
TEST_F(CliSignerTest, TimeStampThatDoesNotVerifySaysWhy) {
    struct Case {
        const char* file;
        json timestamp;  // null: no key
        std::string line;
    } cases[] = {
        {"expired-untrusted-tsa.exe",
         {{"verified", false}, {"reason", "untrusted-root"}},
         "Timestamp: not verified (untrusted-root)\n"},
        {"expired-bad-countersignature.exe",
         {{"verified", false}, {"reason", "bad-digest"}},
         "Timestamp: not verified (bad-digest)\n"},
        {"timestamped.exe", nullptr, ""},
        {"signed-sha256.exe", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (kTrustFixtures / c.file).string();
        const Result r = RunCli({"--json", "--trust-store", m_store, path});
        const json j = ParseJson(r);
        ASSERT_TRUE(j["signature"].is_object()) << j.dump(2);
        const json& s = j["signature"];
        if (c.timestamp.is_null()) {
            EXPECT_FALSE(s.contains("timestamp")) << s.dump();
        } else {
            EXPECT_EQ(s["timestamp"], c.timestamp);
            EXPECT_TRUE(s["signingTime"].is_null());
            // The new key comes after the signature's other keys, which keep their order.
            const std::size_t missingRoot = r.out.find("\"missingRoot\"");
            ASSERT_NE(missingRoot, std::string::npos) << r.out;
            EXPECT_GT(r.out.find("\"timestamp\""), missingRoot) << r.out;
        }
        const Result text = RunCli({"--trust-store", m_store, path});
        ASSERT_EQ(text.status, 0) << text.err;
        if (c.line.empty()) {
            EXPECT_EQ(text.out.find("Timestamp:"), std::string::npos) << text.out;
        } else {
            EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
        }
    }
}

}  // namespace signer

namespace batch {

// A small CSV reader (RFC 4180: quoted cells with doubled quotes and line breaks, CRLF rows).
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
            ++i;
        } else {
            cell += c;
        }
    }
    EXPECT_TRUE(row.empty() && cell.empty()) << "the last row ends with CRLF";
    return rows;
}

std::vector<std::vector<std::string>> ReadTsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::size_t start = 0;
        while (true) {
            const std::size_t tab = line.find('\t', start);
            row.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// One reported file as every format tells it.
struct Row {
    std::string path;
    std::string fileType;  // "" for null
    std::string installerId;
    std::string errorCode;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << '{' << r.path << ", " << r.fileType << ", " << r.installerId << ", "
               << r.errorCode << '}';
}

std::string StringOr(const json& value) {
    return value.is_string() ? value.get<std::string>() : "";
}

Row RowOf(const json& object) {
    EXPECT_EQ(object.value("schemaVersion", 0), 2) << object.dump();
    const json error = object.value("error", json());
    return {StringOr(object.value("path", json())), StringOr(object.value("fileType", json())),
            StringOr(object.value("installerId", json())),
            error.is_object() ? StringOr(error.value("code", json())) : ""};
}

// The mixed folder: programs (one named .bin), a package, a text file, an empty file, a text
// file named .exe, a truncated program, a sub-folder, a broken link and a link to a program.
class CliBatchTest : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_TRUE(fs::is_regular_file(kExitWith)) << kExitWith << " was not built";
        m_dir = fs::temp_directory_path() / ("tovalis-cli-batch-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "sub");
        fs::copy_file(kSample, m_dir / "sample.exe");
        fs::copy_file(kSample, m_dir / "setup.bin");
        fs::copy_file(kExitWith, m_dir / "exit-with.exe");
        fs::copy_file(kMsi, m_dir / "sub" / "package.msi");
        fs::copy_file(kSample, m_dir / "sub" / "program.exe");
        std::ofstream(m_dir / "notes.txt") << "not a program\n";
        std::ofstream(m_dir / "fake.exe") << "a text file named like a program\n";
        std::ofstream(m_dir / "empty.dll").close();
        const std::string whole = ReadAll(kSample);
        std::ofstream(m_dir / "truncated.exe", std::ios::binary) << whole.substr(0, 3000);
        fs::create_symlink("/nonexistent/target.exe", m_dir / "broken.exe");
        fs::create_symlink(m_dir / "sample.exe", m_dir / "link-to-sample.exe");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string P(const std::string& name) const { return (m_dir / name).string(); }

    // What a walk of the folder reports, in order.
    std::vector<Row> Walked(bool followLinks) const {
        std::vector<Row> rows;
        if (followLinks)
            rows.push_back({P("broken.exe"), "", "", "not-found"});
        // Named like programs, so reported although their content is none.
        rows.push_back({P("empty.dll"), "empty", "", "not-a-program"});
        rows.push_back({P("exit-with.exe"), "pe32+", "unknown", ""});
        rows.push_back({P("fake.exe"), "other", "", "not-a-program"});
        if (followLinks)
            rows.push_back({P("link-to-sample.exe"), m_sampleType, "nsis", ""});
        rows.push_back({P("sample.exe"), m_sampleType, "nsis", ""});
        rows.push_back({P("setup.bin"), m_sampleType, "nsis", ""});
        rows.push_back({P("sub/package.msi"), "msi", "windows-msi", ""});
        rows.push_back({P("sub/program.exe"), m_sampleType, "nsis", ""});
        rows.push_back({P("truncated.exe"), "truncated", "", "not-a-program"});
        return rows;
    }

    fs::path m_dir;
    std::string m_sampleType = "pe32+";
};

TEST_F(CliBatchTest, MixedFolderInEveryFormat) {
    const std::string fields = "path,fileType,installerId,error.code";
    for (bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "links followed" : "links skipped");
        std::vector<std::string> base{"-r", "--jobs", "2"};
        if (follow)
            base.push_back("--follow-symlinks");
        auto run = [&](std::vector<std::string> extra) {
            std::vector<std::string> args = base;
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(m_dir.string());
            const Result r = RunCli(args);
            EXPECT_EQ(r.status, 1) << "the truncated program was not examined\n" << r.err;
            return r;
        };
        const std::vector<Row> expected = Walked(follow);

        const Result asJson = run({"--format", "json"});
        const json array = json::parse(asJson.out, nullptr, false);
        ASSERT_TRUE(array.is_array()) << asJson.out;
        std::vector<Row> rows;
        for (const json& object : array)
            rows.push_back(RowOf(object));
        EXPECT_EQ(rows, expected);

        const Result asNdjson = run({"--format", "ndjson"});
        rows.clear();
        std::istringstream lines(asNdjson.out);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_TRUE(json::accept(line)) << line;
            rows.push_back(RowOf(json::parse(line)));
        }
        EXPECT_EQ(rows, expected);

        for (const char* format : {"csv", "tsv"}) {
            SCOPED_TRACE(format);
            const Result r = run({"--format", format, "--fields", fields});
            const auto table = std::string(format) == "csv" ? ReadCsv(r.out) : ReadTsv(r.out);
            ASSERT_FALSE(table.empty());
            EXPECT_EQ(table[0],
                      (std::vector<std::string>{"path", "fileType", "installerId", "error.code"}));
            rows.clear();
            for (std::size_t i = 1; i < table.size(); ++i) {
                ASSERT_EQ(table[i].size(), 4u);
                rows.push_back({table[i][0], table[i][1], table[i][2], table[i][3]});
            }
            EXPECT_EQ(rows, expected);
        }

        // Text: a block per file, the same order, the earlier lines and the new facts.
        const Result asText = run({"--format", "text"});
        rows.clear();
        std::size_t start = 0;
        while (start < asText.out.size()) {
            std::size_t end = asText.out.find("\n\n", start);
            end = end == std::string::npos ? asText.out.size() : end + 1;
            const std::string block = asText.out.substr(start, end - start);
            start = end + 1;
            auto value = [&](const std::string& label) {
                const std::size_t at = block.find(label + ":");
                if (at == std::string::npos)
                    return std::string();
                const std::size_t from = at + label.size() + 1;
                const std::size_t eol = block.find('\n', from);
                return block.substr(from + (block[from] == ' ' ? 1 : 0),
                                    eol - from - (block[from] == ' ' ? 1 : 0));
            };
            rows.push_back({value("Path"), value("File type"), value("Installer id"),
                            value("Error").empty() ? "" : "?"});
        }
        ASSERT_EQ(rows.size(), expected.size()) << asText.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].path, expected[i].path);
            EXPECT_EQ(rows[i].fileType, expected[i].fileType);
            EXPECT_EQ(rows[i].installerId, expected[i].installerId);
            EXPECT_EQ(rows[i].errorCode.empty(), expected[i].errorCode.empty()) << rows[i];
        }
        // Every version field, as for the same program named .exe.
        EXPECT_NE(asText.out.find("Path: " + P("setup.bin") +
                                  "\nFile: setup.bin\nFile version: 1.2.3.4\nProduct Name: "
                                  "Tovalis Sample\nProduct version: 1.2.3\nCompany Name: "
                                  "Tovalis Project\nLegal Copyright: Copyright (C) 2026 "
                                  "Tovalis Project\nFile Description: Tovalis Sample Setup\n"),
                  std::string::npos)
            << asText.out;
    }
}

// Named on the command line, each file is reported as what it is; a folder needs -r.
TEST_F(CliBatchTest, ArgumentsReportedOnTheirOwn) {
    // A package named like a program is examined as a package, a program named like a package
    // as a program.
    fs::copy_file(kMsi, m_dir / "package.exe");
    fs::copy_file(kSample, m_dir / "program.msi");
    const Result r = RunCli({"--format", "ndjson", P("notes.txt"), P("setup.bin"), P("empty.dll"),
                             P("fake.exe"), P("truncated.exe"), P("sub/package.msi"),
                             P("missing.exe"), m_dir.string(), P("package.exe"), P("program.msi")});
    EXPECT_EQ(r.status, 1);
    std::vector<Row> rows;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(RowOf(json::parse(line, nullptr, false)));
    const std::vector<Row> expected = {
        {P("notes.txt"), "other", "", "not-a-program"},
        {P("setup.bin"), m_sampleType, "nsis", ""},
        {P("empty.dll"), "empty", "", "not-a-program"},
        {P("fake.exe"), "other", "", "not-a-program"},
        {P("truncated.exe"), "truncated", "", "not-a-program"},
        {P("sub/package.msi"), "msi", "windows-msi", ""},
        {P("missing.exe"), "", "", "not-found"},
        {m_dir.string(), "", "", "is-directory"},
        {P("package.exe"), "msi", "windows-msi", ""},
        {P("program.msi"), m_sampleType, "nsis", ""},
    };
    EXPECT_EQ(rows, expected);
    for (const char* name : {"notes.txt", "empty.dll", "fake.exe", "missing.exe"})
        EXPECT_NE(r.err.find(P(name) + ": "), std::string::npos) << name << '\n' << r.err;

    // The new facts of a program and the nulls of what is unknown.
    const json j = json::parse(RunCli({"--format", "json", P("exit-with.exe")}).out);
    ASSERT_TRUE(j.is_array() && j.size() == 1) << j.dump();
    const json& o = j[0];
    EXPECT_EQ(o["fileSize"], fs::file_size(kExitWith));
    EXPECT_EQ(o["machine"], "x64");
    EXPECT_EQ(o["peFormat"], "pe32+");
    EXPECT_EQ(o["subsystem"], "console");
    EXPECT_EQ(o["dll"], false);
    EXPECT_TRUE(o["error"].is_null());
    EXPECT_TRUE(o["run"].is_null());
    EXPECT_TRUE(o["companyName"].is_null()) << "an empty field is null";
    EXPECT_TRUE(o["sha256"].is_null() ||
                (o["sha256"].is_string() && o["sha256"].get<std::string>().size() == 64));
    EXPECT_FALSE(o.contains("caption") || o.contains("installerIcon")) << "window internals";

    // --fields in text: one line per key.
    const Result fieldsText =
        RunCli({"--fields", "installerId,key,fileSize", P("sample.exe"), P("sub/package.msi")});
    EXPECT_EQ(fieldsText.status, 0) << fieldsText.err;
    EXPECT_EQ(fieldsText.out,
              "installerId: nsis\nkey: /S\nfileSize: " + std::to_string(fs::file_size(kSample)) +
                  "\n\ninstallerId: windows-msi\nkey: /quiet /norestart\nfileSize: " +
                  std::to_string(fs::file_size(kMsi)) + "\n");
}

// The facts beside the window's fields: a package's properties, the rule's evidence and the
// builder's structure, the hashes; the same in text after the earlier lines.
TEST_F(CliBatchTest, FactsOfTheSamples) {
    const Result r =
        RunCli({"--format", "json", P("sample.exe"), P("sub/package.msi"), P("exit-with.exe")});
    ASSERT_EQ(r.status, 0) << r.err;
    const json all = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(all.is_array() && all.size() == 3) << r.out;
    const json& nsis = all[0];
    ASSERT_TRUE(nsis["installerEvidence"].is_object()) << nsis.dump(2);
    EXPECT_GT(nsis["installerEvidence"]["rule"].get<int>(), 0);
    EXPECT_EQ(nsis["installerEvidence"]["window"], fs::file_size(kSample));
    ASSERT_FALSE(nsis["installerEvidence"]["patterns"].empty());
    for (const json& pattern : nsis["installerEvidence"]["patterns"]) {
        EXPECT_TRUE(pattern["pattern"].is_string());
        EXPECT_LT(pattern["offset"].get<std::uint64_t>(), fs::file_size(kSample));
    }
    ASSERT_TRUE(nsis["installerStructure"].is_array() && !nsis["installerStructure"].empty());
    EXPECT_EQ(nsis["installerStructure"][0]["kind"], "nsis");
    for (const char* hash : {"sha256", "authenticodeSha256"}) {
        ASSERT_TRUE(nsis[hash].is_string()) << hash;
        const std::string hex = nsis[hash];
        EXPECT_EQ(hex.size(), 64u);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
    EXPECT_NE(nsis["sha256"], nsis["authenticodeSha256"]);

    const json& msi = all[1];
    ASSERT_TRUE(msi["msi"].is_object()) << msi.dump(2);
    EXPECT_EQ(msi["msi"]["productName"], "Tovalis Sample Package");
    EXPECT_EQ(msi["msi"]["productVersion"], "1.2.3.0");
    EXPECT_EQ(msi["msi"]["manufacturer"], "Tovalis Project");
    EXPECT_EQ(msi["msi"]["upgradeCode"], "{5C7D6A4E-3B1F-4E0A-9C52-7A1D2E3F4B60}");
    EXPECT_EQ(msi["msi"]["productLanguage"], "1033");
    EXPECT_TRUE(msi["msi"]["productCode"].is_string());
    EXPECT_TRUE(msi["peFormat"].is_null() && msi["machine"].is_null() && msi["dll"].is_null());
    EXPECT_TRUE(msi["authenticodeSha256"].is_null());
    EXPECT_EQ(msi["fileSize"], fs::file_size(kMsi)) << "a number, also for a package";

    const json& plain = all[2];
    EXPECT_EQ(plain["installer"], "Unknown");
    EXPECT_TRUE(plain["installerEvidence"].is_null());
    EXPECT_EQ(plain["installerStructure"], json::array());
    EXPECT_TRUE(plain["builderVersion"].is_null());

    const Result text = RunCli({"--format", "text", P("sub/package.msi")});
    EXPECT_NE(text.out.find("Status:\nFile type: msi\nInstaller id: windows-msi\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\nUpgrade code: {5C7D6A4E-3B1F-4E0A-9C52-7A1D2E3F4B60}\n"),
              std::string::npos)
        << text.out;
}

// The facts merged for every form: a package's names and version in the fields, the
// architecture, locale and execution level, a package inside a program read as one, and the
// label confirmed by its structure or questioned without it.
TEST_F(CliBatchTest, FactsMergedAndTheLabelConfirmed) {
    // The package after a program: an MSI wrapped in an EXE.
    {
        std::ofstream wrapped(m_dir / "wrapped.exe", std::ios::binary);
        wrapped << ReadAll(kExitWith) << ReadAll(kMsi);
    }
    // The sample without its NSIS header's signature: the label stays, nothing backs it.
    std::string unbacked = ReadAll(kSample);
    const std::size_t header = unbacked.find("NullsoftInst");
    ASSERT_NE(header, std::string::npos);
    unbacked[header - 4] = 'X';
    std::ofstream(m_dir / "unbacked.exe", std::ios::binary) << unbacked;

    const Result r = RunCli({"--format", "json", P("sample.exe"), P("sub/package.msi"),
                             P("wrapped.exe"), P("unbacked.exe"), P("exit-with.exe")});
    ASSERT_EQ(r.status, 0) << r.err;
    const json all = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(all.is_array() && all.size() == 5) << r.out;
    const struct {
        const char* name;
        json expected;
    } cases[] = {
        {"NSIS sample",
         {{"productName", "Tovalis Sample"},
          {"companyName", "Tovalis Project"},
          {"productVersion", "1.2.3"},
          {"installerConfirmed", true},
          {"requestedExecutionLevel", "asInvoker"},
          {"architecture", "x64"},
          {"locale", "en-US"}}},
        {"package",
         {{"productName", "Tovalis Sample Package"},
          {"companyName", "Tovalis Project"},
          {"productVersion", "1.2.3.0"},
          {"installerConfirmed", true},
          {"requestedExecutionLevel", nullptr},
          {"architecture", "x86"},
          {"locale", "en-US"}}},
        {"wrapped package", {{"architecture", "x64"}}},
        {"NSIS label without its structure",
         {{"installerId", "nsis"}, {"key", "/S"}, {"installerConfirmed", false}}},
        {"plain program",
         {{"installerId", "unknown"}, {"installerConfirmed", nullptr}, {"locale", nullptr}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const auto& [key, value] : cases[i].expected.items())
            EXPECT_EQ(all[i][key], value) << cases[i].name << ": " << key;
    }
    // makensis's version as its manifest states it ("3.08", Debian's "3.08-3").
    EXPECT_TRUE(all[0]["builderVersion"].is_string() &&
                all[0]["builderVersion"].get<std::string>().rfind("3.", 0) == 0)
        << all[0]["builderVersion"];
    // The wrapped package's object under its structure entry.
    const json& structures = all[2]["installerStructure"];
    ASSERT_TRUE(structures.is_array() && structures.size() == 1) << all[2].dump(2);
    EXPECT_EQ(structures[0]["kind"], "msi-in-exe");
    EXPECT_EQ(structures[0]["offset"], fs::file_size(kExitWith));
    ASSERT_TRUE(structures[0]["msi"].is_object()) << structures.dump(2);
    EXPECT_EQ(structures[0]["msi"], all[1]["msi"]) << "read like the package itself";
    // The existing keys keep their order; the new ones follow builderVersion.
    std::vector<std::string> keys;
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(r.out);
    for (const auto& [key, value] : ordered[0].items())
        keys.push_back(key);
    const auto at = std::find(keys.begin(), keys.end(), "builderVersion");
    ASSERT_NE(at, keys.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 5),
              (std::vector<std::string>{"installerConfirmed", "requestedExecutionLevel",
                                        "architecture", "locale"}));

    // CSV: a package's names and version in the default columns.
    const Result csv = RunCli({"--format", "csv", "--fields",
                               "productName,companyName,productVersion,installerConfirmed,locale",
                               P("sub/package.msi"), P("unbacked.exe")});
    EXPECT_EQ(csv.out,
              "productName,companyName,productVersion,installerConfirmed,locale\r\n"
              "Tovalis Sample Package,Tovalis Project,1.2.3.0,true,en-US\r\n"
              "Tovalis Sample,Tovalis Project,1.2.3,false,en-US\r\n");

    // Text: under the Installer line.
    const Result text = RunCli({P("sample.exe"), P("unbacked.exe"), P("exit-with.exe")});
    EXPECT_NE(text.out.find("Installer: NSIS\nInstaller confirmed: yes\nKey: /S\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Installer: NSIS\nInstaller confirmed: no (nothing in the file backs "
                            "the label)\nKey: /S\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Installer: Unknown\nKey:"), std::string::npos) << text.out;

    // --run warns before it runs a key on a label that nothing backs (the name makes the
    // launcher refuse it, so nothing starts).
    fs::copy_file(P("unbacked.exe"), P("un|backed.exe"));
    fs::copy_file(kSample, P("ba|cked.exe"));
    const Result run = RunCli({"--run", P("un|backed.exe"), P("ba|cked.exe")});
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find(P("un|backed.exe") +
                           ": warning: the label \"NSIS\" is not confirmed: nothing in the file "
                           "backs it; running \"/S\" all the same\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(P("ba|cked.exe") + ": warning"), std::string::npos) << run.err;
    EXPECT_LT(run.err.find("warning"), run.err.find("not started")) << run.err;
}

TEST_F(CliBatchTest, UsageErrorsOfTheNewOptions) {
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "xml", P("sample.exe")},
        {"--json", "--format", "json", P("sample.exe")},
        {"--json", "-r", m_dir.string()},
        {"--fields", "nosuchkey", P("sample.exe")},
        {"--format", "json", "--fields", "path", P("sample.exe")},
        {"--jobs", "0", P("sample.exe")},
        {"--success-codes", "0,x", P("sample.exe")},
    };
    for (const auto& args : cases) {
        const Result r = RunCli(args);
        EXPECT_EQ(r.status, 2) << args[0] << ' ' << args[1];
        EXPECT_EQ(r.out, "");
    }
    const Result help = RunCli({"--help"});
    for (const char* text : {"--format", "--recursive", "--jobs", "--success-codes",
                             "Examples:", "TOVALIS_TRUST_STORE"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// A file that cannot be read is a failure with its reason, in both forms.
TEST_F(CliBatchTest, UnreadableFileIsAFailure) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const std::string locked = P("locked.exe");
    fs::copy_file(kSample, locked);
    fs::permissions(locked, fs::perms::none);
    const Result earlier = RunCli({"--json", locked});
    EXPECT_EQ(earlier.status, 1);
    EXPECT_EQ(earlier.out, "");
    EXPECT_NE(earlier.err.find(locked + ": Permission denied"), std::string::npos) << earlier.err;
    const Result now = RunCli({"--format", "ndjson", locked});
    EXPECT_EQ(now.status, 1);
    const json j = json::parse(now.out, nullptr, false);
    EXPECT_EQ(j.value("error", json()).value("code", ""), "permission-denied") << now.out;
    EXPECT_FALSE(j.contains("trustReason"));
    fs::permissions(locked, fs::perms::owner_all);
}

// File names reach the terminal escaped, in the report and in the messages on stderr.
TEST_F(CliBatchTest, NamesAreEscapedInTextAndMessages) {
    const std::string bidi = "evil\xe2\x80\xaetxt.bin";  // U+202E
    const std::string c1 =
        "csi\xc2\x9b"
        "31m.exe";  // U+009B
    fs::copy_file(kSample, m_dir / bidi);
    std::ofstream(m_dir / c1) << "text";
    const Result r = RunCli({"--format", "text", P(bidi), P(c1)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Path: " + P("evil\\u{202E}txt.bin") + "\nFile: evil\\u{202E}txt.bin\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Path: " + P("csi\\u{009B}31m.exe") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(P("csi\\u{009B}31m.exe") + ": not a Windows program"), std::string::npos)
        << r.err;
    for (const std::string* raw : {&bidi, &c1}) {
        EXPECT_EQ(r.out.find(*raw), std::string::npos);
        EXPECT_EQ(r.err.find(*raw), std::string::npos);
    }
    // JSON keeps the names as they are.
    const Result asJson = RunCli({"--format", "ndjson", P(bidi)});
    EXPECT_EQ(json::parse(asJson.out, nullptr, false).value("file", ""), bidi);
}

// A path longer than PATH_MAX once made absolute is examined through the path as given.
TEST_F(CliBatchTest, PathLongerThanPathMax) {
    int dir = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_NE(dir, -1);
    const std::string name(200, 'd');
    std::size_t depth = 0;
    for (; depth * (name.size() + 1) <= PATH_MAX; ++depth) {
        ASSERT_EQ(mkdirat(dir, name.c_str(), 0700), 0);
        const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_NE(next, -1);
        close(dir);
        dir = next;
    }
    const std::string data = ReadAll(kSample);
    const int file = openat(dir, "deep.exe", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(file, -1);
    ASSERT_EQ(write(file, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(file);
    for (const auto& args : {std::vector<std::string>{"--json", "deep.exe"},
                             std::vector<std::string>{"--format", "ndjson", "deep.exe"}}) {
        const Result r = RunCli(args, {}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out, nullptr, false);
        EXPECT_EQ(j.value("installer", ""), "NSIS") << r.out;
        EXPECT_EQ(j.value("fullPath", ""), "deep.exe");
    }
    close(dir);
    // Clean up through the descriptors too: the tree is too deep for a path.
    std::string rm = "cd '" + m_dir.string() + "'";
    for (std::size_t i = 0; i < depth; ++i)
        rm += " && cd " + name;
    rm += " && rm deep.exe";
    for (std::size_t i = 0; i < depth; ++i)
        rm += " && cd .. && rmdir " + name;
    EXPECT_EQ(std::system(("bash -c \"" + rm + "\"").c_str()), 0);
}

// A walk drops nothing silently: files below 64 folders, files past PATH_MAX, the files of a
// folder that can be read but not searched, a sub-folder that cannot be entered, and files
// named like programs whose content is none (the broken download) are each reported, and the
// exit status says something was not examined. A root user reads every folder: there the
// command runs without the capabilities that bypass permissions.
TEST_F(CliBatchTest, WalksDropNothingSilently) {
    const fs::path tree = m_dir / "tree";
    fs::create_directories(tree);
    int dir = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_NE(dir, -1);
    const std::string data = ReadAll(kSample);
    auto put = [&](int at, const char* name, const std::string& bytes) {
        const int file = openat(at, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_NE(file, -1);
        ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(file);
    };
    // x1/x2/.../x70 with a program in x65 and x70, then 25 folders of 200 bytes with one more.
    std::string deep;
    for (int i = 1; i <= 70; ++i) {
        const std::string name = "x" + std::to_string(i);
        ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
        const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(dir);
        dir = next;
        deep += name + "/";
        if (i == 65 || i == 70)
            put(dir, ("p" + std::to_string(i) + ".exe").c_str(), data);
    }
    const std::string name(200, 'l');
    std::string longPath = deep;
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
        const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(dir);
        dir = next;
        longPath += name + "/";
    }
    put(dir, "long.exe", data);
    close(dir);
    // A folder with read but no search permission, holding a program and a sub-folder.
    fs::create_directories(tree / "y-locked" / "sub");
    fs::copy_file(kSample, tree / "y-locked" / "a.exe");
    fs::permissions(tree / "y-locked", fs::perms::owner_read | fs::perms::group_read);
    // The classic broken download and an empty package.
    std::ofstream(tree / "z-setup-failed-download.exe") << "<html>404</html>\n";
    std::ofstream(tree / "z-empty.msi").close();

    const std::string out = (m_dir / "out.csv").string();
    std::string command;
    if (geteuid() == 0)
        command = "setpriv --bounding-set=-dac_override,-dac_read_search ";
    command += std::string(TOVALIS_CLI_PATH) +
               " -r --format csv --fields path,installerId,error.code " + tree.string() + " > " +
               out + " 2>/dev/null";
    const int status = std::system(command.c_str());
    fs::permissions(tree / "y-locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto table = ReadCsv(ReadAll(out));
    std::vector<std::vector<std::string>> rows(table.begin() + (table.empty() ? 0 : 1),
                                               table.end());
    const std::string t = tree.string() + "/";
    const std::vector<std::vector<std::string>> expected = {
        {t + deep.substr(0, deep.find("x66/")) + "p65.exe", "nsis", ""},
        {t + deep + longPath.substr(deep.size()) + "long.exe", "nsis", ""},
        {t + deep + "p70.exe", "nsis", ""},
        {t + "y-locked/a.exe", "", "permission-denied"},
        {t + "y-locked/sub", "", "permission-denied"},
        {t + "z-empty.msi", "", "not-a-program"},
        {t + "z-setup-failed-download.exe", "", "not-a-program"},
    };
    ASSERT_EQ(rows.size(), expected.size()) << ReadAll(out).substr(0, 2000);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], expected[i]) << i;
    // The tree is too deep for a path: removed from its top folder's descriptor.
    EXPECT_EQ(std::system(("cd '" + tree.string() + "' && rm -rf x1").c_str()), 0);
}

// CSV and TSV cells that a spreadsheet would run are written as text; --raw-cells keeps them.
TEST_F(CliBatchTest, CellsThatCannotRun) {
    const std::string name = "@SUM(1+1).exe";
    fs::copy_file(kSample, m_dir / name);
    const int dir = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_NE(dir, -1);
    const std::vector<std::string> fields = {"--no-header", "--fields", "path,installerId", name};
    std::vector<std::string> csv = {"--format", "csv"};
    csv.insert(csv.end(), fields.begin(), fields.end());
    std::vector<std::string> tsv = {"--format", "tsv"};
    tsv.insert(tsv.end(), fields.begin(), fields.end());
    std::vector<std::string> raw = csv;
    raw.insert(raw.begin(), "--raw-cells");
    EXPECT_EQ(RunCli(csv, {}, dir).out, "'" + name + ",nsis\r\n");
    EXPECT_EQ(RunCli(tsv, {}, dir).out, "'" + name + "\tnsis\n");
    EXPECT_EQ(RunCli(raw, {}, dir).out, name + ",nsis\r\n");
    // JSON keeps the name as it is.
    const Result asJson = RunCli({"--format", "ndjson", name}, {}, dir);
    EXPECT_EQ(json::parse(asJson.out, nullptr, false).value("path", ""), name);
    close(dir);
}

// Argument errors end the command before anything starts, each with a message that says what
// is wrong.
TEST_F(CliBatchTest, ArgumentsFirst) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // in stderr
    };
    const Case cases[] = {
        {{"--run", "/S", P("exit-with.exe")}, 2, "did you mean --run=/S?"},
        {{"--format", "ndjson", "--run", "/VERYSILENT", P("exit-with.exe")},
         2,
         "did you mean --run=/VERYSILENT?"},
        {{"--json", "--run", "/qn", P("exit-with.exe")}, 2, "did you mean --run=/qn?"},
        {{"--format", "ndjson", "--run=0", P("missing.exe"), P("exit-with.exe")},
         1,
         P("missing.exe") + ": no such file; nothing was run"},
        {{"--success-codes", "", P("sample.exe")}, 2, "--success-codes: an empty list"},
        {{"--run=0", "--timeout", "abc", P("exit-with.exe")}, 2, "\"abc\" is not a number"},
        {{"--jobs", "x", P("sample.exe")}, 2, "\"x\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const Result r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "") << "nothing examined, nothing run";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not in range"), std::string::npos) << r.err;
    }
    // A word after --run that names a file is a file.
    const int dir = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_NE(dir, -1);
    EXPECT_NE(RunCli({"--run", "-x"}, {}, dir).err.find("did you mean --run=-x?"),
              std::string::npos);
    close(dir);
}

// A name that is not UTF-8 is escaped on stderr and in the text form, byte by byte.
TEST_F(CliBatchTest, NameThatIsNotUtf8IsEscaped) {
    const std::string name = "bad\xff.exe";
    std::ofstream(m_dir / name) << "x";
    const Result r = RunCli({"--format", "text", P(name)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(P("bad\\xff.exe") + ": the file name is not valid UTF-8"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Path: " + P("bad\\xff.exe") + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(name), std::string::npos);
    EXPECT_EQ(r.out.find(name), std::string::npos);
}

// --run: what the exit code means, whether it asks for a restart, and --success-codes.
TEST_F(CliBatchTest, ExitMeaningsAndSuccessCodes) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        json exitCode;
        const char* meaning;  // nullptr: none
        json reboot;
        bool success;
    };
    const std::string program = P("exit-with.exe");
    const Case cases[] = {
        {{"--run=0"}, 0, 0, "success", false, true},
        {{"--run=3010"}, 0, 3010, "success-reboot-required", true, true},
        {{"--run=1641"}, 0, 1641, "success-reboot-initiated", true, true},
        {{"--run=1602"}, 3, 1602, "user-cancelled", false, false},
        {{"--run=1603"}, 3, 1603, "fatal-error", false, false},
        {{"--run=0xC0000005"}, 3, -1073741819, "access-violation", false, false},
        {{"--run=1"}, 3, 1, nullptr, false, false},
        {{"--run=1602", "--success-codes", "0,1602"}, 0, 1602, "user-cancelled", false, true},
        {{"--run=3010", "--success-codes", "0"}, 3, 3010, "success-reboot-required", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[2] : ""));
        std::vector<std::string> args{"--format", "ndjson"};
        args.insert(args.end(), c.arguments.begin(), c.arguments.end());
        args.push_back(program);
        const Result r = RunCli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const json j = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.contains("run") && j["run"].is_object()) << r.out;
        const json& run = j["run"];
        EXPECT_EQ(run["started"], true);
        EXPECT_EQ(run["exitCode"], c.exitCode);
        if (c.meaning)
            EXPECT_EQ(run["exitMeaning"].value("name", ""), c.meaning) << run.dump();
        else
            EXPECT_TRUE(run["exitMeaning"].is_null()) << run.dump();
        EXPECT_EQ(run["rebootRequired"], c.reboot);
        EXPECT_EQ(run["success"], c.success);
        EXPECT_TRUE(run["error"].is_null());
    }
    // The earlier form: 3010 is a success now too.
    EXPECT_EQ(RunCli({"--json", "--run=3010", program}).status, 0);

    // A run that never started: no exit code, the reason instead.
    const std::string refused = P("a|b.exe");
    fs::copy_file(kExitWith, refused);
    const Result r = RunCli({"--format", "ndjson", "--run", refused});
    EXPECT_EQ(r.status, 4) << r.err;
    const json j = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.contains("run") && j["run"].is_object()) << r.out;
    EXPECT_EQ(j["run"]["started"], false);
    EXPECT_TRUE(j["run"]["exitCode"].is_null());
    EXPECT_TRUE(j["run"]["exitMeaning"].is_null());
    // A typed error: a code for scripts, the reason for people.
    const json error = j["run"].value("error", json());
    ASSERT_TRUE(error.is_object()) << j.dump();
    // The launcher's own code once it gives one; "not-started" for a reason without a code.
    const std::string code = error.value("code", "");
    EXPECT_TRUE(code == "unsafe-name" || code == "not-started") << j.dump();
    EXPECT_NE(error.value("message", "").find('|'), std::string::npos) << j.dump();
    // --fields reaches the code.
    const Result column =
        RunCli({"--format", "tsv", "--no-header", "--fields", "run.error.code", "--run", refused});
    EXPECT_EQ(column.out, code + "\n") << column.err;
}

// Windows processes whose command line names `program` and `argument` (Wine shows them in
// /proc with their Windows command lines).
int ProcessesRunning(const std::string& program, const std::string& argument) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string cmdline = ReadAll(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // The Windows form: "Z:\...\exit-with.exe hang".
        if (cmdline.find("\\" + program + " " + argument) != std::string::npos)
            ++count;
    }
    return count;
}

// A program named like something else is run as the program its content says it is.
TEST_F(CliBatchTest, AProgramWithAnotherNameRunsAsAProgram) {
    fs::copy_file(kExitWith, m_dir / "exit-with.bin");
    const Result r = RunCli({"--format", "ndjson", "--run=7", P("exit-with.bin")});
    EXPECT_EQ(r.status, 3) << r.err;
    const json j = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.contains("run") && j["run"].is_object()) << r.out;
    EXPECT_EQ(j["run"]["started"], true) << j["run"].dump();
    EXPECT_EQ(j["run"]["exitCode"], 7) << j["run"].dump();
}

// Whether those processes are gone within a few seconds (Wine's server ends a program a moment
// after its runner); a program left running stays for good.
bool HangingProgramGone() {
    for (int i = 0; i < 50; ++i) {
        if (ProcessesRunning("exit-with.exe", "hang") == 0)
            return true;
        usleep(100 * 1000);
    }
    return false;
}

// A program that never ends is ended by the time limit, and by Ctrl+C of the caller: nothing
// of the run stays, the caller's output is let go, and the report says how the run ended.
TEST_F(CliBatchTest, TimeLimitAndStopSignalEndTheRun) {
    const std::string program = P("exit-with.exe");
    const Result limited = RunCli({"--format", "ndjson", "--run=hang", "--timeout", "2", program});
    EXPECT_EQ(limited.status, 3) << limited.err;
    const json j = json::parse(limited.out, nullptr, false);
    ASSERT_TRUE(j.contains("run") && j["run"].is_object()) << limited.out;
    EXPECT_EQ(j["run"]["stopped"], "time-limit");
    EXPECT_TRUE(j["run"]["exitCode"].is_null()) << j["run"].dump();
    EXPECT_EQ(j["run"]["error"].value("code", ""), "time-limit") << j["run"].dump();
    EXPECT_TRUE(j["run"]["error"]["message"].is_string()) << j["run"].dump();
    EXPECT_TRUE(HangingProgramGone());

    // Ctrl+C: the command line is started with its output on a pipe, as $(...) would.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::vector<std::string> args{TOVALIS_CLI_PATH, "--run=hang", program};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    std::vector<std::string> environment = CliEnvironment();
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // Once the program runs, interrupt the command line.
    for (int i = 0; i < 200 && ProcessesRunning("exit-with.exe", "hang") == 0; ++i)
        usleep(100 * 1000);
    ASSERT_GT(ProcessesRunning("exit-with.exe", "hang"), 0) << "the program never started";
    kill(pid, SIGINT);
    // The pipe ends when the command line ends: nothing it started still holds it.
    std::string printed;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        printed.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << printed;
    EXPECT_NE(printed.find("Run key: hang\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Exit code:"), std::string::npos) << printed;
    EXPECT_TRUE(HangingProgramGone());
}

}  // namespace batch

}  // namespace
