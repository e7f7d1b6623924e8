#include "cli/Batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace tovalis::cli {

namespace {

// The targets between the source and `emit`: a ring of `window` slots, slot i % window holding
// target i from when it is given until its outcome is emitted.
class Ring {
  public:
    explicit Ring(std::size_t window) : m_slots(std::max<std::size_t>(window, 1)) {}

    // The source's side: waits for a free slot.
    void Give(Target&& target) {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [&] { return m_given - m_emitted < m_slots.size(); });
        m_slots[m_given % m_slots.size()].target = std::move(target);
        ++m_given;
        m_work.notify_one();
    }
    void Complete() {
        std::lock_guard lock(m_mutex);
        m_complete = true;
        m_work.notify_all();
        m_ready.notify_all();
    }

    // A worker's side: the next target to work on, none when all are taken.
    std::optional<std::pair<std::size_t, Target>> Take() {
        std::unique_lock lock(m_mutex);
        m_work.wait(lock, [&] { return m_taken < m_given || m_complete; });
        if (m_taken == m_given)
            return std::nullopt;
        const std::size_t index = m_taken++;
        Slot& slot = m_slots[index % m_slots.size()];
        m_current = slot.target->path;
        return std::pair{index, std::move(*slot.target)};
    }
    void Done(std::size_t index, Outcome&& outcome) {
        std::lock_guard lock(m_mutex);
        m_bytes += outcome.size > 0 ? static_cast<std::uint64_t>(outcome.size) : 0;
        m_slots[index % m_slots.size()].outcome = std::move(outcome);
        m_ready.notify_all();
    }

    // The emitting side: outcome `index` once it is done; none after the last.
    std::optional<Outcome> Next(std::size_t index, const BatchWaiting& waiting) {
        std::unique_lock lock(m_mutex);
        Slot& slot = m_slots[index % m_slots.size()];
        const auto ready = [&] {
            return (index < m_given && slot.outcome) || (m_complete && index == m_given);
        };
        while (!ready()) {
            if (!waiting) {
                m_ready.wait(lock);
            } else if (!m_ready.wait_for(lock, std::chrono::milliseconds(200), ready)) {
                const BatchProgress progress{index, m_given, m_complete, m_bytes, m_current};
                lock.unlock();
                waiting(progress);
                lock.lock();
            }
        }
        if (index == m_given)
            return std::nullopt;
        Outcome outcome = std::move(*slot.outcome);
        slot.outcome.reset();
        slot.target.reset();
        ++m_emitted;
        m_space.notify_one();
        return outcome;
    }

  private:
    struct Slot {
        std::optional<Target> target;
        std::optional<Outcome> outcome;
    };
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_space, m_work, m_ready;
    std::size_t m_given = 0, m_taken = 0, m_emitted = 0;
    bool m_complete = false;
    std::uint64_t m_bytes = 0;
    std::string m_current;
};

void Work(Ring& ring, const BatchWork& work) {
    while (auto next = ring.Take()) {
        auto& [index, target] = *next;
        Outcome outcome;
        try {
            outcome = work(target);
        } catch (const std::exception& e) {
            outcome = Outcome{};
            outcome.path = target.path;
            outcome.failure = Failure{"examination-failed", e.what()};
        }
        ring.Done(index, std::move(outcome));
    }
}

void EmitAll(Ring& ring, const BatchEmit& emit, const BatchWaiting& waiting) {
    for (std::size_t i = 0;; ++i) {
        std::optional<Outcome> outcome = ring.Next(i, waiting);
        if (!outcome)
            break;
        emit(std::move(*outcome));
    }
}

// A regular file that is examined in a few milliseconds.
bool Small(const std::string& path) {
    constexpr off_t kSmall = off_t{16} << 20;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kSmall;
}

}  // namespace

void RunStreamedBatch(const std::function<void(const std::function<void(Target&&)>&)>& source,
                      unsigned jobs, std::size_t window, const BatchWork& work,
                      const BatchEmit& emit, const BatchWaiting& waiting) {
    Ring ring(window);
    std::thread giver([&] {
        source([&](Target&& target) { ring.Give(std::move(target)); });
        ring.Complete();
    });
    // Also one job runs on a thread of its own, so that this thread can print and show progress.
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(jobs, 1u); ++t)
        pool.emplace_back([&] { Work(ring, work); });
    EmitAll(ring, emit, waiting);
    giver.join();
    for (std::thread& thread : pool)
        thread.join();
}

void RunBatch(const std::vector<Target>& targets, unsigned jobs, const BatchWork& work,
              const BatchEmit& emit, const BatchWaiting& waiting) {
    const std::size_t count = targets.size();
    if (count == 1 && Small(targets.front().path)) {
        // Done long before a progress line would show: a thread would cost more than the file.
        Ring ring(1);
        ring.Give(Target(targets.front()));
        ring.Complete();
        Work(ring, work);
        EmitAll(ring, emit, {});
        return;
    }
    Ring ring(count);
    for (const Target& target : targets)
        ring.Give(Target(target));
    ring.Complete();
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(std::max(jobs, 1u), count));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] { Work(ring, work); });
    EmitAll(ring, emit, waiting);
    for (std::thread& thread : pool)
        thread.join();
}

}  // namespace tovalis::cli
