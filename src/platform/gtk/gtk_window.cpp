/*
 * Wraps a GTK toplevel holding one WebKit view, and turns their signals into policy decisions,
 * bridge messages and window events. create() constructs the object and build() wires it up; from
 * then on GTK callbacks reach it through a raw pointer, so on_destroy and the destructor both
 * disconnect the handlers. Positions and sizes are physical pixels at the interface and logical
 * pixels towards GTK, converted by the integer scale. A hidden window has no reliable geometry
 * from GTK, so the content size and the position saved by hide() stand in for it. Moves and
 * resizes are asynchronous: the setters record what they asked for, and when_geometry_applied()
 * waits until configure or allocation signals show it, or a timeout ends the wait. A copy of the
 * geometry is kept under a mutex for pointer_geometry().
 */
#include "platform/gtk/gtk_window.h"

#include <cmath>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/navigation.h"
#include "platform/gtk/paint_path.h"
#include "platform/page_origin.h"

namespace vantor::gtk {

namespace {

// How long a move or resize may take to reach the window system before its answer is sent anyway
// (a window manager may place the window elsewhere, or not at all).
constexpr guint kGeometryWaitMs = 1000;
// A web process that keeps crashing is not reloaded more often than this.
constexpr int kMaxCrashReloads = 3;
// Microseconds, the unit of g_get_monotonic_time(), so the window is 60,000,000 long.
constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;

// WebKit features that throttle or suspend a page while it is hidden.
constexpr const char* kThrottlingFeatures[] = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageCSSAnimationSuspension",
    "PageVisibilityBasedProcessSuppression",
};

Status closed() {
    return Error{kWindowClosedError};
}

// A path such as "/main" is resolved through page_url(); a full URL or an empty string passes
// through unchanged.
std::string resolve_url(const std::string& url) {
    if (!url.empty() && url.front() == '/') {
        return page_url(url);
    }
    return url;
}

// Features are looked up by identifier in the list the running WebKit reports, so a name it does
// not know is simply never matched.
void disable_throttling(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        for (const char* id : kThrottlingFeatures) {
            if (g_strcmp0(webkit_feature_get_identifier(feature), id) == 0) {
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
            }
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace

// The pointer is borrowed from the definition's opener handle, which has to stay alive until
// build() has created the related view.
WebKitWebView* related_web_view(const WindowDefinition& definition) {
    if (definition.related && definition.related->native) {
        return static_cast<WebKitWebView*>(definition.related->native.get());
    }
    return nullptr;
}

// The backend facts follow from the role: declared windows carry the bridge, hide on a close
// request and take the paint path their transparency needs on this WebKit; run-time windows
// keep WebKit's defaults.
GtkWebWindow::GtkWebWindow(GtkShell& shell, WindowDefinition definition, WindowRole role)
    : shell_(shell),
      spec_(std::move(definition)),
      label_(spec_.label),
      accelerated_(role != WindowRole::declared || paint_path(spec_.transparent) == PaintPath::gl),
      bridge_(role == WindowRole::declared),
      hide_on_close_(role == WindowRole::declared),
      related_(related_web_view(spec_)) {}

std::shared_ptr<GtkWebWindow> GtkWebWindow::create(GtkShell& shell, WindowDefinition definition,
                                                   WindowRole role) {
    std::shared_ptr<GtkWebWindow> window(new GtkWebWindow(shell, std::move(definition), role));
    // Runs after a shared_ptr owns the object, because close() depends on weak_from_this(), which
    // finds no owner inside the constructor.
    window->build();
    // Built on the opener's view, the window keeps only its address, not the opener alive.
    window->spec_.related.reset();
    return window;
}

// After on_destroy has run, the pointers are null and nothing is left to undo. Otherwise the
// handlers go first, so destroying the widget here does not call back into a half-destroyed
// object; on_destroy is among them, so the shell is not notified on this path.
GtkWebWindow::~GtkWebWindow() {
    if (geometry_timeout_ != 0) {
        g_source_remove(geometry_timeout_);
    }
    if (screen_ != nullptr) {
        g_signal_handlers_disconnect_by_data(screen_, this);
    }
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_ != nullptr) {
            g_signal_handlers_disconnect_by_data(view_, this);
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_),
                                                 this);
        }
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

// The order matters: the visual is chosen before the window is realized, signals are connected
// before anything is shown or loaded, and the content size is set before the calls that read it.
void GtkWebWindow::build() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = GTK_WINDOW(window);
    gtk_window_set_title(window_, spec_.title.c_str());
    gtk_window_set_decorated(window_, spec_.decorations);
    // GTK sizes a non-resizable window by its content's natural size, which for a web view is
    // the size of the page it last laid out; so the window stays resizable for GTK and the
    // geometry hints keep the user from resizing it (apply_fixed_size).
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_keep_above(window_, spec_.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, spec_.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, spec_.skip_pager);
    gtk_window_set_focus_on_map(window_, spec_.focus);
    gtk_window_set_accept_focus(window_, spec_.focusable);
    if (spec_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        // Without an RGBA visual on this screen the window keeps the default visual, which has no
        // alpha channel.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window, visual);
        }
        gtk_widget_set_app_paintable(window, TRUE);
    }

    if (related_ != nullptr) {
        // Shares the opener's context, settings and content manager, as WebKit requires.
        view_ =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_, nullptr));
    } else {
        // These are this function's own references. The view takes its own on construction, so
        // both can be released at the end of the block.
        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        GObjectPtr<WebKitSettings> settings(webkit_settings_new());
        webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
        // Applies to a view with its own settings; a related view shares the opener's, where a
        // change would affect the opener too.
        if (!spec_.background_throttling) {
            disable_throttling(settings.get());
        }
        if (!accelerated_) {
            webkit_settings_set_hardware_acceleration_policy(
                settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.context(),
                                             "user-content-manager", content.get(), "settings",
                                             settings.get(), nullptr));
        if (bridge_) {
            // Connected before the handler is registered, so that no message from the page can
            // arrive without a receiver.
            g_signal_connect(content.get(), "script-message-with-reply-received::vantor",
                             G_CALLBACK(&GtkWebWindow::on_script_message), this);
            webkit_user_content_manager_register_script_message_handler_with_reply(
                content.get(), "vantor", nullptr);
            // bridge_ is what the role asks for; has_bridge_ records that the handler was really
            // registered, which does not happen for a related view.
            has_bridge_ = true;
        }
    }
    if (spec_.transparent) {
        // Alpha 0 makes WebKit leave the page's background unpainted, so the transparent toplevel
        // shows through.
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkWebWindow::on_create), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(&GtkWebWindow::on_ready_to_show), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebWindow::on_context_menu), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWebWindow::on_permission_request),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&GtkWebWindow::on_web_process_terminated), this);
    g_signal_connect(view_, "close", G_CALLBACK(&GtkWebWindow::on_close_request), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkWebWindow::on_configure), this);
    g_signal_connect(view_, "size-allocate", G_CALLBACK(&GtkWebWindow::on_size_allocate), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkWebWindow::on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkWebWindow::on_focus_out), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
    // The pointer geometry follows every change of what it is made of.
    g_signal_connect(window, "map", G_CALLBACK(&GtkWebWindow::on_geometry_changed), this);
    g_signal_connect(window, "unmap", G_CALLBACK(&GtkWebWindow::on_geometry_changed), this);
    g_signal_connect(window, "notify::visible", G_CALLBACK(&GtkWebWindow::on_property_changed),
                     this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&GtkWebWindow::on_property_changed),
                     this);
    // The screen outlives the window, so it is remembered to disconnect this handler later;
    // otherwise a monitor change would reach a dead object.
    screen_ = gtk_widget_get_screen(window);
    g_signal_connect(screen_, "monitors-changed", G_CALLBACK(&GtkWebWindow::on_monitors_changed),
                     this);
    // Without this handler GTK destroys the window on a close request, which is what the other
    // windows get.
    if (hide_on_close_) {
        g_signal_connect(window, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
    }

    // The container takes over the view's floating reference. view_ is a borrowed pointer from
    // here on and must be cleared when the window is destroyed.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    // Fractional sizes round up, so 300.2 becomes 301 and the content is not narrower than asked.
    if (spec_.inner_size) {
        content_width_ = static_cast<int>(std::ceil(spec_.inner_size->width));
        content_height_ = static_cast<int>(std::ceil(spec_.inner_size->height));
    } else {
        content_width_ = 800;
        content_height_ = 600;
    }
    gtk_window_set_default_size(window_, content_width_, content_height_);
    apply_fixed_size();
    if (spec_.position) {
        gtk_window_move(window_, static_cast<int>(std::lround(spec_.position->x)),
                        static_cast<int>(std::lround(spec_.position->y)));
    }

    // Realizing creates the GdkWindow without showing it, so the window manager functions can be
    // set before the window first appears.
    gtk_widget_realize(window);
    if (GdkWindow* gdk = gtk_widget_get_window(window)) {
        // With no restriction the window manager's defaults stand. Otherwise the permitted
        // functions are listed: a window that may be minimized and maximized but not resized gets
        // move, close and minimize, as maximizing would resize it.
        if (!spec_.resizable || !spec_.maximizable || !spec_.minimizable) {
            int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
            if (spec_.resizable) {
                functions |= GDK_FUNC_RESIZE;
            }
            if (spec_.maximizable && spec_.resizable) {
                functions |= GDK_FUNC_MAXIMIZE;
            }
            if (spec_.minimizable) {
                functions |= GDK_FUNC_MINIMIZE;
            }
            gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
        }
    }
    // Comes after the move to spec_.position, so centring wins when both are given.
    if (spec_.center) {
        (void)center();
    }

    if (spec_.visible) {
        gtk_widget_show(window);
    } else {
        apply_hidden_allocation();
    }
    update_pointer_geometry();
    // A related view is left alone: WebKit itself loads the requested page into the view that
    // on_create returns.
    if (related_ == nullptr) {
        load(resolve_url(spec_.url));
    }
}

