#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>
#include <mutex>

namespace tovalis {

namespace {

// Live mappings that the bus-error handler may repair. The handler only reads the table with
// atomic loads; slots are claimed and freed outside it.
struct GuardSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> truncated{false};
};

constexpr int kGuardSlots = 64;
GuardSlot g_slots[kGuardSlots];
std::atomic<bool> g_claimed[kGuardSlots];
struct sigaction g_previousBusHandler {};
std::uintptr_t g_pageSize = 4096;

void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& slot : g_slots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end)
            continue;
        // The file shrank under this mapping: zeros in place of the lost page, then the
        // faulting read is retried and succeeds.
        void* page = reinterpret_cast<void*>(address & ~(g_pageSize - 1));
        if (::mmap(page, g_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            slot.truncated.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    // Not one of ours: hand it on, or let the default action end the program when the faulting
    // instruction runs again.
    if ((g_previousBusHandler.sa_flags & SA_SIGINFO) != 0 &&
        g_previousBusHandler.sa_sigaction != nullptr) {
        g_previousBusHandler.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previousBusHandler.sa_handler != SIG_DFL && g_previousBusHandler.sa_handler != SIG_IGN &&
        g_previousBusHandler.sa_handler != nullptr) {
        g_previousBusHandler.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
}

void InstallBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0)
            g_pageSize = static_cast<std::uintptr_t>(page);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousBusHandler);
    });
}

int ClaimSlot(const std::byte* data, std::size_t size) {
    InstallBusHandler();
    for (int i = 0; i < kGuardSlots; ++i) {
        bool expected = false;
        if (!g_claimed[i].compare_exchange_strong(expected, true))
            continue;
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        g_slots[i].truncated.store(false, std::memory_order_relaxed);
        g_slots[i].end.store(begin + size, std::memory_order_release);
        g_slots[i].begin.store(begin, std::memory_order_release);
        return i;
    }
    return -1;  // every slot in use: this mapping goes unguarded
}

void FreeSlot(int slot) {
    if (slot < 0)
        return;
    g_slots[slot].begin.store(0, std::memory_order_release);
    g_slots[slot].end.store(0, std::memory_order_release);
    g_claimed[slot].store(false, std::memory_order_release);
}

}  // namespace

std::optional<MappedFile> MappedFile::Open(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return std::nullopt;
    }
    // O_NONBLOCK: opening a named pipe must not wait for a writer; only regular files are mapped.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    if (st.st_size < 0 ||
        static_cast<std::uintmax_t>(st.st_size) > std::numeric_limits<std::size_t>::max()) {
        ::close(fd);
        errno = EFBIG;
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0, -1);
    }
    void* addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    int saved = errno;
    ::close(fd);
    if (addr == MAP_FAILED) {
        errno = saved;
        return std::nullopt;
    }
    const auto* data = static_cast<const std::byte*>(addr);
    return MappedFile(data, size, ClaimSlot(data, size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_slot(other.m_slot) {
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_slot = -1;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Release();
        m_data = other.m_data;
        m_size = other.m_size;
        m_slot = other.m_slot;
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_slot = -1;
    }
    return *this;
}

MappedFile::~MappedFile() {
    Release();
}

bool MappedFile::Truncated() const {
    return m_slot >= 0 && g_slots[m_slot].truncated.load(std::memory_order_acquire);
}

void MappedFile::Release() {
    FreeSlot(m_slot);
    m_slot = -1;
    if (m_data != nullptr)
        ::munmap(const_cast<std::byte*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace tovalis
