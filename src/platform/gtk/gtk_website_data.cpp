/*
 * Opens a WebKit data manager on disk and offers cookie reading and data clearing in two forms.
 * The callback forms start an asynchronous WebKit call and carry the callback through it in a
 * heap-allocated Pending, which the completion handler takes back and frees. The blocking forms,
 * meant for workers, post the callback form to the main thread through wait_on_main and wait for
 * its answer up to wait_limit_. They refuse to run on the main thread, because waiting there would
 * stall the loop that has to deliver that answer.
 */
#include "platform/gtk/gtk_website_data.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/paths.h"

namespace vantor::gtk {

namespace {

// Carries a main-thread callback through a GAsyncReadyCallback.
template <class T>
struct Pending {
    std::function<void(T)> done;
};

// The finish call hands over the list nodes and the cookies in them, so both are freed together.
struct CookieListFree {
    void operator()(GList* list) const {
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    }
};

// Copies the strings out and leaves the list to its owner. A null list is GLib's empty list and
// gives an empty vector.
std::vector<Cookie> to_cookies(GList* list) {
    std::vector<Cookie> out;
    for (GList* l = list; l != nullptr; l = l->next) {
        auto* c = static_cast<SoupCookie*>(l->data);
        Cookie cookie;
        cookie.name = soup_cookie_get_name(c) ? soup_cookie_get_name(c) : "";
        cookie.value = soup_cookie_get_value(c) ? soup_cookie_get_value(c) : "";
        cookie.domain = soup_cookie_get_domain(c) ? soup_cookie_get_domain(c) : "";
        cookie.path = soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "";
        // A session cookie has no expiry date; its expires field then keeps its default.
        if (GDateTime* expires = soup_cookie_get_expires(c)) {
            cookie.expires = g_date_time_to_unix(expires);
        }
        cookie.secure = soup_cookie_get_secure(c);
        cookie.http_only = soup_cookie_get_http_only(c);
        out.push_back(std::move(cookie));
    }
    return out;
}

// Runs a main-thread operation from a worker and waits for its result, up to a limit. The shared
// slot outlives a late answer.
template <class T>
std::optional<T> wait_on_main(GtkMainThread& main, std::chrono::milliseconds limit,
                              std::function<void(std::function<void(T)>)> start) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
    };
    auto slot = std::make_shared<Slot>();
    // The task owns both the slot and start, since this function may have timed out and returned
    // before the main thread gets to it.
    bool posted = main.post([slot, start = std::move(start)] {
        start([slot](T value) {
            std::lock_guard lock(slot->mutex);
            slot->value.emplace(std::move(value));
            slot->cv.notify_all();
        });
    });
    // A refused task never fills the slot, so waiting would only use up the whole limit.
    if (!posted) {
        return std::nullopt;
    }
    std::unique_lock lock(slot->mutex);
    // Testing the value covers an answer that arrives before the wait begins as well as spurious
    // wake-ups.
    if (!slot->cv.wait_for(lock, limit, [&] { return slot->value.has_value(); })) {
        return std::nullopt;
    }
    return std::move(slot->value);
}

}  // namespace

GtkWebsiteData::GtkWebsiteData(std::shared_ptr<GtkMainThread> main,
                               const std::filesystem::path& directory,
                               std::chrono::milliseconds wait_limit)
    : main_(std::move(main)), wait_limit_(wait_limit) {
    auto data = directory / "data";
    auto cache = directory / "cache";
    ensure_private_dir(data);
    ensure_private_dir(cache);
    manager_.reset(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr));
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager_.get());
    // Without this call WebKit keeps cookies in memory only, and they would be gone when the
    // process exits.
    webkit_cookie_manager_set_persistent_storage(cookies, (data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
}

void GtkWebsiteData::read_cookies(const std::string& url,
                                  std::function<void(Result<std::vector<Cookie>>)> done) {
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager_.get());
    auto* pending = new Pending<Result<std::vector<Cookie>>>{std::move(done)};
    webkit_cookie_manager_get_cookies(
        cookies, url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Taking ownership first frees the callback holder on both the error and the success
            // path.
            std::unique_ptr<Pending<Result<std::vector<Cookie>>>> p(
                static_cast<Pending<Result<std::vector<Cookie>>>*>(data));
            GErrorPtr error;
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                   result, GErrorOut(error));
            // The error decides, not the list: a null list without an error means that the URL has
            // no cookies.
            if (error) {
                p->done(Error{kCookiesReadError});
                return;
            }
            std::unique_ptr<GList, CookieListFree> owned(list);
            p->done(to_cookies(owned.get()));
        },
        pending);
}

void GtkWebsiteData::clear(std::function<void(Status)> done) {
    auto* pending = new Pending<Status>{std::move(done)};
    // A timespan of 0 clears data of whatever age, not just recent entries.
    webkit_website_data_manager_clear(
        manager_.get(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending<Status>> p(static_cast<Pending<Status>*>(data));
            GErrorPtr error;
            bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                               result, GErrorOut(error));
            p->done(ok && !error ? Status{} : Status{Error{kWebsiteDataClearError}});
        },
        pending);
}

void GtkWebsiteData::add_cookie(SoupCookie* cookie, std::function<void(Status)> done) {
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager_.get());
    auto* pending = new Pending<Status>{std::move(done)};
    webkit_cookie_manager_add_cookie(
        cookies, cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending<Status>> p(static_cast<Pending<Status>*>(data));
            GErrorPtr error;
            bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                              GErrorOut(error));
            p->done(ok && !error ? Status{} : Status{Error{"Could not add the cookie"}});
        },
        pending);
}

Result<std::vector<Cookie>> GtkWebsiteData::cookies(const std::string& url) {
    if (main_->is_main_thread()) {
        return Error{kCookiesReadError};
    }
    // Two layers of failure come back: an empty optional means a refused post or a timeout, while
    // the Result inside carries WebKit's own outcome.
    auto result = wait_on_main<Result<std::vector<Cookie>>>(
        *main_, wait_limit_, [this, url](auto done) { read_cookies(url, std::move(done)); });
    if (!result) {
        return Error{kCookiesReadError};
    }
    return std::move(*result);
}

Status GtkWebsiteData::clear_all() {
    if (main_->is_main_thread()) {
        return Error{kWebsiteDataClearError};
    }
    auto result =
        wait_on_main<Status>(*main_, wait_limit_, [this](auto done) { clear(std::move(done)); });
    // After a timeout the clearing may still finish later; the error says only that no answer came
    // in time.
    if (!result) {
        return Error{kWebsiteDataClearError};
    }
    return *result;
}

}  // namespace vantor::gtk
