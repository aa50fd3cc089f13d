#pragma once

#include <memory>

namespace vantor {

// Seconds since the user's last input event, for the idle-aware refresh schedule.
class IdleSource {
  public:
    virtual ~IdleSource() = default;
    // NaN when unknown (no display). Callable from any thread.
    virtual double seconds_since_last_input() = 0;
};

// The X11 MIT-SCREEN-SAVER idle time on its own display connection ($DISPLAY); NaN without a
// display or without the extension.
std::unique_ptr<IdleSource> make_x11_idle_source();

// Makes Xlib safe for connections used on several threads (the idle source's beside GTK's).
// Call first thing in main, before any other X or GTK call.
void prepare_x11_threads();

}  // namespace vantor
