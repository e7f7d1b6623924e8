// One sequential read over a range of an open file, feeding every consumer from the same
// buffers: the Authenticode digest and the signature scan judge the same bytes from one read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovalis {

class OpenFile;

// A consumer of a read pass.
class ChunkSink {
  public:
    virtual ~ChunkSink() = default;
    // The bytes at [offset, offset + bytes.size()), in file order and without gaps from the
    // pass's start. May throw; the pass then stops and rethrows it.
    virtual void Consume(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
};

struct PassResult {
    std::uint64_t end = 0;  // offset reached: short of the range's end when the file was cut short
    int error = 0;          // the system error number of a failed read; 0 when none failed
};

// Reads [from, to) of `file` once, in bounded chunks, and hands each chunk to every sink in
// order. With several sinks and more than one processor, the first sink runs on the calling
// thread and the others on worker threads, sharing the buffers; memory stays bounded by a few
// chunks whatever the range. A sink's exception stops the pass and is rethrown after every
// worker has stopped.
PassResult ReadPass(OpenFile& file, std::uint64_t from, std::uint64_t to,
                    std::span<ChunkSink* const> sinks);

}  // namespace tovalis
