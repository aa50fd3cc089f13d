#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "platform/window_definition.h"

namespace vantor::gtk {

class GtkShell;

// How a window came to be: declared by the configuration or created by a task at run time.
enum class WindowRole { declared, run_time };

// The opener's web view a window answering a new-window request is built on; nullptr for others.
WebKitWebView* related_web_view(const WindowDefinition& definition);

// A GtkWindow holding one WebKitWebView.
class GtkWebWindow : public Window, public std::enable_shared_from_this<GtkWebWindow> {
  public:
    // Main thread. The shell keeps the window until it is destroyed.
    static std::shared_ptr<GtkWebWindow> create(GtkShell& shell, WindowDefinition definition,
                                                WindowRole role);
    ~GtkWebWindow() override;

    const std::string& label() const override { return label_; }
    bool is_open() const override { return window_ != nullptr && !closing_; }
    std::string url() const override;

    Status show() override;
    Status hide() override;
    Status close() override;
    Status center() override;
    Status bring_to_front() override;

    Result<bool> is_visible() const override;
    Result<double> scale_factor() const override;
    Result<PhysicalPosition> outer_position() const override;
    Result<PhysicalSize> outer_size() const override;
    Result<PhysicalSize> inner_size() const override;
    Result<PhysicalPosition> inner_position() const override;
    Status set_position(PhysicalPosition position) override;
    Status set_size(LogicalSize size) override;
    void when_geometry_applied(std::function<void()> done) override;

    Result<std::vector<Monitor>> available_monitors() const override;
    Result<std::optional<Monitor>> current_monitor() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    Result<PointerGeometry> pointer_geometry() const override;

    // Backend access (tests, the shell).
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    bool has_bridge() const { return has_bridge_; }
    // The view as the bridge sees it: label, origin of the document, subscriptions.
    PageView page_view();
    // Calls window.__vantorEmit(name, payload) in the page; payload is JSON text, passed as an
    // argument.
    void deliver_event(const std::string& event, const std::string& payload_json);
    void load(const std::string& url);

  private:
    GtkWebWindow(GtkShell& shell, WindowDefinition definition, WindowRole role);
    void build();
    void apply_fixed_size();
    void apply_hidden_allocation();
    void apply_input_shape();
    int scale() const;
    // Logical position of the window while it is not mapped.
    // The frame in logical pixels while the window is mapped.
    std::optional<GdkRectangle> mapped_frame() const;
    std::pair<int, int> unmapped_position() const;
    std::optional<Monitor> monitor_info(GdkMonitor* monitor) const;
    void emit_window_event(const char* event, const std::string& payload_json);
    void check_geometry_waiters(bool timed_out);
    bool geometry_matches() const;
    // Main thread: recomputes the pointer geometry from what GTK holds, asking the X server
    // only for the window's origin when no configure event has told it since the last map.
    void update_pointer_geometry();
    static void on_geometry_changed(GtkWidget*, gpointer);
    static void on_property_changed(GObject*, GParamSpec*, gpointer);
    static void on_monitors_changed(GdkScreen*, gpointer);

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_ready_to_show(WebKitWebView*, gpointer);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer);
    static void on_close_request(WebKitWebView*, gpointer);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*,
                                      WebKitScriptMessageReply*, gpointer);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer);
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);

    GtkShell& shell_;
    WindowDefinition spec_;
    const std::string label_;
    // GPU compositing of the page (WebKit's default); false paints it on the CPU.
    const bool accelerated_;
    // Only declared windows get the bridge's message handler in their content manager.
    const bool bridge_;
    // A close request from the window manager (Alt+F4) hides the window instead of destroying
    // it: declared windows are never created again.
    const bool hide_on_close_;
    // The opener's web view, for a window answering a new-window request.
    WebKitWebView* const related_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool has_bridge_ = false;
    bool closing_ = false;
    EventSubscriptions subscriptions_;

    // Content size in logical pixels, kept for geometry queries while the window is unmapped.
    int content_width_ = 0;
    int content_height_ = 0;
    // Position saved on hide; GTK forgets it once the window is unmapped.
    std::optional<std::pair<int, int>> hidden_position_;
    std::optional<PhysicalPosition> requested_position_;
    std::optional<PhysicalSize> requested_size_;
    std::vector<std::function<void()>> geometry_waiters_;
    guint geometry_timeout_ = 0;
    std::optional<PhysicalPosition> last_reported_position_;
    // The input region last given to the window system, while input_inset is set.
    std::optional<GdkRectangle> input_region_;
    std::vector<gint64> crash_reloads_;

    // The GdkWindow's origin on the desktop in logical pixels, as the last configure event of
    // the mapped window gave it; none after an unmap or a scale change.
    std::optional<std::pair<int, int>> origin_;
    GdkScreen* screen_ = nullptr;
    // Written on the main thread, read from any.
    mutable std::mutex pointer_geometry_mutex_;
    std::optional<PointerGeometry> pointer_geometry_;
};

}  // namespace vantor::gtk
