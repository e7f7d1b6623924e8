// The scan engine behind the Identify command: reads a file's leading bytes in chunks and
// matches all signature patterns at once in one stream, recording which patterns occur in the
// folded window. No buffer of the window's size is ever allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace tovalis {

// The file layer's error: the file cannot be opened or read.
class EInOutError : public Exception {
  public:
    EInOutError(int errorCode, const std::u16string& message)
        : Exception(message), ErrorCode(errorCode) {}
    int ErrorCode;  // the system's errno value
};

// A buffer or scan state that cannot be allocated.
class EOutOfMemory : public Exception {
  public:
    EOutOfMemory() : Exception(u"Out of memory") {}
};

// The message of the file layer for a system error number: "File access denied" for a
// permission failure, "I/O error " followed by the number for any other.
std::u16string InOutErrorMessage(int errorCode);

// How the patterns are matched against the file's bytes.
enum class FoldMode {
    // Fold each chunk with LowerCase1251 and match the patterns as plain literals.
    FoldChunks,
    // Match the raw bytes: each pattern byte stands for every byte whose fold equals it.
    ByteClasses,
};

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

    const std::vector<std::string>& Patterns() const { return m_patterns; }
    FoldMode Mode() const { return m_mode; }

  private:
    friend class PatternStream;
    friend struct MatchRecorder;
    struct Impl;
    std::vector<std::string> m_patterns;
    FoldMode m_mode;
    std::unique_ptr<Impl> m_impl;
};

// One stream over a file's bytes from offset 0: the bytes are fed in order, in pieces of any
// size, and the end offset of each pattern's first occurrence is recorded.
class PatternStream {
  public:
    explicit PatternStream(const PatternDatabase& database);
    ~PatternStream();
    PatternStream(const PatternStream&) = delete;
    PatternStream& operator=(const PatternStream&) = delete;

    // Feeds the next raw (unfolded) bytes. FoldChunks mode folds them in place.
    void Feed(std::span<char> bytes);
    // Bytes fed so far.
    std::uint64_t Offset() const { return m_offset; }
    // Does pattern `index` occur wholly within the first `windowEnd` bytes.
    bool OccursWithin(std::size_t index, std::uint64_t windowEnd) const;

  private:
    const PatternDatabase& m_database;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::vector<std::uint64_t> m_firstEnd;
    std::uint64_t m_offset = 0;
    friend struct MatchRecorder;
};

// The scan window over the examined file: its leading bytes, folded, as far as they have been
// read. A wider window continues the stream of the narrower one, so no byte is read twice.
class TScanBuffer {
  public:
    // Over the signature patterns; their database is compiled on the first read.
    TScanBuffer() = default;
    explicit TScanBuffer(const PatternDatabase& database, std::size_t chunkSize = kChunkSize)
        : m_database(&database), m_chunkSize(chunkSize) {}

    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

    // Widens the window to min(limit, the length of the open file as the file system reports
    // it now) and scans the bytes not scanned yet. Raises EInOutError when the file cannot be
    // opened or read, EOutOfMemory when the scan state cannot be allocated.
    void ExtendTo(const std::string& path, std::uint64_t limit);
    // Length of the window (0 when empty).
    std::uint64_t Length() const { return m_length; }
    bool Empty() const { return !m_stream; }
    // Does signature pattern `index` occur within the window.
    bool Occurs(std::size_t index) const;
    // Bytes read from the file since the buffer was last emptied.
    std::uint64_t BytesRead() const { return m_stream ? m_stream->Offset() : 0; }
    // Empties the window and releases the scan state.
    void Clear();

  private:
    const PatternDatabase* m_database = nullptr;
    std::size_t m_chunkSize = kChunkSize;
    std::unique_ptr<PatternStream> m_stream;
    std::vector<char> m_chunk;
    std::uint64_t m_length = 0;
};

}  // namespace tovalis
