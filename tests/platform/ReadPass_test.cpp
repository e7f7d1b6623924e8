// One read pass feeding several consumers: every consumer sees every byte once, in order, over
// an in-memory file that can fail a read or end early; a consumer's exception comes back to the
// caller once the worker has stopped.
#include "platform/ReadPass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "identify/MemoryFile.h"

namespace tovalis {
namespace {

using test::MemoryFile;

// Keeps what it was given and checks that the pieces follow one another without gaps.
class RecordingSink : public ChunkSink {
  public:
    explicit RecordingSink(std::uint64_t from) : m_next(from) {}
    void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override {
        if (offset != m_next)
            inOrder = false;
        if (throwAt <= offset + bytes.size() && throwAt >= offset)
            throw std::runtime_error("sink " + std::to_string(throwAt));
        for (std::byte b : bytes)
            seen.push_back(static_cast<char>(b));
        m_next = offset + bytes.size();
        ++pieces;
    }
    std::vector<char> seen;
    bool inOrder = true;
    int pieces = 0;
    std::uint64_t throwAt = ~std::uint64_t{0};

  private:
    std::uint64_t m_next;
};

std::vector<char> RandomFile(std::size_t size) {
    std::mt19937 rng(static_cast<unsigned>(size));
    std::vector<char> bytes(size);
    for (auto& b : bytes)
        b = static_cast<char>(rng());
    return bytes;
}

PassResult RunPass(MemoryFile& file, std::uint64_t from, std::uint64_t to,
                   std::vector<RecordingSink>& sinks) {
    std::vector<ChunkSink*> pointers;
    for (auto& sink : sinks)
        pointers.push_back(&sink);
    return ReadPass(file, from, to, pointers);
}

TEST(ReadPassTest, EverySinkSeesEveryByteInOrder) {
    constexpr std::uint64_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        std::size_t size;
        std::uint64_t from, to;
        std::size_t sinks;
        std::size_t maxRead;  // the file hands out at most this much per read
    };
    const Case cases[] = {
        {"one sink", 3 * kMiB + 17, 0, 3 * kMiB + 17, 1, ~std::size_t{0}},
        {"two sinks, small range", 5000, 0, 5000, 2, ~std::size_t{0}},
        {"two sinks, many chunks", 9 * kMiB + 5, 0, 9 * kMiB + 5, 2, ~std::size_t{0}},
        {"three sinks, short reads", 3 * kMiB, 100, 3 * kMiB - 7, 3, 70000},
        {"four sinks, range past the end", 2 * kMiB + 3, kMiB / 2, 5 * kMiB, 4, ~std::size_t{0}},
        {"two sinks, empty range", 1000, 500, 500, 2, ~std::size_t{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(RandomFile(c.size));
        file.maxRead = c.maxRead;
        std::vector<RecordingSink> sinks(c.sinks, RecordingSink(c.from));
        const PassResult result = RunPass(file, c.from, c.to, sinks);
        const std::uint64_t end = std::min<std::uint64_t>(c.to, c.size);
        EXPECT_EQ(result.end, std::max(end, c.from));
        EXPECT_EQ(result.error, 0);
        const auto& bytes = file.Bytes();
        const std::vector<char> expected(
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(c.from, end)),
            bytes.begin() + static_cast<std::ptrdiff_t>(end));
        for (std::size_t s = 0; s < sinks.size(); ++s) {
            EXPECT_TRUE(sinks[s].inOrder) << "sink " << s;
            EXPECT_TRUE(sinks[s].seen == expected) << "sink " << s;
        }
        EXPECT_EQ(file.bytesRead, expected.size());  // each byte read once
    }
}

TEST(ReadPassTest, AFailedReadOrAShortFileEndsThePass) {
    constexpr std::uint64_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        std::uint64_t failAt, endAt;
        std::size_t sinks;
        std::uint64_t end;  // the pass's end: the start of the chunk that failed, or the file's
        int error;
    };
    const std::uint64_t none = ~std::uint64_t{0};
    const Case cases[] = {
        {"read fails, one sink", kMiB + 10, none, 1, kMiB, EIO},
        {"read fails, two sinks", 3 * kMiB + 10, none, 2, 3 * kMiB, EIO},
        {"first read fails", 0, none, 2, 0, EIO},
        {"file cut short, one sink", none, 2 * kMiB + 99, 1, 2 * kMiB + 99, 0},
        {"file cut short, three sinks", none, 3 * kMiB + 99, 3, 3 * kMiB + 99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(RandomFile(6 * kMiB));
        file.failAt = c.failAt;
        file.endAt = c.endAt;
        std::vector<RecordingSink> sinks(c.sinks, RecordingSink(0));
        const PassResult result = RunPass(file, 0, 6 * kMiB, sinks);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.error, c.error);
        const auto& bytes = file.Bytes();
        const std::vector<char> expected(bytes.begin(),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(c.end));
        for (std::size_t s = 0; s < sinks.size(); ++s) {
            EXPECT_TRUE(sinks[s].inOrder) << "sink " << s;
            EXPECT_TRUE(sinks[s].seen == expected) << "sink " << s;
        }
    }
}

TEST(ReadPassTest, ASinksExceptionIsRethrownAfterTheWorkerStops) {
    constexpr std::uint64_t kMiB = 1 << 20;
    for (std::size_t thrower : {0u, 1u, 2u}) {
        SCOPED_TRACE("sink " + std::to_string(thrower) + " throws");
        MemoryFile file(RandomFile(8 * kMiB));
        std::vector<RecordingSink> sinks(3, RecordingSink(0));
        sinks[thrower].throwAt = 2 * kMiB + 5;
        EXPECT_THROW(RunPass(file, 0, 8 * kMiB, sinks), std::runtime_error);
        // The pass stopped soon after: no sink went on to the file's end.
        for (const auto& sink : sinks) {
            EXPECT_TRUE(sink.inOrder);
            EXPECT_LT(sink.seen.size(), 8 * kMiB);
        }
    }
}

TEST(ReadPassTest, NoSinksOrNullSinksReadNothing) {
    MemoryFile file(RandomFile(1000));
    EXPECT_EQ(ReadPass(file, 0, 1000, {}).end, 0u);
    ChunkSink* none[] = {nullptr, nullptr};
    EXPECT_EQ(ReadPass(file, 10, 1000, none).end, 10u);
    EXPECT_EQ(file.reads, 0);
}

}  // namespace
}  // namespace tovalis
