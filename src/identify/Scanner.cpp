/*
 * Turns the signature patterns into a Vectorscan stream database and runs the file's bytes through
 * it. A PatternDatabase is either compiled at run time or loaded from the copy saved at build
 * time, and the saved copy is checked with a probe scan first. Each PatternStream keeps its own
 * scratch and stream and records, per pattern, the file offset where its first occurrence ends.
 * ScanRecord feeds one stream from read passes or from its own reads, splitting long ranges over
 * two threads. TScanBuffer creates the database and record lazily and widens the window. The
 * database is held by reference, so it must outlive every stream and record built on it.
 */
#include "identify/Scanner.h"

#include <hs/hs.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

#include "identify/SavedDatabase.h"
#include "identify/SignatureRules.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tovalis {

namespace {

// Sentinel for a pattern not found yet. Because it is the largest value, std::min over real ends
// always replaces it.
constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();

// Returns 0 for an empty list, so ScanTo's overlap is then 0.
std::size_t Longest(const std::vector<std::string>& patterns) {
    std::size_t longest = 0;
    for (const auto& p : patterns)
        longest = std::max(longest, p.size());
    return longest;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct PatternDatabase::Impl {
    hs_database_t* db = nullptr;
    // Each stream clones its own scratch from this one, so the head and tail streams of a split
    // scan never share scratch across threads.
    hs_scratch_t* prototype = nullptr;  // cloned by each stream
    // Maps expression ids to pattern indices, skipping patterns that can never occur. For example,
    // patterns {"", "ab"} give a single expression 0 that maps to pattern 1.
    std::vector<unsigned> ids;          // hyperscan id -> pattern index
    // The scratch is freed before the database it was allocated for.
    ~Impl() {
        if (prototype)
            hs_free_scratch(prototype);
        if (db)
            hs_free_database(db);
    }
};

PatternDatabase::PatternDatabase(std::vector<std::string> patterns, FoldMode mode)
    : m_patterns(std::move(patterns)),
      m_mode(mode),
      m_longest(Longest(m_patterns)),
      m_impl(std::make_unique<Impl>()) {
    PatternExpressions exprs = BuildExpressions(m_patterns, mode);
    m_impl->ids = std::move(exprs.patternOf);
    m_impl->db = CompileExpressions(exprs, mode);
    // A pattern list where nothing can occur compiles to no database. The constructor returns
    // early, leaving the prototype null, and streams over it only advance their offset.
    if (!m_impl->db)
        return;  // nothing can occur; streams only count bytes
    if (hs_alloc_scratch(m_impl->db, &m_impl->prototype) != HS_SUCCESS)
        throw EOutOfMemory();
}

// Used only by LoadSavedSignatures to wrap an already deserialised Impl. m_fromBuild records where
// the compiled form came from.
PatternDatabase::PatternDatabase(std::vector<std::string> patterns, FoldMode mode,
                                 std::unique_ptr<Impl> impl)
    : m_patterns(std::move(patterns)),
      m_mode(mode),
      m_longest(Longest(m_patterns)),
      m_fromBuild(true),
      m_impl(std::move(impl)) {}

PatternDatabase::~PatternDatabase() = default;

namespace {

// Records the end of expression `found->first`'s first match and ignores every other expression.
// Zero works as "not yet" because a non-empty pattern cannot end at 0. Returning 0 lets the scan
// continue.
int CountMatch(unsigned int id, unsigned long long, unsigned long long to, unsigned int,
               void* context) {
    auto* found = static_cast<std::pair<unsigned, unsigned long long>*>(context);
    if (id == found->first && found->second == 0)
        found->second = to;
    return 0;
}

}  // namespace

std::unique_ptr<PatternDatabase> PatternDatabase::LoadSavedSignatures() {
    const auto& patterns = SignaturePatterns();
    // Rejects the saved copy when nothing was saved, or when the pattern list no longer hashes to
    // what was compiled at build time.
    if (saved::kSignatureDatabaseSize == 0 ||
        saved::kSignatureListHash != PatternListHash(patterns, FoldMode::ByteClasses))
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->ids.assign(saved::kSignaturePatternOf,
                     saved::kSignaturePatternOf + saved::kSignatureExpressionCount);
    // Every saved id must name an existing non-empty pattern. Otherwise MatchRecorder would index
    // past the pattern list.
    for (unsigned index : impl->ids)
        if (index >= patterns.size() || patterns[index].empty())
            return nullptr;
    // Refused on a machine without the instructions it was compiled for, or by another
    // version of the library.
    if (hs_deserialize_database(reinterpret_cast<const char*>(saved::kSignatureDatabase),
                                saved::kSignatureDatabaseSize, &impl->db) != HS_SUCCESS)
        return nullptr;
    // With no expressions there is no probe to run, so the saved copy is rejected.
    if (hs_alloc_scratch(impl->db, &impl->prototype) != HS_SUCCESS || impl->ids.empty())
        return nullptr;
    // Scan the first pattern's own bytes: the database must find it, ending where it ends.
    const std::string& probe = patterns[impl->ids[0]];
    hs_stream_t* stream = nullptr;
    if (hs_open_stream(impl->db, 0, &stream) != HS_SUCCESS)
        return nullptr;
    // The target is expression 0, whose pattern is the probe.
    std::pair<unsigned, unsigned long long> found{0, 0};
    const hs_error_t scanned =
        hs_scan_stream(stream, probe.data(), static_cast<unsigned>(probe.size()), 0,
                       impl->prototype, &CountMatch, &found);
    // Closing the stream also delivers matches that are only reported at end of data.
    const hs_error_t closed = hs_close_stream(stream, impl->prototype, &CountMatch, &found);
    // A probe of 5 bytes must report a match ending at offset 5. Any other result, including no
    // match, rejects the saved copy.
    if (scanned != HS_SUCCESS || closed != HS_SUCCESS || found.second != probe.size())
        return nullptr;
    return std::unique_ptr<PatternDatabase>(
        new PatternDatabase(patterns, FoldMode::ByteClasses, std::move(impl)));
}

const PatternDatabase& PatternDatabase::Signatures() {
    // The function-local static is built once, on first call, even when several threads call it. A
    // run-time compile in the default ByteClasses mode is the fallback.
    static const std::unique_ptr<PatternDatabase> database = [] {
        if (auto saved = LoadSavedSignatures())
            return saved;
        return std::make_unique<PatternDatabase>(SignaturePatterns());
    }();
    return *database;
}

// ---------------------------------------------------------------------------------------------

struct PatternStream::Impl {
    hs_stream_t* stream = nullptr;
    hs_scratch_t* scratch = nullptr;
    // Reused across Feed calls so folding does not allocate per chunk.
    std::vector<char> folded;  // FoldChunks mode: the folded copy of const bytes
    ~Impl() {
        // With no scratch and no callback, matches pending at close are discarded. By then the
        // stream is no longer wanted.
        if (stream)
            hs_close_stream(stream, nullptr, nullptr, nullptr);
        if (scratch)
            hs_free_scratch(scratch);
    }
};

struct MatchRecorder {
    static int OnMatch(unsigned int id, unsigned long long /*from*/, unsigned long long to,
                       unsigned int /*flags*/, void* context) {
        auto* self = static_cast<PatternStream*>(context);
        // `to` counts from the stream's first byte, so m_base turns it into a file offset. For a
        // stream started at 1000, to = 7 gives 1007. The smaller end is kept.
        const unsigned index = self->m_database.m_impl->ids[id];
        auto& end = self->m_firstEnd[index];
        const std::uint64_t at = self->m_base + to;
        if (at < end)
            end = at;
        return 0;
    }
};

PatternStream::PatternStream(const PatternDatabase& database) : PatternStream(database, 0) {}

PatternStream::PatternStream(const PatternDatabase& database, std::uint64_t startOffset)
    : m_database(database),
      m_impl(std::make_unique<Impl>()),
      m_firstEnd(database.Patterns().size(), kNotFound),
      m_base(startOffset),
      m_offset(startOffset) {
    const auto& db = *database.m_impl;
    // With no compiled database there is no scratch or stream. Feeding then only counts bytes.
    if (!db.db)
        return;
    if (hs_clone_scratch(db.prototype, &m_impl->scratch) != HS_SUCCESS)
        throw EOutOfMemory();
    if (hs_open_stream(db.db, 0, &m_impl->stream) != HS_SUCCESS)
        throw EOutOfMemory();
}

PatternStream::~PatternStream() = default;

void PatternStream::ScanPiece(const char* data, std::size_t size) {
    // hyperscan takes 32-bit lengths: hand over large inputs in pieces.
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    while (size > 0) {
        const std::size_t n = std::min(size, kMaxPiece);
        if (m_impl->stream) {
            const hs_error_t rc = hs_scan_stream(m_impl->stream, data, static_cast<unsigned>(n), 0,
                                                 m_impl->scratch, &MatchRecorder::OnMatch, this);
            if (rc != HS_SUCCESS)
                throw std::runtime_error("pattern scan failed");
        }
        // The offset advances even when no stream exists, so Scanned() still tracks the bytes
        // consumed.
        m_offset += n;
        data += n;
        size -= n;
    }
}

void PatternStream::Feed(std::span<char> bytes) {
    // The caller's buffer is folded in place only in FoldChunks mode, and only when there is a
    // stream to read it.
    if (m_impl->stream && m_database.Mode() == FoldMode::FoldChunks)
        LowerCase1251InPlace(bytes);
    ScanPiece(bytes.data(), bytes.size());
}

void PatternStream::Feed(std::span<const std::byte> bytes) {
    if (!m_impl->stream || m_database.Mode() == FoldMode::ByteClasses) {
        ScanPiece(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
    }
    // Const bytes cannot be folded in place, so they are copied through a reused 64 KiB buffer.
    // For example, 150 KiB goes through in pieces of 64, 64 and 22 KiB.
    constexpr std::size_t kFoldPiece = std::size_t{64} << 10;
    auto& folded = m_impl->folded;
    while (!bytes.empty()) {
        const auto piece = bytes.first(std::min(bytes.size(), kFoldPiece));
        bytes = bytes.subspan(piece.size());
        folded.resize(piece.size());
        for (std::size_t i = 0; i < piece.size(); ++i)
            folded[i] = static_cast<char>(LowerCase1251(static_cast<std::uint8_t>(piece[i])));
        ScanPiece(folded.data(), folded.size());
    }
}

bool PatternStream::OccursWithin(std::size_t index, std::uint64_t windowEnd) const {
    // An occurrence counts only when its end lies at or before windowEnd, which puts the whole
    // occurrence inside the window. An out-of-range index gives false.
    return index < m_firstEnd.size() && m_firstEnd[index] <= windowEnd;
}

std::optional<std::uint64_t> PatternStream::FirstEnd(std::size_t index) const {
    if (index >= m_firstEnd.size() || m_firstEnd[index] == kNotFound)
        return std::nullopt;
    return m_firstEnd[index];
}

void PatternStream::TakeEarlier(const PatternStream& other) {
    // Merges only the patterns both streams know about.
    const std::size_t n = std::min(m_firstEnd.size(), other.m_firstEnd.size());
    for (std::size_t i = 0; i < n; ++i)
        m_firstEnd[i] = std::min(m_firstEnd[i], other.m_firstEnd[i]);
}

// ---------------------------------------------------------------------------------------------

ScanRecord::ScanRecord(const PatternDatabase& db, std::uint64_t limit)
    : m_database(db), m_limit(limit) {
    try {
        m_stream = std::make_unique<PatternStream>(db);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

void ScanRecord::Consume(std::uint64_t offset, std::span<const std::byte> bytes) {
    const std::uint64_t scanned = Scanned();
    // Chunks starting past Scanned() would leave a hole in the stream, so they are ignored. Once
    // the limit is reached, nothing more is taken.
    if (offset > scanned || scanned >= m_limit)
        return;  // a gap, or nothing more is wanted
    // With Scanned() = 100 and a 50-byte chunk at offset 80, skip is 20 and the last 30 bytes are
    // fed, clipped to the room left below the limit.
    const std::uint64_t skip = scanned - offset;
    if (skip >= bytes.size())
        return;
    bytes = bytes.subspan(static_cast<std::size_t>(skip));
    const std::uint64_t room = m_limit - scanned;
    if (bytes.size() > room)
        bytes = bytes.first(static_cast<std::size_t>(room));
    m_stream->Feed(bytes);
}

bool ScanRecord::OccursWithin(std::size_t pattern, std::uint64_t windowEnd) const {
    return m_stream->OccursWithin(pattern, windowEnd);
}

std::optional<std::uint64_t> ScanRecord::FirstEnd(std::size_t pattern) const {
    return m_stream->FirstEnd(pattern);
}

namespace {

std::unique_ptr<std::byte[]> ReadBuffer(std::size_t size) {
    try {
        // Leaving the buffer uninitialised is harmless, since only the bytes ReadAt reports are
        // fed.
        return std::unique_ptr<std::byte[]>(new std::byte[size]);  // left uninitialised
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

// Reads [stream.Offset(), end) into the stream, a chunk at a time.
PassResult FeedRange(OpenFile& file, PatternStream& stream, std::uint64_t end,
                     std::span<std::byte> buffer) {
    while (stream.Offset() < end) {
        const std::uint64_t offset = stream.Offset();
        const std::uint64_t left = end - offset;
        const std::size_t want =
            left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        const std::int64_t got = file.ReadAt(offset, buffer.first(want));
        // A negative ReadAt result is the negated errno, returned with the offset the failed read
        // started at.
        if (got < 0)
            return {offset, static_cast<int>(-got)};
        // A zero-byte read ends the pass short of `end`, which tells the caller the file was cut
        // short.
        if (got == 0)
            return {offset, 0};  // the file ends early
        stream.Feed(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(got)));
    }
    return {stream.Offset(), 0};
}

}  // namespace

PassResult ScanRecord::ScanTo(OpenFile& file, std::uint64_t end) {
    return ScanTo(file, end, ScanOptions{});
}

PassResult ScanRecord::ScanTo(OpenFile& file, std::uint64_t end, const ScanOptions& options) {
    // A range already scanned, or lying at or past the limit, returns at once without reading.
    end = std::min(end, m_limit);
    const std::uint64_t from = Scanned();
    if (from >= end)
        return {from, 0};
    const std::size_t chunk = std::max<std::size_t>(options.chunkSize, 1);
    // hardware_concurrency may report 0. The check below then keeps the scan on one thread.
    const unsigned processors =
        options.processors ? options.processors : std::thread::hardware_concurrency();
    const std::uint64_t length = end - from;
    // The tail starts longest - 1 bytes before the split, so an occurrence crossing the split is
    // found by the tail. With a longest pattern of 16 bytes, the tail starts 15 bytes early.
    const std::uint64_t overlap = m_database.LongestPattern() ? m_database.LongestPattern() - 1 : 0;

    // Single-threaded when there is one processor, when the range is short, or when half the range
    // would not exceed the overlap, which keeps the tail's start after `from`.
    if (processors < 2 || length < options.splitThreshold || length / 2 <= overlap) {
        const auto buffer = ReadBuffer(chunk);
        return FeedRange(file, *m_stream, end, std::span<std::byte>(buffer.get(), chunk));
    }

    // Two halves: this thread scans [from, split) into the record's stream; a worker scans
    // [split - overlap, end) into a stream of its own.
    const std::uint64_t split = from + length / 2;
    std::unique_ptr<PatternStream> tail;
    try {
        tail = std::make_unique<PatternStream>(m_database, split - overlap);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    const auto headBuffer = ReadBuffer(chunk);
    const auto tailBuffer = ReadBuffer(chunk);
    // Written only by the worker and read only after join.
    PassResult tailResult;
    std::exception_ptr tailError;
    // The worker captures locals by reference. The head's exceptions are caught rather than
    // thrown, so join always runs before these locals go away.
    std::thread worker([&] {
        try {
            tailResult = FeedRange(file, *tail, end, std::span<std::byte>(tailBuffer.get(), chunk));
        } catch (...) {
            tailError = std::current_exception();
        }
    });
    PassResult head;
    std::exception_ptr headError;
    try {
        head = FeedRange(file, *m_stream, split, std::span<std::byte>(headBuffer.get(), chunk));
    } catch (...) {
        headError = std::current_exception();
    }
    worker.join();
    if (headError)
        std::rethrow_exception(headError);
    // Bytes past a failed or short head would leave a gap, so the tail is dropped. The record
    // stays at the head's end.
    if (head.error || head.end < split)
        return head;  // the tail lies past a gap: its findings are dropped
    if (tailError)
        std::rethrow_exception(tailError);
    // A tail that never got past the split adds nothing the head lacks. The record ends at the
    // split, carrying any tail read error.
    if (tail->Offset() <= split)
        return tailResult.error ? PassResult{split, tailResult.error} : PassResult{split, 0};
    // The tail's stream knows every byte from (split - overlap) on: it carries on.
    tail->TakeEarlier(*m_stream);
    // After the merge, the tail holds the earlier ends of both halves. Occurrences found in the
    // overlap by both streams keep the smaller offset. The head stream is freed here.
    m_stream = std::move(tail);
    return tailResult;
}

// ---------------------------------------------------------------------------------------------

void TScanBuffer::UseRecord(std::shared_ptr<ScanRecord> record) {
    // The window length is left as it was. Only later scans go into the new record.
    m_record = std::move(record);
}

void TScanBuffer::ExtendTo(const std::string& path, std::uint64_t limit) {
    // The result holds either an errno, which is raised as EInOutError, or the open file.
    auto opened = RealFileSystem().Open(path);
    if (const int* error = std::get_if<int>(&opened))
        throw EInOutError(*error, InOutErrorMessage(*error));
    ExtendTo(*std::get<std::unique_ptr<OpenFile>>(opened), limit);
}

void TScanBuffer::ExtendTo(OpenFile& file, std::uint64_t limit) {
    const std::int64_t size = file.Info().size;
    // A negative reported size is treated as an empty file.
    const std::uint64_t fileLength = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    const std::uint64_t window = std::min(fileLength, limit);

    try {
        // A default-constructed buffer gets the signature database here. Its record has no limit,
        // so the window alone bounds the scan.
        if (!m_database)
            m_database = &PatternDatabase::Signatures();
        if (!m_record)
            m_record = std::make_shared<ScanRecord>(*m_database, ScanRecord::kNoLimit);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    m_open = true;

    // Continue where the record stands; a short read (the file shrank) ends the scan early.
    ScanRecord::ScanOptions options;
    options.chunkSize = m_chunkSize;
    // When the window is not past Scanned(), ScanTo returns at once and nothing is read twice.
    const PassResult result = m_record->ScanTo(file, window, options);
    if (result.error)
        throw EInOutError(result.error, InOutErrorMessage(result.error));
    // After a short read, the window keeps its requested length. Occurs can still only see what
    // was scanned.
    m_length = window;
}

bool TScanBuffer::Occurs(std::size_t index) const {
    // False before the first ExtendTo and after Clear.
    return m_open && m_record && m_record->OccursWithin(index, m_length);
}

void TScanBuffer::Clear() {
    // The next ExtendTo starts a fresh record and scans again from offset 0.
    m_record.reset();
    m_length = 0;
    m_open = false;
}

}  // namespace tovalis
