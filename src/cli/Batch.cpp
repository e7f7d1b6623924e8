#include "cli/Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace tovalis::cli {

void RunBatch(const std::vector<Target>& targets, unsigned jobs,
              const std::function<Outcome(const Target&)>& work,
              const std::function<void(Outcome&&)>& emit,
              const std::function<void(std::size_t, std::uint64_t, const std::string&)>& waiting) {
    const std::size_t count = targets.size();
    std::vector<std::optional<Outcome>> done(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> lastStarted{0};
    std::uint64_t bytes = 0;

    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            lastStarted = i;
            Outcome outcome;
            try {
                outcome = work(targets[i]);
            } catch (const std::exception& e) {
                outcome.path = targets[i].path;
                outcome.failure = Failure{"examination-failed", e.what()};
            }
            std::lock_guard lock(mutex);
            bytes += outcome.size > 0 ? static_cast<std::uint64_t>(outcome.size) : 0;
            done[i] = std::move(outcome);
            ready.notify_one();
        }
    };

    const unsigned threads = static_cast<unsigned>(
        std::min<std::size_t>(std::max(jobs, 1u), std::max<std::size_t>(count, 1)));
    // Also one job runs on a thread of its own, so that this thread can print and show progress.
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads && count > 0; ++t)
        pool.emplace_back(worker);
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock lock(mutex);
        while (!done[i]) {
            if (waiting) {
                if (!ready.wait_for(lock, std::chrono::milliseconds(200),
                                    [&] { return done[i].has_value(); })) {
                    const std::uint64_t soFar = bytes;
                    lock.unlock();
                    waiting(i, soFar, targets[lastStarted.load()].path);
                    lock.lock();
                }
            } else {
                ready.wait(lock);
            }
        }
        Outcome outcome = std::move(*done[i]);
        done[i].reset();
        lock.unlock();
        emit(std::move(outcome));
    }
    for (std::thread& thread : pool)
        thread.join();
}

}  // namespace tovalis::cli
