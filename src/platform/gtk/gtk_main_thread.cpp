/*
 * Runs closures on the GLib main thread for callers on other threads. post queues a closure and
 * adds an idle source if none is pending; the source calls drain, which empties the queue through
 * run_queue. call builds on post and blocks on a Waiter until its closure has run or stop has
 * released it. mutex_ guards the queue, the waiter list and both flags, while each Waiter has a
 * mutex of its own.
 */
#include "platform/gtk/gtk_main_thread.h"

#include <glib.h>

#include <condition_variable>

namespace vantor::gtk {

struct GtkMainThread::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    // Set on completion and also by stop, so the caller needs ran to tell the two apart.
    bool finished = false;
    bool ran = false;
};

std::shared_ptr<GtkMainThread> GtkMainThread::create() {
    return std::shared_ptr<GtkMainThread>(new GtkMainThread());
}

GtkMainThread::~GtkMainThread() {
    stop();
}

bool GtkMainThread::post(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return false;
        }
        queue_.push_back(std::move(fn));
        if (!scheduled_) {
            scheduled_ = true;
            schedule = true;
        }
    }
    // One pending source is enough: three posts made before it fires add one source, which takes
    // all three closures.
    if (schedule) {
        // The source keeps this object alive until the queue has been drained.
        auto* keep = new std::shared_ptr<GtkMainThread>(shared_from_this());
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkMainThread::drain, keep,
                        [](gpointer p) { delete static_cast<std::shared_ptr<GtkMainThread>*>(p); });
    }
    return true;
}

int GtkMainThread::drain(void* self) {
    (*static_cast<std::shared_ptr<GtkMainThread>*>(self))->run_queue();
    return G_SOURCE_REMOVE;
}

void GtkMainThread::run_queue() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that closures run without the lock and can post again; with scheduled_
        // cleared, such a post adds a fresh source.
        batch.swap(queue_);
        scheduled_ = false;
    }
    for (auto& fn : batch) {
        fn();
        // Free captured state now, on the main thread, rather than with the whole batch.
        fn = nullptr;
    }
}

bool GtkMainThread::call(std::function<void()> fn) {
    // Waiting here on the main thread would block the very loop that has to run the closure.
    if (is_main_thread()) {
        fn();
        return true;
    }
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        // Registered before posting, so a stop that comes after the post finds this waiter and
        // wakes it.
        waiters_.push_back(waiter);
        // Forget waiters that have finished.
        while (!waiters_.empty() && waiters_.front().expired()) {
            waiters_.pop_front();
        }
    }
    bool posted = post([waiter, fn = std::move(fn)] {
        {
            std::lock_guard lock(waiter->mutex);
            if (waiter->finished) {
                return;
            }
        }
        fn();
        std::lock_guard lock(waiter->mutex);
        waiter->finished = true;
        waiter->ran = true;
        waiter->cv.notify_all();
    });
    if (!posted) {
        return false;
    }
    std::unique_lock lock(waiter->mutex);
    waiter->cv.wait(lock, [&] { return waiter->finished; });
    return waiter->ran;
}

void GtkMainThread::stop() {
    std::deque<std::function<void()>> dropped;
    std::deque<std::weak_ptr<Waiter>> waiters;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
        waiters.swap(waiters_);
    }
    for (auto& w : waiters) {
        if (auto waiter = w.lock()) {
            std::lock_guard lock(waiter->mutex);
            waiter->finished = true;
            waiter->cv.notify_all();
        }
    }
    // Destroyed outside the lock, because the destructor of something captured may itself call
    // post.
    dropped.clear();
}

}  // namespace vantor::gtk
