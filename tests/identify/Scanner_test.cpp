// The streaming scan engine against the plain reference matcher: on random buffers with planted
// patterns (in every case form the fold allows, across chunk boundaries and window ends, and
// overlapping), both must agree on which patterns occur in a window.
#include "identify/Scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "identify/MemoryFile.h"
#include "identify/SignatureRules.h"
#include "platform/Text.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using test::MemoryFile;

// For each folded byte, every raw byte that folds to it.
const std::vector<std::vector<char>>& Preimages() {
    // Built once, on the first call: each of the 256 raw bytes is appended to the list at the
    // index of its folded form. A byte that folds to itself lands in its own list. A folded byte
    // that also has a capital spelling lists both, so if 'A' folds to 'a', entry 'a' holds 'A' and
    // 'a'. The entry of a capital stays empty, because no byte folds to it.
    static const auto table = [] {
        std::vector<std::vector<char>> t(256);
        for (int b = 0; b < 256; ++b)
            t[LowerCase1251(static_cast<std::uint8_t>(b))].push_back(static_cast<char>(b));
        return t;
    }();
    return table;
}

// A raw spelling of a folded pattern, each byte chosen at random among those that fold to it.
std::string RandomSpelling(const std::string& folded, std::mt19937& rng) {
    std::string raw;
    for (unsigned char c : folded) {
        const auto& options = Preimages()[c];
        // An empty list means `c` is not the fold of any byte, as with a capital in an unfolded
        // pattern. The byte is kept as it is, so such a pattern keeps a spelling that the folded
        // window can never contain.
        if (options.empty()) {
            raw.push_back(static_cast<char>(c));
            continue;
        }
        // A uniform pick, so across many plants every case form the fold allows gets exercised.
        raw.push_back(
            options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(rng)]);
    }
    return raw;
}

// Uniform bytes over the whole range 0..255, NUL and the bytes that fold included, so the
// background can hold accidental matches that both sides must count alike.
std::vector<char> RandomBytes(std::size_t size, std::mt19937& rng) {
    std::vector<char> bytes(size);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : bytes)
        b = static_cast<char>(byte(rng));
    return bytes;
}

// Writes stop at the buffer's end, so a pattern planted near the end is cut short and may not
// occur at all. The test stays valid because the reference and the engine read the same clipped
// bytes.
void Plant(std::vector<char>& buffer, std::size_t at, const std::string& raw) {
    for (std::size_t i = 0; i < raw.size() && at + i < buffer.size(); ++i)
        buffer[at + i] = raw[i];
}

// The reference: fold the whole window and search each pattern on its own.
std::vector<bool> Reference(const std::vector<char>& raw, std::size_t window,
                            const std::vector<std::string>& patterns) {
    // `window` must not exceed raw.size(). Only the window's bytes are copied and folded, so a
    // match running past the window's end is not found.
    std::string folded(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(window));
    LowerCase1251InPlace(std::span<char>(folded.data(), folded.size()));
    std::vector<bool> out;
    for (const auto& p : patterns)
        out.push_back(PatternOccursIn(std::span<const char>(folded.data(), folded.size()), p));
    return out;
}

// The engine: feed the raw bytes in chunks of `chunk` bytes, then ask about both windows.
void ExpectAgreement(const PatternDatabase& db, const std::vector<char>& raw, std::size_t chunk,
                     std::size_t firstWindow, const std::string& what) {
    // A fresh stream for each call, so pieces and windows from earlier calls cannot carry over.
    PatternStream stream(db);
    std::vector<char> piece;
    // Feeds until the stream's offset reaches `end`, cutting the last piece short so the stream
    // stops exactly there. For example, chunk 1000 and end 100003 give 100 full pieces and then
    // one piece of 3 bytes.
    auto feedTo = [&](std::size_t end) {
        while (stream.Offset() < end) {
            const std::size_t at = static_cast<std::size_t>(stream.Offset());
            const std::size_t n = std::min(chunk, end - at);
            // The bytes are copied into `piece` rather than handed over from `raw`, because Feed
            // takes a writable span. `raw` has to stay unchanged for the reference.
            piece.assign(raw.begin() + static_cast<std::ptrdiff_t>(at),
                         raw.begin() + static_cast<std::ptrdiff_t>(at + n));
            stream.Feed(piece);
        }
    };
    const auto& patterns = db.Patterns();
    // The first window is checked before any byte past it has been fed, so a pattern straddling
    // its end cannot yet be seen by the stream.
    feedTo(firstWindow);
    const auto first = Reference(raw, firstWindow, patterns);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        EXPECT_EQ(stream.OccursWithin(i, firstWindow), first[i])
            << what << ": first window, pattern " << i << " chunk " << chunk;
    // The stream continues from where the first window stopped. The narrower window is then asked
    // about again below, which checks that later bytes do not change the earlier answer.
    feedTo(raw.size());
    const auto whole = Reference(raw, raw.size(), patterns);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(stream.OccursWithin(i, raw.size()), whole[i])
            << what << ": whole, pattern " << i << " chunk " << chunk;
        // Asked again about the narrower window after the stream went on: unchanged.
        EXPECT_EQ(stream.OccursWithin(i, firstWindow), first[i])
            << what << ": first window after continuing, pattern " << i;
    }
}

