// A file mapped read-only into memory; other processes may keep reading and writing it.
// When another process cuts the file short while it is mapped, reading the pages past its new
// end would raise SIGBUS and end the program. A process-wide handler instead puts a page of
// zeros in their place and marks the mapping as cut short: the reader finishes on zeros and
// its caller, seeing Truncated(), discards what it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tovalis {

class MappedFile {
  public:
    // Maps the whole file; none when it cannot be opened or mapped (errno tells why).
    static std::optional<MappedFile> Open(const std::string& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::byte> Bytes() const { return {m_data, m_size}; }
    std::size_t Size() const { return m_size; }
    // True once a page of the mapping could not be read because the file had shrunk.
    bool Truncated() const;

  private:
    MappedFile(const std::byte* data, std::size_t size, int slot)
        : m_data(data), m_size(size), m_slot(slot) {}
    void Release();
    const std::byte* m_data = nullptr;
    std::size_t m_size = 0;
    int m_slot = -1;  // entry in the table of guarded mappings; -1 when unguarded
};

}  // namespace tovalis
