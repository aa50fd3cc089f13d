/*
 * Runs the GTK shell against real WebKit views and checks what its pages may do: which scripts,
 * styles and fetches the content policy lets through, what the page scheme serves, and which
 * navigations are refused. The window tests start a load or a script, pump the main loop until the
 * page or a callback reports back, and only then check results, because WebKit answers
 * asynchronously. Page state is read through page_call, whose answer is a JSON object with the
 * value under "ok". The last two tests need no window and call the URL functions directly.
 */
#include <map>
#include <stdexcept>

#include "config/configuration.h"
#include "harness.h"
#include "platform/gtk/navigation.h"
#include "platform/page_origin.h"

namespace vantor::test {
namespace {

using nlohmann::json;

// Waits for both the address and the idle state, since an idle view alone could still be showing
// the previous page. The address is compared as exact text, so pass the URL in the form WebKit
// reports it. A failed assertion returns from this helper only; the calling test carries on with
// the failure recorded.
void load_and_wait(WebKitWebView* view, const std::string& url) {
    webkit_web_view_load_uri(view, url.c_str());
    ASSERT_TRUE(pump_until([&] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri != nullptr && url == uri && !webkit_web_view_is_loading(view);
    }));
}

TEST_F(ShellTest, PolicyStopsInlineScriptsAndHandlersButNotStyles) {
    WebKitWebView* view = main_view();
    load_and_wait(view, page_url("/csp.html"));
    ASSERT_TRUE(wait_for_page(view, "window.loaded && window.fetchResult"));
    // The positive control: a script did run here, so the "undefined" results below mean blocked
    // scripts and not a page without scripting.
    EXPECT_EQ(page_call(view, "window.moduleRan"), (json{{"ok", true}}));
    EXPECT_EQ(page_call(view, "typeof window.inlineRan"), (json{{"ok", "undefined"}}));
    EXPECT_EQ(page_call(view, "typeof window.handlerRan"), (json{{"ok", "undefined"}}));
    EXPECT_EQ(page_call(view, "typeof window.errorHandlerRan"), (json{{"ok", "undefined"}}));
    // Computed sizes show that a style was applied, not merely that it is present in the markup.
    EXPECT_EQ(page_call(view, "getComputedStyle(document.getElementById('styled')).width"),
              (json{{"ok", "123px"}}));
    EXPECT_EQ(page_call(view, "getComputedStyle(document.getElementById('inline-styled')).width"),
              (json{{"ok", "77px"}}));
    EXPECT_EQ(page_call(view, "getComputedStyle(document.getElementById('scripted')).height"),
              (json{{"ok", "9px"}}));
    EXPECT_EQ(page_call(view, "window.fetchResult"), (json{{"ok", "blocked"}}));

    // The policy the page runs under is the configured text, delivered with the document.
    ASSERT_TRUE(wait_for_page(view,
                              "violations.some(([d]) => d === 'script-src-attr') && "
                              "violations.some(([d]) => d === 'connect-src')"));
    // Each entry is a pair of directive and policy text. The wait above guarantees at least two
    // entries, so the loop cannot pass by being empty.
    auto violations = page_call(view, "violations")["ok"];
    for (const auto& v : violations) {
        EXPECT_EQ(v[1], security_policy().text()) << v;
    }
}

// Collects every resource a page loads, with its bytes once they are complete.
struct Loaded {
    std::string uri;
    // Stays 0 when the resource has no response.
    guint status = 0;
    std::string mime;
    // Empty optional when WebKit handed back no buffer, which is kept distinct from an empty
    // string.
    std::optional<std::string> bytes;
};

TEST_F(ShellTest, PageSchemeServesTheTableByteExact) {
    auto other = open_window("assets", "/index.html", "window.fixtureReady");
    ASSERT_NE(other, nullptr);
    WebKitWebView* view = other->web_view();
    std::vector<gtk::GObjectPtr<WebKitWebResource>> resources;
    // Connected after the window's first page is ready and before the next load, so the list
    // covers the assets page from its start.
    gulong handler = g_signal_connect(
        view, "resource-load-started",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
                // Takes a reference, because the resources are read long after this signal has
                // returned.
                static_cast<std::vector<gtk::GObjectPtr<WebKitWebResource>>*>(data)->push_back(
                    gtk::retain(resource));
            }),
        &resources);
    load_and_wait(view, page_url("/assets.html"));
    ASSERT_TRUE(wait_for_page(view, "document.readyState === 'complete' && window.fixtureReady"));
    // The handler writes to a local vector. Disconnecting also keeps that vector from growing
    // while the loop below iterates over it and pumps the main loop.
    g_signal_handler_disconnect(view, handler);

    std::map<std::string, Loaded> loaded;
    for (auto& resource : resources) {
        Loaded item;
        item.uri = webkit_web_resource_get_uri(resource.get());
        if (WebKitURIResponse* r = webkit_web_resource_get_response(resource.get())) {
            item.status = webkit_uri_response_get_status_code(r);
            item.mime =
                webkit_uri_response_get_mime_type(r) ? webkit_uri_response_get_mime_type(r) : "";
        }
        // Lives on the stack and is filled in by the callback, so the pump below must see done
        // before this iteration ends.
        struct Wait {
            bool done = false;
            std::optional<std::string> bytes;
        } wait;
        webkit_web_resource_get_data(
            resource.get(), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* w = static_cast<Wait*>(data);
                gsize length = 0;
                guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source),
                                                                    result, &length, nullptr);
                if (bytes != nullptr) {
                    // Copied by explicit length, since images may contain zero bytes. The buffer
                    // belongs to the caller and is freed after the copy.
                    w->bytes = std::string(reinterpret_cast<char*>(bytes), length);
                    g_free(bytes);
                }
                w->done = true;
            },
            &wait);
        ASSERT_TRUE(pump_until([&] { return wait.done; }));
        item.bytes = wait.bytes;
        // Keyed by full URI; a later load of the same URI replaces the earlier entry.
        loaded[item.uri] = item;
    }

    int checked = 0;
    for (const char* path : {"/assets.html", "/fixture.css", "/bridge.js", "/fixture.js",
                             "/pixel.png", "/images/mark.svg"}) {
        const Asset* asset = fixture_page_assets().find(path);
        ASSERT_NE(asset, nullptr) << path;
        auto it = loaded.find(page_url(path));
        ASSERT_NE(it, loaded.end()) << path;
        EXPECT_EQ(it->second.status, 200u) << path;
        EXPECT_EQ(it->second.mime, asset->content_type) << path;
        ASSERT_TRUE(it->second.bytes) << path;
        EXPECT_EQ(*it->second.bytes, std::string(reinterpret_cast<const char*>(asset->bytes.data()),
                                                 asset->bytes.size()))
            << path;
        ++checked;
    }
    EXPECT_EQ(checked, 6);
    // An unknown path must still produce a response, with status 404, rather than a load that
    // fails without one.
    auto missing = loaded.find(page_url("/nope.png"));
    ASSERT_NE(missing, loaded.end());
    EXPECT_EQ(missing->second.status, 404u);
}