// Does nothing once the view is gone.
void GtkWebWindow::load(const std::string& url) {
    if (view_ != nullptr) {
        webkit_web_view_load_uri(view_, url.c_str());
    }
}

// Reads content_width_ and content_height_ for a fixed window, so it has to run again whenever
// they change.
void GtkWebWindow::apply_fixed_size() {
    if (spec_.resizable) {
        if (spec_.min_inner_size) {
            // Only the lower bound is set, rounded up; the user can still enlarge the window
            // freely.
            GdkGeometry geometry{};
            geometry.min_width = static_cast<int>(std::ceil(spec_.min_inner_size->width));
            geometry.min_height = static_cast<int>(std::ceil(spec_.min_inner_size->height));
            gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        return;
    }
    GdkGeometry geometry{};
    // Equal minimum and maximum pin the size: a content size of 400 x 300 leaves 400 x 300 as the
    // one size allowed.
    geometry.min_width = geometry.max_width = content_width_;
    geometry.min_height = geometry.max_height = content_height_;
    gtk_window_set_geometry_hints(
        window_, nullptr, &geometry,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void GtkWebWindow::apply_hidden_allocation() {
    // An unmapped window gets no size from GTK, and its page would lay out in a 0 x 0 viewport.
    // Give it the size it will have when shown.
    if (window_ == nullptr || gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        return;
    }
    GtkRequisition minimum{};
    GtkRequisition natural{};
    // GTK expects a widget to be measured before it is allocated, and the minimum is needed too: a
    // content width of 50 with a minimum of 80 is allocated 80.
    gtk_widget_get_preferred_size(GTK_WIDGET(window_), &minimum, &natural);
    GtkAllocation allocation{0, 0, std::max(content_width_, minimum.width),
                             std::max(content_height_, minimum.height)};
    gtk_widget_size_allocate(GTK_WIDGET(window_), &allocation);
}

void GtkWebWindow::apply_input_shape() {
    // With an inset of zero or less the window keeps its default input region and takes presses
    // over its whole area.
    const int inset = spec_.input_inset;
    if (inset <= 0 || view_ == nullptr) {
        return;
    }
    // The view's box less the inset on every side, in the window's logical coordinates; the X
    // server then passes presses outside it to the window below.
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &view);
    // A 400 x 300 view at (0, 0) with an inset of 12 takes input in 376 x 276 at (12, 12). An
    // inset of more than half the size gives an empty region instead of a negative one.
    const GdkRectangle inside{view.x + inset, view.y + inset, std::max(0, view.width - 2 * inset),
                              std::max(0, view.height - 2 * inset)};
    // This runs on each allocation of the view, many of which leave the box as it was; the region
    // is sent only when it differs from the last one.
    if (input_region_ && gdk_rectangle_equal(&*input_region_, &inside)) {
        return;
    }
    input_region_ = inside;
    cairo_region_t* region = cairo_region_create_rectangle(&inside);
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), region);
    cairo_region_destroy(region);
}

