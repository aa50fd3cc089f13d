// The Claude sign-in in real WebKitGTK: the connect window on a dotted https test host that
// this test routes to a loopback server (a loopback proxy that ends TLS with a certificate
// trusted only by this test's web context and client), its pop-ups, the navigation filter and
// the missing bridge.
#include <atomic>
#include <thread>

#include "host/app_state.h"
#include "host/claude_account/shell_cookie_reader.h"
#include "host/claude_account/connect.h"
#include "engine/providers/claude/provider.h"
#include "engine/providers/claude/web_road.h"
#include "host/claude_account/sign_in_filter.h"
#include "host/claude_account/sign_in_windows.h"
#include "harness.h"
#include "support/fake_app.h"
#include "support/http_test_server.h"
#include "support/tls_proxy.h"

namespace vantor::test {
namespace {

constexpr const char* kHost = "claude.vantor.example";
// The origin has no trailing slash because the tests append paths such as "/login" to it directly.
// The certificate, the proxy and the cookies all use the same kHost.
const std::string kBase = std::string("https://") + kHost;

// These values are tied to others below: "claude_max" comes back as the plan "max" in the reading,
// and "org-1" is part of the usage path that the server answers and of the lastActiveOrg cookie.
constexpr const char* kAccount = R"({
    "uuid": "acct-e2e", "email_address": "person@example.com",
    "memberships": [{"organization": {"uuid": "org-1", "name": "Team",
                                      "capabilities": ["claude_max"]}}]})";
constexpr const char* kUsage = R"({
    "five_hour": {"utilization": 25, "resets_at": "2030-01-01T00:00:00Z"},
    "seven_day": {"utilization": 50, "resets_at": "2030-01-05T00:00:00Z"}})";

ScriptedResponse html(std::string body) {
    ScriptedResponse r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = "<!doctype html><html><body>" + std::move(body) + "</body></html>";
    return r;
}

