// The time the trust check judges certificates at. Real: the system clock; tests set their own.
#pragma once

#include <ctime>

namespace tovalis {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::time_t Now() = 0;
};

Clock& SystemClock();

}  // namespace tovalis