// Empty after the window is destroyed, and also while the view has no URI yet.
std::string GtkWebWindow::url() const {
    if (view_ == nullptr) {
        return {};
    }
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
}

// The origin is taken from the view's current URL at the time of the call, so the view must be
// made afresh for each message or event. It points into this window and must not outlive it.
PageView GtkWebWindow::page_view() {
    return PageView{label_, origin_of(url()), this, &subscriptions_};
}

// Name and payload travel as arguments, not as part of the script text, so quotes or line breaks
// in them cannot break the script. The payload has to be valid JSON, since the page parses it.
void GtkWebWindow::deliver_event(const std::string& event, const std::string& payload_json) {
    if (view_ == nullptr) {
        return;
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "name", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&args, "payload", g_variant_new_string(payload_json.c_str()));
    // A page that has not installed the function yet misses the event; nothing is queued for it.
    static const char kBody[] =
        "if (typeof window.__vantorEmit === 'function') "
        "window.__vantorEmit(name, JSON.parse(payload));";
    // No completion callback is given, so a script error in the page is not reported back. The
    // call consumes the floating variant that g_variant_dict_end() returns.
    webkit_web_view_call_async_javascript_function(view_, kBody, -1, g_variant_dict_end(&args),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebWindow::emit_window_event(const char* event, const std::string& payload_json) {
    if (!has_bridge_) {
        return;
    }
    // The bridge decides by the page's origin and subscriptions whether this event goes out.
    if (shell_.bridge().delivers(page_view(), event)) {
        deliver_event(event, payload_json);
    }
}

// ---- Window operations ------------------------------------------------------------------

Status GtkWebWindow::show() {
    if (!is_open()) {
        return closed();
    }
    // The position is restored before showing, so the window does not appear elsewhere first. The
    // visibility test matters because hidden_position_ survives a show: calling show() on a
    // visible window must not drag it back to where it was last hidden.
    if (hidden_position_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) {
        gtk_window_move(window_, hidden_position_->first, hidden_position_->second);
    }
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

Status GtkWebWindow::hide() {
    if (!is_open()) {
        return closed();
    }
    // The position is read while GTK still knows it. A second hide() skips this, so it cannot
    // overwrite the saved position with a stale one.
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window_, &x, &y);
        hidden_position_ = std::make_pair(x, y);
        gtk_widget_hide(GTK_WIDGET(window_));
        apply_hidden_allocation();
    }
    return {};
}

// Success means that closing has begun, not that the widget is gone: the destruction happens in a
// later turn of the loop.
Status GtkWebWindow::close() {
    if (!is_open()) {
        return closed();
    }
    closing_ = true;
    update_pointer_geometry();
    // Destroyed from the loop, never from inside one of the web view's own signal handlers.
    std::weak_ptr<GtkWebWindow> weak = weak_from_this();
    shell_.main_thread().post([weak] {
        // The window may have been released or destroyed before the task runs, hence both tests.
        // The local shared_ptr also keeps the object alive while gtk_widget_destroy() runs
        // on_destroy, even if other owners let go during it.
        if (auto self = weak.lock(); self && self->window_ != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(self->window_));
        }
    });
    return {};
}