// Joins the shell's web views and the HTTP client of the connect flow to one server_ through
// proxy_. A cookie that a page receives can therefore be used by the client against the same
// scripted account. The FakeApp works on the fixture's own shell, so windows opened by the flow
// can be found through shell().
class SignInWindows : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the code below would go on with a shell that may not be set up.
        if (HasFatalFailure()) {
            return;
        }
        // The order matters: the proxy needs the finished certificate and the port of the server,
        // and the web context below needs the address of the proxy.
        certificates_ = TestCertificates::generate(kHost);
        proxy_ = std::make_unique<TlsTestProxy>(kHost, server_.port(), certificates_);
        // Only this test's web context goes through the proxy and accepts the test certificate.
        WebKitNetworkProxySettings* proxy =
            webkit_network_proxy_settings_new(proxy_->url().c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(
            shell().gtk_website_data().manager(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
        GError* error = nullptr;
        // The length -1 tells GLib that the PEM text ends at its null byte. The context is told to
        // accept this certificate for kHost alone, and the reference held here is dropped
        // afterwards.
        GTlsCertificate* cert =
            g_tls_certificate_new_from_pem(certificates_.cert_pem.c_str(), -1, &error);
        ASSERT_NE(cert, nullptr) << (error ? error->message : "");
        webkit_web_context_allow_tls_certificate_for_host(shell().context(), cert, kHost);
        g_object_unref(cert);
        // The client does not share the web context's exception, so it gets its own route: the
        // proxy address and a CA file written under dir_.
        route_ = HttpClientRoute{proxy_->url(), certificates_.write_ca(dir_.path()).string()};

        // Records each command that reaches the host together with the label of its window, for
        // example "refresh_now from main". The tests read commands_ to tell whether a sign-in page
        // got through to the dispatcher.
        shell().set_command_dispatcher([this](Invocation& call) {
            commands_.push_back(call.command + " from " + call.window_label);
            call.reply.ok(nullptr);
            return true;
        });
        // Answers by path alone and does not look at cookies, so a test that cares about the
        // session has to check the cookie header itself. An unlisted path gets a page showing its
        // own name, which lets pop-ups and frames load without an entry here.
        server_.set_handler([](const RecordedRequest& r) {
            if (r.path == "/login") {
                return html("<h1>Sign in to Claude</h1><p>Test page</p>");
            }
            if (r.path == "/complete") {
                ScriptedResponse done = html("<h1>Signed in</h1>");
                // HttpOnly hides the session from page scripts, so the flow has to find it in the
                // cookie store. Max-Age makes it a persistent cookie and not one that ends with
                // the browser session.
                done.headers.emplace_back("Set-Cookie",
                                          "sessionKey=sk-e2e; Path=/; Secure; HttpOnly; Max-Age=3600");
                done.headers.emplace_back("Set-Cookie",
                                          "lastActiveOrg=org-1; Path=/; Secure; Max-Age=3600");
                return done;
            }
            if (r.path == "/api/account") {
                return ScriptedResponse::json(200, kAccount);
            }
            if (r.path == "/api/organizations/org-1/usage") {
                return ScriptedResponse::json(200, kUsage);
            }
            return html("<p>" + r.path + "</p>");
        });

        FakeAppOptions options;
        options.config_dir = dir_.path() / "config";
        options.shell = &shell();
        fake_ = std::make_unique<FakeApp>(options);
        connect_.web_base = kBase;
        // Short intervals keep the tests quick. The client factory below captures a copy of the
        // route, so a client made on another thread does not read the fixture's member.
        connect_.poll_interval = 100ms;
        connect_.sign_out_gap = 10ms;
        connect_.make_client = [route = route_] { return HttpClient(kHttpTimeout, route); };
    }

    // fake_ holds a pointer to the shell and goes first. The proxy goes last, after the shell
    // whose web context sends its traffic there.
    void TearDown() override {
        fake_.reset();
        ShellTest::TearDown();
        proxy_.reset();
    }

    // Runs fn on a worker while the main loop runs; its result.
    template <class F>
    auto on_worker(F fn, std::chrono::milliseconds limit = 30s) {
        // The work passed in here talks to the shell's cookie store, which is served by the main
        // loop, so this thread pumps instead of blocking. The optional spares the result type a
        // default constructor, but fn must return a value. The flag is set after the result is
        // stored, so the result is complete once the flag is seen.
        std::optional<decltype(fn())> result;
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            result.emplace(fn());
            finished = true;
        });
        EXPECT_TRUE(pump_until([&] { return finished.load(); }, limit));
        worker.join();
        return std::move(*result);
    }

    // The order is that of shell().windows(), so the tests call front() only after they have seen
    // exactly one pop-up.
    std::vector<std::string> popup_labels() {
        std::vector<std::string> out;
        for (const auto& w : shell().windows()) {
            if (is_sign_in_popup_label(w->label())) {
                out.push_back(w->label());
            }
        }
        return out;
    }

    // Opens "claude-connect" on the test host's /login as the connect flow does.
    std::shared_ptr<gtk::GtkWebWindow> open_connect_window() {
        // Creates the window without running connect_claude, so no flow polls for a cookie or
        // closes the window during the test. The checks are EXPECT because ASSERT cannot be used
        // in a function that returns a value; callers must test the result for null.
        auto created = shell().create_window(connect_window_options(fake_->app, kBase));
        EXPECT_TRUE(created);
        auto window = shell().web_window(kConnectWindowLabel);
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(wait_for_page(window->web_view(),
                                      "location.pathname === '/login' && document.readyState === "
                                      "'complete'"));
        }
        return window;
    }

    // Compares the whole path. A negative answer means something only after the main loop has had
    // time to send the request, which is why the tests wait before they expect false.
    bool server_saw(const std::string& path) {
        for (const auto& r : server_.requests()) {
            if (r.path == path) {
                return true;
            }
        }
        return false;
    }

    HttpTestServer server_;
    TestCertificates certificates_;
    std::unique_ptr<TlsTestProxy> proxy_;
    HttpClientRoute route_;
    std::unique_ptr<FakeApp> fake_;
    ConnectOptions connect_;
    std::vector<std::string> commands_;
};

TEST_F(SignInWindows, SignInStoreIsReadAndEmptiedThroughTheCookieStore) {
    SoupCookie* cookie = soup_cookie_new("sessionKey", "sk-stored", kHost, "/", 3600);
    soup_cookie_set_secure(cookie, TRUE);
    bool added = false;
    shell().gtk_website_data().add_cookie(cookie, [&](Status) { added = true; });
    soup_cookie_free(cookie);
    ASSERT_TRUE(pump_until([&] { return added; }));

    ShellCookieReader store(&shell());
    auto read = on_worker([&] { return read_claude_web_session(store, kBase); });
    // There are two layers to check: the outer result tells whether the store could be read, the
    // inner optional whether it held a sign-in.
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->session_key, "sk-stored");
    EXPECT_EQ((*read)->last_active_org, std::nullopt);

    EXPECT_FALSE(on_worker([&] { return remove_saved_sign_in(*fake_->app, connect_); }));
    // Reads the store again: the read itself must succeed and yield no session, so a failing store
    // is not mistaken for an emptied one.
    auto after = on_worker([&] { return load_connect_session(*fake_->app, kBase); });
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_value());
}

