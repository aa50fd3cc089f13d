#include "host/pointer.h"

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/instance.h"
#include "platform/pointer.h"
#include "platform/shell.h"

namespace vantor {

namespace {

// Without a pointer service the button counts as up, so a drag ends before its first move.
bool left_down(const AppHandle& app) {
    const auto& pointer = app.services().pointer;
    return pointer && pointer->left_button_down();
}

Result<PhysicalPosition> pointer_position(const AppHandle& app) {
    const auto& pointer = app.services().pointer;
    if (!pointer) {
        return Error{kPointerUnavailable};
    }
    return pointer->position();
}

// The primary monitor's scale factor; 1.0 without a primary monitor.
Result<double> primary_scale(const Window& window) {
    auto primary = window.primary_monitor();
    if (!primary) {
        return primary.error();
    }
    return *primary ? (*primary)->scale_factor : 1.0;
}

// A logical coordinate as a whole physical pixel, kept within the integer range.
int to_physical(double logical, double scale) {
    // Rounds halves away from zero: 101 at scale 1.5 is 151.5 and gives 152. The clamp comes
    // before the cast because converting an out-of-range double to int is undefined. NaN would
    // slip through both comparisons, so callers must pass finite values.
    const double v = std::round(logical * scale);
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}

// Clears the drag flag on every way out of the drag that set it.
struct DragFlagGuard {
    ~DragFlagGuard() { drag_active().store(false, std::memory_order_release); }
};

// What the drag reads once before its loop, in the window's own units.
struct DragStart {
    bool visible = false;
    double window_scale = 1;
    PhysicalSize inner;
    PhysicalPosition outer;
    double primary_scale = 1;
};

// Nothing means a query failed. For a hidden window only `visible` is filled in and the rest keeps
// its defaults, so callers must test `visible` before using the geometry.
std::optional<DragStart> read_drag_start(const Window& window) {
    DragStart start;
    auto visible = window.is_visible();
    if (!visible) {
        return std::nullopt;
    }
    start.visible = *visible;
    if (!start.visible) {
        return start;
    }
    auto scale = window.scale_factor();
    auto inner = window.inner_size();
    auto outer = window.outer_position();
    auto primary = primary_scale(window);
    if (!scale || !inner || !outer || !primary) {
        return std::nullopt;
    }
    start.window_scale = *scale;
    start.inner = *inner;
    start.outer = *outer;
    start.primary_scale = *primary;
    return start;
}

}  // namespace

std::string pointer_state_json(const PointerState& state) {
    std::string out;
    out.reserve(64);
    out += R"({"point":)";
    if (state.point) {
        // The library's own number form ("10.0", "2.5"), so the text stays what it always was.
        out += R"({"x":)";
        out += nlohmann::json(state.point->x).dump();
        out += R"(,"y":)";
        out += nlohmann::json(state.point->y).dump();
        out += '}';
    } else {
        out += "null";
    }
    out += R"(,"left_down":)";
    out += state.left_down ? "true" : "false";
    out += '}';
    return out;
}

Result<PointerGeometry> queried_pointer_geometry(const Window& window) {
    auto visible = window.is_visible();
    if (!visible) {
        return visible.error();
    }
    PointerGeometry g;
    g.visible = *visible;
    if (!g.visible) {
        return g;
    }
    auto s_p = primary_scale(window);
    auto s_w = window.scale_factor();
    auto inner = window.inner_position();
    auto size = window.inner_size();
    if (!s_p || !s_w || !inner || !size) {
        return Error{kPointerStateError};
    }
    g.primary_scale = *s_p;
    g.scale_factor = *s_w;
    g.inner_position = *inner;
    g.inner_size = *size;
    return g;
}

std::optional<LogicalPosition> content_point(PhysicalPosition pointer,
                                             const PointerGeometry& geometry) {
    const double s_p = geometry.primary_scale;
    const double s_w = geometry.scale_factor;
    const double rx = s_w * (pointer.x / s_p) - geometry.inner_position.x;
    const double ry = s_w * (pointer.y / s_p) - geometry.inner_position.y;
    // Comparisons with NaN are false, so a value that is not a number gives no point.
    if (rx >= 0 && rx < geometry.inner_size.width && ry >= 0 && ry < geometry.inner_size.height) {
        return LogicalPosition{rx / s_w, ry / s_w};
    }
    return std::nullopt;
}

Result<PointerState> widget_pointer_state(const AppHandle& app) {
    auto window = managed_shell(app).window(kMainWindowLabel);
    if (!window) {
        return Error{kWidgetWindowNotFound};
    }
    // One query of the pointer serves both the button and the position; the window's side
    // comes from what its own events last reported, so a poll asks the window system once.
    const auto& device = app.services().pointer;
    Result<PointerSample> pointer =
        device ? device->sample() : Result<PointerSample>(Error{kPointerUnavailable});
    PointerState state;
    state.left_down = pointer && pointer->left_down;
    auto geometry = window->pointer_geometry();
    if (!geometry) {
        return Error{kPointerStateError};
    }
    if (!geometry->visible) {
        return state;
    }
    if (!pointer) {
        return Error{kPointerStateError};
    }
    state.point = content_point(pointer->position, *geometry);
    return state;
}

Result<PointerState> widget_pointer_state_direct(const AppHandle& app) {
    auto window = managed_shell(app).window(kMainWindowLabel);
    if (!window) {
        return Error{kWidgetWindowNotFound};
    }
    PointerState state;
    state.left_down = left_down(app);
    auto geometry = queried_pointer_geometry(*window);
    if (!geometry) {
        return Error{kPointerStateError};
    }
    if (!geometry->visible) {
        return state;
    }
    auto pointer = pointer_position(app);
    if (!pointer) {
        return Error{kPointerStateError};
    }
    state.point = content_point(*pointer, *geometry);
    return state;
}

std::atomic<bool>& drag_active() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::optional<Status> drag_widget(const AppHandle& app, LogicalPosition grab,
                                  const DragOptions& options) {
    Shell& shell = managed_shell(app);
    MainThread& main = shell.main_thread();
    auto found = call_on_main(main, [&] { return shell.window(kMainWindowLabel); });
    if (!found || !*found) {
        return Status(Error{kWidgetWindowNotFound});
    }
    std::shared_ptr<Window> window = std::move(*found);

    if (drag_active().exchange(true, std::memory_order_acq_rel)) {
        return Status();  // another drag runs
    }
    // Must come after the exchange above has won the flag. Built earlier, it would clear the flag
    // of the drag already running when this call returns.
    DragFlagGuard clear_flag;
    const Status failed = Error{kMoveWidgetError};

    if (!left_down(app)) {
        return Status();
    }
    // One trip to the main thread gathers all the starting values. The outer check covers the call
    // itself, the inner one a failed window query.
    auto start = call_on_main(main, [&] { return read_drag_start(*window); });
    if (!start || !*start) {
        return failed;
    }
    if (!(*start)->visible) {
        return Status();
    }
    const DragStart& s = **start;
    const double s_w = s.window_scale;
    const double width = s.inner.width / s_w;
    const double height = s.inner.height / s_w;
    // The finite tests are needed because NaN would pass all the range comparisons. The far edges
    // are exclusive: a grab at x equal to the width is off the content.
    if (!std::isfinite(grab.x) || !std::isfinite(grab.y) || grab.x < 0 || grab.x >= width ||
        grab.y < 0 || grab.y >= height) {
        return Status();
    }
    const double ox = s.outer.x / s_w;
    const double oy = s.outer.y / s_w;
    const double s_p = s.primary_scale;
    // Where the pointer should be at the start, in its own pixels, if it sits exactly on the
    // grabbed point.
    const double ax = (ox + grab.x) * s_p;
    const double ay = (oy + grab.y) * s_p;

    const Clock& clock = options.clock ? *options.clock : system_clock();
    const MonoTime deadline = clock.now_mono() + options.timing.limit;
    for (;;) {
        if (!left_down(app)) {
            break;
        }
        auto visible = call_on_main(main, [&] { return window->is_visible(); });
        if (!visible || !*visible) {
            return failed;
        }
        if (!**visible) {
            break;
        }
        // Checked before the move, so a limit of zero ends the drag without moving the window.
        if (clock.now_mono() >= deadline) {
            break;
        }
        auto pointer = pointer_position(app);
        if (!pointer) {
            return failed;
        }
        // Computed from the fixed start and not from the last step, so rounding errors do not add
        // up. With ox 100, grab.x 10 and a primary scale of 2, ax is 220; a pointer at 260 gives
        // 100 + 40 / 2 = 120.
        const double x = ox + (pointer->x - ax) / s_p;
        const double y = oy + (pointer->y - ay) / s_p;
        if (std::isfinite(x) && std::isfinite(y)) {
            const PhysicalPosition target{to_physical(x, s_w), to_physical(y, s_w)};
            // The closure holds its own share of the window, since it may run after this function
            // has returned. Only a refused post fails the drag; an error from the move itself is
            // dropped.
            if (!main.post([window, target] { (void)window->set_position(target); })) {
                return failed;
            }
        }
        // The comma expression makes the plain thread sleep count as a completed wait.
        const bool slept = options.sleep ? options.sleep(options.timing.step)
                                         : (std::this_thread::sleep_for(options.timing.step), true);
        if (!slept) {
            return std::nullopt;
        }
    }
    return Status();
}

}  // namespace vantor
