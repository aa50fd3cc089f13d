#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/geometry.h"

namespace vantor {

inline constexpr const char* kWindowClosedError = "Window is closed";

// What a pointer query needs of a window, in physical pixels, as the window system last
// reported it: kept current from the window's own events (configure, map and unmap, show and
// hide, scale and monitor changes), so reading it asks the window system nothing.
struct PointerGeometry {
    bool visible = false;
    double scale_factor = 1;
    // The primary monitor's scale factor; 1.0 without a primary monitor.
    double primary_scale = 1;
    PhysicalPosition inner_position;
    PhysicalSize inner_size;
    bool operator==(const PointerGeometry&) const = default;
};

// A top-level window with one web view. Main thread only: workers reach it through MainThread.
// After the window is closed every operation fails with "Window is closed".
class Window {
  public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual bool is_open() const = 0;
    // The address the web view shows (empty before the first load).
    virtual std::string url() const = 0;

    // Shows without taking the focus or activating the application.
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status close() = 0;
    // Centres the window on the work area of its current monitor.
    virtual Status center() = 0;
    // Shows, un-minimises, raises and focuses the window.
    virtual Status bring_to_front() = 0;

    virtual Result<bool> is_visible() const = 0;
    virtual Result<double> scale_factor() const = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<PhysicalSize> outer_size() const = 0;
    virtual Result<PhysicalSize> inner_size() const = 0;
    // The content's top-left corner on the desktop.
    virtual Result<PhysicalPosition> inner_position() const = 0;
    // Moves the window's outer top-left corner, in physical pixels.
    virtual Status set_position(PhysicalPosition position) = 0;
    // Sets the content size, in logical pixels.
    virtual Status set_size(LogicalSize size) = 0;
    // Calls done on the main thread once the geometry requested so far is in effect (the window
    // system may apply moves and resizes later), or after a bounded wait.
    virtual void when_geometry_applied(std::function<void()> done) = 0;

    virtual Result<std::vector<Monitor>> available_monitors() const = 0;
    // The monitor the window is on, none when unknown.
    virtual Result<std::optional<Monitor>> current_monitor() const = 0;
    // The primary monitor, else the first one; none without any monitor.
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

    // The geometry of the last window-system events: equal to is_visible, scale_factor,
    // inner_position, inner_size and the primary monitor's scale once those events have been
    // handled. Any thread.
    virtual Result<PointerGeometry> pointer_geometry() const = 0;
};

}  // namespace vantor