TEST_F(SignInWindows, ConnectCompletesThroughTheWebHostAndTheNextReadingUsesIt) {
    // connect_claude stays in its call until the sign-in ends, so it gets a thread of its own
    // while this one runs the main loop and plays the part of the user.
    std::atomic<bool> done{false};
    std::thread task([&] {
        connect_claude(fake_->app, connect_);
        done = true;
    });
    ASSERT_TRUE(pump_until([&] { return shell().web_window(kConnectWindowLabel) != nullptr; }));
    auto window = shell().web_window(kConnectWindowLabel);
    ASSERT_TRUE(wait_for_page(window->web_view(), "location.pathname === '/login' && "
                                                  "document.readyState === 'complete'"));
    EXPECT_EQ(window->url(), kBase + "/login");
    EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Connect Claude \u00b7 Vantor");
    auto size = window->inner_size();
    ASSERT_TRUE(size);
    const auto scale_result = window->scale_factor();
    const double scale = scale_result ? *scale_result : 1;
    // The inner size is in physical pixels and the window was asked for in logical ones: at a
    // scale of 2 the expected size is 960 by 1440. If the scale cannot be read, 1 is assumed.
    EXPECT_EQ(size->width, 480 * scale);
    EXPECT_EQ(size->height, 720 * scale);
    if (const char* shots = std::getenv("VANTOR_SCREENSHOT_DIR")) {
        std::string command = std::string("import -window root ") + shots + "/claude-connect.png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // The minimum size holds against a smaller request.
    gtk_window_resize(window->gtk_window(), 100, 100);
    // A condition that is never true turns pump_until into a plain wait that keeps the main loop
    // running, here so that the resize can take effect.
    pump_until([] { return false; }, 300ms);
    int w = 0;
    int h = 0;
    gtk_window_get_size(window->gtk_window(), &w, &h);
    EXPECT_GE(w, 380);
    EXPECT_GE(h, 520);
    // Nothing has set a session cookie yet, so the flow must still be waiting.
    EXPECT_FALSE(done.load());

    // The page completes the sign-in: the web host sets the session cookie.
    ASSERT_TRUE(run_js(window->web_view(), "location.href = '/complete'; return true;"));
    ASSERT_TRUE(pump_until([&] { return done.load(); }, 30s));
    task.join();
    pump_until([] { return false; }, 100ms);

    EXPECT_EQ(current_claude_source(*fake_->app), ClaudeSource::web);
    EXPECT_EQ(current_claude_notice(*fake_->app), std::nullopt);
    EXPECT_EQ(shell().web_window(kConnectWindowLabel), nullptr);
    EXPECT_TRUE(server_saw("/login"));
    EXPECT_TRUE(server_saw("/complete"));
    EXPECT_TRUE(server_saw("/api/account"));
    // The proxy records the targets of its tunnels. All of them must be the test host, so neither
    // the page nor the client asked it for another one.
    for (const auto& target : proxy_->requests()) {
        EXPECT_EQ(target, std::string(kHost) + ":443");
    }

    // The next Claude reading takes the web road with that session.
    ClaudeProviderState state;
    state.cookies = std::make_shared<ShellCookieReader>(fake_->app->services().shell);
    state.client = HttpClient(kHttpTimeout, route_);
    ClaudeContext context;
    context.web_base = kBase;
    auto reading = on_worker(
        [&] { return fetch_claude(state, current_claude_source(*fake_->app), context); });
    ASSERT_TRUE(reading) << message_for_error(reading.error(), "claude");
    EXPECT_EQ(reading->plan, "max");
    ASSERT_TRUE(reading->account);
    EXPECT_EQ(reading->account->source, std::string(kHost) + " sign-in");
    EXPECT_TRUE(reading->account->scope_verified);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.back().path, "/api/organizations/org-1/usage");
    // The exact comparison also shows that lastActiveOrg, which "/complete" set as well, is not
    // sent along.
    EXPECT_EQ(requests.back().header("cookie"), "sessionKey=sk-e2e");
    EXPECT_TRUE(commands_.empty());
}

