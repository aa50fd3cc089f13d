#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vantor {

// Operating-system notifications, fire and forget.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // Hands one notification (a fresh notification id each time) to the notification service.
    // Never blocks on the service; false when it was refused before delivery was attempted.
    virtual bool show(std::string title, std::string body) = 0;
};

// The desktop notification service through libnotify. Notifications are shown in order from a
// worker thread of their own: a service that owns its bus name but does not answer holds that
// thread, never the caller, and a bounded queue drops what it cannot hold.
std::unique_ptr<Notifier> make_libnotify_notifier(std::string app_name);

}  // namespace vantor
