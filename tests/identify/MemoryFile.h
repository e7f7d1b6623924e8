// An open file held in memory, for the scan and read pass tests: it can fail a read at a chosen
// offset, end early, and counts the bytes handed out. Reads may come from several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace tovalis::test {

class MemoryFile final : public OpenFile {
  public:
    explicit MemoryFile(std::vector<char> bytes) : m_bytes(std::move(bytes)) {}
    explicit MemoryFile(const std::string& bytes) : m_bytes(bytes.begin(), bytes.end()) {}

    // A read that reaches past `offset` fails with `error` (bytes before it are still given).
    std::uint64_t failAt = ~std::uint64_t{0};
    int error = EIO;
    // The file seems to end here (as if cut short after it was opened); the size reported at
    // open stays the full length.
    std::uint64_t endAt = ~std::uint64_t{0};
    // Largest piece one read hands out (short reads).
    std::size_t maxRead = ~std::size_t{0};

    EntryInfo Info() const override {
        return {EntryKind::Regular, static_cast<std::int64_t>(m_bytes.size())};
    }
    std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        const std::uint64_t end = std::min<std::uint64_t>(m_bytes.size(), endAt);
        if (offset >= failAt)
            return -error;
        if (offset >= end)
            return 0;
        std::uint64_t n = std::min<std::uint64_t>({out.size(), end - offset, maxRead});
        if (failAt > offset && n > failAt - offset)
            n = failAt - offset;  // the next read meets the failure
        std::memcpy(out.data(), m_bytes.data() + offset, static_cast<std::size_t>(n));
        bytesRead += n;
        ++reads;
        return static_cast<std::int64_t>(n);
    }

    const std::vector<char>& Bytes() const { return m_bytes; }
    std::atomic<std::uint64_t> bytesRead{0};
    std::atomic<int> reads{0};

  private:
    std::vector<char> m_bytes;
};

}  // namespace tovalis::test
