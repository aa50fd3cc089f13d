#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app_config.h"
#include "platform/bridge.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_main_thread.h"
#include "platform/gtk/gtk_website_data.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/page_scheme.h"
#include "platform/shell.h"

namespace vantor::gtk {

// Sets what the web processes read from the environment when they start. Call it once at
// process start, before any thread or web view exists (it changes the environment).
void prepare_web_process_environment();

// The shell on GTK 3 and WebKitGTK: one web context with the persistent data store and the page
// scheme, the windows by label, the bridge, and the GLib main loop.
class GtkShell : public Shell {
  public:
    // On the main thread, after the display is open. web_data_dir holds the website data store.
    static Result<std::unique_ptr<GtkShell>> create(const AppConfig& config,
                                                    const std::filesystem::path& web_data_dir);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Creates every declared window (window `main`, hidden) and loads its page.
    Status create_declared_windows();

    MainThread& main_thread() override { return *main_; }
    WebsiteData& website_data() override { return *website_data_; }
    Result<std::shared_ptr<Window>> create_window(const WindowDefinition& definition) override;
    std::shared_ptr<Window> window(std::string_view label) override;
    std::vector<std::shared_ptr<Window>> windows() override;
    void set_command_dispatcher(CommandDispatcher dispatcher) override;
    void set_navigation_guard(NavigationGuard guard) override;
    void emit(std::string event, std::string payload_json) override;

    // Backend access.
    WebKitWebContext* context() const { return context_.get(); }
    GtkWebsiteData& gtk_website_data() { return *website_data_; }
    const std::shared_ptr<GtkMainThread>& gtk_main_thread() const { return main_; }
    std::shared_ptr<GtkWebWindow> web_window(std::string_view label);
    Bridge& bridge() { return bridge_; }
    const AppConfig& config() const { return config_; }

    // Used by the windows.
    Result<std::shared_ptr<GtkWebWindow>> add_window(WindowDefinition spec, WindowRole role);
    bool navigation_allowed(const std::string& label, const NavigationHook& hook,
                            const std::string& url) const;
    void window_destroyed(const std::string& label, const GtkWebWindow* window);

  private:
    GtkShell(const AppConfig& config, const std::filesystem::path& web_data_dir);

    AppConfig config_;
    std::shared_ptr<GtkMainThread> main_;
    std::unique_ptr<GtkWebsiteData> website_data_;
    GObjectPtr<WebKitWebContext> context_;
    PageScheme scheme_;
    Bridge bridge_;
    NavigationGuard guard_;
    std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> windows_;
};

}  // namespace vantor::gtk
