#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_main_thread.h"
#include "platform/website_data.h"

namespace vantor::gtk {

// The persistent WebKit website data store: data, cache and a cookie database under one
// directory.
class GtkWebsiteData : public WebsiteData {
  public:
    // Main thread. wait_limit bounds how long a worker waits for the main thread.
    GtkWebsiteData(std::shared_ptr<GtkMainThread> main, const std::filesystem::path& directory,
                   std::chrono::milliseconds wait_limit = std::chrono::seconds(20));

    Result<std::vector<Cookie>> cookies(const std::string& url) override;
    Status clear_all() override;

    // Main-thread forms: done runs on the main thread.
    void read_cookies(const std::string& url,
                      std::function<void(Result<std::vector<Cookie>>)> done);
    void clear(std::function<void(Status)> done);
    // Adds a cookie to the store (tests and the sign-in road). Main thread.
    void add_cookie(SoupCookie* cookie, std::function<void(Status)> done);

    WebKitWebsiteDataManager* manager() const { return manager_.get(); }

  private:
    std::shared_ptr<GtkMainThread> main_;
    std::chrono::milliseconds wait_limit_;
    GObjectPtr<WebKitWebsiteDataManager> manager_;
};

}  // namespace vantor::gtk
