#include "identify/Scanner.h"

#include <fcntl.h>
#include <hs/hs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

#include "identify/SignatureRules.h"
#include "platform/Text.h"

namespace tovalis {

namespace {

constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();

// A regular expression that matches the raw bytes whose fold is `pattern`: each byte becomes
// the class of all bytes that fold to it.
std::string ByteClassExpression(const std::string& pattern) {
    std::string expr;
    char hex[8];
    for (unsigned char p : pattern) {
        std::string members;
        int count = 0;
        for (int b = 0; b < 256; ++b) {
            if (LowerCase1251(static_cast<std::uint8_t>(b)) != p)
                continue;
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            members += hex;
            ++count;
        }
        if (count == 0) {
            // Not a folded byte: no file byte can fold to it, so the pattern never occurs.
            return {};
        }
        expr += count == 1 ? members : "[" + members + "]";
    }
    return expr;
}

}  // namespace

std::u16string InOutErrorMessage(int errorCode) {
    if (errorCode == EACCES || errorCode == EPERM)
        return u"File access denied";
    return u"I/O error " + IntToText(errorCode);
}

// ---------------------------------------------------------------------------------------------

struct PatternDatabase::Impl {
    hs_database_t* db = nullptr;
    hs_scratch_t* prototype = nullptr;  // cloned by each stream
    std::vector<unsigned> ids;          // hyperscan id -> pattern index
    ~Impl() {
        if (prototype)
            hs_free_scratch(prototype);
        if (db)
            hs_free_database(db);
    }
};

PatternDatabase::PatternDatabase(std::vector<std::string> patterns, FoldMode mode)
    : m_patterns(std::move(patterns)), m_mode(mode), m_impl(std::make_unique<Impl>()) {
    std::vector<std::string> exprs;
    std::vector<unsigned> flags;
    for (std::size_t i = 0; i < m_patterns.size(); ++i) {
        const std::string& p = m_patterns[i];
        if (p.empty())
            continue;  // an empty pattern is never searched for
        if (mode == FoldMode::ByteClasses) {
            std::string expr = ByteClassExpression(p);
            if (expr.empty())
                continue;
            exprs.push_back(std::move(expr));
        } else {
            exprs.push_back(p);
        }
        m_impl->ids.push_back(static_cast<unsigned>(i));
        flags.push_back(HS_FLAG_SINGLEMATCH);
    }
    if (exprs.empty())
        return;  // nothing can occur; streams only count bytes

    std::vector<const char*> ptrs;
    std::vector<std::size_t> lens;
    std::vector<unsigned> ids;
    for (std::size_t i = 0; i < exprs.size(); ++i) {
        ptrs.push_back(exprs[i].c_str());
        lens.push_back(exprs[i].size());
        ids.push_back(static_cast<unsigned>(i));
    }
    hs_compile_error_t* error = nullptr;
    hs_error_t rc;
    if (mode == FoldMode::ByteClasses) {
        rc = hs_compile_multi(ptrs.data(), flags.data(), ids.data(),
                              static_cast<unsigned>(exprs.size()), HS_MODE_STREAM, nullptr,
                              &m_impl->db, &error);
    } else {
        rc = hs_compile_lit_multi(ptrs.data(), flags.data(), ids.data(), lens.data(),
                                  static_cast<unsigned>(exprs.size()), HS_MODE_STREAM, nullptr,
                                  &m_impl->db, &error);
    }
    if (rc != HS_SUCCESS) {
        std::string what = error && error->message ? error->message : "pattern compile failed";
        if (error)
            hs_free_compile_error(error);
        throw std::runtime_error("pattern database: " + what);
    }
    if (hs_alloc_scratch(m_impl->db, &m_impl->prototype) != HS_SUCCESS)
        throw EOutOfMemory();
}

PatternDatabase::~PatternDatabase() = default;

const PatternDatabase& PatternDatabase::Signatures() {
    static const PatternDatabase database(SignaturePatterns());
    return database;
}

// ---------------------------------------------------------------------------------------------

struct PatternStream::Impl {
    hs_stream_t* stream = nullptr;
    hs_scratch_t* scratch = nullptr;
    ~Impl() {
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
        const unsigned index = self->m_database.m_impl->ids[id];
        auto& end = self->m_firstEnd[index];
        if (to < end)
            end = to;
        return 0;
    }
};

PatternStream::PatternStream(const PatternDatabase& database)
    : m_database(database),
      m_impl(std::make_unique<Impl>()),
      m_firstEnd(database.Patterns().size(), kNotFound) {
    const auto& db = *database.m_impl;
    if (!db.db)
        return;
    if (hs_clone_scratch(db.prototype, &m_impl->scratch) != HS_SUCCESS)
        throw EOutOfMemory();
    if (hs_open_stream(db.db, 0, &m_impl->stream) != HS_SUCCESS)
        throw EOutOfMemory();
}

PatternStream::~PatternStream() = default;

void PatternStream::Feed(std::span<char> bytes) {
    // hyperscan takes 32-bit lengths: hand over large inputs in pieces.
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const std::span<char> piece = bytes.first(std::min(bytes.size(), kMaxPiece));
        bytes = bytes.subspan(piece.size());
        if (m_impl->stream) {
            if (m_database.Mode() == FoldMode::FoldChunks)
                LowerCase1251InPlace(piece);
            const hs_error_t rc =
                hs_scan_stream(m_impl->stream, piece.data(), static_cast<unsigned>(piece.size()), 0,
                               m_impl->scratch, &MatchRecorder::OnMatch, this);
            if (rc != HS_SUCCESS)
                throw std::runtime_error("pattern scan failed");
        }
        m_offset += piece.size();
    }
}

