#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/main_thread.h"

namespace vantor::gtk {

// Main-thread dispatch on the GLib default main context: one FIFO queue drained by an idle
// source, so closures run in the order they were posted, from whichever thread.
class GtkMainThread : public MainThread, public std::enable_shared_from_this<GtkMainThread> {
  public:
    // Constructed on the thread that runs the GLib main context.
    static std::shared_ptr<GtkMainThread> create();
    ~GtkMainThread() override;

    bool is_main_thread() const override { return std::this_thread::get_id() == main_id_; }
    bool post(std::function<void()> fn) override;
    bool call(std::function<void()> fn) override;

    // Refuses further posts and drops what is still queued; waiting callers are released.
    void stop();

  private:
    GtkMainThread() : main_id_(std::this_thread::get_id()) {}
    static int drain(void* self);
    void run_queue();

    struct Waiter;
    const std::thread::id main_id_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::deque<std::weak_ptr<Waiter>> waiters_;
    bool scheduled_ = false;
    bool stopped_ = false;
};

}  // namespace vantor::gtk
