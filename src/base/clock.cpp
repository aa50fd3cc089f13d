/*
 * Backs the real clock with the standard system and steady clocks, through one stateless instance
 * built on first use and shared by every caller.
 */
#include "base/clock.h"

namespace vantor {

namespace {

class SystemClock final : public Clock {
  public:
    UtcTime now_utc() const override {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
    }
    MonoTime now_mono() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace vantor
