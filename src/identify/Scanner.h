// The scan engine behind the Identify command: reads a file's leading bytes in chunks and
// matches all signature patterns at once in one stream, recording which patterns occur in the
// folded window. No buffer of the window's size is ever allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "identify/PatternCompile.h"
#include "identify/ScanWindows.h"
#include "platform/Exception.h"
#include "platform/ReadPass.h"

namespace tovalis {

// A compiled set of folded byte patterns (each meant to be found in the folded file).
class PatternDatabase {
  public:
    explicit PatternDatabase(std::vector<std::string> patterns,
                             FoldMode mode = FoldMode::ByteClasses);
    ~PatternDatabase();
    PatternDatabase(const PatternDatabase&) = delete;
    PatternDatabase& operator=(const PatternDatabase&) = delete;

    // The signature patterns of the rule table, compiled once per process on first use.
    static const PatternDatabase& Signatures();

    // The signature database saved at build time, when it works on this machine (it loads,
    // takes a scratch area and a stream, and finds a pattern); null otherwise.
    static std::unique_ptr<PatternDatabase> LoadSavedSignatures();

    const std::vector<std::string>& Patterns() const { return m_patterns; }
    FoldMode Mode() const { return m_mode; }
    // Longest pattern in bytes: an occurrence never spans more.
    std::size_t LongestPattern() const { return m_longest; }
    // True when the compiled form came from the build's saved copy.
    bool FromBuild() const { return m_fromBuild; }

  private:
    friend class PatternStream;
    friend struct MatchRecorder;
    struct Impl;
    PatternDatabase(std::vector<std::string> patterns, FoldMode mode, std::unique_ptr<Impl> impl);
    std::vector<std::string> m_patterns;
    FoldMode m_mode;
    std::size_t m_longest = 0;
    bool m_fromBuild = false;
    std::unique_ptr<Impl> m_impl;
};

// One stream over a file's bytes from offset 0: the bytes are fed in order, in pieces of any
// size, and the end offset of each pattern's first occurrence is recorded.
class PatternStream {
  public:
    explicit PatternStream(const PatternDatabase& database);
    // A stream whose first byte is the file's byte at `startOffset`: offsets it records are
    // file offsets.
    PatternStream(const PatternDatabase& database, std::uint64_t startOffset);
    ~PatternStream();
    PatternStream(const PatternStream&) = delete;
    PatternStream& operator=(const PatternStream&) = delete;

    // Feeds the next raw (unfolded) bytes. FoldChunks mode folds them in place.
    void Feed(std::span<char> bytes);
    // Feeds the next raw bytes without changing them.
    void Feed(std::span<const std::byte> bytes);
    // File offset of the next byte to feed (bytes fed so far, for a stream from offset 0).
    std::uint64_t Offset() const { return m_offset; }
    // Does pattern `index` occur wholly within the first `windowEnd` bytes.
    bool OccursWithin(std::size_t index, std::uint64_t windowEnd) const;
    // File offset just past pattern `index`'s first occurrence; none when it has not occurred
    // (or `index` names no pattern). The occurrence starts the pattern's length before it.
    std::optional<std::uint64_t> FirstEnd(std::size_t index) const;
    // Keeps, per pattern, the earlier of the two first occurrences' ends.
    void TakeEarlier(const PatternStream& other);

  private:
    void ScanPiece(const char* data, std::size_t size);
    const PatternDatabase& m_database;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::vector<std::uint64_t> m_firstEnd;
    std::uint64_t m_base = 0;
    std::uint64_t m_offset = 0;
    friend struct MatchRecorder;
};

// The scan's findings over a file from offset 0: per signature pattern the end offset of its
// first occurrence, and how far the bytes have been scanned. Fed by a read pass (as one of its
// sinks) or by its own reads; consumed from one thread at a time.
class ScanRecord : public ChunkSink {
  public:
    static constexpr std::uint64_t kDefaultLimit = kSecondWindow;
    static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

