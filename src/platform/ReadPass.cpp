#include "platform/ReadPass.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"

namespace tovalis {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kSlots = 4;

struct Slot {
    std::vector<std::byte> bytes;
    std::uint64_t offset = 0;
    std::size_t size = 0;
};

// Reads the next chunk of [at, to) into `slot`; false at the end or on an error.
bool ReadChunk(OpenFile& file, std::uint64_t at, std::uint64_t to, Slot& slot, PassResult& result) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - at));
    const std::int64_t got = ReadFully(file, at, std::span<std::byte>(slot.bytes.data(), want));
    if (got < 0) {
        result.error = static_cast<int>(-got);
        return false;
    }
    slot.offset = at;
    slot.size = static_cast<std::size_t>(got);
    return got > 0;
}

PassResult Sequential(OpenFile& file, std::uint64_t from, std::uint64_t to,
                      std::span<ChunkSink* const> sinks) {
    PassResult result{from, 0};
    Slot slot;
    slot.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - from)));
    while (result.end < to && ReadChunk(file, result.end, to, slot, result)) {
        const std::span<const std::byte> bytes(slot.bytes.data(), slot.size);
        for (ChunkSink* sink : sinks)
            sink->Consume(slot.offset, bytes);
        result.end += slot.size;
        if (slot.size < std::min<std::uint64_t>(kChunk, to - slot.offset))
            break;  // the file ended early
    }
    return result;
}

// The reader and the first sink on the calling thread; every other sink on a worker of its own.
// Chunk n goes to slot n % kSlots, which is reused once every worker has consumed chunk n.
class Pipeline {
  public:
    Pipeline(OpenFile& file, std::uint64_t from, std::uint64_t to,
             std::span<ChunkSink* const> sinks)
        : m_file(file), m_from(from), m_to(to), m_sinks(sinks), m_consumed(sinks.size() - 1, 0) {}

    PassResult Run() {
        for (Slot& slot : m_slots)
            slot.bytes.resize(kChunk);
        std::vector<std::thread> workers;
        for (std::size_t w = 0; w + 1 < m_sinks.size(); ++w)
            workers.emplace_back([this, w] { Work(w); });

        PassResult result{m_from, 0};
        std::exception_ptr failure;
        try {
            Produce(result);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
            if (failure)
                m_stop = true;
        }
        m_changed.notify_all();
        for (auto& worker : workers)
            worker.join();
        if (failure)
            std::rethrow_exception(failure);
        if (m_workerFailure)
            std::rethrow_exception(m_workerFailure);
        return result;
    }

  private:
    void Produce(PassResult& result) {
        for (std::uint64_t n = 0; result.end < m_to; ++n) {
            Slot& slot = m_slots[n % kSlots];
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || SlowestWorker() + kSlots > n; });
                if (m_stop)
                    return;
            }
            if (!ReadChunk(m_file, result.end, m_to, slot, result))
                return;
            {
                std::lock_guard lock(m_mutex);
                m_produced = n + 1;
            }
            m_changed.notify_all();
            m_sinks[0]->Consume(slot.offset,
                                std::span<const std::byte>(slot.bytes.data(), slot.size));
            result.end += slot.size;
            if (slot.size < std::min<std::uint64_t>(kChunk, m_to - slot.offset))
                return;  // the file ended early
        }
    }

    std::uint64_t SlowestWorker() const {
        return *std::min_element(m_consumed.begin(), m_consumed.end());
    }

    void Work(std::size_t w) {
        for (std::uint64_t n = 0;; ++n) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_produced > n || m_finished; });
                if (m_stop || m_produced <= n)
                    return;
            }
            const Slot& slot = m_slots[n % kSlots];
            try {
                m_sinks[w + 1]->Consume(slot.offset,
                                        std::span<const std::byte>(slot.bytes.data(), slot.size));
            } catch (...) {
                std::lock_guard lock(m_mutex);
                if (!m_workerFailure)
                    m_workerFailure = std::current_exception();
                m_stop = true;
                m_changed.notify_all();
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                m_consumed[w] = n + 1;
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
    std::uint64_t m_produced = 0;
    std::vector<std::uint64_t> m_consumed;
    bool m_finished = false;
    bool m_stop = false;
    std::exception_ptr m_workerFailure;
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
    if (present.size() == 1 || std::thread::hardware_concurrency() < 2)
        return Sequential(file, from, to, present);
    return Pipeline(file, from, to, present).Run();
}

}  // namespace tovalis
