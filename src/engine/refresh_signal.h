#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace vantor {

// The wake-up handle of one provider's refresh task. Copies share one wake-up object. A
// notification wakes the task if it is waiting; otherwise one pending wake is kept (any number
// of notifications collapse into it) and the next wait returns at once and consumes it.
class RefreshSignal {
  public:
    // A new wake-up object with no pending wake.
    RefreshSignal();

    void notify() const;
    // Waits for a notification, at most `timeout`, and consumes it; true when woken. A stop
    // request ends the wait early (false).
    bool wait_for(std::chrono::nanoseconds timeout, std::stop_token stop = {}) const;
    // Consumes a pending wake without waiting; true when there was one.
    bool take_pending() const;

    // Whether both handles refer to the same wake-up object.
    bool same_as(const RefreshSignal& other) const { return shared_ == other.shared_; }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any cv;
        bool pending = false;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace vantor
