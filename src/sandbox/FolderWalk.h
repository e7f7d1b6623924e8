// What the walks over a prefix's folders share: an owned descriptor, folders and links read
// relative to a folder's descriptor without following a link, and the bounds of one walk.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "sandbox/SandboxFiles.h"

namespace tovalis::sandbox {

// A descriptor closed when it goes out of scope.
struct Fd {
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

// Opens `name` in the folder `parent` as a folder, never through a link; -1 when it is none.
inline int OpenFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The text of the link `name` in the folder `parent`, at most 4096 bytes of it.
inline std::string LinkTarget(int parent, const char* name) {
    char buffer[4096];
    const ssize_t size = ::readlinkat(parent, name, buffer, sizeof buffer);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
}

inline bool IsDots(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// One walk held to its bounds: the first bound reached ends it and is told.
struct Walk {
    using Clock = std::chrono::steady_clock;
    const WalkBounds& bounds;
    Clock::time_point deadline;
    std::uint64_t entries = 0;
    std::string incomplete;

    // Counts one entry; false once a bound is reached (the time is looked at every 256).
    bool Step() {
        if (!incomplete.empty())
            return false;
        if (++entries > bounds.entries) {
            incomplete = "the walk stopped after " + std::to_string(bounds.entries) + " entries";
            return false;
        }
        if ((entries & 255) == 1 && Clock::now() >= deadline) {
            incomplete =
                "the walk stopped after " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(bounds.time).count()) +
                " s";
            return false;
        }
        return true;
    }
    // Whether a folder `depth` levels below drive_c may be entered.
    bool Enter(unsigned depth) {
        if (depth <= bounds.depth)
            return true;
        if (incomplete.empty())
            incomplete =
                "folders deeper than " + std::to_string(bounds.depth) + " levels were not walked";
        return false;
    }
    // Whether one more new folder may be listed.
    bool Room(std::size_t listed) {
        if (listed < bounds.folders)
            return true;
        if (incomplete.empty())
            incomplete = "more than " + std::to_string(bounds.folders) + " new folders";
        return false;
    }
};

}  // namespace tovalis::sandbox