bool PatternStream::OccursWithin(std::size_t index, std::uint64_t windowEnd) const {
    return index < m_firstEnd.size() && m_firstEnd[index] <= windowEnd;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Read-only descriptor, closed on every path. Opened non-blocking, so that a path swapped for a
// FIFO after the caller's check cannot hang the window; for a regular file this changes nothing.
class FileHandle {
  public:
    explicit FileHandle(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        if (m_fd < 0)
            throw EInOutError(errno, InOutErrorMessage(errno));
    }
    ~FileHandle() { ::close(m_fd); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Fd() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace

void TScanBuffer::ExtendTo(const std::string& path, std::uint64_t limit) {
    FileHandle file(path);
    struct stat st {};
    if (::fstat(file.Fd(), &st) != 0)
        throw EInOutError(errno, InOutErrorMessage(errno));
    const std::uint64_t fileLength = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::uint64_t window = fileLength < limit ? fileLength : limit;

    try {
        if (!m_database)
            m_database = &PatternDatabase::Signatures();
        if (!m_stream)
            m_stream = std::make_unique<PatternStream>(*m_database);
        if (m_chunk.size() != m_chunkSize)
            m_chunk.assign(m_chunkSize, 0);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    ::posix_fadvise(file.Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // Continue where the stream stands; a short read (the file shrank) ends the window early.
    while (m_stream->Offset() < window) {
        const std::uint64_t offset = m_stream->Offset();
        const std::uint64_t want64 = window - offset;
        const std::size_t want =
            want64 < m_chunk.size() ? static_cast<std::size_t>(want64) : m_chunk.size();
        const ssize_t got = ::pread(file.Fd(), m_chunk.data(), want, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw EInOutError(errno, InOutErrorMessage(errno));
        }
        if (got == 0)
            break;
        m_stream->Feed(std::span<char>(m_chunk.data(), static_cast<std::size_t>(got)));
    }
    m_length = window;
}

bool TScanBuffer::Occurs(std::size_t index) const {
    return m_stream && m_stream->OccursWithin(index, m_length);
}

void TScanBuffer::Clear() {
    m_stream.reset();
    std::vector<char>().swap(m_chunk);
    m_length = 0;
}

}  // namespace tovalis
