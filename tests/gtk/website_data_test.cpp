/*
 * Exercises the cookie store of a real shell: cookies are added on the main thread, then read or
 * cleared from a worker. The blocking calls depend on the main loop for their answer, so on_worker
 * runs them on a second thread while this one pumps. The tests cover filtering by address,
 * clearing, the refusal on the main thread and survival across a new shell.
 */
#include <filesystem>
#include <thread>

#include "harness.h"

namespace vantor::test {
namespace {

// Adds a cookie on the main thread and waits for the store to take it.
void add_cookie(gtk::GtkShell& shell, const char* name, const char* value, const char* domain) {
    // The lifetime of 3600 seconds makes this a persistent cookie; a session cookie would have no
    // expiry to check and would not be kept on disk.
    SoupCookie* cookie = soup_cookie_new(name, value, domain, "/", 3600);
    soup_cookie_set_secure(cookie, TRUE);
    soup_cookie_set_http_only(cookie, TRUE);
    bool done = false;
    bool ok = false;
    shell.gtk_website_data().add_cookie(cookie, [&](Status s) {
        ok = s.ok();
        done = true;
    });
    soup_cookie_free(cookie);
    ASSERT_TRUE(pump_until([&] { return done; }));
    ASSERT_TRUE(ok);
}

// Runs fn on a worker thread while the main loop keeps running.
template <class F>
auto on_worker(F fn) {
    // Holds the worker's result without needing a default constructor for its type; fn must return
    // a value.
    std::optional<decltype(fn())> result;
    bool finished = false;
    std::thread worker([&] {
        result.emplace(fn());
        finished = true;
    });
    // A timeout is recorded but does not return, since the thread has to be joined before it is
    // destroyed.
    EXPECT_TRUE(pump_until([&] { return finished; }, 30s));
    worker.join();
    return std::move(*result);
}

TEST_F(ShellTest, CookiesAreReadFromAWorkerAndGoneAfterClearing) {
    add_cookie(shell(), "sessionKey", "sk-test-1", "claude.test");
    add_cookie(shell(), "lastActiveOrg", "org-1", "claude.test");
    add_cookie(shell(), "other", "x", "elsewhere.test");

    WebsiteData& data = shell().website_data();
    auto cookies = on_worker([&] { return data.cookies("https://claude.test/api/account"); });
    ASSERT_TRUE(cookies) << cookies.error().message;
    std::map<std::string, Cookie> by_name;
    for (const auto& c : *cookies) {
        by_name[c.name] = c;
    }
    // Three cookies were added; the one for elsewhere.test must not be returned for a claude.test
    // address.
    ASSERT_EQ(by_name.size(), 2u);
    EXPECT_EQ(by_name["sessionKey"].value, "sk-test-1");
    EXPECT_EQ(by_name["sessionKey"].domain, "claude.test");
    EXPECT_TRUE(by_name["sessionKey"].secure);
    EXPECT_TRUE(by_name["sessionKey"].http_only);
    EXPECT_TRUE(by_name["sessionKey"].expires.has_value());
    EXPECT_EQ(by_name["lastActiveOrg"].value, "org-1");

    // On the main thread the blocking forms refuse instead of stalling the loop.
    EXPECT_FALSE(data.cookies("https://claude.test/"));
    EXPECT_FALSE(data.clear_all());

    auto cleared = on_worker([&] { return data.clear_all(); });
    EXPECT_TRUE(cleared);
    auto after = on_worker([&] { return data.cookies("https://claude.test/api/account"); });
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
    // Clearing covers the whole store, not just the host that was read above.
    auto elsewhere = on_worker([&] { return data.cookies("https://elsewhere.test/"); });
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(elsewhere->empty());
}

TEST_F(ShellTest, CookieStoreIsPersistentUnderTheDataDirectory) {
    add_cookie(shell(), "sessionKey", "sk-kept", "claude.test");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "web" / "data" / "cookies.sqlite"));
    // The new shell opens the same data directory, so the cookie can come back only from disk.
    // References taken from the old shell must not be used past this point.
    recreate_shell();
    auto cookies =
        on_worker([&] { return shell().website_data().cookies("https://claude.test/"); });
    ASSERT_TRUE(cookies);
    ASSERT_EQ(cookies->size(), 1u);
    EXPECT_EQ(cookies->front().value, "sk-kept");
}

}  // namespace
}  // namespace vantor::test
