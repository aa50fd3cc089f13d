#pragma once

#include <memory>

#include "base/result.h"
#include "platform/geometry.h"

namespace vantor {

inline constexpr const char* kPointerUnavailable = "Could not read the pointer";

// The pointer's position and the left button, read together.
struct PointerSample {
    PhysicalPosition position;
    bool left_down = false;
    bool operator==(const PointerSample&) const = default;
};

// The system pointer. Callable from any thread.
class PointerDevice {
  public:
    virtual ~PointerDevice() = default;
    // Position and left button from one query of the window system.
    virtual Result<PointerSample> sample() = 0;
    // The pointer's position in physical pixels of the desktop.
    virtual Result<PhysicalPosition> position() = 0;
    // Whether the left button is held, anywhere on the system; false when that is unknown.
    virtual bool left_button_down() = 0;
};

// The X11 pointer on a display connection of its own ($DISPLAY), so the toolkit's connection is
// never used off the main thread. Without a display every position query fails.
std::unique_ptr<PointerDevice> make_x11_pointer_device();

}  // namespace vantor
