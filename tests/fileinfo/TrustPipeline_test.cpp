// The trust check from one open file: faults of the file while it is read (through an in-memory
// fake), the consumer fed alongside the image hash, the digest sink against the hash of the
// file's parts, the headers read in bounded pieces, and the trust store kept for the process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fileinfo/Authenticode.h"
#include "fileinfo/TrustFixtures.h"
#include "fileinfo/uSimpleTrustCheck.h"
#include "platform/ByteSource.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/PeReader.h"
#include "platform/ReadPass.h"

namespace tovalis {
namespace {

namespace fs = std::filesystem;
using authenticode::Bytes;
using authenticode::DigestKind;
using authenticode::ImageLayout;
using authenticode::Verdict;

const fs::path kFixtures = test::kTrustFixtures;
using test::ReadAll;
using test::Utc;

void PutU32(std::vector<std::byte>& bytes, std::uint64_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = std::byte((value >> (8 * i)) & 0xFF);
}

// An open file in memory. It can report another size than the bytes it holds, and once a read
// has returned a chosen byte (or from the start) it can end early or fail reads that reach a
// chosen offset: a file cut short or going bad while it is being read.
class FakeFile final : public OpenFile {
  public:
    explicit FakeFile(std::vector<std::byte> bytes)
        : m_bytes(std::move(bytes)), m_reportedSize(m_bytes.size()) {}

    void ReportSize(std::uint64_t size) { m_reportedSize = size; }
    // Once a read returned the byte at `trigger` (none: at once), the file holds only `length`.
    void CutAfterReading(std::optional<std::uint64_t> trigger, std::uint64_t length) {
        m_trigger = trigger;
        m_cutTo = length;
        Arm();
    }
    // Once a read returned the byte at `trigger` (none: at once), reads reaching `offset` fail.
    void FailAfterReading(std::optional<std::uint64_t> trigger, std::uint64_t offset) {
        m_trigger = trigger;
        m_failAt = offset;
        Arm();
    }

    EntryInfo Info() const override {
        return {EntryKind::Regular, static_cast<std::int64_t>(m_reportedSize)};
    }

    std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        if (m_failing && *m_failAt >= offset && *m_failAt - offset < out.size())
            return -EIO;
        const std::uint64_t end =
            m_cut ? std::min<std::uint64_t>(m_cutTo, m_bytes.size()) : m_bytes.size();
        if (offset >= end)
            return 0;
        const std::size_t count = std::min<std::uint64_t>(out.size(), end - offset);
        std::memcpy(out.data(), m_bytes.data() + offset, count);
        if (m_trigger && *m_trigger >= offset && *m_trigger - offset < count) {
            m_trigger.reset();
            Fire();
        }
        return static_cast<std::int64_t>(count);
    }

  private:
    void Arm() {
        if (!m_trigger)
            Fire();
    }
    void Fire() {
        m_cut = m_cutTo != UINT64_MAX;
        m_failing = m_failAt.has_value();
    }

    std::vector<std::byte> m_bytes;
    std::uint64_t m_reportedSize;
    std::optional<std::uint64_t> m_trigger;
    std::uint64_t m_cutTo = UINT64_MAX;
    std::optional<std::uint64_t> m_failAt;
    bool m_cut = false;
    bool m_failing = false;
};

// Keeps what a read pass hands it and checks that it came in order without gaps.
class RecordingSink final : public ChunkSink {
  public:
    void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override {
        if (offset != m_bytes.size())
            m_inOrder = false;
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        ++m_chunks;
    }
    const std::vector<std::byte>& Bytes() const { return m_bytes; }
    bool InOrder() const { return m_inOrder; }
    int Chunks() const { return m_chunks; }

  private:
    std::vector<std::byte> m_bytes;
    bool m_inOrder = true;
    int m_chunks = 0;
};

class FixedClock final : public Clock {
  public:
    explicit FixedClock(std::time_t now) : m_now(now) {}
    std::time_t Now() override { return m_now; }

