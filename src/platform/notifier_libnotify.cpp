/*
 * Shows desktop notifications from a worker thread, so that a slow notification service does not
 * hold up the caller. show puts title and body in a bounded queue and wakes the worker; work takes
 * them out in order and makes the libnotify calls. The mutex guards the queue and the stop flag,
 * which are all the two sides share while running.
 */
#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/notifier.h"

namespace vantor {

namespace {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// Enough for every alert of a burst of readings; beyond it a stuck service loses the rest.
constexpr size_t kQueueCap = 64;

class LibnotifyNotifier : public Notifier {
  public:
    explicit LibnotifyNotifier(std::string app_name)
        : app_name_(std::move(app_name)), worker_([this] { work(); }) {}

    // Notifications still waiting are dropped. The join waits for one already being shown, because
    // the worker uses the members until it ends.
    ~LibnotifyNotifier() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        cv_.notify_one();
        worker_.join();
    }

    bool show(std::string title, std::string body) override {
        {
            std::lock_guard lock(mutex_);
            // The notification being shown has already left the queue and does not count towards
            // the cap. True means queued, not displayed.
            if (stopping_ || queue_.size() >= kQueueCap) {
                return false;
            }
            queue_.emplace_back(std::move(title), std::move(body));
        }
        cv_.notify_one();
        return true;
    }

  private:
    void work() {
        bool initialised = false;
        for (;;) {
            std::pair<std::string, std::string> next;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers spurious wakeups and a notify sent before the wait began.
                cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) {
                    break;
                }
                // The text is moved out and the lock released before libnotify is called;
                // otherwise show would block while the service is slow.
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            // Initialised with the first notification. If that fails, this notification is lost
            // and the next one tries again.
            if (!initialised) {
                initialised = notify_init(app_name_.c_str());
                if (!initialised) {
                    continue;
                }
            }
            std::unique_ptr<NotifyNotification, GObjectUnref> notification(
                notify_notification_new(next.first.c_str(), next.second.c_str(), nullptr));
            if (!notification) {
                continue;
            }
            // GLib requires the error pointer to start out null. The unique_ptr below frees an
            // error if one was set.
            GError* raw_error = nullptr;
            // Fails within milliseconds without a service; the error is ignored.
            notify_notification_show(notification.get(), &raw_error);
            std::unique_ptr<GError, GErrorFree> error(raw_error);
        }
        if (initialised) {
            notify_uninit();
        }
    }

    const std::string app_name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<std::string, std::string>> queue_;
    bool stopping_ = false;
    std::thread worker_;  // last: starts after the members it uses
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(std::string app_name) {
    return std::make_unique<LibnotifyNotifier>(std::move(app_name));
}

}  // namespace vantor