// A buffer with some of `patterns` planted at random places and across the chunk boundaries
// and the first window's end, each in a random spelling.
std::vector<char> PlantedBuffer(const std::vector<std::string>& patterns, std::size_t size,
                                std::size_t chunk, std::size_t firstWindow, std::mt19937& rng) {
    // `patterns` and `size` must be nonzero, or the two distributions below get an empty range.
    std::vector<char> buffer = RandomBytes(size, rng);
    std::uniform_int_distribution<std::size_t> pick(0, patterns.size() - 1);
    std::uniform_int_distribution<std::size_t> where(0, size - 1);
    // The 25 plants can overwrite one another and break an earlier plant. The reference sees the
    // result too, so agreement still holds.
    for (int n = 0; n < 25; ++n) {
        const std::string& p = patterns[pick(rng)];
        Plant(buffer, where(rng), RandomSpelling(p, rng));
    }
    // Straddle chunk boundaries: the boundary falls after 1..len-1 bytes of the pattern.
    for (std::size_t boundary = chunk; boundary < size; boundary += chunk * 7) {
        const std::string& p = patterns[pick(rng)];
        // A one-byte pattern cannot straddle anything.
        if (p.size() < 2)
            continue;
        const std::size_t cut =
            1 + std::uniform_int_distribution<std::size_t>(0, p.size() - 2)(rng);
        // Guards the subtraction from wrapping below zero.
        if (boundary >= cut)
            Plant(buffer, boundary - cut, RandomSpelling(p, rng));
    }
    // Straddle the first window's end, and end exactly on it.
    const std::string& across = patterns[pick(rng)];
    // Half of the pattern lies inside the first window and half past it. A pattern of 8 bytes
    // starts at firstWindow-4, so the reference finds it in the whole buffer but not in the first
    // window, unless an accidental match elsewhere says otherwise.
    if (across.size() >= 2)
        Plant(buffer, firstWindow - across.size() / 2, RandomSpelling(across, rng));
    const std::string& onEdge = patterns[pick(rng)];
    // The last byte of the plant is the first window's last byte, so the match counts for the
    // first window.
    Plant(buffer, firstWindow - onEdge.size(), RandomSpelling(onEdge, rng));
    return buffer;
}

// Each fold mode compiles its own database and gets its own seed, so the two runs are repeatable
// but not identical.
TEST(ScannerTest, AgreesWithReferenceOnSignaturePatternsInBothModes) {
    const auto& patterns = SignaturePatterns();
    ASSERT_FALSE(patterns.empty());
    for (FoldMode mode : {FoldMode::ByteClasses, FoldMode::FoldChunks}) {
        const PatternDatabase db(patterns, mode);
        std::mt19937 rng(mode == FoldMode::ByteClasses ? 11 : 12);
        for (std::size_t chunk : {std::size_t{1000}, std::size_t{4096}, std::size_t{65536}}) {
            for (int round = 0; round < 4; ++round) {
                // The `round*37` term moves the buffer's end, so it meets the chunk grid at
                // different places.
                const std::size_t size = 150000 + round * 37;
                // 100003 is not a multiple of 1000, 4096 or 65536, so the first window always ends
                // partway into a piece.
                const std::size_t firstWindow = 100003;
                const auto buffer = PlantedBuffer(patterns, size, chunk, firstWindow, rng);
                ExpectAgreement(db, buffer, chunk, firstWindow,
                                std::string(mode == FoldMode::ByteClasses ? "classes" : "fold"));
            }
        }
    }
}