TEST_F(SignInWindows, PopupsAreNumberedAndCannotOpenMore) {
    auto connect = open_connect_window();
    ASSERT_NE(connect, nullptr);
    auto open = [](WebKitWebView* view, const std::string& url) {
        // window.open returns null when the window is refused. A script that fails counts as
        // refused too.
        auto r = run_js(view, "return window.open('" + url + "') !== null;");
        return r && r->is_boolean() && r->get<bool>();
    };

    EXPECT_TRUE(open(connect->web_view(), kBase + "/popup-a"));
    ASSERT_TRUE(pump_until([&] { return popup_labels().size() == 1; }));
    const std::string first = popup_labels().front();
    ASSERT_TRUE(is_sign_in_popup_label(first)) << first;
    // Later numbers are counted from the first one seen, because other tests in the process may
    // have used some: if the first is 4, the next must be 5, and the one after both are closed 6.
    const uint64_t n = std::stoull(first.substr(kPopupLabelPrefix.size()));
    // The counter is process-wide: in a process of its own this is the first pop-up.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(first, "claude-auth-1");
    }
    EXPECT_TRUE(open(connect->web_view(), kBase + "/popup-b"));
    ASSERT_TRUE(pump_until([&] { return popup_labels().size() == 2; }));
    auto second = shell().web_window(std::string(kPopupLabelPrefix) + std::to_string(n + 1));
    ASSERT_NE(second, nullptr) << "pop-ups take consecutive numbers";
    EXPECT_STREQ(gtk_window_get_title(second->gtk_window()), "Claude sign-in \u00b7 Vantor");
    ASSERT_TRUE(wait_for_page(second->web_view(), "location.pathname === '/popup-b'"));
    EXPECT_TRUE(server_saw("/popup-a"));

    // A pop-up opens nothing; neither does the connect window for a refused address.
    EXPECT_FALSE(open(second->web_view(), kBase + "/from-popup"));
    EXPECT_FALSE(open(connect->web_view(), std::string("http://") + kHost + "/plain"));
    EXPECT_FALSE(open(connect->web_view(), "https://127.0.0.1/"));
    // Gives a request or window that slipped through time to appear before the counts are taken.
    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(popup_labels().size(), 2u);
    EXPECT_FALSE(server_saw("/from-popup"));
    EXPECT_FALSE(server_saw("/plain"));

    // The flow's close of the pop-ups leaves "claude-connect" to its caller.
    std::thread([&] { close_sign_in_windows(shell()); }).join();
    ASSERT_TRUE(pump_until([&] { return popup_labels().empty(); }));
    EXPECT_NE(shell().web_window(kConnectWindowLabel), nullptr);
    // Numbers are never reused.
    EXPECT_TRUE(open(connect->web_view(), kBase + "/popup-c"));
    ASSERT_TRUE(pump_until([&] { return popup_labels().size() == 1; }));
    EXPECT_EQ(popup_labels().front(), std::string(kPopupLabelPrefix) + std::to_string(n + 2));
}

TEST_F(SignInWindows, EveryFrameIsFilteredAndNoBridgeIsThere) {
    auto connect = open_connect_window();
    ASSERT_NE(connect, nullptr);
    // Sub-frames go through the filter too: a frame with user information in its address is
    // never requested, the allowed one is.
    ASSERT_TRUE(run_js(connect->web_view(), R"(
        for (const src of ['https://user@)" + std::string(kHost) + R"(/frame-user',
                           'https://)" + std::string(kHost) + R"(/frame-ok']) {
            const f = document.createElement('iframe');
            f.src = src;
            document.body.appendChild(f);
        }
        return true;)"));
    // The allowed frame is added after the refused one, so its arrival shows that the script got
    // past both. The extra wait covers a refused request that comes late.
    ASSERT_TRUE(pump_until([&] { return server_saw("/frame-ok"); }));
    pump_until([] { return false; }, 500ms);
    EXPECT_FALSE(server_saw("/frame-user"));
    // A top-level move to a refused address does not happen either.
    ASSERT_TRUE(run_js(connect->web_view(), "location.href = 'https://user@" + std::string(kHost) +
                                                "/top-user'; return true;"));
    pump_until([] { return false; }, 500ms);
    EXPECT_FALSE(server_saw("/top-user"));
    EXPECT_EQ(connect->url(), kBase + "/login");

    // The page bridge's name leads nowhere in a sign-in window or its pop-ups.
    const std::string probe = R"(
        let posted = 'no handler';
        try {
            window.webkit.messageHandlers.vantor.postMessage({cmd: 'refresh_now', args: {}});
            posted = 'posted';
        } catch (e) {}
        return posted;)";
    EXPECT_EQ(run_js(connect->web_view(), probe), nlohmann::json("no handler"));
    ASSERT_TRUE(run_js(connect->web_view(), "window.open('" + kBase + "/p'); return true;"));
    ASSERT_TRUE(pump_until([&] { return popup_labels().size() == 1; }));
    auto popup = shell().web_window(popup_labels().front());
    ASSERT_TRUE(wait_for_page(popup->web_view(), "location.pathname === '/p'"));
    EXPECT_EQ(run_js(popup->web_view(), probe), nlohmann::json("no handler"));
    pump_until([] { return false; }, 200ms);
    EXPECT_TRUE(commands_.empty());
    // The widget's own page still reaches the dispatcher.
    EXPECT_EQ(page_call(main_view(), "bridge.invoke('refresh_now')"), (nlohmann::json{{"ok", nullptr}}));
    EXPECT_EQ(commands_, std::vector<std::string>{"refresh_now from main"});
}

}  // namespace
}  // namespace vantor::test
