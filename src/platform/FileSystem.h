// The file system as the core sees it: look a path up, open a file once and read it with
// positioned reads. One real implementation over the system calls; tests use an in-memory fake
// that can fail an open or a read, or cut a file short, at will.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tovalis {

enum class EntryKind { None, Regular, Directory, Other };

struct EntryInfo {
    EntryKind kind = EntryKind::None;  // None: nothing at the path
    std::int64_t size = -1;            // -1 when there is no entry
    int error = 0;                     // the system error number when the lookup failed
};

// One open file. Its kind and size are taken once, when it is opened; every later read goes
// to the same file even if its path is replaced meanwhile.
class OpenFile {
  public:
    virtual ~OpenFile() = default;
    // Kind and size as the one fstat at open time reported them.
    virtual EntryInfo Info() const = 0;
    // Reads up to out.size() bytes at `offset`: the count read (0 at the end of the file), or
    // minus the system error number. Never throws.
    virtual std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) = 0;
};

// An open file over bytes in memory that outlive it, so that in-memory checks and the fuzzers
// read through the same code as real files do.
class BytesFile final : public OpenFile {
  public:
    explicit BytesFile(std::span<const std::byte> bytes) : m_bytes(bytes) {}
    EntryInfo Info() const override {
        return {EntryKind::Regular, static_cast<std::int64_t>(m_bytes.size())};
    }
    std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override;

  private:
    std::span<const std::byte> m_bytes;
};

// Reads until `out` is full, the file ends or a read fails (short reads and EINTR are
// retried): the count read, or minus the system error number of the failed read.
std::int64_t ReadFully(OpenFile& file, std::uint64_t offset, std::span<std::byte> out);

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // Looks the path up (links followed); kind None when nothing is there.
    virtual EntryInfo Stat(const std::string& path) = 0;
    // Opens for reading only, never waiting (a FIFO cannot hang the caller) and never making
    // the file the controlling terminal. Any kind of entry opens; reads tell what it holds.
    // The system error number when it cannot be opened.
    virtual std::variant<std::unique_ptr<OpenFile>, int> Open(const std::string& path) = 0;
    // The process's current directory; empty when it cannot be told.
    virtual std::string CurrentDirectory() = 0;
    // The full path of the running program; empty when it cannot be told.
    virtual std::string ExecutablePath() = 0;
};

// The first `limit` bytes (all when it is shorter) of the regular file at `path`; none when it
// is not a regular file or cannot be opened or read.
std::optional<std::string> ReadFileHead(FileSystem& files, const std::string& path,
                                        std::size_t limit);

// The system's own file system.
FileSystem& RealFileSystem();

}  // namespace tovalis
