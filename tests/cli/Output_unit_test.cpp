// The command line's text safety, table rows and batch order, without the binary.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/Batch.h"
#include "cli/Escape.h"
#include "cli/Output.h"
#include "cli/Paths.h"
#include "cli/Targets.h"
#include "fakes/FakeFileSystem.h"

namespace tovalis::cli {
namespace {

TEST(EscapeLine, ControlsAndReorderingCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"line\nbreak", "line\\x0abreak"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7f"},
        // C1 controls, U+0080 to U+009F.
        {"a\xc2\x80z", "a\\u{0080}z"},
        {"a\xc2\x9bz", "a\\u{009B}z"},
        {"a\xc2\x9fz", "a\\u{009F}z"},
        // Neighbours stay: U+00A0 (no-break space), U+00E9.
        {"a\xc2\xa0z", "a\xc2\xa0z"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        // Embeddings and overrides U+202A-U+202E, isolates U+2066-U+2069.
        {"a\xe2\x80\xaaz", "a\\u{202A}z"},
        {"evil\xe2\x80\xaetxt.exe", "evil\\u{202E}txt.exe"},
        {"a\xe2\x81\xa6z", "a\\u{2066}z"},
        {"a\xe2\x81\xa9z", "a\\u{2069}z"},
        // Neighbours stay: U+2029, U+202F, U+2065, U+206A; the Cyrillic a of the labels.
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"SFX-\xd0\xb0rchive", "SFX-\xd0\xb0rchive"},
        // Cut-off and invalid sequences are kept byte for byte.
        {"\xc2", "\xc2"},
        {"\xe2\x80", "\xe2\x80"},
        {"\xff\xfe", "\xff\xfe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EscapeLine(c.in), c.out);
    }
}

TEST(TableRows, CsvAndTsvQuoting) {
    struct Case {
        std::vector<std::string> cells;
        std::string csv;
        std::string tsv;
    };
    const Case cases[] = {
        {{"a", "b"}, "a,b\r\n", "a\tb\n"},
        {{"", ""}, ",\r\n", "\t\n"},
        {{"x,y", "q\"t"}, "\"x,y\",\"q\"\"t\"\r\n", "x,y\tq\"t\n"},
        {{"two\nlines", "cr\r"}, "\"two\nlines\",\"cr\r\"\r\n", "two\\nlines\tcr\\r\n"},
        {{"tab\there", "back\\slash"}, "tab\there,back\\slash\r\n", "tab\\there\tback\\\\slash\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream csv, tsv;
        WriteCsvRow(csv, c.cells);
        WriteTsvRow(tsv, c.cells);
        EXPECT_EQ(csv.str(), c.csv);
        EXPECT_EQ(tsv.str(), c.tsv);
    }
}

TEST(Cells, ValuesByDottedKey) {
    const nlohmann::ordered_json object = {
        {"path", "a.exe"},
        {"fileSize", 12},
        {"dll", false},
        {"sha256", nullptr},
        {"msi", {{"productCode", "{ABC}"}}},
        {"installerStructure", nlohmann::ordered_json::array({{{"kind", "nsis"}}})},
    };
    EXPECT_EQ(CellOf(object, "path"), "a.exe");
    EXPECT_EQ(CellOf(object, "fileSize"), "12");
    EXPECT_EQ(CellOf(object, "dll"), "false");
    EXPECT_EQ(CellOf(object, "sha256"), "");
    EXPECT_EQ(CellOf(object, "missing"), "");
    EXPECT_EQ(CellOf(object, "msi.productCode"), "{ABC}");
    EXPECT_EQ(CellOf(object, "msi.missing"), "");
    EXPECT_EQ(CellOf(object, "path.deeper"), "");
    EXPECT_EQ(CellOf(object, "installerStructure"), R"([{"kind":"nsis"}])");
    EXPECT_TRUE(IsKnownField("msi.productCode"));
    EXPECT_TRUE(IsKnownField("sha256"));
    EXPECT_FALSE(IsKnownField("sha512"));
    EXPECT_FALSE(IsKnownField(""));
}

// The results come back in the targets' order whatever order the work ends in, and each target
// is worked on once.
TEST(RunBatch, OrderKeptWithSeveralJobs) {
    for (unsigned jobs : {1u, 2u, 4u, 16u}) {
        SCOPED_TRACE(jobs);
        std::vector<Target> targets;
        for (int i = 0; i < 12; ++i)
            targets.push_back({std::to_string(i), std::nullopt});
        std::atomic<int> calls{0};
        std::vector<std::string> seen;
        RunBatch(
            targets, jobs,
            [&](const Target& target) {
                ++calls;
                // Early targets take longest, so that later ones finish first.
                const int n = std::stoi(target.path);
                std::this_thread::sleep_for(std::chrono::milliseconds((12 - n) % 4));
                Outcome outcome;
                outcome.path = target.path;
                if (n == 5)
                    throw std::runtime_error("boom");
                return outcome;
            },
            [&](Outcome&& outcome) {
                seen.push_back(outcome.path);
                if (outcome.path == "5") {
                    ASSERT_TRUE(outcome.failure);
                    EXPECT_EQ(outcome.failure->message, "boom");
                }
            });
        EXPECT_EQ(calls.load(), 12);
        ASSERT_EQ(seen.size(), 12u);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(seen[i], std::to_string(i));
    }
    std::size_t emitted = 0;
    RunBatch(
        {}, 2, [](const Target&) { return Outcome{}; }, [&](Outcome&&) { ++emitted; });
    EXPECT_EQ(emitted, 0u);
}

// Targets given while the batch runs: the outcomes in the order given, and the source held back
// so that no more than the window is between it and the emitted outcomes.
TEST(RunBatch, StreamedTargetsInABoundedWindow) {
    for (unsigned jobs : {1u, 3u}) {
        for (std::size_t window : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs, window " + std::to_string(window));
            constexpr int kCount = 200;
            std::atomic<std::size_t> given{0}, emitted{0}, widest{0};
            std::vector<std::string> seen;
            RunStreamedBatch(
                [&](const std::function<void(Target &&)>& give) {
                    for (int i = 0; i < kCount; ++i) {
                        give({std::to_string(i), std::nullopt});
                        const std::size_t ahead = ++given - emitted.load();
                        if (ahead > widest)
                            widest = ahead;
                    }
                },
                jobs, window,
                [](const Target& target) {
                    Outcome outcome;
                    outcome.path = target.path;
                    if (target.path == "7")
                        throw std::runtime_error("boom");
                    return outcome;
                },
                [&](Outcome&& outcome) {
                    seen.push_back(outcome.path);
                    ++emitted;
                    EXPECT_EQ(outcome.failure.has_value(), outcome.path == "7");
                });
            ASSERT_EQ(seen.size(), std::size_t{kCount});
            for (int i = 0; i < kCount; ++i)
                EXPECT_EQ(seen[i], std::to_string(i));
            // One more than the window: a target counted as given just before the one before it
            // is counted as emitted.
            EXPECT_LE(widest.load(), window + 1);
        }
    }
    std::size_t emitted = 0;
    RunStreamedBatch([](const std::function<void(Target &&)>&) {}, 2, 4,
                     [](const Target&) { return Outcome{}; }, [&](Outcome&&) { ++emitted; });
    EXPECT_EQ(emitted, 0u);
}

// A walk: names in byte order, sub-folders in place, links skipped unless followed, a link that
// leads nowhere reported where it is, a folder reached again not walked again.
TEST(WalkTargets, OrderLinksAndFailures) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tovalis-walk-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "b" / "deep");
    for (const char* name : {"a.exe", "B.exe", "b/one", "b/deep/two", "c", "\xc3\xa9"})
        std::ofstream(dir / name) << "x";
    fs::create_symlink(dir / "a.exe", dir / "link");
    fs::create_symlink(dir / "missing", dir / "broken");
    fs::create_symlink(dir / "b", dir / "folder-link");
    const std::string d = dir.string() + "/";
    struct Case {
        bool follow;
        std::vector<std::string> paths;  // a leading '!' for a failure
    };
    const Case cases[] = {
        {false, {"B.exe", "a.exe", "b/deep/two", "b/one", "c", "\xc3\xa9"}},
        // The folder reached through the link was walked already.
        {true, {"B.exe", "a.exe", "b/deep/two", "b/one", "!broken", "c", "link", "\xc3\xa9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.follow);
        std::vector<std::string> paths;
        std::vector<bool> walked;
        WalkTargets({d, d + "a.exe"}, {true, c.follow}, [&](Target&& target) {
            paths.push_back((target.failure ? "!" : "") + target.path);
            walked.push_back(target.walked);
        });
        std::vector<bool> walkedExpected(c.paths.size(), true);
        walkedExpected.push_back(false);  // the file argument
        EXPECT_EQ(walked, walkedExpected);
        std::vector<std::string> expected;
        for (const std::string& path : c.paths)
            expected.push_back(path[0] == '!' ? "!" + d + path.substr(1) : d + path);
        expected.push_back(d + "a.exe");  // a file argument after the folder
        EXPECT_EQ(paths, expected);
        EXPECT_EQ(CollectTargets({d}, {true, c.follow}).size(), c.paths.size());
    }
    fs::remove_all(dir);
}

// What a file is by its first bytes, and why it cannot be looked at; the faults come from the
// fake file system (a root user reads every file, so a real unreadable file cannot be made).
TEST(SniffFile, KindsAndFailures) {
    test::FakeFileSystem files;
    const std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest of a package", 26);
    files.Add("/ok/package.exe", ole);
    files.Add("/ok/text.exe", "just text");
    files.Add("/ok/empty.dll", std::vector<std::byte>{});
    files.Add("/ok/mz.exe", "MZ and nothing more");
    files.Add("/bad/locked.exe", "MZ").openError = EACCES;
    files.Add("/bad/long.exe", "MZ").openError = ENAMETOOLONG;
    files.Add("/bad/io.exe", "MZ").openError = EIO;
    files.Add("/bad/folder", std::vector<std::byte>{}).kind = EntryKind::Directory;
    files.Add("/bad/fifo", std::vector<std::byte>{}).kind = EntryKind::Other;
    struct Case {
        std::string path;
        FileKind kind;
        const char* failure;  // the failure's code; nullptr: none
    };
    const Case cases[] = {
        {"/ok/package.exe", FileKind::Msi, nullptr},
        {"/ok/text.exe", FileKind::Other, nullptr},
        {"/ok/empty.dll", FileKind::Empty, nullptr},
        {"/ok/mz.exe", FileKind::Truncated, nullptr},
        {"/bad/locked.exe", FileKind::Unreadable, "permission-denied"},
        {"/bad/long.exe", FileKind::Unreadable, "name-too-long"},
        {"/bad/io.exe", FileKind::Unreadable, "read-error"},
        {"/bad/missing.exe", FileKind::Unreadable, "not-found"},
        {"/bad/folder", FileKind::Unreadable, "is-directory"},
        {"/bad/fifo", FileKind::Unreadable, "not-regular"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Sniffed sniffed = SniffFile(files, c.path);
        EXPECT_EQ(sniffed.kind, c.kind);
        if (c.failure) {
            ASSERT_TRUE(sniffed.failure);
            EXPECT_EQ(sniffed.failure->code, c.failure);
            EXPECT_FALSE(sniffed.failure->message.empty());
        } else {
            EXPECT_FALSE(sniffed.failure) << sniffed.failure->code;
        }
    }
    // The examination goes on from the sniff's open: the file is opened once.
    {
        test::FakeFileSystem one;
        one.Add("/ok/package.exe", ole);
        Sniffed sniffed = SniffFile(one, "/ok/package.exe");
        ASSERT_TRUE(sniffed.exam);
        EXPECT_EQ(sniffed.exam->Kind(), FileKind::Msi);
        EXPECT_EQ(sniffed.exam->Path(), u"/ok/package.exe");
        EXPECT_EQ(sniffed.exam->Size(), static_cast<std::int64_t>(ole.size()));
        sniffed.exam->Trust();
        EXPECT_EQ(one.opens, 1);
    }
    // The earlier form refuses an unreadable file before anything is examined.
    EXPECT_EQ(CheckPath(files, "/bad/locked.exe"), std::strerror(EACCES));
    EXPECT_EQ(CheckPath(files, "/ok/text.exe"), "");
}

TEST(SniffFile, TypeNames) {
    EXPECT_EQ(FileTypeName(FileKind::Pe32), "pe32");
    EXPECT_EQ(FileTypeName(FileKind::Pe32Plus), "pe32+");
    EXPECT_EQ(FileTypeName(FileKind::Msi), "msi");
    EXPECT_EQ(FileTypeName(FileKind::Other), "other");
    EXPECT_EQ(FileTypeName(FileKind::Empty), "empty");
    EXPECT_EQ(FileTypeName(FileKind::Truncated), "truncated");
    EXPECT_EQ(FileTypeName(FileKind::Unreadable), std::nullopt);
}

}  // namespace
}  // namespace tovalis::cli
