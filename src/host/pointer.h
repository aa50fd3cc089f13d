#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "host/app_state.h"
#include "base/clock.h"
#include "base/result.h"
#include "platform/geometry.h"
#include "platform/window.h"

namespace vantor {

inline constexpr const char* kPointerStateError = "Could not read widget pointer state";
inline constexpr const char* kMoveWidgetError = "Could not move widget";

// The answer of `widget_pointer_state`: the pointer over the window's content in logical pixels
// from its top-left corner (none when hidden or outside), and the left button anywhere.
struct PointerState {
    std::optional<LogicalPosition> point;
    bool left_down = false;
};

// {"point":{"x":..,"y":..}|null,"left_down":bool}, numbers as the JSON library writes them.
// Written straight into one string: the page asks for it eight times a second.
std::string pointer_state_json(const PointerState& state);

// Main thread. One pointer query; the window's side from its kept geometry.
Result<PointerState> widget_pointer_state(const AppHandle& app);

// The same answer with every value asked of the window system at the call: the button and the
// position in a query each, then the window's visibility, the two scales, the inner position
// and size. What the kept geometry is measured and checked against. Main thread.
Result<PointerState> widget_pointer_state_direct(const AppHandle& app);
// The window's side of it, queried now; only `visible` is filled in for a hidden window.
Result<PointerGeometry> queried_pointer_geometry(const Window& window);

// The pointer over the content in logical pixels, or none outside it (or when a value is not a
// number): rx = s_w * (px / s_p) - ix, inside when 0 <= rx < w (y alike), divided by s_w.
std::optional<LogicalPosition> content_point(PhysicalPosition pointer,
                                             const PointerGeometry& geometry);

// The drag loop's pace and limit.
struct DragTiming {
    std::chrono::nanoseconds step = std::chrono::milliseconds(16);
    std::chrono::nanoseconds limit = std::chrono::seconds(120);
};

struct DragOptions {
    DragTiming timing{};
    const Clock* clock = nullptr;  // null: the system clocks
    // Waits one step; false when the task is dropped while it waits. Null: a thread sleep.
    std::function<bool(std::chrono::nanoseconds)> sleep;
};

// Admits one drag at a time, process-wide.
std::atomic<bool>& drag_active();

// Keeps the grabbed point of the content under the pointer while the left button is held, on a
// worker thread (window queries wait for the main thread; moves are posted). Success also when
// nothing moved (another drag runs, the button is already up, the grab is off the content).
// Nothing when the task was dropped before it ended; the drag flag is cleared on every end.
std::optional<Status> drag_widget(const AppHandle& app, LogicalPosition grab,
                                  const DragOptions& options = {});

}  // namespace vantor
