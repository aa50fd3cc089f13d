/*
 * Drives real GTK windows and their pages from a test by running the GLib main loop by hand. Page
 * calls are asynchronous, so run_js starts one and lets pump_until turn the loop until the
 * callback has stored the result; page_call and wait_for_page build on that. The fixture opens the
 * display first, then creates a shell in a temporary directory and waits for the main page before
 * a test body runs.
 */
#include "harness.h"

#include <cstdlib>

#include "config/configuration.h"
#include "platform/page_origin.h"

namespace vantor::test {

bool open_display() {
    // The static runs the setup once and keeps its result, so a failed first attempt stays false
    // for later calls. The environment is set before GTK starts because the backend is chosen
    // during initialisation.
    static const bool opened = [] {
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        gtk::prepare_web_process_environment();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return opened;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the blocking iteration regularly so the deadline is seen.
    guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    for (;;) {
        // The condition is tested before the deadline, so it gets at least one look even with a
        // zero limit, and a result that arrives with the last event still counts.
        if (done()) {
            ok = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
}

std::optional<nlohmann::json> run_js(WebKitWebView* view, const std::string& body,
                                     std::chrono::milliseconds limit) {
    struct State {
        bool done = false;
        std::optional<nlohmann::json> value;
    };
    auto* state = new State();
    // The callback owns this heap copy of the shared pointer and deletes it when it runs. After a
    // timeout the state therefore stays alive for a late callback, although run_js has already
    // returned.
    auto* keep = new std::shared_ptr<State>(state);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (error != nullptr) {
                g_error_free(error);
            } else if (value != nullptr) {
                // Unreadable JSON text gives a discarded value here, not an exception, which must
                // not pass through the C callback.
                gchar* text = jsc_value_to_json(value, 0);
                (*s)->value =
                    text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json(nullptr);
                g_free(text);
                g_object_unref(value);
            }
            (*s)->done = true;
        },
        keep);
    // Taking the copy after the call is fine because the callback is dispatched from the main
    // loop, which does not turn until pump_until.
    std::shared_ptr<State> hold = *keep;
    pump_until([&] { return hold->done; }, limit);
    return hold->value;
}

nlohmann::json page_call(WebKitWebView* view, const std::string& expression) {
    // A result of undefined has no JSON form, so the ok key would be missing; expressions should
    // end in a real value, such as true.
    auto result = run_js(view, "try { return {ok: await (" + expression +
                                   ")}; } catch (e) { return {err: String(e)}; }");
    return result ? *result : nlohmann::json{{"err", "page call failed"}};
}

bool wait_for_page(WebKitWebView* view, const std::string& expression,
                   std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Boolean() turns a flag that is not set yet into false. An expression that throws gives
        // nullopt and is tried again, so this can start before the page has loaded. One call may
        // take 5 s, so the wait can run past the limit.
        auto v = run_js(view, "return Boolean(" + expression + ");", 5s);
        if (v && v->is_boolean() && v->get<bool>()) {
            return true;
        }
        pump_until([] { return false; }, 20ms);
    }
    return false;
}

void ShellTest::SetUp() {
    ASSERT_TRUE(open_display()) << "these tests need an X display (scripts/with-display.sh)";
    config_ = make_app_config(fixture_page_assets());
    recreate_shell();
}

void ShellTest::recreate_shell() {
    // The old shell is destroyed before the new one is created on the same web directory, so the
    // two never use it at once.
    shell_.reset();
    auto created = gtk::GtkShell::create(config_, dir_ / "web");
    ASSERT_TRUE(created) << created.error().message;
    shell_ = std::move(*created);
    ASSERT_TRUE(shell_->create_declared_windows());
    ASSERT_NE(main_window(), nullptr);
    ASSERT_TRUE(wait_for_page(main_view(), "window.fixtureReady"));
}

void ShellTest::TearDown() {
    shell_.reset();
    // A condition that is never true makes this a plain 10 ms wait that still handles events left
    // over from the shell.
    pump_until([] { return false; }, 10ms);
}

std::shared_ptr<gtk::GtkWebWindow> ShellTest::open_window(const std::string& label,
                                                          const std::string& path,
                                                          const std::string& ready_expression) {
    WindowDefinition options;
    options.label = label;
    options.url = page_url(path);
    options.visible = false;
    auto created = shell_->create_window(options);
    // EXPECT is used because ASSERT needs a function returning void. Callers have to be ready for
    // a null window.
    EXPECT_TRUE(created);
    auto window = shell_->web_window(label);
    EXPECT_NE(window, nullptr);
    if (window) {
        EXPECT_TRUE(wait_for_page(window->web_view(), ready_expression));
    }
    return window;
}

}  // namespace vantor::test
