#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace tovalis {

namespace {

EntryInfo FromStat(const struct stat& st) {
    EntryInfo info;
    info.kind = S_ISREG(st.st_mode)   ? EntryKind::Regular
                : S_ISDIR(st.st_mode) ? EntryKind::Directory
                                      : EntryKind::Other;
    info.size = static_cast<std::int64_t>(st.st_size);
    return info;
}

class PosixFile final : public OpenFile {
  public:
    PosixFile(int fd, EntryInfo info) : m_fd(fd), m_info(info) {}
    ~PosixFile() override { ::close(m_fd); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    EntryInfo Info() const override { return m_info; }

    std::int64_t ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
        if (offset > static_cast<std::uint64_t>(LLONG_MAX))
            return 0;
        for (;;) {
            const ssize_t got = ::pread(m_fd, out.data(), out.size(), static_cast<off_t>(offset));
            if (got >= 0)
                return got;
            if (errno != EINTR)
                return -errno;
        }
    }

  private:
    int m_fd;
    EntryInfo m_info;
};

class PosixFileSystem final : public FileSystem {
  public:
    EntryInfo Stat(const std::string& path) override {
        struct stat st {};
        if (path.empty() || path.find('\0') != std::string::npos)
            return {.error = ENOENT};
        if (::stat(path.c_str(), &st) != 0)
            return {.error = errno};
        return FromStat(st);
    }

    std::variant<std::unique_ptr<OpenFile>, int> Open(const std::string& path) override {
        if (path.empty() || path.find('\0') != std::string::npos)
            return ENOENT;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return errno;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int saved = errno;
            ::close(fd);
            return saved;
        }
        if (S_ISREG(st.st_mode))
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return std::unique_ptr<OpenFile>(std::make_unique<PosixFile>(fd, FromStat(st)));
    }

    std::string CurrentDirectory() override {
        std::vector<char> buffer(4096);
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (::getcwd(buffer.data(), buffer.size()) != nullptr)
                return buffer.data();
            if (errno != ERANGE)
                return {};
            buffer.resize(buffer.size() * 2);
        }
        return {};
    }

    std::string ExecutablePath() override {
        std::vector<char> buffer(4096);
        for (int attempt = 0; attempt < 8; ++attempt) {
            const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0)
                return {};
            if (static_cast<std::size_t>(n) < buffer.size())
                return std::string(buffer.data(), static_cast<std::size_t>(n));
            buffer.resize(buffer.size() * 2);
        }
        return {};
    }
};

}  // namespace

std::int64_t BytesFile::ReadAt(std::uint64_t offset, std::span<std::byte> out) {
    if (offset >= m_bytes.size())
        return 0;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_bytes.size() - offset));
    std::memcpy(out.data(), m_bytes.data() + offset, count);
    return static_cast<std::int64_t>(count);
}

std::int64_t ReadFully(OpenFile& file, std::uint64_t offset, std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::int64_t got = file.ReadAt(offset + done, out.subspan(done));
        if (got < 0)
            return got;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

std::optional<std::string> ReadFileHead(FileSystem& files, const std::string& path,
                                        std::size_t limit) {
    auto opened = files.Open(path);
    auto* file = std::get_if<std::unique_ptr<OpenFile>>(&opened);
    if (!file || !*file)
        return std::nullopt;
    const EntryInfo info = (*file)->Info();
    if (info.kind != EntryKind::Regular || info.size < 0)
        return std::nullopt;
    std::string text(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.size), limit), '\0');
    const std::int64_t got =
        ReadFully(**file, 0, std::as_writable_bytes(std::span(text.data(), text.size())));
    if (got < 0)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    return text;
}

FileSystem& RealFileSystem() {
    static PosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace tovalis
