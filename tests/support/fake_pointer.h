#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/pointer.h"

namespace vantor::test {

// A pointer the test moves; thread-safe. Position queries fail while `fail` is set.
class FakePointer : public PointerDevice {
  public:
    Result<PointerSample> sample() override {
        std::lock_guard lock(mutex_);
        ++queries_;
        if (fail_) {
            return Error{kPointerUnavailable};
        }
        return PointerSample{position_, left_down_};
    }
    Result<PhysicalPosition> position() override {
        std::lock_guard lock(mutex_);
        ++queries_;
        if (fail_) {
            return Error{kPointerUnavailable};
        }
        return position_;
    }
    bool left_button_down() override {
        std::lock_guard lock(mutex_);
        ++queries_;
        return left_down_;
    }

    void set(PhysicalPosition position, bool left_down) {
        std::lock_guard lock(mutex_);
        position_ = position;
        left_down_ = left_down;
    }
    void move(PhysicalPosition position) {
        std::lock_guard lock(mutex_);
        position_ = position;
    }
    void press(bool down) {
        std::lock_guard lock(mutex_);
        left_down_ = down;
    }
    void set_failing(bool fail) {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }
    // Queries of the pointer so far, of any kind.
    int queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

  private:
    mutable std::mutex mutex_;
    PhysicalPosition position_;
    bool left_down_ = false;
    bool fail_ = false;
    int queries_ = 0;
};

}  // namespace vantor::test