  private:
    std::time_t m_now;
};

class TrustPipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kFixtures / "stamp"))
            << "trust fixtures were not made (see tests/data/trust/make-fixtures.sh)";
        unsetenv("TOVALIS_TRUST_STORE");
        SetTrustStore((kFixtures / "store.pem").string());
    }
    void TearDown() override { SetTrustStore(""); }

    // The check of the fake through a byte source over it, as an examination runs it.
    static TrustReport Check(FakeFile& file, ChunkSink* alongside,
                             const pe::PeImage* image = nullptr) {
        FileSource source(file);
        FixedClock clock(Utc(2030, 1, 1));
        return VerifyOpenFileTrust(file, source, image, alongside, clock);
    }
};

TEST_F(TrustPipelineTest, FaultsWhileReadingAnswerMalformed) {
    const auto bytes = ReadAll(kFixtures / "signed-sha256.exe");
    const std::uint64_t size = bytes.size();
    const std::uint64_t last = size - 1;  // read with the certificate table, before the hash
    struct Case {
        const char* what;
        void (*fault)(FakeFile&, std::uint64_t size, std::uint64_t last);
        const char* reason;
    };
    const Case cases[] = {
        {"intact", [](FakeFile&, std::uint64_t, std::uint64_t) {}, ""},
        {"holds fewer bytes than its size",
         [](FakeFile& f, std::uint64_t size, std::uint64_t) { f.ReportSize(size + 8); },
         "malformed"},
        {"cut short during the digest pass",
         [](FakeFile& f, std::uint64_t size, std::uint64_t last) {
             f.CutAfterReading(last, size / 2);
         },
         "malformed"},
        {"cut short to nothing during the digest pass",
         [](FakeFile& f, std::uint64_t, std::uint64_t last) { f.CutAfterReading(last, 0); },
         "malformed"},
        {"read error during the digest pass",
         [](FakeFile& f, std::uint64_t size, std::uint64_t last) {
             f.FailAfterReading(last, size / 2);
         },
         "malformed"},
        {"read error in the headers",
         [](FakeFile& f, std::uint64_t, std::uint64_t) { f.FailAfterReading(std::nullopt, 0); },
         "malformed"},
        {"cut short before the headers",
         [](FakeFile& f, std::uint64_t, std::uint64_t) { f.CutAfterReading(std::nullopt, 100); },
         "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFile file(bytes);
        c.fault(file, size, last);
        RecordingSink alongside;
        const TrustReport report = Check(file, &alongside);
        EXPECT_EQ(report.trusted, c.reason[0] == '\0');
        EXPECT_EQ(report.reason, c.reason);
    }
}

// The consumer alongside gets the whole file, in order, exactly once, whenever the image hash is
// made; when the check ends before it, it gets nothing.
TEST_F(TrustPipelineTest, TheConsumerAlongsideGetsEveryByteOnceInOrder) {
    struct Case {
        const char* file;
        const char* reason;
        bool fed;
    };
    const Case cases[] = {
        {"signed-sha256.exe", "", true},
        {"signed-sha1.exe", "", true},
        {"signed-sha512.exe", "", true},
        {"timestamped.exe", "", true},
        {"tampered.exe", "bad-digest", true},
        {"other-root.exe", "untrusted-root", true},  // the chain is checked after the hash
        {"unsigned.exe", "unsigned", false},
        {"bad-revision.exe", "malformed", false},
        {"bad-signature.exe", "bad-signature", false},  // the signer fails before the hash
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = ReadAll(kFixtures / c.file);
        for (const bool withImage : {false, true}) {
            SCOPED_TRACE(withImage ? "headers given" : "headers parsed by the check");
            const auto image = pe::ParsePe(bytes);
            ASSERT_TRUE(image.has_value());
            FakeFile file(bytes);
            RecordingSink alongside;
            const TrustReport report = Check(file, &alongside, withImage ? &*image : nullptr);
            EXPECT_EQ(report.reason, c.reason);
            EXPECT_TRUE(alongside.InOrder());
            if (c.fed) {
                EXPECT_GE(alongside.Chunks(), 1);
                EXPECT_TRUE(alongside.Bytes() == bytes);
            } else {
                EXPECT_EQ(alongside.Chunks(), 0);
            }
        }
    }
}

TEST_F(TrustPipelineTest, AFailingConsumerAlongsideAnswersMalformed) {
    struct Throwing final : ChunkSink {
        void Consume(std::uint64_t, std::span<const std::byte>) override {
            throw std::runtime_error("consumer failed");
        }
    } alongside;
    FakeFile file(ReadAll(kFixtures / "signed-sha256.exe"));
    EXPECT_EQ(Check(file, &alongside).reason, "malformed");
}

// The signer details go with a signature that was read; a file that turns out cut short or
// unreadable was judged on bytes it no longer holds, and tells nothing.
TEST_F(TrustPipelineTest, SignerDetailsOnlyWithASignatureThatWasRead) {
    const auto bytes = ReadAll(kFixtures / "signed-sha256.exe");
    const std::uint64_t last = bytes.size() - 1;
    struct Case {
        const char* what;
        void (*fault)(FakeFile&, std::uint64_t size, std::uint64_t last);
        bool details;
    };
    const Case cases[] = {
        {"intact", [](FakeFile&, std::uint64_t, std::uint64_t) {}, true},
        {"cut short during the digest pass",
         [](FakeFile& f, std::uint64_t size, std::uint64_t last) {
             f.CutAfterReading(last, size / 2);
         },
         false},
        {"read error during the digest pass",
         [](FakeFile& f, std::uint64_t size, std::uint64_t last) {
             f.FailAfterReading(last, size / 2);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFile file(bytes);
        c.fault(file, bytes.size(), last);
        const TrustReport report = Check(file, nullptr);
        EXPECT_EQ(report.signer.has_value(), c.details);
        if (report.signer) {
            EXPECT_EQ(report.signer->signer.commonName, "Tovalis Test Code Signing");
        }
    }
    // A consumer alongside that fails makes the answer malformed, without details.
    struct Throwing final : ChunkSink {
        void Consume(std::uint64_t, std::span<const std::byte>) override {
            throw std::runtime_error("consumer failed");
        }
    } alongside;
    FakeFile file(bytes);
    EXPECT_EQ(Check(file, &alongside).signer, std::nullopt);
}

// The clock decides the time of the chain check when no time stamp fixes it.
TEST_F(TrustPipelineTest, TheClockGivesNow) {
    struct Case {
        const char* file;
        std::time_t now;
        const char* reason;
    };
    const Case cases[] = {
        {"signed-sha256.exe", Utc(2030, 1, 1), ""},
        {"signed-sha256.exe", Utc(2050, 1, 1), "expired"},
        {"timestamped.exe", Utc(2050, 1, 1), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FakeFile file(ReadAll(kFixtures / c.file));
        FileSource source(file);
        FixedClock clock(c.now);
        EXPECT_EQ(VerifyOpenFileTrust(file, source, nullptr, nullptr, clock).reason, c.reason);
    }
}

// The trust store is asked for only once a signature was found, and then once.
TEST_F(TrustPipelineTest, TheStoreIsAskedForOnlyForSignedFiles) {
    auto store = authenticode::TrustStore::Load((kFixtures / "store.pem").string());
    ASSERT_TRUE(store.has_value());
    struct Case {
        const char* file;
        int asked;
        Verdict verdict;
    };
    const Case cases[] = {
        {"signed-sha256.exe", 1, Verdict::Trusted},
        {"unsigned.exe", 0, Verdict::Unsigned},
        {"garbage-table.exe", 1, Verdict::Malformed},  // the table is fine, its signature not
        {"bad-revision.exe", 0, Verdict::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FakeFile file(ReadAll(kFixtures / c.file));
        FileSource source(file);
        int asked = 0;
        const auto getter = [&]() -> const authenticode::TrustStore* {
            ++asked;
            return &*store;
        };
        EXPECT_EQ(
            authenticode::VerifyOpenFile(file, source, nullptr, nullptr, getter, Utc(2030, 1, 1)),
            c.verdict);
        EXPECT_EQ(asked, c.asked);
    }
    // Without a store a signed file is untrusted and its bytes are not hashed.
    FakeFile file(ReadAll(kFixtures / "signed-sha256.exe"));
    FileSource source(file);
    RecordingSink alongside;
    EXPECT_EQ(authenticode::VerifyOpenFile(
                  file, source, nullptr, &alongside, [] { return nullptr; }, Utc(2030, 1, 1)),
              Verdict::UntrustedRoot);
    EXPECT_EQ(alongside.Chunks(), 0);
}

TEST_F(TrustPipelineTest, TheStoreIsLoadedOncePerPathAndShared) {
    const std::string root = (kFixtures / "store.pem").string();
    const std::string other = (kFixtures / "other-root.pem").string();
    const auto first = authenticode::SharedTrustStore(root);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(authenticode::SharedTrustStore(root), first);

    std::vector<std::shared_ptr<const authenticode::TrustStore>> seen(4);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot, &root] { slot = authenticode::SharedTrustStore(root); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& store : seen)
        EXPECT_EQ(store, first);

    const auto second = authenticode::SharedTrustStore(other);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(authenticode::SharedTrustStore((kFixtures / "no-such-store.pem").string()), nullptr);
    const auto again = authenticode::SharedTrustStore(root);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, second);
}

// The image hash as the digest of the file's four hashed parts, made independently of the sink.
std::vector<std::uint8_t> HashOfParts(Bytes file, const ImageLayout& layout, DigestKind kind) {
    const auto part = [&](std::uint64_t from, std::uint64_t to) {
        from = std::min<std::uint64_t>(from, file.size());
        to = std::clamp<std::uint64_t>(to, from, file.size());
        return file.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };
    return authenticode::Digest(kind, {part(0, layout.checksumOffset),
                                       part(layout.checksumOffset + 4, layout.directoryEntryOffset),
                                       part(layout.directoryEntryOffset + 8, layout.tableOffset),
                                       part(layout.tableOffset + layout.tableSize, file.size())});
}

TEST(DigestSink, EqualsTheHashOfThePartsForAnyChunkBoundaries) {
    std::mt19937 random(20240611);
    std::vector<std::byte> file(5000);
    for (auto& b : file)
        b = std::byte(random() & 0xFF);
    struct Case {
        const char* what;
        ImageLayout layout;
    };
    const Case cases[] = {
        {"table at the end", {100, 200, 4000, 1000}},
        {"table in the middle", {100, 200, 3000, 512}},
        {"parts next to each other", {100, 104, 112, 8}},
        {"empty table", {100, 200, 4000, 0}},
        {"table from the start of the file", {0, 4, 12, 100}},
        {"nothing left after the table", {4990, 4994, 5000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const DigestKind kind :
             {DigestKind::Sha1, DigestKind::Sha256, DigestKind::Sha384, DigestKind::Sha512}) {
            const auto expected = HashOfParts(file, c.layout, kind);
            ASSERT_EQ(expected.size(), authenticode::DigestSize(kind));
            EXPECT_EQ(authenticode::ImageDigest(file, c.layout, kind), expected);
            for (int round = 0; round < 50; ++round) {
                authenticode::DigestSink sink(c.layout, kind);
                const std::size_t most = round < 25 ? 16 : 2000;  // many cuts inside the parts
                for (std::size_t at = 0; at < file.size();) {
                    const std::size_t length = std::min<std::size_t>(
                        std::uniform_int_distribution<std::size_t>(0, most)(random),
                        file.size() - at);
                    sink.Consume(at, Bytes(file).subspan(at, length));
                    at += length;
                }
                EXPECT_EQ(sink.End(), file.size());
                ASSERT_EQ(sink.Finish(), expected) << "round " << round;
            }
        }
    }
}

TEST(DigestSink, MatchesTheSignedFixtures) {
    for (const char* name :
         {"signed-sha1.exe", "signed-sha256.exe", "signed-sha384.exe", "signed-sha512.exe"}) {
        SCOPED_TRACE(name);
        const auto bytes = ReadAll(kFixtures / name);
        auto found = authenticode::FindPrimarySignature(bytes);
        ASSERT_TRUE(std::holds_alternative<authenticode::SignedImage>(found));
        const ImageLayout layout = std::get<authenticode::SignedImage>(found).layout;
        for (const DigestKind kind : {DigestKind::Sha1, DigestKind::Sha256}) {
            EXPECT_EQ(authenticode::ImageDigest(bytes, layout, kind),
                      HashOfParts(bytes, layout, kind));
        }
    }
}

TEST(DigestSink, ChunksWithGapsOrOutOfOrderGiveNoDigest) {
    const std::vector<std::byte> file(64, std::byte{7});
    const ImageLayout layout{8, 16, 48, 16};
    authenticode::DigestSink gap(layout, DigestKind::Sha256);
    gap.Consume(0, Bytes(file).first(10));
    gap.Consume(12, Bytes(file).subspan(12));
    EXPECT_TRUE(gap.Finish().empty());

    authenticode::DigestSink late(layout, DigestKind::Sha256);
    late.Consume(10, Bytes(file).subspan(10));
    EXPECT_TRUE(late.Finish().empty());

    authenticode::DigestSink twice(layout, DigestKind::Sha256);
    twice.Consume(0, file);
    EXPECT_FALSE(twice.Finish().empty());
    EXPECT_TRUE(twice.Finish().empty());  // a finished digest takes nothing more
}

// Headers further into the file than the first read are read again, larger, and give the same
// certificate table as a parse of the whole file.
TEST(CertificateTableFromSource, HeadersAnywhereInTheFileAreFound) {
    const auto original = ReadAll(kFixtures / "signed-sha256.exe");
    const auto lfanew = pe::ReadU32(original, 0x3C);
    ASSERT_TRUE(lfanew.has_value());
    for (const std::uint32_t shift : {0u, 4096u, 8000u, 70000u, 200000u}) {
        SCOPED_TRACE(shift);
        // The PE headers and everything after them moved `shift` bytes further.
        std::vector<std::byte> bytes(original.size() + shift);
        std::memcpy(bytes.data(), original.data(), *lfanew);
        std::memcpy(bytes.data() + *lfanew + shift, original.data() + *lfanew,
                    original.size() - *lfanew);
        PutU32(bytes, 0x3C, *lfanew + shift);
        const auto image = pe::ParsePe(bytes);
        ASSERT_TRUE(image.has_value());
        const auto entry = image->DirectoryEntryOffset(pe::kDirectorySecurity);
        ASSERT_TRUE(entry.has_value());
        PutU32(bytes, *entry, image->directories[pe::kDirectorySecurity].virtualAddress + shift);
        const auto expected = authenticode::LocateCertificateTable(bytes, *pe::ParsePe(bytes));
        ASSERT_TRUE(std::holds_alternative<ImageLayout>(expected));

        FakeFile file(bytes);
        FileSource source(file);
        auto found = authenticode::FindPrimarySignature(source, nullptr);
        ASSERT_TRUE(std::holds_alternative<authenticode::SignedImage>(found));
        const ImageLayout& layout = std::get<authenticode::SignedImage>(found).layout;
        const ImageLayout& want = std::get<ImageLayout>(expected);
        EXPECT_EQ(layout.checksumOffset, want.checksumOffset);
        EXPECT_EQ(layout.directoryEntryOffset, want.directoryEntryOffset);
        EXPECT_EQ(layout.tableOffset, want.tableOffset);
        EXPECT_EQ(layout.tableSize, want.tableSize);
        EXPECT_FALSE(source.CutShort());
    }
}

}  // namespace
}  // namespace tovalis