Status GtkWebWindow::center() {
    if (!is_open()) {
        return closed();
    }
    auto monitor = current_monitor();
    // Two things can fail here: the query itself, or finding no monitor. Either one falls back to
    // the primary monitor.
    if (!monitor || !*monitor) {
        monitor = primary_monitor();
    }
    if (!monitor || !*monitor) {
        return Error{"Could not find a monitor to centre the window on"};
    }
    auto size = outer_size();
    if (!size) {
        return size.error();
    }
    const PhysicalRect& area = (*monitor)->work_area;
    // For a 1920 x 1040 work area at (0, 40) and a 400 x 300 window this gives (760, 410). A
    // window larger than the area gets a negative offset and overhangs on both sides.
    PhysicalPosition target{area.position.x + (area.size.width - size->width) / 2,
                            area.position.y + (area.size.height - size->height) / 2};
    return set_position(target);
}

Status GtkWebWindow::bring_to_front() {
    if (!is_open()) {
        return closed();
    }
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
    return {};
}

// Reports GTK's visible flag, so a minimized window still counts as visible.
Result<bool> GtkWebWindow::is_visible() const {
    if (!is_open()) {
        return Error{kWindowClosedError};
    }
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

// The rectangle includes the window manager's frame and is in logical pixels. It is absent while
// unmapped, when there is no frame to measure. The caller must have checked that the window is
// open.
std::optional<GdkRectangle> GtkWebWindow::mapped_frame() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        return std::nullopt;
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return frame;
}

std::pair<int, int> GtkWebWindow::unmapped_position() const {
    // GTK's idea of an unmapped window's position is stale after a hide; show() restores this.
    if (hidden_position_) {
        return *hidden_position_;
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    return {x, y};
}

// GTK scale factors are whole numbers; the lower bound of 1 keeps the divisions in set_position()
// valid.
int GtkWebWindow::scale() const {
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Result<double> GtkWebWindow::scale_factor() const {
    if (!is_open()) {
        return Error{kWindowClosedError};
    }
    return static_cast<double>(scale());
}

Result<PhysicalPosition> GtkWebWindow::outer_position() const {
    if (!is_open()) {
        return Error{kWindowClosedError};
    }
    int s = scale();
    if (auto frame = mapped_frame()) {
        return PhysicalPosition{frame->x * s, frame->y * s};
    }
    auto [x, y] = unmapped_position();
    return PhysicalPosition{x * s, y * s};
}

Result<PhysicalSize> GtkWebWindow::outer_size() const {
    if (!is_open()) {
        return Error{kWindowClosedError};
    }
    int s = scale();
    if (auto frame = mapped_frame()) {
        return PhysicalSize{frame->width * s, frame->height * s};
    }
    // While unmapped no window manager frame is counted. Without decorations the outer size is the
    // content size; otherwise GTK's own size of the window is used.
    if (!spec_.decorations) {
        return PhysicalSize{content_width_ * s, content_height_ * s};
    }
    int w = 0;
    int h = 0;
    gtk_window_get_size(window_, &w, &h);
    return PhysicalSize{w * s, h * s};
}

Result<PhysicalSize> GtkWebWindow::inner_size() const {
    if (!is_open()) {
        return Error{kWindowClosedError};
    }
    int s = scale();
    // The view's allocation is what the page really has. While unmapped, the size it is meant to
    // have when shown is reported instead.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        return PhysicalSize{gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * s,
                            gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * s};
    }
    return PhysicalSize{content_width_ * s, content_height_ * s};
}

