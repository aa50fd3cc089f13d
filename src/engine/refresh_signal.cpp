/*
 * Keeps a pending flag under a mutex, shared by all copies of a handle, so a notification sent
 * before the wait begins is not lost.
 */
#include "engine/refresh_signal.h"

namespace vantor {

RefreshSignal::RefreshSignal() : shared_(std::make_shared<Shared>()) {}

void RefreshSignal::notify() const {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->pending = true;
    }
    shared_->cv.notify_one();
}

bool RefreshSignal::wait_for(std::chrono::nanoseconds timeout, std::stop_token stop) const {
    std::unique_lock lock(shared_->mutex);
    shared_->cv.wait_for(lock, stop, timeout, [&] { return shared_->pending; });
    // The flag alone decides the result, so a wake that coincides with a timeout still counts.
    const bool woken = shared_->pending;
    shared_->pending = false;
    return woken;
}

bool RefreshSignal::take_pending() const {
    std::lock_guard lock(shared_->mutex);
    const bool woken = shared_->pending;
    shared_->pending = false;
    return woken;
}

}  // namespace vantor
