#pragma once

#include <memory>

#include "engine/result.h"
#include "platform/geometry.h"

namespace vantor {

inline constexpr const char* kPointerUnavailable = "Could not read the pointer";

// The system pointer. Callable from any thread.
class PointerDevice {
  public:
    virtual ~PointerDevice() = default;
    // The pointer's position in physical pixels of the desktop.
    virtual Result<PhysicalPosition> position() = 0;
    // Whether the left button is held, anywhere on the system; false when that is unknown.
    virtual bool left_button_down() = 0;
};

// The X11 pointer on a display connection of its own ($DISPLAY), so the toolkit's connection is
// never used off the main thread. Without a display every position query fails.
std::unique_ptr<PointerDevice> make_x11_pointer_device();

}  // namespace vantor
