// Bounds-checked random access to a file's bytes for the parsers (PE headers, resources, the
// certificate table). Over memory (tests, fuzzers) the bytes are simply there; over an open
// file they are read on demand with positioned reads into buffers the source owns, so a parser
// reads only what it looks at and memory stays bounded whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tovalis {

class OpenFile;

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The length of the file (for an open file: as the one fstat at open time gave it).
    virtual std::uint64_t Size() const = 0;
    // The bytes [offset, offset + length): none when they do not lie inside Size(), cannot be
    // read, or would take the source past its memory bound. The view stays valid as long as
    // the source lives.
    virtual std::optional<std::span<const std::byte>> Slice(std::uint64_t offset,
                                                            std::uint64_t length) = 0;
    // True once a read came back short or failed: the file was cut short or cannot be read
    // while it was being parsed, and what was parsed must not be trusted.
    virtual bool CutShort() const = 0;
};

// Over bytes in memory that outlive the source.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::byte> bytes) : m_bytes(bytes) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    std::optional<std::span<const std::byte>> Slice(std::uint64_t offset,
                                                    std::uint64_t length) override;
    bool CutShort() const override { return false; }

  private:
    std::span<const std::byte> m_bytes;
};

// Over an open file, with at most `memoryBound` bytes held at once.
class FileSource final : public ByteSource {
  public:
    static constexpr std::uint64_t kDefaultMemoryBound = std::uint64_t{64} << 20;
    explicit FileSource(OpenFile& file, std::uint64_t memoryBound = kDefaultMemoryBound);
    ~FileSource() override;
    std::uint64_t Size() const override;
    std::optional<std::span<const std::byte>> Slice(std::uint64_t offset,
                                                    std::uint64_t length) override;
    bool CutShort() const override { return m_cutShort; }

  private:
    struct Piece;
    OpenFile& m_file;
    std::uint64_t m_bound;
    std::uint64_t m_held = 0;
    bool m_cutShort = false;
    std::vector<std::unique_ptr<Piece>> m_pieces;
};

}  // namespace tovalis
