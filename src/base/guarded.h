#pragma once

#include <mutex>
#include <utility>

namespace vantor {

// A value that is only reached while its mutex is held.
template <class T>
class Guarded {
  public:
    class Access {
      public:
        explicit Access(Guarded& g) : lock_(g.mutex_), value_(g.value_) {}
        T& operator*() const { return value_; }
        T* operator->() const { return &value_; }

      private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Holds the mutex until the access is dropped.
    Access lock() { return Access(*this); }
    // A copy taken under the mutex.
    T copy() {
        std::lock_guard lock(mutex_);
        return value_;
    }

  private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace vantor
