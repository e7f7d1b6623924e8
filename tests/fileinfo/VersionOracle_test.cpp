// Compares our version-information calls with the system's own (Wine's version.dll, run through
// a small Windows program) on every fixture, answer by answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FixtureFiles.h"
#include "VersionFixtures.h"
#include "platform/Text.h"
#include "platform/VersionApi.h"

extern char** environ;

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using test::VersionFixture;

std::string WineLoader() {
    if (const char* env = std::getenv("TOVALIS_WINE"); env != nullptr && *env != '\0')
        return env;
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::stringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            for (const char* name : {"wine64", "wine"}) {
                fs::path candidate = fs::path(dir) / name;
                if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
                    return candidate;
            }
        }
    }
    for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/lib/wine/wine"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string WinePath(const fs::path& path) {
    std::string out = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : out) {
        if (c == '/')
            c = '\\';
    }
    return out;
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

bool IsStringQuery(std::u16string_view query) {
    return AsciiLower(query.substr(0, 15)) == u"\\stringfileinfo";
}

struct Entry {
    fs::path path;
    std::vector<std::u16string> queries;
};

// Our answers, in the form the Windows program prints them.
std::vector<std::string> OurAnswers(const std::vector<Entry>& entries) {
    std::vector<std::string> lines;
    for (const Entry& e : entries) {
        const std::u16string path = test::U16(e.path);
        lines.push_back("file " + WinePath(e.path));
        std::uint32_t handle = 0xDEADBEEF;
        const std::uint32_t size = GetFileVersionInfoSizeW(path, handle);
        lines.push_back("size " + std::to_string(size));
        std::vector<std::byte> buffer(size);
        bool read = false;
        if (size > 0) {
            read = GetFileVersionInfoW(path, handle, buffer);
            lines.push_back(std::string("read ") + (read ? "1" : "0"));
        }
        for (const std::u16string& q : e.queries) {
            std::string line = "query " + ToUtf8(q);
            std::span<const std::byte> value;
            std::uint32_t length = 0;
            if (!read || !VerQueryValueW(buffer, q, value, length)) {
                lines.push_back(line + " 0");
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(value.data() - buffer.data());
            line += " 1 len " + std::to_string(length) + " at " + std::to_string(at) + " value ";
            if (IsStringQuery(q)) {
                for (char16_t c : TextValue(value))
                    line += Hex(c, 4);
            } else {
                const std::size_t bytes =
                    std::min<std::size_t>({length, buffer.size() - at, std::size_t{64}});
                for (std::size_t i = 0; i < bytes; ++i)
                    line += Hex(static_cast<std::uint8_t>(buffer[at + i]), 2);
            }
            lines.push_back(line);
        }
    }
    return lines;
}

using PerFile = std::vector<std::vector<std::string>>;

PerFile SplitPerFile(const std::vector<std::string>& lines) {
    PerFile out;
    for (const std::string& line : lines) {
        if (line.rfind("file ", 0) == 0)
            out.emplace_back();
        if (!out.empty())
            out.back().push_back(line);
    }
    return out;
}

// One run of the Windows program under Wine over `entries`; the lines it printed, and its exit
// code (3 when the system's calls faulted on the last file named).
int RunOracle(const std::string& wine, const fs::path& oracle, const std::vector<Entry>& entries,
              const fs::path& dir, std::vector<std::string>& lines, std::string& error) {
    const fs::path list = dir / "queries.txt";
    {
        std::ofstream out(list, std::ios::binary);
        for (const Entry& e : entries) {
            out << "F " << WinePath(e.path) << "\n";
            for (const std::u16string& q : e.queries)
                out << "Q " << ToUtf8(q) << "\n";
        }
    }
    const fs::path answers = dir / "answers.txt";
    const fs::path log = dir / "wine.log";

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        if (var.rfind("WINEPREFIX=", 0) != 0 && var.rfind("WINEDEBUG=", 0) != 0 &&
            var.rfind("WINEDLLOVERRIDES=", 0) != 0 && var.rfind("LANG=", 0) != 0 &&
            var.rfind("LC_", 0) != 0) {
            env.push_back(var);
        }
    }
    // US English as the user's language, as our layer assumes when it picks among languages.
    env.push_back("LC_ALL=C");
    const char* prefix = std::getenv("WINEPREFIX");
    env.push_back("WINEPREFIX=" + (prefix != nullptr && *prefix != '\0'
                                       ? std::string(prefix)
                                       : (fs::path(TOVALIS_BINARY_DIR) / "wineprefix").string()));
    env.push_back("WINEDEBUG=-all");
    env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string arg0 = wine, arg1 = oracle.string(), arg2 = WinePath(list);
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, answers.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, wine.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "cannot start " + wine;
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(answers, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0 && code != 3)
        error = "the oracle under Wine failed; see " + log.string();
    return code;
}

