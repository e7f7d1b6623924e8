#include "platform/ReadPass.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"

namespace tovalis {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kSlots = 4;
// Ranges shorter than this are read on the calling thread alone: starting a worker costs more
// than the consumers' work on them.
constexpr std::uint64_t kParallelFrom = std::uint64_t{256} << 10;

struct Slot {
    std::unique_ptr<std::byte[]> bytes;  // left uninitialised: every byte handed out was read
    std::size_t capacity = 0;
    std::uint64_t offset = 0;
    std::size_t size = 0;
};

std::size_t ChunkFor(std::uint64_t from, std::uint64_t to) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - from));
}

// Reads the next chunk of [at, to) into `slot`; false at the end or on an error.
bool ReadChunk(OpenFile& file, std::uint64_t at, std::uint64_t to, Slot& slot, PassResult& result) {
    const std::size_t want = std::min(slot.capacity, ChunkFor(at, to));
    const std::int64_t got = ReadFully(file, at, std::span<std::byte>(slot.bytes.get(), want));
    if (got < 0) {
        result.error = static_cast<int>(-got);
        return false;
    }
    slot.offset = at;
    slot.size = static_cast<std::size_t>(got);
    return got > 0;
}

// Did the chunk just read come up short of what was asked (the file ended early).
bool EndedEarly(const Slot& slot, std::uint64_t to) {
    return slot.size < std::min(slot.capacity, ChunkFor(slot.offset, to));
}

void Allocate(Slot& slot, std::size_t capacity) {
    slot.bytes.reset(new std::byte[capacity]);
    slot.capacity = capacity;
}

PassResult Sequential(OpenFile& file, std::uint64_t from, std::uint64_t to,
                      std::span<ChunkSink* const> sinks) {
    PassResult result{from, 0};
    Slot slot;
    Allocate(slot, ChunkFor(from, to));
    while (result.end < to && ReadChunk(file, result.end, to, slot, result)) {
        const std::span<const std::byte> bytes(slot.bytes.get(), slot.size);
        for (ChunkSink* sink : sinks)
            sink->Consume(slot.offset, bytes);
        result.end += slot.size;
        if (EndedEarly(slot, to))
            break;
    }
    return result;
}

// Three threads: a reader, the first sink on the calling thread, the other sinks on a worker.
// Neither consumer waits for the other's reads or work, so the slower one (the digest, for a
// signed file) sets the pace alone. Chunk n goes to slot n % kSlots, which is reused once both
// consumers are done with chunk n, so memory stays at kSlots chunks whatever the range.
class Pipeline {
  public:
    Pipeline(OpenFile& file, std::uint64_t from, std::uint64_t to,
             std::span<ChunkSink* const> sinks)
        : m_file(file), m_from(from), m_to(to), m_sinks(sinks) {}

    PassResult Run() {
        const std::size_t capacity = ChunkFor(m_from, m_to);
        const std::uint64_t chunks = (m_to - m_from + capacity - 1) / capacity;
        for (std::size_t s = 0; s < kSlots && s < chunks; ++s)
            Allocate(m_slots[s], capacity);
        PassResult result{m_from, 0};
        std::thread reader([this, &result] { Produce(result); });
        std::thread worker([this] { Consume(1); });
        Consume(0);
        worker.join();
        reader.join();
        if (m_failure)
            std::rethrow_exception(m_failure);
        return result;
    }

  private:
    void Produce(PassResult& result) {
        std::uint64_t n = 0;
        for (; result.end < m_to; ++n) {
            Slot& slot = m_slots[n % kSlots];
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_stop || std::min(m_consumed[0], m_consumed[1]) + kSlots > n;
                });
                if (m_stop)
                    break;
            }
            if (!ReadChunk(m_file, result.end, m_to, slot, result))
                break;
            result.end += slot.size;
            const bool endedEarly = EndedEarly(slot, m_to);
            {
                std::lock_guard lock(m_mutex);
                m_produced = n + 1;
            }
            m_changed.notify_all();
            if (endedEarly)
                break;
        }
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
    }

    // Consumer 0 is the first sink; consumer 1 every other sink, in order.
    void Consume(int consumer) {
        for (std::uint64_t n = 0;; ++n) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_produced > n || m_finished; });
                if (m_stop || m_produced <= n)
                    return;
            }
            const Slot& slot = m_slots[n % kSlots];
            const std::span<const std::byte> bytes(slot.bytes.get(), slot.size);
            try {
                if (consumer == 0) {
                    m_sinks[0]->Consume(slot.offset, bytes);
                } else {
                    for (std::size_t s = 1; s < m_sinks.size(); ++s)
                        m_sinks[s]->Consume(slot.offset, bytes);
                }
            } catch (...) {
                {
                    std::lock_guard lock(m_mutex);
                    if (!m_failure)
                        m_failure = std::current_exception();
                    m_stop = true;
                }
                m_changed.notify_all();
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                m_consumed[consumer] = n + 1;
            }
            m_changed.notify_all();
        }
    }

    OpenFile& m_file;
    std::uint64_t m_from;
    std::uint64_t m_to;
    std::span<ChunkSink* const> m_sinks;
    Slot m_slots[kSlots];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_produced = 0;          // chunks read
    std::uint64_t m_consumed[2] = {0, 0};  // chunks each consumer is done with
    bool m_finished = false;               // the reader has stopped
    bool m_stop = false;                   // a sink failed: everyone stops
    std::exception_ptr m_failure;
};

}  // namespace

PassResult ReadPass(OpenFile& file, std::uint64_t from, std::uint64_t to,
                    std::span<ChunkSink* const> sinks) {
    std::vector<ChunkSink*> present;
    for (ChunkSink* sink : sinks)
        if (sink != nullptr)
            present.push_back(sink);
    if (from >= to || present.empty())
        return {from, 0};
    if (present.size() == 1 || to - from < kParallelFrom || std::thread::hardware_concurrency() < 2)
        return Sequential(file, from, to, present);
    return Pipeline(file, from, to, present).Run();
}

}  // namespace tovalis