Result<PhysicalPosition> GtkWebWindow::inner_position() const {
    if (!is_open()) {
        return Error{kWindowClosedError};
    }
    int s = scale();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        // Unmapped: no frame, the content starts at the window's position.
        auto [x, y] = unmapped_position();
        return PhysicalPosition{x * s, y * s};
    }
    int x = 0;
    int y = 0;
    // The origin is that of the window's drawing area on the desktop, inside the window manager's
    // frame; the view's offset within the window is added. At scale 2, an origin of (100, 50) with
    // the view at (0, 0) gives (200, 100).
    gdk_window_get_origin(gdk, &x, &y);
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &view);
    return PhysicalPosition{(x + view.x) * s, (y + view.y) * s};
}

Status GtkWebWindow::set_position(PhysicalPosition position) {
    if (!is_open()) {
        return closed();
    }
    int s = scale();
    // GTK places windows in logical pixels; round toward the top-left on fractional values.
    int x = static_cast<int>(std::floor(static_cast<double>(position.x) / s));
    // Dividing as double before floor() matters left of or above the desktop origin: -3 at scale 2
    // becomes -2, where integer division would give -1.
    int y = static_cast<int>(std::floor(static_cast<double>(position.y) / s));
    gtk_window_move(window_, x, y);
    // An explicit position replaces the one hide() saved; otherwise the next show() would move the
    // window back.
    hidden_position_.reset();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        // Send the move now instead of at the next frame, so a query right after sees it.
        gdk_window_move(gdk, x, y);
        // Records the rounded target, not the requested one. Asking for 101 at scale 2 moves to
        // logical 50, which reads back as 100; waiting for 101 would always end in the timeout.
        requested_position_ = PhysicalPosition{x * s, y * s};
    }
    // A hidden window has no configure event to tell it.
    update_pointer_geometry();
    return {};
}

Status GtkWebWindow::set_size(LogicalSize size) {
    if (!is_open()) {
        return closed();
    }
    // Rounded up and kept at 1 or more, since a window cannot have an empty size.
    content_width_ = std::max(1, static_cast<int>(std::ceil(size.width)));
    content_height_ = std::max(1, static_cast<int>(std::ceil(size.height)));
    // The hints come before the resize: a fixed-size window still carries the old size as its
    // minimum and maximum, and the resize would be held to that.
    apply_fixed_size();
    gtk_window_resize(window_, content_width_, content_height_);
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        int s = scale();
        // Only a mapped window has to wait for the window system. A hidden one gets its allocation
        // directly, leaving nothing to wait for.
        requested_size_ = PhysicalSize{content_width_ * s, content_height_ * s};
    } else {
        apply_hidden_allocation();
    }
    update_pointer_geometry();
    return {};
}

// Compares the outer position and the inner size, the same quantities the setters record. A
// request that was never made counts as met.
bool GtkWebWindow::geometry_matches() const {
    if (requested_position_) {
        auto p = outer_position();
        if (!p || *p != *requested_position_) {
            return false;
        }
    }
    if (requested_size_) {
        auto s = inner_size();
        if (!s || *s != *requested_size_) {
            return false;
        }
    }
    return true;
}