// The system's answers per file. A file on which the system's calls fault answers
// {"file <path>", "crash"}; the files after it are asked in a new process.
PerFile SystemAnswers(const std::vector<Entry>& entries, const fs::path& dir, std::string& error) {
    const fs::path oracle = test::BuiltFixtureDir() / "version_oracle.exe";
    const std::string wine = WineLoader();
    if (!fs::exists(oracle)) {
        error = "the oracle program " + oracle.string() + " was not built (mingw-w64 missing?)";
        return {};
    }
    if (wine.empty()) {
        error = "no Wine loader found (install wine64, or set TOVALIS_WINE)";
        return {};
    }
    PerFile all;
    std::size_t start = 0;
    while (start < entries.size()) {
        std::vector<Entry> rest(entries.begin() + static_cast<long>(start), entries.end());
        std::vector<std::string> lines;
        const int code = RunOracle(wine, oracle, rest, dir, lines, error);
        if (!error.empty())
            return {};
        PerFile files = SplitPerFile(lines);
        if (code == 0) {
            all.insert(all.end(), files.begin(), files.end());
            break;
        }
        // Exit code 3: the last file printed is where the system faulted.
        if (files.empty()) {
            error = "the oracle faulted before its first file";
            return {};
        }
        files.back() = {files.back().front(), "crash"};
        all.insert(all.end(), files.begin(), files.end());
        start += files.size();
    }
    return all;
}

// A text value whose stored length is 0 is empty for us; the system hands out whatever follows
// the key (for a node, its first child's header). Everything else must be identical.
bool SameLine(const std::string& system, const std::string& ours) {
    if (system == ours)
        return true;
    const std::string marker = " len 0 at ";
    const auto s = system.find(marker), o = ours.find(marker);
    if (s == std::string::npos || o == std::string::npos)
        return false;
    const auto sv = system.find(" value ", s), ov = ours.find(" value ", o);
    return system.rfind("query \\StringFileInfo", 0) == 0 && ov != std::string::npos &&
           system.substr(0, sv) == ours.substr(0, ov) && ov + 7 == ours.size();
}

bool SameAnswers(const std::vector<std::string>& system, const std::vector<std::string>& ours) {
    if (system.size() != ours.size())
        return false;
    for (std::size_t i = 0; i < system.size(); ++i) {
        if (!SameLine(system[i], ours[i]))
            return false;
    }
    return true;
}

std::vector<std::u16string> StandardQueries() {
    std::vector<std::u16string> q = {u"\\", u"", u"\\VarFileInfo\\Translation"};
    for (const std::u16string& key : test::RecordKeys())
        q.push_back(u"\\StringFileInfo\\040904B0\\" + key);
    return q;
}

TEST(VersionOracleTest, AgreesWithTheSystemOnEveryFixture) {
    const fs::path dir = test::OutputDir("oracle");
    std::vector<VersionFixture> fixtures = test::VersionFixtures();
    std::vector<std::pair<std::string, Entry>> groups;  // fixture name, entry
    for (const VersionFixture& f : fixtures) {
        Entry e{test::WriteFixture(dir, f), StandardQueries()};
        e.queries.insert(e.queries.end(), f.queries.begin(), f.queries.end());
        groups.push_back({f.name, e});
    }
    // The programs made by the real toolchain.
    for (const char* name : {"sample64.exe", "sample64.dll", "sample32.exe", "sample32.dll"}) {
        const fs::path path = test::BuiltFixtureDir() / name;
        ASSERT_TRUE(fs::exists(path)) << path << " was not built (mingw-w64 missing?)";
        Entry e{path, StandardQueries()};
        e.queries.push_back(u"\\StringFileInfo\\040904b0\\FileVersion");
        groups.push_back({name, e});
    }

    std::vector<Entry> entries;
    for (auto& [name, e] : groups)
        entries.push_back(e);
    std::string error;
    const PerFile systemFiles = SystemAnswers(entries, dir, error);
    ASSERT_TRUE(error.empty()) << error;
    const PerFile ourFiles = SplitPerFile(OurAnswers(entries));
    ASSERT_EQ(systemFiles.size(), groups.size());
    ASSERT_EQ(ourFiles.size(), groups.size());
    int agreed = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::string& name = groups[i].first;
        std::string known;
        for (const VersionFixture& f : fixtures) {
            if (f.name == name)
                known = f.knownDifference;
        }
        if (systemFiles[i].size() == 2 && systemFiles[i][1] == "crash") {
            // Where the system itself faults, we must still answer plainly: no version data.
            std::printf("[ system faulted ] %s; ours: %s\n", name.c_str(),
                        ourFiles[i].size() > 1 ? ourFiles[i][1].c_str() : "?");
            EXPECT_EQ(ourFiles[i].at(1), "size 0") << name;
            continue;
        }
        if (SameAnswers(systemFiles[i], ourFiles[i])) {
            ++agreed;
            continue;
        }
        std::string diff;
        for (std::size_t k = 0; k < std::max(systemFiles[i].size(), ourFiles[i].size()); ++k) {
            const std::string s = k < systemFiles[i].size() ? systemFiles[i][k] : "(none)";
            const std::string o = k < ourFiles[i].size() ? ourFiles[i][k] : "(none)";
            if (!SameLine(s, o))
                diff += "\n  system: " + s + "\n  ours:   " + o;
        }
        if (known.empty()) {
            ADD_FAILURE() << name << " differs:" << diff;
        } else {
            std::printf("[ known ] %s: %s%s\n", name.c_str(), known.c_str(), diff.c_str());
        }
    }
    std::printf("[ oracle ] %d of %zu files answered identically\n", agreed, groups.size());
}

}  // namespace
}  // namespace tovalis
