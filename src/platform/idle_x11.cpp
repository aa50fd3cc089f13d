#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <limits>
#include <memory>
#include <mutex>

#include "platform/idle.h"

namespace vantor {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};

// Its own display connection, so the toolkit's is never used off the main thread.
class X11IdleSource : public IdleSource {
  public:
    X11IdleSource() {
        display_.reset(XOpenDisplay(nullptr));
        int event_base = 0;
        int error_base = 0;
        if (display_ && !XScreenSaverQueryExtension(display_.get(), &event_base, &error_base)) {
            display_.reset();
        }
    }

    double seconds_since_last_input() override {
        // Both refresh tasks ask; one connection is used by one thread at a time.
        std::lock_guard lock(mutex_);
        if (!display_) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        std::unique_ptr<XScreenSaverInfo, XFreeDeleter> info(XScreenSaverAllocInfo());
        if (!info ||
            !XScreenSaverQueryInfo(display_.get(), DefaultRootWindow(display_.get()), info.get())) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        return static_cast<double>(info->idle) / 1000.0;
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<Display, DisplayCloser> display_;
};

}  // namespace

void prepare_x11_threads() {
    XInitThreads();
}

std::unique_ptr<IdleSource> make_x11_idle_source() {
    return std::make_unique<X11IdleSource>();
}

}  // namespace vantor