TEST_F(ShellTest, MainCannotLeaveTheApplicationsPages) {
    WebKitWebView* view = main_view();
    std::vector<std::string> asked;
    // Records every navigation decision; refuses the "?after" probe and fails on "?throw".
    shell().set_navigation_guard([&](const std::string& label, const std::string& url) {
        // Recorded before the throw or the return, so refused and failing decisions show up too.
        asked.push_back(label + " " + url);
        if (url.find("?throw") != std::string::npos) {
            throw std::runtime_error("guard failed");
        }
        return url.find("?after") == std::string::npos;
    });
    // The marker lives in the document's global object. Any reload would lose it, even one that
    // ends at the same address, so reading 42 later proves the page was never replaced.
    ASSERT_EQ(page_call(view, "(window.marker = 42)"), (json{{"ok", 42}}));
    auto still_home = [&] {
        EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), page_url("/index.html"));
        EXPECT_EQ(page_call(view, "window.marker"), (json{{"ok", 42}}));
    };

    // Asked by the program: refused by the window's own rule.
    webkit_web_view_load_uri(view, "https://127.0.0.1:9/login");
    ASSERT_TRUE(pump_until([&] { return !asked.empty(); }));
    // The guard itself returns true for this URL, as it contains neither probe word, so the
    // refusal comes from the shell.
    EXPECT_EQ(asked, std::vector<std::string>{"main https://127.0.0.1:9/login"});
    EXPECT_FALSE(webkit_web_view_is_loading(view));
    still_home();

    // Asked by the page: it never gets as far as a decision. The same-origin probe after it
    // shows the order in which the page's navigations were decided.
    asked.clear();
    // The timer puts the probe in a later task, so it does not simply supersede the first
    // navigation. Had the first one reached the guard, its URL would be in the list as well; the
    // exact match below allows the probe alone.
    ASSERT_EQ(page_call(view,
                        "(location.href = 'https://127.0.0.1:9/page', "
                        "setTimeout(() => { location.href = '/csp.html?after'; }, 0), true)"),
              (json{{"ok", true}}));
    ASSERT_TRUE(pump_until([&] { return !asked.empty(); }));
    EXPECT_EQ(asked, std::vector<std::string>{"main vantor://localhost/csp.html?after"});
    still_home();

    // A guard that fails refuses.
    asked.clear();
    webkit_web_view_load_uri(view, page_url("/csp.html?throw").c_str());
    // The guard records the URL before it throws, so a filled list alone does not mean the refusal
    // has finished; the view must be idle too.
    ASSERT_TRUE(pump_until([&] { return !asked.empty() && !webkit_web_view_is_loading(view); }));
    still_home();

    // Scripts open no windows.
    EXPECT_EQ(page_call(view, "window.open('/index.html') === null"), (json{{"ok", true}}));
    EXPECT_EQ(shell().windows().size(), 1u);
}