TEST(ScannerTest, AgreesWithReferenceOnRandomPatternsOfAnyByte) {
    // Patterns of arbitrary bytes, NUL and the bytes that fold included; some are not in folded
    // form (they hold capitals) and can never occur in the folded window.
    std::mt19937 rng(5);
    // There are 60 patterns of 1 to 12 bytes.
    std::vector<std::string> patterns;
    for (int i = 0; i < 60; ++i) {
        const std::size_t len = 1 + rng() % 12;
        std::string p;
        for (std::size_t k = 0; k < len; ++k)
            p.push_back(static_cast<char>(rng() % 256));
        // One pattern in four (i%4==0) keeps its raw bytes and may hold capitals. The rest are
        // folded and can match.
        patterns.push_back(i % 4 == 0 ? p : LowerCase1251(p));
    }
    // A small alphabet makes the random background hit short patterns now and then.
    for (FoldMode mode : {FoldMode::ByteClasses, FoldMode::FoldChunks}) {
        const PatternDatabase db(patterns, mode);
        for (int round = 0; round < 6; ++round) {
            // 30011 = 58*512 + 315, so the first window ends 315 bytes into a 512-byte piece.
            auto buffer = PlantedBuffer(patterns, 40000, 512, 30011, rng);
            ExpectAgreement(db, buffer, 512, 30011, "random patterns");
        }
    }
}

// The patterns nest and overlap: "bc" and "c" lie inside "abcd", which lies inside "abcdef", and
// "aa" lies inside "aaaa". A matcher that reports only one pattern per position, or moves past a
// match, would miss some of them.
TEST(ScannerTest, OverlappingAndNestedPatterns) {
    const std::vector<std::string> patterns = {"abcd", "bc",   "cde", "abcdef",  "c",
                                               "defa", "aaaa", "aa",  "\xe0\xe0"};
    for (FoldMode mode : {FoldMode::ByteClasses, FoldMode::FoldChunks}) {
        const PatternDatabase db(patterns, mode);
        // Folded, the first run "xxABcDEfxx" holds abcd, bc, c, cde and abcdef. "AAaAa" holds aaaa
        // and aa. The Cyrillic pair matches "\xe0\xe0" only once its capital first byte is folded.
        // "yyDEFAz" holds defa.
        const std::string text =
            "xxABcDEfxx"
            "AAaAa"
            "\xc0\xe0"
            "yyDEFAz";
        std::vector<char> raw(text.begin(), text.end());
        // Chunks of 1..5 bytes and first windows 1, 4, 7, ... 22 of the 24 bytes. Together they
        // put piece boundaries and window ends at every offset inside each occurrence.
        for (std::size_t chunk = 1; chunk <= 5; ++chunk)
            for (std::size_t first = 1; first <= raw.size(); first += 3)
                ExpectAgreement(db, raw, chunk, first, "overlaps");
    }
}

// Pattern 0 is empty and pattern 1 is "a".
TEST(ScannerTest, EmptyInputAndEmptyPatternOccurNowhere) {
    const PatternDatabase db({"", "a"});
    PatternStream stream(db);
    // Before anything is fed, a window of 0 bytes holds no pattern, not even the empty one.
    EXPECT_FALSE(stream.OccursWithin(0, 0));
    EXPECT_FALSE(stream.OccursWithin(1, 0));
    std::string a = "A";
    stream.Feed(std::span<char>(a.data(), a.size()));
    EXPECT_FALSE(stream.OccursWithin(0, 1));
    // The raw capital "A" folds to match the pattern "a". The empty pattern is still reported
    // absent.
    EXPECT_TRUE(stream.OccursWithin(1, 1));
    EXPECT_FALSE(stream.OccursWithin(7, 1));  // no such pattern
}

// Writes real files for the TScanBuffer tests that take a path.
class ScanBufferFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name carries the process id and the test's name, so concurrently running
        // test processes and the tests within one run each get their own directory.
        dir = fs::temp_directory_path() /
              ("tovalis-scanner-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // Removes the directory with everything written into it, even when the test failed.
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::vector<char>& bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    fs::path dir;
};

