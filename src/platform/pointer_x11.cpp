// Before Xlib, which defines macros (Status, None) that clash with the project's names.
#include "platform/pointer.h"

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <optional>

namespace vantor {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct PointerQuery {
    PhysicalPosition position;
    unsigned mask = 0;
};

class X11PointerDevice : public PointerDevice {
  public:
    X11PointerDevice() : display_(XOpenDisplay(nullptr)) {}

    Result<PointerSample> sample() override {
        auto answer = query();
        if (!answer) {
            return Error{kPointerUnavailable};
        }
        return PointerSample{answer->position, (answer->mask & Button1Mask) != 0};
    }

    Result<PhysicalPosition> position() override {
        auto sample = query();
        if (!sample) {
            return Error{kPointerUnavailable};
        }
        return sample->position;
    }

    bool left_button_down() override {
        auto sample = query();
        return sample && (sample->mask & Button1Mask) != 0;
    }

  private:
    std::optional<PointerQuery> query() {
        // The main thread and a drag task both ask; one connection serves one thread at a time.
        std::lock_guard lock(mutex_);
        if (!display_) {
            return std::nullopt;
        }
        ::Window root = DefaultRootWindow(display_.get());
        ::Window root_return = 0;
        ::Window child = 0;
        int root_x = 0;
        int root_y = 0;
        int win_x = 0;
        int win_y = 0;
        unsigned mask = 0;
        // False only when the pointer is on another screen than the root's.
        if (!XQueryPointer(display_.get(), root, &root_return, &child, &root_x, &root_y, &win_x,
                           &win_y, &mask)) {
            return std::nullopt;
        }
        return PointerQuery{{root_x, root_y}, mask};
    }

    std::mutex mutex_;
    std::unique_ptr<Display, DisplayCloser> display_;
};

}  // namespace

std::unique_ptr<PointerDevice> make_x11_pointer_device() {
    return std::make_unique<X11PointerDevice>();
}

}  // namespace vantor
