#include "platform/Clock.h"

namespace tovalis {

namespace {
class RealClock final : public Clock {
  public:
    std::time_t Now() override { return std::time(nullptr); }
};
}  // namespace

Clock& SystemClock() {
    static RealClock clock;
    return clock;
}

}  // namespace tovalis