    // Raises EOutOfMemory when the scan state cannot be allocated.
    explicit ScanRecord(const PatternDatabase& db = PatternDatabase::Signatures(),
                        std::uint64_t limit = kDefaultLimit);

    // Takes only the bytes past Scanned() and below the limit; bytes already scanned are
    // skipped; a chunk that starts past Scanned() (a gap) is ignored.
    void Consume(std::uint64_t offset, std::span<const std::byte> bytes) override;
    std::uint64_t Scanned() const { return m_stream->Offset(); }
    std::uint64_t Limit() const { return m_limit; }
    const PatternDatabase& Database() const { return m_database; }
    // Does pattern `pattern` occur wholly within the file's first `windowEnd` bytes (as far as
    // they have been scanned).
    bool OccursWithin(std::size_t pattern, std::uint64_t windowEnd) const;
    // File offset just past the first occurrence of `pattern` in the bytes scanned so far; none
    // when it has not occurred.
    std::optional<std::uint64_t> FirstEnd(std::size_t pattern) const;

    struct ScanOptions {
        std::size_t chunkSize = std::size_t{1} << 20;  // bytes per read, per thread
        // Ranges at least this long are split over two threads.
        std::uint64_t splitThreshold = std::uint64_t{8} << 20;
        unsigned processors = 0;  // 0: as many as the system has
    };
    // Scans [Scanned(), min(end, limit)) of the file itself. A long range on a machine with two
    // or more processors is split over two threads: the second half is scanned by its own
    // stream starting (longest pattern - 1) bytes before the split, so that occurrences across
    // the split are found, and the two records merge by the earlier first end per pattern.
    // Returns the pass result: error = the errno of a failed read; end short of the range when
    // the file was cut short. Raises EOutOfMemory when a read buffer cannot be allocated.
    PassResult ScanTo(OpenFile& file, std::uint64_t end);
    PassResult ScanTo(OpenFile& file, std::uint64_t end, const ScanOptions& options);

  private:
    const PatternDatabase& m_database;
    std::uint64_t m_limit;
    std::unique_ptr<PatternStream> m_stream;
};

// The scan window over the examined file: its leading bytes, folded, as far as they have been
// read. A wider window continues the record of the narrower one, so no byte is read twice.
class TScanBuffer {
  public:
    // Over the signature patterns; their database is loaded on the first read.
    TScanBuffer() = default;
    explicit TScanBuffer(const PatternDatabase& database, std::size_t chunkSize = kChunkSize)
        : m_database(&database), m_chunkSize(chunkSize) {}

    static constexpr std::size_t kChunkSize = std::size_t{1} << 17;

    // Opens the path, widens the window to min(limit, the length of the open file as the file
    // system reports it now) and scans the bytes not scanned yet. Raises EInOutError when the
    // file cannot be opened or read, EOutOfMemory when the scan state cannot be allocated.
    void ExtendTo(const std::string& path, std::uint64_t limit);
    // The same over a file already open: the window is min(limit, its size taken at open).
    void ExtendTo(OpenFile& file, std::uint64_t limit);
    // Scans into `record` from now on (it may already hold bytes another read pass fed it).
    void UseRecord(std::shared_ptr<ScanRecord> record);
    // Length of the window (0 when empty).
    std::uint64_t Length() const { return m_length; }
    bool Empty() const { return !m_open; }
    // Does signature pattern `index` occur within the window.
    bool Occurs(std::size_t index) const;
    // Bytes of the file scanned by the attached record (0 when none).
    std::uint64_t BytesRead() const { return m_record ? m_record->Scanned() : 0; }
    // Empties the window and lets go of the record.
    void Clear();

  private:
    const PatternDatabase* m_database = nullptr;
    std::size_t m_chunkSize = kChunkSize;
    std::shared_ptr<ScanRecord> m_record;
    std::uint64_t m_length = 0;
    bool m_open = false;
};

}  // namespace tovalis
