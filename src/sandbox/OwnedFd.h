// A descriptor closed when it goes out of scope, for the walks that read folders from their
// descriptors.
#pragma once

#include <unistd.h>

namespace tovalis::sandbox {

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

}  // namespace tovalis::sandbox
