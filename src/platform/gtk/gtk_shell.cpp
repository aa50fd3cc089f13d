#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>

#include "base/paths.h"
#include "platform/gtk/navigation.h"

namespace vantor::gtk {

void prepare_web_process_environment() {
    // Skia paints the pages' layers on the CPU; the GL path still composites them. The pages are
    // small strips: painting them on the CPU takes well under a millisecond, while GPU painting
    // on a software GL (llvmpipe, where there is no GPU) compiles its shaders at the first frame
    // and for each new kind of drawing (some 300 ms before the widget first shows), keeps a GPU
    // resource cache in the web process (some 25 MiB) and costs several times the CPU per
    // repaint. A value set by the user is kept.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(const AppConfig& config,
                                                   const std::filesystem::path& web_data_dir) {
    // Unlike gtk_init, this reports a missing display instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{"Could not open the display"};
    }
    if (!ensure_private_dir(web_data_dir)) {
        return Error{"Could not create the website data directory"};
    }
    return std::unique_ptr<GtkShell>(new GtkShell(config, web_data_dir));
}

GtkShell::GtkShell(const AppConfig& config, const std::filesystem::path& web_data_dir)
    : config_(config),
      main_(GtkMainThread::create()),
      website_data_(std::make_unique<GtkWebsiteData>(main_, web_data_dir)),
      scheme_(*config.assets, *config.security_policy),
      bridge_(*config.permissions) {
    context_.reset(webkit_web_context_new_with_website_data_manager(website_data_->manager()));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    scheme_.register_on(context_.get());
}

GtkShell::~GtkShell() {
    main_->stop();
    // Moved out first because destroying a window ends in window_destroyed, which erases from
    // windows_. With the map already empty that call returns early, and this loop's iterators stay
    // valid.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) {
        if (GtkWindow* w = window->gtk_window()) {
            gtk_widget_destroy(GTK_WIDGET(w));
        }
    }
    windows.clear();
    // Released by hand: member order would destroy scheme_ before the context it is registered on.
    context_.reset();
}

Status GtkShell::create_declared_windows() {
    for (const auto& definition : config_.windows) {
        if (!definition.create) {
            continue;
        }
        auto created = add_window(definition, WindowRole::declared);
        if (!created) {
            return created.error();
        }
    }
    return {};
}

Result<std::shared_ptr<GtkWebWindow>> GtkShell::add_window(WindowDefinition spec, WindowRole role) {
    if (spec.label.empty()) {
        return Error{"A window needs a label"};
    }
    if (windows_.find(spec.label) != windows_.end()) {
        return Error{"A window with this label already exists"};
    }
    if (WebKitWebView* related = related_web_view(spec)) {
        // A related view shares its opener's content manager, and with it the bridge.
        for (const auto& [label, w] : windows_) {
            if (w->web_view() == related && w->has_bridge()) {
                return Error{"This window cannot open windows"};
            }
        }
    }
    std::string label = spec.label;
    auto window = GtkWebWindow::create(*this, std::move(spec), role);
    windows_.emplace(label, window);
    return window;
}

Result<std::shared_ptr<Window>> GtkShell::create_window(const WindowDefinition& definition) {
    auto created = add_window(definition, WindowRole::run_time);
    if (!created) {
        return created.error();
    }
    return std::shared_ptr<Window>(*created);
}

std::shared_ptr<GtkWebWindow> GtkShell::web_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->is_open()) {
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
    return web_window(label);
}

std::vector<std::shared_ptr<Window>> GtkShell::windows() {
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& [label, w] : windows_) {
        if (w->is_open()) {
            out.push_back(w);
        }
    }
    return out;
}

void GtkShell::set_command_dispatcher(CommandDispatcher dispatcher) {
    bridge_.set_dispatcher(std::move(dispatcher));
}

void GtkShell::set_navigation_guard(NavigationGuard guard) {
    guard_ = std::move(guard);
}

// A window's own hook replaces allow_app_navigation instead of adding to it, and a missing guard
// counts as consent.
bool GtkShell::navigation_allowed(const std::string& label, const NavigationHook& hook,
                                  const std::string& url) const {
    // Both are asked every time; each can refuse.
    bool own = hook ? hook(url) : allow_app_navigation(url);
    bool global = !guard_ || guard_(label, url);
    return own && global;
}

void GtkShell::emit(std::string event, std::string payload_json) {
    main_->post([this, event = std::move(event), payload = std::move(payload_json)] {
        for (const auto& [label, w] : windows_) {
            if (!w->is_open() || !w->has_bridge()) {
                continue;
            }
            if (bridge_.delivers(w->page_view(), event)) {
                w->deliver_event(event, payload);
            }
        }
    });
}

void GtkShell::window_destroyed(const std::string& label, const GtkWebWindow* window) {
    auto it = windows_.find(label);
    // The pointer is compared as well as the label, so a window can only remove its own entry.
    if (it == windows_.end() || it->second.get() != window) {
        return;
    }
    // Keep the object alive until the signal handler that reported it has returned.
    auto keep = it->second;
    windows_.erase(it);
    main_->post([keep] {});
}

}  // namespace vantor::gtk
