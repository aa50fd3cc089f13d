#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {

// Delivers a program event to the web views of the widget page that subscribed to it, then to
// the application's own listeners. Callable from any thread; posts to the main thread and
// never waits for it.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // `payload_json` is the event's payload as JSON text.
    virtual Status emit(std::string_view event, std::string payload_json) = 0;
};

// The tooltip of the tray icon "main", set as plain text (never markup). Callable from any
// thread; the change is carried out on the main thread.
class TrayTooltip {
  public:
    virtual ~TrayTooltip() = default;
    virtual Status set_tooltip(std::string text) = 0;
};

}  // namespace vantor