void GtkWebWindow::when_geometry_applied(std::function<void()> done) {
    // With nothing pending, done runs before this function returns, so callers must be ready for
    // an immediate call.
    if (!is_open() || !gtk_widget_get_mapped(GTK_WIDGET(window_)) || geometry_matches()) {
        requested_position_.reset();
        requested_size_.reset();
        done();
        return;
    }
    geometry_waiters_.push_back(std::move(done));
    // One timer serves the whole queue and is not restarted, so a waiter that joins 600 ms after
    // the first waits 400 ms at most.
    if (geometry_timeout_ == 0) {
        geometry_timeout_ = g_timeout_add(
            kGeometryWaitMs,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<GtkWebWindow*>(self);
                // Returning G_SOURCE_REMOVE already removes this source; clearing the id first
                // keeps check_geometry_waiters() from removing it a second time.
                w->geometry_timeout_ = 0;
                w->check_geometry_waiters(true);
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void GtkWebWindow::check_geometry_waiters(bool timed_out) {
    if (geometry_waiters_.empty()) {
        return;
    }
    // A closed window releases its waiters too, since its geometry will not change any more.
    if (!timed_out && is_open() && !geometry_matches()) {
        return;
    }
    if (geometry_timeout_ != 0) {
        g_source_remove(geometry_timeout_);
        geometry_timeout_ = 0;
    }
    requested_position_.reset();
    requested_size_.reset();
    // The queue is emptied before the calls, because a waiter may queue another one, which would
    // otherwise change the vector during the loop.
    auto waiters = std::move(geometry_waiters_);
    geometry_waiters_.clear();
    for (auto& w : waiters) {
        w();
    }
}

std::optional<Monitor> GtkWebWindow::monitor_info(GdkMonitor* monitor) const {
    if (monitor == nullptr) {
        return std::nullopt;
    }
    // Each monitor is converted with its own scale: 1280 x 720 logical at scale 2 is reported as
    // 2560 x 1440.
    int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Monitor m;
    // A monitor need not report a model; its name then keeps the default.
    if (const char* model = gdk_monitor_get_model(monitor)) {
        m.name = model;
    }
    m.scale_factor = s;
    m.position = {geometry.x * s, geometry.y * s};
    m.size = {geometry.width * s, geometry.height * s};
    m.work_area = {{work.x * s, work.y * s}, {work.width * s, work.height * s}};
    return m;
}

Result<std::vector<Monitor>> GtkWebWindow::available_monitors() const {
    if (!is_open()) {
        return Error{kWindowClosedError};
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (auto m = monitor_info(gdk_display_get_monitor(display, i))) {
            out.push_back(std::move(*m));
        }
    }
    return out;
}

Result<std::optional<Monitor>> GtkWebWindow::current_monitor() const {
    if (!is_open()) {
        return Error{kWindowClosedError};
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = nullptr;
    // A mapped window is matched as a whole; for an unmapped one the top-left corner of its
    // expected position decides.
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        monitor = gdk_display_get_monitor_at_window(display, gdk);
    } else {
        auto [x, y] = unmapped_position();
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    return monitor_info(monitor);
}

Result<std::optional<Monitor>> GtkWebWindow::primary_monitor() const {
    if (!is_open()) {
        return Error{kWindowClosedError};
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // The desktop may name no primary monitor; the first one then stands in. With no monitors at
    // all the result is an empty optional, not an error.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    return monitor_info(monitor);
}

// Makes no GTK call and only copies what update_pointer_geometry() last published, so it can be
// asked from outside the main thread.
Result<PointerGeometry> GtkWebWindow::pointer_geometry() const {
    std::lock_guard lock(pointer_geometry_mutex_);
    if (!pointer_geometry_) {
        return Error{kWindowClosedError};
    }
    return *pointer_geometry_;
}

// Main thread only, as it queries GTK. The value is completed before the lock is taken, so readers
// wait only for the final copy and never see a mix of old and new fields.
void GtkWebWindow::update_pointer_geometry() {
    std::optional<PointerGeometry> next;
    if (is_open()) {
        GtkWidget* widget = GTK_WIDGET(window_);
        const int s = scale();
        PointerGeometry g;
        g.visible = gtk_widget_get_visible(widget);
        g.scale_factor = s;
        // The same monitor as primary_monitor(), whose work area would cost a round trip.
        GdkDisplay* display = gtk_widget_get_display(widget);
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) {
            primary = gdk_display_get_monitor(display, 0);
        }
        g.primary_scale =
            primary != nullptr ? std::max(1, gdk_monitor_get_scale_factor(primary)) : 1.0;
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (gdk != nullptr && gtk_widget_get_mapped(widget)) {
            // Asking for the origin costs a round trip to the X server, so it is kept until a
            // configure event replaces it or an unmap or scale change drops it.
            if (!origin_) {
                int x = 0;
                int y = 0;
                gdk_window_get_origin(gdk, &x, &y);
                origin_ = std::make_pair(x, y);
            }
            GtkAllocation view{};
            gtk_widget_get_allocation(GTK_WIDGET(view_), &view);
            g.inner_position = {(origin_->first + view.x) * s, (origin_->second + view.y) * s};
            g.inner_size = {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * s,
                            gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * s};
        } else {
            // The window may be mapped elsewhere next time, so the origin has to be fetched again
            // then.
            origin_.reset();
            auto [x, y] = unmapped_position();
            g.inner_position = {x * s, y * s};
            g.inner_size = {content_width_ * s, content_height_ * s};
        }
        next = g;
    }
    std::lock_guard lock(pointer_geometry_mutex_);
    // For a closed window this stores an empty value, which pointer_geometry() reports as an
    // error.
    pointer_geometry_ = next;
}

// ---- Signals -------------------------------------------------------------------------------

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool allowed = false;
        // An exception must not unwind through GLib's C frames; a check that throws counts as a
        // refusal.
        try {
            allowed = self->shell_.navigation_allowed(self->label_, self->spec_.on_navigation,
                                                      uri != nullptr ? uri : "");
        } catch (...) {
            allowed = false;
        }
        if (allowed) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        // TRUE tells WebKit that the decision has been made, so its default handling does not run.
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // "create" asks the window's hook; without one nothing opens.
        if (self->spec_.on_new_window && !self->has_bridge_) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What a web view cannot show is not saved to disk either.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // Responses that WebKit can display fall through to its default handling.
    return FALSE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                   gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // The same condition as in on_decide_policy: returning null opens nothing.
    if (!self->spec_.on_new_window || self->has_bridge_) {
        return nullptr;
    }
    NewWindowRequest request;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    request.url = uri != nullptr ? uri : "";
    // The request holds its own reference on the opener's view, so the hook can pass the handle on
    // in a definition; related_web_view() unwraps it there.
    g_object_ref(view);
    request.opener.native = std::shared_ptr<void>(view, [](void* v) { g_object_unref(v); });
    std::shared_ptr<Window> created;
    try {
        created = self->spec_.on_new_window(request);
    } catch (...) {
        created = nullptr;
    }
    // Gives null both when the hook returned nothing and when it returned another kind of window;
    // neither has a view to hand to WebKit.
    auto* web = dynamic_cast<GtkWebWindow*>(created.get());
    if (web == nullptr) {
        return nullptr;
    }
    if (web->related_ != view) {
        // WebKit needs a view related to the opener; anything else cannot be handed back.
        (void)web->close();
        return nullptr;
    }
    // The view is only borrowed, and created is released on return. The new window must therefore
    // be owned elsewhere, or its destructor would destroy the view just handed over.
    return GTK_WIDGET(web->view_);
}

void GtkWebWindow::on_ready_to_show(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(self->view_);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    // The size and position the page asked for apply only where the definition sets none. A zero
    // size counts as not given, and so does the position (0, 0).
    if (!self->spec_.inner_size && geometry.width > 0 && geometry.height > 0) {
        (void)self->set_size(
            LogicalSize{static_cast<double>(geometry.width), static_cast<double>(geometry.height)});
    }
    if (!self->spec_.position && (geometry.x != 0 || geometry.y != 0)) {
        gtk_window_move(self->window_, geometry.x, geometry.y);
    }
}

gboolean GtkWebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                       WebKitHitTestResult*, gpointer data) {
    // TRUE suppresses the menu and FALSE lets WebKit show its own.
    return static_cast<GtkWebWindow*>(data)->spec_.default_context_menu ? FALSE : TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Waits for the commit because until then the old document is still running and its
    // subscriptions are still in use.
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document starts without subscriptions.
        static_cast<GtkWebWindow*>(data)->subscriptions_.clear();
    }
}

gboolean GtkWebWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                             gpointer) {
    // Neither the widget nor a sign-in page gets the camera, location, notifications and so on.
    webkit_permission_request_deny(request);
    return TRUE;
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                             gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->closing_) {
        return;
    }
    gint64 now = g_get_monotonic_time();
    // Reloads older than a minute stop counting. After reloads at 0, 10 and 20 s, a crash at 30 s
    // leaves the page down, while one at 65 s would reload, as the first entry has expired.
    std::erase_if(self->crash_reloads_, [now](gint64 t) { return now - t > kCrashWindowUs; });
    if (static_cast<int>(self->crash_reloads_.size()) >= kMaxCrashReloads) {
        return;
    }
    self->crash_reloads_.push_back(now);
    // Goes back to the window's configured start URL, not to the page that was open when the
    // process ended.
    self->load(resolve_url(self->spec_.url));
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // Hidden the way hide() does, so showing it again puts it back where it was.
    (void)static_cast<GtkWebWindow*>(data)->hide();
    // TRUE stops GTK's default handling, which would destroy the window.
    return TRUE;
}

