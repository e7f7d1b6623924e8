// A batch: every target examined on its own, several at once, the results handed back in the
// targets' order as soon as each one and all before it are done. Targets may come from a walk
// while the batch runs: only a bounded number of them is held at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/Report.h"
#include "cli/Targets.h"

namespace tovalis::cli {

// One target's result: the examined file's report, or why it was not examined.
struct Outcome {
    std::string path;
    std::optional<FileKind> kind;  // by its first bytes; none when it could not be read
    std::int64_t size = -1;
    std::optional<Failure> failure;
    std::optional<FileReport> report;
    bool skipped = false;  // a walk's file that is no program: not reported
};

// Where a batch stands, for a progress line.
struct BatchProgress {
    std::size_t done = 0;     // outcomes emitted
    std::size_t found = 0;    // targets given so far (all of them once `complete`)
    bool complete = false;    // every target has been given
    std::uint64_t bytes = 0;  // the sizes of the outcomes done
    std::string current;      // the path of the target started last
};

using BatchWork = std::function<Outcome(const Target&)>;
using BatchEmit = std::function<void(Outcome&&)>;
using BatchWaiting = std::function<void(const BatchProgress&)>;

// Runs `work` over the targets that `source` gives (through its argument, in order, on a thread
// of its own) on `jobs` threads (at least one) and calls `emit` on the calling thread with each
// outcome in the targets' order. At most `window` targets are held between the source and
// `emit`: the source waits while that many are given and not yet emitted. `waiting` is called
// on the calling thread about every 200 ms while the next outcome is not ready yet.
void RunStreamedBatch(const std::function<void(const std::function<void(Target&&)>&)>& source,
                      unsigned jobs, std::size_t window, const BatchWork& work,
                      const BatchEmit& emit, const BatchWaiting& waiting = {});

// The same over targets known beforehand (no thread for the source, no more jobs than targets).
void RunBatch(const std::vector<Target>& targets, unsigned jobs, const BatchWork& work,
              const BatchEmit& emit, const BatchWaiting& waiting = {});

}  // namespace tovalis::cli
