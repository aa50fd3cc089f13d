#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/app_state.h"
#include "engine/clock.h"
#include "engine/result.h"
#include "platform/geometry.h"

namespace vantor {

inline constexpr const char* kPointerStateError = "Could not read widget pointer state";
inline constexpr const char* kMoveWidgetError = "Could not move widget";

// The answer of `widget_pointer_state`: the pointer over the window's content in logical pixels
// from its top-left corner (none when hidden or outside), and the left button anywhere.
struct PointerState {
    std::optional<LogicalPosition> point;
    bool left_down = false;
};

// {"point":{"x":..,"y":..}|null,"left_down":bool}
nlohmann::ordered_json to_json(const PointerState& state);

// Main thread.
Result<PointerState> widget_pointer_state(const AppHandle& app);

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