void GtkWebWindow::on_close_request(WebKitWebView*, gpointer data) {
    // window.close() from the page: only pop-ups may close themselves.
    auto* self = static_cast<GtkWebWindow*>(data);
    // related_ serves only as a mark of a pop-up here. It must not be dereferenced, since the
    // opener may be gone by now.
    if (self->related_ != nullptr) {
        (void)self->close();
    }
}

gboolean GtkWebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* message_reply, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // The reply handle and the value's context are released on the main thread only.
    struct Channel {
        // The channel owns one reference to each of the two, taken below before it is built.
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        ~Channel() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
    };
    // Held by shared pointer rather than reached through self, because a reply may come after the
    // window is gone.
    auto main = self->shell_.gtk_main_thread();
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    std::shared_ptr<Channel> channel(
        new Channel{webkit_script_message_reply_ref(message_reply), context}, [main](Channel* c) {
            // The last copy of the reply may be dropped on a worker thread; the release is then
            // posted to the main thread.
            if (main->is_main_thread()) {
                delete c;
                return;
            }
            // Released from the loop; once the loop has stopped it is left to process exit.
            main->post([c] { delete c; });
        });
    // A command may answer from another thread, so the JavaScript value is created and sent on the
    // main thread. The captured channel keeps the reply handle alive until then.
    Reply reply([main, channel](std::string envelope) {
        main->dispatch([channel, envelope = std::move(envelope)] {
            // Sent as JSON text: a value handed across to the web process loses the order of
            // its object keys, which the answers keep (settings, snapshots).
            GObjectPtr<JSCValue> answer(jsc_value_new_string(channel->context, envelope.c_str()));
            webkit_script_message_reply_return_value(channel->reply, answer.get());
        });
    });

    GCharPtr text(jsc_value_to_json(value, 0));
    // Parsing runs without exceptions: malformed text gives a discarded value, and a value without
    // a JSON form gives null. Both go on to the bridge like other messages.
    nlohmann::json message =
        text ? nlohmann::json::parse(text.get(), nullptr, false) : nlohmann::json();
    try {
        self->shell_.bridge().handle(self->page_view(), message, reply);
    } catch (...) {
        // The page is waiting on a promise, so a command that throws still has to be answered.
        reply.err("Command failed");
    }
    return TRUE;
}

