// An in-memory file system for tests: files whose open or reads fail on demand, files cut short
// after they were opened, files removed while open, and a count of every byte read.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace tovalis::test {

struct FakeEntry {
    EntryKind kind = EntryKind::Regular;
    std::vector<std::byte> bytes;
    int openError = 0;  // the open fails with this error number
    // Reads that reach this offset fail with readError.
    std::uint64_t failReadsFrom = UINT64_MAX;
    int readError = EIO;
    // Reads stop here although the size taken at open says more: the file was cut short.
    std::optional<std::uint64_t> cutAt;
};

class FakeFileSystem : public FileSystem {
  public:
    // A regular file with these bytes (text bytes for convenience).
    FakeEntry& Add(const std::string& path, std::vector<std::byte> bytes) {
        auto entry = std::make_shared<FakeEntry>();
        entry->bytes = std::move(bytes);
        m_entries[path] = entry;
        return *entry;
    }
    FakeEntry& Add(const std::string& path, std::span<const std::uint8_t> data) {
        const auto* first = reinterpret_cast<const std::byte*>(data.data());
        return Add(path, std::vector<std::byte>(first, first + data.size()));
    }
    FakeEntry& Add(const std::string& path, const std::string& text) {
        std::vector<std::byte> bytes(text.size());
        std::memcpy(bytes.data(), text.data(), text.size());
        return Add(path, std::move(bytes));
    }
    // Removes the path; files already open keep reading unless `readsFailWith` is given (a file
    // system on which a removed file cannot be read any more).
    void Remove(const std::string& path, int readsFailWith = 0) {
        auto it = m_entries.find(path);
        if (it == m_entries.end())
            return;
        if (readsFailWith != 0) {
            it->second->failReadsFrom = 0;
            it->second->readError = readsFailWith;
        }
        m_entries.erase(it);
    }
    FakeEntry* Find(const std::string& path) {
        auto it = m_entries.find(path);
        return it == m_entries.end() ? nullptr : it->second.get();
    }

    EntryInfo Stat(const std::string& path) override {
        ++stats;
        const FakeEntry* entry = Find(path);
        if (entry == nullptr)
            return {.error = ENOENT};
        return {entry->kind, static_cast<std::int64_t>(entry->bytes.size())};
    }

    std::variant<std::unique_ptr<OpenFile>, int> Open(const std::string& path) override {
        ++opens;
        auto it = m_entries.find(path);
        if (it == m_entries.end())
            return ENOENT;
        if (it->second->openError != 0)
            return it->second->openError;
        return std::unique_ptr<OpenFile>(std::make_unique<File>(it->second, *this));
    }

    std::string CurrentDirectory() override { return "/fake"; }
    std::string ExecutablePath() override { return "/fake/bin/tovalis"; }

    int stats = 0;
    int opens = 0;
    std::uint64_t bytesRead = 0;

  private:
    class File : public OpenFile {
      public:
        File(std::shared_ptr<FakeEntry> entry, FakeFileSystem& owner)
            : m_entry(std::move(entry)),
              m_owner(owner),
              m_info{m_entry->kind, static_cast<std::int64_t>(m_entry->bytes.size())} {}
        EntryInfo Info() const override { return m_info; }
        std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
            if (m_entry->kind == EntryKind::Directory)
                return -EISDIR;
            if (offset + out.size() > m_entry->failReadsFrom)
                return -m_entry->readError;
            const std::uint64_t end = m_entry->cutAt.value_or(m_entry->bytes.size());
            if (offset >= end)
                return 0;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), end - offset));
            std::memcpy(out.data(), m_entry->bytes.data() + offset, n);
            m_owner.bytesRead += n;
            return static_cast<std::int64_t>(n);
        }

      private:
        std::shared_ptr<FakeEntry> m_entry;
        FakeFileSystem& m_owner;
        EntryInfo m_info;
    };

    std::map<std::string, std::shared_ptr<FakeEntry>> m_entries;
};

}  // namespace tovalis::test