// The test assumes at least nine signature patterns, since it indexes patterns[8].
TEST_F(ScanBufferFileTest, WiderWindowContinuesTheFirstAcrossTheTenMebibyteMark) {
    // A file of 10 MiB + 1 MiB: one pattern straddles the 10 MiB mark, one ends just before
    // it, one lies in the tail; the 1 MiB chunks meet the mark exactly.
    const auto& patterns = SignaturePatterns();
    std::mt19937 rng(3);
    // 10 MiB is 10 * 1048576 = 10485760 bytes.
    const std::size_t mark = 10485760;
    std::vector<char> bytes = RandomBytes(mark + (1 << 20), rng);
    const std::string straddling = patterns[2], onEdge = patterns[5], tail = patterns[8];
    // Starts 4 bytes before the mark, so for any pattern longer than 4 bytes the match only
    // completes past it.
    Plant(bytes, mark - 4, RandomSpelling(straddling, rng));
    // Ends before the mark as long as the pattern is at most 100 bytes long.
    Plant(bytes, mark - 100, RandomSpelling(onEdge, rng));
    Plant(bytes, mark + 5000, RandomSpelling(tail, rng));
    const std::string path = Write("big.bin", bytes);

    TScanBuffer scan;
    // The first window stops exactly at the mark, so exactly `mark` bytes are read.
    scan.ExtendTo(path, mark);
    EXPECT_EQ(scan.Length(), mark);
    EXPECT_EQ(scan.BytesRead(), mark);
    const auto first = Reference(bytes, mark, patterns);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        EXPECT_EQ(scan.Occurs(i), first[i]) << i;
    EXPECT_FALSE(scan.Occurs(2));
    EXPECT_TRUE(scan.Occurs(5));
    EXPECT_FALSE(scan.Occurs(8));

    // 209715200 bytes (200 MiB) is larger than the file, so the window is cut to the file's 11
    // MiB. BytesRead matching the file size shows the first 10 MiB were not read again.
    scan.ExtendTo(path, 209715200);
    EXPECT_EQ(scan.Length(), bytes.size());
    EXPECT_EQ(scan.BytesRead(), bytes.size());  // nothing read twice
    const auto whole = Reference(bytes, bytes.size(), patterns);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        EXPECT_EQ(scan.Occurs(i), whole[i]) << i;
    EXPECT_TRUE(scan.Occurs(2));
    EXPECT_TRUE(scan.Occurs(8));

    // Clear resets the window and the occurrences, so a pattern found before no longer counts.
    scan.Clear();
    EXPECT_TRUE(scan.Empty());
    EXPECT_EQ(scan.Length(), 0u);
    EXPECT_FALSE(scan.Occurs(5));
}

TEST_F(ScanBufferFileTest, WindowIsTheShorterOfLimitAndFileLength) {
    // A database of one pattern, compiled on the spot instead of the signature set.
    const PatternDatabase db({"upx!"});
    std::vector<char> bytes(5000, 'x');
    // "UPX!" fills bytes 4990..4993, so a match needs a window of at least 4994 bytes.
    Plant(bytes, 4990, "UPX!");
    const std::string path = Write("small.bin", bytes);
    TScanBuffer scan(db, 1024);
    // A window of 4993 covers bytes 0..4992, which leaves out the final '!'.
    scan.ExtendTo(path, 4993);
    EXPECT_EQ(scan.Length(), 4993u);
    EXPECT_FALSE(scan.Occurs(0));  // crosses the window's end
    scan.ExtendTo(path, 4994);
    EXPECT_TRUE(scan.Occurs(0));  // ends exactly on it
    // A limit of 1 GiB is cut to the file's 5000 bytes.
    scan.ExtendTo(path, 1u << 30);
    EXPECT_EQ(scan.Length(), 5000u);
    EXPECT_TRUE(scan.Occurs(0));
}

// A zero-length file must produce an empty window without raising an error, and no pattern may be
// reported.
TEST_F(ScanBufferFileTest, EmptyFileGivesAnEmptyWindow) {
    const std::string path = Write("empty.bin", {});
    TScanBuffer scan;
    scan.ExtendTo(path, 10485760);
    EXPECT_EQ(scan.Length(), 0u);
    for (std::size_t i = 0; i < SignaturePatterns().size(); ++i)
        EXPECT_FALSE(scan.Occurs(i));
}

