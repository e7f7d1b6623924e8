// A batch: every target examined on its own, several at once, the results handed back in the
// targets' order as soon as each one and all before it are done.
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

// Runs `work` over `targets` on `jobs` threads (at least one) and calls `emit` on the calling
// thread with each outcome in the targets' order. `waiting` is called on the calling thread
// about every 200 ms while the next outcome is not ready yet, with the number emitted so far,
// the bytes of the outcomes done and the path of the target started last.
void RunBatch(const std::vector<Target>& targets, unsigned jobs,
              const std::function<Outcome(const Target&)>& work,
              const std::function<void(Outcome&&)>& emit,
              const std::function<void(std::size_t done, std::uint64_t bytes,
                                       const std::string& current)>& waiting = {});

}  // namespace tovalis::cli