gboolean GtkWebWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);

    if (gtk_widget_get_mapped(widget)) {
        // GDK has already put the window's origin on the desktop into the event.
        self->origin_ = std::make_pair(event->x, event->y);
    }
    // Runs after origin_ is stored, since the published position is computed from it.
    self->update_pointer_geometry();
    self->check_geometry_waiters(false);
    // Configure events also come for resizes and can repeat a position; the page hears only of
    // real changes, in physical pixels.
    if (auto p = self->outer_position(); p && self->last_reported_position_ != *p) {
        self->last_reported_position_ = *p;
        self->emit_window_event("window-moved", to_json(*p).dump());
    }
    return FALSE;
}

void GtkWebWindow::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // The input region and the published size both derive from the view's box, so they are
    // refreshed whenever it is allocated. Waiters for a resize can be satisfied here as well.
    self->apply_input_shape();
    self->update_pointer_geometry();
    self->check_geometry_waiters(false);
}

void GtkWebWindow::on_geometry_changed(GtkWidget*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->update_pointer_geometry();
}

void GtkWebWindow::on_property_changed(GObject*, GParamSpec* property, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // The handler also serves "visible", where the cached origin need not be dropped.
    if (g_strcmp0(g_param_spec_get_name(property), "scale-factor") == 0) {
        // The last configure event's origin is in logical pixels of the old scale.
        self->origin_.reset();
    }
    self->update_pointer_geometry();
}

void GtkWebWindow::on_monitors_changed(GdkScreen*, gpointer data) {
    // A change of monitors can alter the primary scale without the window itself moving or
    // resizing.
    static_cast<GtkWebWindow*>(data)->update_pointer_geometry();
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->emit_window_event("window-focus", "true");
    // FALSE lets GTK go on with its own focus handling, which passes the keyboard focus to the
    // view.
    return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->emit_window_event("window-focus", "false");
    return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->closing_ = true;
    // The web view may outlive this object for a moment; nothing of it may call back here.
    g_signal_handlers_disconnect_by_data(self->window_, self);
    if (self->screen_ != nullptr) {
        g_signal_handlers_disconnect_by_data(self->screen_, self);
        self->screen_ = nullptr;
    }
    if (self->view_ != nullptr) {
        g_signal_handlers_disconnect_by_data(self->view_, self);
        // A pop-up shares this manager with its opener; matching on self removes only this
        // window's handlers and leaves the opener's bridge working.
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(self->view_),
                                             self);
    }
    if (self->geometry_timeout_ != 0) {
        g_source_remove(self->geometry_timeout_);
        self->geometry_timeout_ = 0;
    }
    // No geometry change can follow now, so the waiters are released. They are called only after
    // the pointers are cleared, so they find a closed window and not a dying widget.
    auto waiters = std::move(self->geometry_waiters_);
    self->geometry_waiters_.clear();
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->update_pointer_geometry();
    for (auto& w : waiters) {
        w();
    }
    // Comes last: the waiters have run and self is not used after the shell has been told.
    self->shell_.window_destroyed(self->label_, self);
}

}  // namespace vantor::gtk