TEST_F(ScanBufferFileTest, OpenAndReadFailuresCarryTheFileLayersMessage) {
    TScanBuffer scan;
    try {
        // A missing file fails at open with ENOENT. The message is the generic "I/O error" text
        // followed by the number.
        scan.ExtendTo((dir / "missing.bin").string(), 100);
        FAIL() << "no error for a missing file";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, ENOENT);
        EXPECT_EQ(e.Message(), u"I/O error " + IntToText(ENOENT));
    }
    try {
        // Opening the directory succeeds, so the error, EISDIR, comes from the read that follows.
        scan.ExtendTo(dir.string(), 100);  // a directory opens but cannot be read
        FAIL() << "no error for a directory";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, EISDIR);
        EXPECT_EQ(e.Message(), u"I/O error " + IntToText(EISDIR));
    }
    // InOutErrorMessage gives EACCES and EPERM the same access-denied text. Other codes get "I/O
    // error" and the number, as EIO does with 5.
    EXPECT_EQ(InOutErrorMessage(EACCES), u"File access denied");
    EXPECT_EQ(InOutErrorMessage(EPERM), u"File access denied");
    EXPECT_EQ(InOutErrorMessage(EIO), u"I/O error 5");
}

TEST_F(ScanBufferFileTest, FifoDoesNotHang) {
    const std::string fifo = (dir / "pipe").string();
    // The FIFO is created with owner read and write permission only.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TScanBuffer scan;
    // Opening a FIFO for reading normally blocks until a writer appears. ExtendTo has to avoid
    // that, so a failure of this test shows up as a hang rather than a failed check.
    scan.ExtendTo(fifo, 10485760);  // no writer: must return at once
    EXPECT_EQ(scan.Length(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The database saved at build time and the scan record.

// Every signature pattern planted once, each in a random spelling, between random bytes.
std::vector<char> AllPatternsPlanted(std::size_t size, std::mt19937& rng) {
    // Each signature pattern gets its own slot of `step` bytes and starts at a random point in the
    // slot's first half. With 9 patterns and a size of 200000, step is 20000, and pattern 2 starts
    // between 40000 and 49999.
    std::vector<char> buffer = RandomBytes(size, rng);
    const auto& patterns = SignaturePatterns();
    const std::size_t step = size / (patterns.size() + 1);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        Plant(buffer, step * i + rng() % (step / 2), RandomSpelling(patterns[i], rng));
    return buffer;
}

TEST(SavedDatabaseTest, GivesTheSameOccurrencesAsAFreshCompile) {
    // Checks three things against one another: the database loaded from the build, a database
    // compiled fresh in ByteClasses mode, and the plain reference.
    const auto saved = PatternDatabase::LoadSavedSignatures();
    ASSERT_NE(saved, nullptr) << "the build's saved database does not load on this machine";
    EXPECT_TRUE(saved->FromBuild());
    EXPECT_TRUE(PatternDatabase::Signatures().FromBuild());
    EXPECT_EQ(saved->Patterns(), SignaturePatterns());
    EXPECT_EQ(saved->Mode(), FoldMode::ByteClasses);
    const PatternDatabase fresh(SignaturePatterns(), FoldMode::ByteClasses);
    EXPECT_FALSE(fresh.FromBuild());

    std::mt19937 rng(21);
    const auto& patterns = SignaturePatterns();
    // The last input is empty, so every end is 0 and nothing may occur.
    std::vector<std::vector<char>> inputs = {
        AllPatternsPlanted(200000, rng),
        PlantedBuffer(patterns, 120000, 4096, 60001, rng),
        PlantedBuffer(patterns, 70000, 1000, 35000, rng),
        {},
    };
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const auto& raw = inputs[n];
        PatternStream a(*saved), b(fresh);
        std::vector<char> copyA = raw, copyB = raw;
        // The whole input is fed in one piece. The narrower windows below are then asked about
        // only after the stream has gone past them.
        a.Feed(std::span<char>(copyA.data(), copyA.size()));
        b.Feed(std::span<char>(copyB.data(), copyB.size()));
        // The half and third ends fall at arbitrary points, not at plant boundaries. The saved
        // database and the fresh one have to match each other and the reference.
        for (std::size_t end : {raw.size(), raw.size() / 2, raw.size() / 3}) {
            const auto expected = Reference(raw, end, patterns);
            for (std::size_t i = 0; i < patterns.size(); ++i) {
                EXPECT_EQ(a.OccursWithin(i, end), b.OccursWithin(i, end))
                    << "input " << n << " end " << end << " pattern " << i;
                EXPECT_EQ(a.OccursWithin(i, end), expected[i])
                    << "input " << n << " end " << end << " pattern " << i;
            }
        }
    }
}

void ExpectRecordAgrees(const ScanRecord& record, const std::vector<char>& raw,
                        std::uint64_t windowEnd, const std::string& what) {
    // Takes the patterns from the record's own database, so records built on any database can be
    // checked.
    const auto& patterns = record.Database().Patterns();
    const auto expected = Reference(raw, static_cast<std::size_t>(windowEnd), patterns);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        EXPECT_EQ(record.OccursWithin(i, windowEnd), expected[i])
            << what << ": window " << windowEnd << " pattern " << i;
}

// A byte view of raw[from, from+n). No bytes are copied, and `from + n` must not exceed
// raw.size().
std::span<const std::byte> Bytes(const std::vector<char>& raw, std::size_t from, std::size_t n) {
    return std::as_bytes(std::span<const char>(raw.data() + from, n));
}

TEST(ScanRecordTest, ConsumeTakesEachByteOnceInOrderAndBelowTheLimit) {
    std::mt19937 rng(31);
    const auto raw = AllPatternsPlanted(100000, rng);
    struct Case {
        const char* name;
        std::uint64_t limit;
        bool resend;  // pieces start anywhere up to Scanned(): re-sent bytes are skipped
    };
    // The four cases: plain in-order pieces; pieces that repeat part of what came before; a limit
    // cutting the scan off midway; and a limit of zero, under which nothing is taken.
    for (const Case& c : {Case{"in order", ScanRecord::kNoLimit, false},
                          Case{"re-sent bytes", ScanRecord::kNoLimit, true},
                          Case{"limit", 61234, true}, Case{"limit zero", 0, false}}) {
        SCOPED_TRACE(c.name);
        ScanRecord record(PatternDatabase::Signatures(), c.limit);
        std::size_t next = 0;  // where the next fresh piece would start
        while (next < raw.size()) {
            // With resend, a piece starts up to 699 bytes before `next`, clamped at 0. For
            // example, next 5000 and a draw of 300 give from 4700. With n 1200, the piece covers
            // 4700..5899; the record skips 4700..4999, takes 5000..5899 and reports Scanned 5900.
            const std::size_t from =
                c.resend ? next - std::min<std::size_t>(next, rng() % 700) : next;
            const std::size_t n = std::min<std::size_t>(1 + rng() % 5000, raw.size() - from);
            record.Consume(from, Bytes(raw, from, n));
            next = std::max(next, from + n);
            // Scanned never passes the limit. With limit 61234 it stays at 61234 however many
            // bytes are sent after that.
            EXPECT_EQ(record.Scanned(), std::min<std::uint64_t>(next, c.limit));
        }
        // The record is checked both at the full scanned length and at half of it. The half check
        // shows that an earlier window stays answerable after more bytes were taken.
        const std::uint64_t scanned = std::min<std::uint64_t>(raw.size(), c.limit);
        ExpectRecordAgrees(record, raw, scanned, c.name);
        ExpectRecordAgrees(record, raw, scanned / 2, c.name);
    }
}

TEST(ScanRecordTest, ConsumeIgnoresAPieceAfterAGap) {
    const std::vector<char> raw = {'n', 'u', 'l', 'l', 's', 'o', 'f', 't', 'i', 'n', 's', 't'};
    const PatternDatabase db({"nullsoftinst"});
    ScanRecord record(db);
    record.Consume(0, Bytes(raw, 0, 4));
    // Starts at 6 while only 0..3 were taken. The record refuses the whole piece and does not take
    // 6..11 past the gap.
    record.Consume(6, Bytes(raw, 6, 6));  // bytes 4 and 5 never came
    EXPECT_EQ(record.Scanned(), 4u);
    EXPECT_FALSE(record.OccursWithin(0, raw.size()));
    // Covers 2..11. The bytes 2..3 were already taken and are skipped, and 4..11 close the gap, so
    // Scanned reaches 12.
    record.Consume(2, Bytes(raw, 2, 10));
    EXPECT_EQ(record.Scanned(), raw.size());
    EXPECT_TRUE(record.OccursWithin(0, raw.size()));
    // "nullsoftinst" ends on the twelfth byte, so an 11-byte window does not hold it.
    EXPECT_FALSE(record.OccursWithin(0, raw.size() - 1));
}

TEST(ScanRecordTest, SplitScanAgreesWithOneStream) {
    const auto& patterns = SignaturePatterns();
    // A match that crosses a split point can start at most this many bytes before the split,
    // because the longest pattern is one byte longer.
    const std::size_t overlap = PatternDatabase::Signatures().LongestPattern() - 1;
    std::mt19937 rng(41);
    struct Case {
        const char* name;
        std::size_t size;
        std::uint64_t before;  // bytes consumed before ScanTo
        std::uint64_t end;     // ScanTo's end, then the whole file
        unsigned processors;
        std::size_t chunk;
    };
    const Case cases[] = {
        {"one thread", 300000, 0, 300000, 1, 4096},
        {"two threads", 300000, 0, 300000, 2, 4096},
        {"two threads after a fed prefix", 300000, 12345, 250000, 2, 1000},
        {"two threads, chunk larger than the range", 300000, 0, 200000, 2, 1 << 20},
        {"two threads, range barely above the overlap", 5000, 4000, 4800, 2, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = AllPatternsPlanted(c.size, rng);
        // Occurrences straddling the split point, ending on it, and starting right after it.
        const std::uint64_t split = c.before + (c.end - c.before) / 2;
        // Skips the extra plants when the split lies too close to either end of the file.
        if (split > 200 && split + 200 < c.size) {
            // Straddles the split when the pattern is longer than 20 bytes. patterns[3] ends
            // exactly on the split, the last pattern starts the full overlap before it, and
            // patterns[7] starts one byte past it.
            Plant(raw, split - 20, RandomSpelling(patterns[0], rng));
            Plant(raw, split - patterns[3].size(), RandomSpelling(patterns[3], rng));
            Plant(raw, split - overlap, RandomSpelling(patterns[patterns.size() - 1], rng));
            Plant(raw, split + 1, RandomSpelling(patterns[7], rng));
        }
        MemoryFile file(raw);
        ScanRecord record;
        // The bytes before `before` go in by hand, so ScanTo has to continue from Scanned() rather
        // than from 0.
        record.Consume(0, Bytes(raw, 0, static_cast<std::size_t>(c.before)));
        ScanRecord::ScanOptions options;
        options.chunkSize = c.chunk;
        // With processors at 2, a threshold of 1 is how these cases get the two-thread split that
        // their names describe.
        options.splitThreshold = 1;
        options.processors = c.processors;
        const PassResult first = record.ScanTo(file, c.end, options);
        EXPECT_EQ(first.end, c.end);
        EXPECT_EQ(first.error, 0);
        EXPECT_EQ(record.Scanned(), c.end);
        ExpectRecordAgrees(record, raw, c.end, "first range");
        ExpectRecordAgrees(record, raw, split, "first range, up to the split");
        ExpectRecordAgrees(record, raw, split + 3, "first range, past the split");
        // The second call scans only from c.end to the end of the file. The check against c.end
        // afterwards shows the first range's answers are unchanged.
        const PassResult rest = record.ScanTo(file, c.size, options);
        EXPECT_EQ(rest.end, c.size);
        EXPECT_EQ(record.Scanned(), c.size);
        ExpectRecordAgrees(record, raw, c.size, "whole");
        ExpectRecordAgrees(record, raw, c.end, "first range after the rest");
        // Asking for less than what is scanned reads nothing.
        const int reads = file.reads;
        // Asking for c.end after the whole file is scanned returns the current end, c.size. The
        // file's read count shows that nothing was read.
        EXPECT_EQ(record.ScanTo(file, c.end, options).end, c.size);
        EXPECT_EQ(file.reads, reads);
    }
}

TEST(ScanRecordTest, ScanToReportsAFailedReadAndAShortFile) {
    std::mt19937 rng(51);
    const auto raw = AllPatternsPlanted(100000, rng);
    const std::size_t overlap = PatternDatabase::Signatures().LongestPattern() - 1;
    struct Case {
        const char* name;
        std::uint64_t failAt, endAt;
        std::uint64_t expectedEnd;  // with two threads (the split is at 50000)
        int error;
    };
    // All bits set means the MemoryFile never fails or ends early.
    const std::uint64_t none = ~std::uint64_t{0};
    const Case cases[] = {
        {"read fails in the first half", 20000, none, 20000, EIO},
        {"read fails in the second half", 70000, none, 70000, EIO},
        {"read fails where the second half starts (the first half meets it too)", 50000 - overlap,
         none, 50000 - overlap, EIO},
        {"file ends in the first half", none, 30000, 30000, 0},
        {"file ends in the second half", none, 80000, 80000, 0},
    };
    for (const Case& c : cases) {
        for (unsigned processors : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + (processors == 1 ? ", one thread" : ", two"));
            MemoryFile file(raw);
            file.failAt = c.failAt;
            file.endAt = c.endAt;
            // Short reads of at most 3000 bytes make failures and ends fall partway through a
            // chunk.
            file.maxRead = 3000;
            ScanRecord record;
            ScanRecord::ScanOptions options;
            options.chunkSize = 4096;
            options.splitThreshold = 1;
            options.processors = processors;
            // A failed read ends the pass at the failing offset with the file's error code. A file
            // that ends early ends the pass at its end with error 0. In both cases the record
            // keeps the bytes read before the stop.
            const PassResult result = record.ScanTo(file, raw.size(), options);
            // Two threads stop at the first half's failure whatever the second half did.
            const std::uint64_t expected = c.expectedEnd;
            EXPECT_EQ(result.end, expected);
            EXPECT_EQ(result.error, c.error);
            EXPECT_EQ(record.Scanned(), expected);
            ExpectRecordAgrees(record, raw, expected, c.name);
        }
    }
}

TEST(ScanRecordTest, ScanBufferReadsNothingARecordAlreadyHolds) {
    std::mt19937 rng(61);
    const auto raw = AllPatternsPlanted(250000, rng);
    MemoryFile file(raw);
    // Shared, so the test can watch the buffer take a reference and let it go.
    auto record = std::make_shared<ScanRecord>();
    // The record already holds the whole file.
    record->Consume(0, Bytes(raw, 0, raw.size()));  // as the trust check's read pass would

    TScanBuffer scan;
    scan.UseRecord(record);
    // The window is 100000 bytes, but the file is never read, because the record already covers
    // it.
    scan.ExtendTo(file, 100000);
    EXPECT_EQ(file.reads, 0);
    EXPECT_FALSE(scan.Empty());
    EXPECT_EQ(scan.Length(), 100000u);
    // BytesRead reports what the record has scanned, 250000, rather than the window's length.
    EXPECT_EQ(scan.BytesRead(), raw.size());
    const auto expected = Reference(raw, 100000, SignaturePatterns());
    for (std::size_t i = 0; i < SignaturePatterns().size(); ++i)
        EXPECT_EQ(scan.Occurs(i), expected[i]) << i;
    scan.Clear();
    EXPECT_TRUE(scan.Empty());
    EXPECT_EQ(scan.BytesRead(), 0u);
    EXPECT_EQ(record.use_count(), 1);  // the buffer let go; the examination's copy is intact
    EXPECT_EQ(record->Scanned(), raw.size());
}

TEST(ScanRecordTest, ScanBufferOverAnOpenFile) {
    std::mt19937 rng(71);
    const auto raw = AllPatternsPlanted(50000, rng);
    {
        SCOPED_TRACE("window is the file's size at open when the limit is larger");
        MemoryFile file(raw);
        // Here the scan buffer reads from an OpenFile rather than opening a path.
        TScanBuffer scan;
        scan.ExtendTo(file, 20000);
        EXPECT_EQ(scan.BytesRead(), 20000u);
        // The window stops at the size Info reported, 50000. The file's own byte count shows the
        // first 20000 were not read again.
        scan.ExtendTo(file, 1u << 30);
        EXPECT_EQ(scan.Length(), raw.size());
        EXPECT_EQ(file.bytesRead, raw.size());  // nothing read twice
        const auto expected = Reference(raw, raw.size(), SignaturePatterns());
        for (std::size_t i = 0; i < SignaturePatterns().size(); ++i)
            EXPECT_EQ(scan.Occurs(i), expected[i]) << i;
    }
    {
        SCOPED_TRACE("a file cut short after it was opened ends the scan early");
        MemoryFile file(raw);
        file.endAt = 30000;
        TScanBuffer scan;
        // Info still reports 50000, so Length follows the requested 40000. BytesRead shows that
        // only 30000 bytes actually arrived.
        scan.ExtendTo(file, 40000);
        EXPECT_EQ(scan.Length(), 40000u);
        EXPECT_EQ(scan.BytesRead(), 30000u);
    }
    {
        SCOPED_TRACE("a failed read raises the file layer's error");
        MemoryFile file(raw);
        file.failAt = 1000;
        file.error = EACCES;
        TScanBuffer scan;
        try {
            // Bytes 0..999 arrive, and the next read fails with EACCES. That failure becomes an
            // EInOutError carrying the file layer's access-denied message.
            scan.ExtendTo(file, 40000);
            FAIL() << "no error for a failed read";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, EACCES);
            EXPECT_EQ(e.Message(), u"File access denied");
        }
    }
}

}  // namespace
}  // namespace tovalis