TEST(Navigation, ApplicationPagesOnly) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Apart from the exact text about:blank, a URL passes only with the vantor scheme and the
    // whole host localhost, in any letter case, without port or user info. Path, query and
    // fragment do not matter. A host that merely begins with localhost fails, and so does a blob
    // URL wrapping an allowed origin.
    for (const auto& c : {
             Case{"about:blank", true},
             Case{"about:blank#top", false},
             Case{"about:blank?x", false},
             Case{"about:srcdoc", false},
             Case{"vantor://localhost/index.html", true},
             Case{"vantor://localhost/any/path?q=1#frag", true},
             Case{"vantor://localhost", true},
             Case{"VANTOR://LOCALHOST/index.html", true},
             Case{"vantor://localhost:1420/index.html", false},
             Case{"vantor://user@localhost/index.html", false},
             Case{"vantor://user:pw@localhost/index.html", false},
             Case{"vantor://:pw@localhost/index.html", false},
             Case{"vantor://localhost.evil.example/", false},
             Case{"vantor://other/index.html", false},
             Case{"https://localhost/index.html", false},
             Case{"http://localhost/index.html", false},
             Case{"https://claude.ai/", false},
             Case{"file:///etc/passwd", false},
             Case{"data:text/html,hi", false},
             Case{"javascript:alert(1)", false},
             Case{"blob:vantor://localhost/1", false},
             Case{"", false},
         }) {
        EXPECT_EQ(gtk::allow_app_navigation(c.url), c.allowed) << c.url;
    }
}

// An origin keeps scheme, host and any explicit port, and drops the rest: port 8 therefore gives a
// different origin from the plain host. URLs without a host, and the empty string, give the text
// "null".
TEST(Navigation, Origins) {
    EXPECT_EQ(gtk::origin_of("vantor://localhost/index.html?x#y"), "vantor://localhost");
    EXPECT_EQ(gtk::origin_of("https://claude.ai/login"), "https://claude.ai");
    EXPECT_EQ(gtk::origin_of("vantor://localhost:8/index.html"), "vantor://localhost:8");
    EXPECT_EQ(gtk::origin_of("about:blank"), "null");
    EXPECT_EQ(gtk::origin_of(""), "null");
}

}  // namespace
}  // namespace vantor::test
