// An open file in memory for tests. Its size may be far larger than what it holds: the bytes
// not put in read as zeros, as a sparse file does. It counts what is read, and can fail a read
// or end before the size it gave when opened (a file cut short while it is read).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace tovalis::test {

class FakeFile final : public OpenFile {
  public:
    // Holds `content` from offset 0; `size` (at least the content's) is what Info() reports.
    explicit FakeFile(std::vector<std::byte> content, std::optional<std::uint64_t> size = {})
        : m_size(std::max<std::uint64_t>(size.value_or(0), content.size())) {
        m_pieces.emplace_back(0, std::move(content));
    }

    // Puts `bytes` at `offset`, growing the size to hold them; later pieces win where they
    // overlap earlier ones.
    void Put(std::uint64_t offset, std::span<const std::byte> bytes) {
        m_pieces.emplace_back(offset, std::vector<std::byte>(bytes.begin(), bytes.end()));
        m_size = std::max(m_size, offset + bytes.size());
    }

    // The file ends at `offset` while Info() still reports the size it had.
    std::uint64_t endAt = std::numeric_limits<std::uint64_t>::max();
    // A read that covers this offset fails with `error`.
    std::optional<std::uint64_t> failAt;
    int error = EIO;
    // At most this many bytes per read (short reads); 0: no limit.
    std::size_t maxRead = 0;
    EntryKind kind = EntryKind::Regular;

    // What was read so far.
    std::uint64_t bytesRead = 0;
    std::uint64_t reads = 0;

    EntryInfo Info() const override { return {kind, static_cast<std::int64_t>(m_size)}; }

    std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        ++reads;
        const std::uint64_t end = std::min(m_size, endAt);
        if (offset >= end || out.empty())
            return 0;
        std::uint64_t n = std::min<std::uint64_t>(out.size(), end - offset);
        if (maxRead != 0)
            n = std::min<std::uint64_t>(n, maxRead);
        if (failAt && *failAt >= offset && *failAt - offset < n)
            return -error;
        std::fill_n(out.begin(), n, std::byte{0});
        for (const auto& [at, bytes] : m_pieces) {
            const std::uint64_t from = std::max(at, offset);
            const std::uint64_t to = std::min(at + bytes.size(), offset + n);
            if (from < to)
                std::memcpy(out.data() + (from - offset), bytes.data() + (from - at), to - from);
        }
        bytesRead += n;
        return static_cast<std::int64_t>(n);
    }

  private:
    std::uint64_t m_size;
    std::vector<std::pair<std::uint64_t, std::vector<std::byte>>> m_pieces;
};

}  // namespace tovalis::test
