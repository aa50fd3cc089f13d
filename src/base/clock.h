#pragma once

#include <chrono>
#include <mutex>

#include "base/time.h"

namespace vantor {

// Monotonic instants for schedules (CLOCK_MONOTONIC: does not advance during suspend).
using MonoTime = std::chrono::steady_clock::time_point;

// The wall clock and the monotonic clock, injectable for tests.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual UtcTime now_utc() const = 0;
    virtual MonoTime now_mono() const = 0;
};

// The real clocks.
const Clock& system_clock();

// A clock that moves only when told; thread-safe.
class FakeClock : public Clock {
  public:
    explicit FakeClock(UtcTime utc = UtcTime{}, MonoTime mono = MonoTime{})
        : utc_(utc), mono_(mono) {}
    UtcTime now_utc() const override {
        std::lock_guard lock(mutex_);
        return utc_;
    }
    MonoTime now_mono() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    // Moves both clocks forward (or back, for a negative duration).
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) {
        std::lock_guard lock(mutex_);
        utc_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d);
        mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
    }
    void set_utc(UtcTime t) {
        std::lock_guard lock(mutex_);
        utc_ = t;
    }

  private:
    mutable std::mutex mutex_;
    UtcTime utc_;
    MonoTime mono_;
};

}  // namespace vantor
