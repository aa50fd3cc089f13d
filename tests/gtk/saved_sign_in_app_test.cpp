// The real program finds a web sign-in saved by an earlier run: with source "auto" it switches to
// the web road and reads usage through it; with source "code" it stays on Claude Code.

#include <libsoup/soup.h>

#include <filesystem>
#include <string>

#include "engine/settings.h"
#include "harness.h"
#include "support/app_program.h"
#include "support/http_test_server.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;

// Writes the session cookie into the program's persistent cookie store, as a sign-in would.
void save_sign_in(const fs::path& data_dir, const std::string& host) {
    const fs::path store = data_dir / "webkit" / "data";
    fs::create_directories(store);
    for (fs::path p = store; p != data_dir.parent_path(); p = p.parent_path()) {
        fs::permissions(p, fs::perms::owner_all);
    }
    SoupCookieJar* jar = soup_cookie_jar_db_new((store / "cookies.sqlite").c_str(), FALSE);
    SoupCookie* cookie = soup_cookie_new("sessionKey", "sk-saved", host.c_str(), "/", 86400);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_jar_add_cookie(jar, cookie);  // takes the cookie
    g_object_unref(jar);
}

// The program with its directories in a temporary folder and only loopback hosts.
AppProgram start_app(const TempDir& home, const std::string& web_base) {
    return AppProgram(home, {},
                      {
                          {"XDG_CONFIG_HOME", (home / "config").string()},
                          {"XDG_DATA_HOME", (home / "data").string()},
                          {"VANTOR_CREDENTIALS", (home / "no-credentials").string()},
                          {"CLAUDE_CONFIG_DIR", std::nullopt},
                          // The only instance: other tests' programs on the shared session bus
                          // would otherwise take this launch for their second one.
                          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                          {"VANTOR_CLAUDE_WEB_BASE", web_base},
                      });
}

struct Outcome {
    std::optional<ClaudeSource> source;  // as saved at the end
    bool read_usage = false;
};

Outcome run_with_saved_sign_in(std::optional<ClaudeSource> saved_source) {
    TempDir home;
    const fs::path config = home / "config" / "dev.pellwick.vantor.customer";
    if (saved_source) {
        Settings settings = default_settings();
        settings.claude_source = *saved_source;
        fs::create_directories(config);
        EXPECT_TRUE(save_settings(config / "settings.json", settings));
    }
    save_sign_in(home / "data" / "dev.pellwick.vantor.customer", "127.0.0.1");

    HttpTestServer server;
    server.set_handler([](const RecordedRequest& r) {
        if (r.header("cookie") != "sessionKey=sk-saved") {
            return ScriptedResponse::with_status(401);
        }
        if (r.path == "/api/account") {
            return ScriptedResponse::json(200, R"({"uuid": "acct-1", "memberships": [
                {"organization": {"uuid": "org-1", "capabilities": ["claude_pro"]}}]})");
        }
        return ScriptedResponse::json(
            200, R"({"five_hour": {"utilization": 42, "resets_at": "2030-01-01T00:00:00Z"}})");
    });
    auto saw_usage = [&] {
        for (const auto& r : server.requests()) {
            if (r.path == "/api/organizations/org-1/usage") {
                return true;
            }
        }
        return false;
    };
    auto source = [&]() -> std::optional<ClaudeSource> {
        auto file = read_settings_file(config / "settings.json");
        return file ? std::optional(file->settings.claude_source) : std::nullopt;
    };

    Outcome run;
    {
        AppProgram program = start_app(home, server.base_url());
        if (!saved_source) {
            // The check of the saved sign-in switches "auto" to "web", then the reading follows.
            run.read_usage = pump_until(saw_usage, 30s);
        } else {
            // Time for the check and a first reading.
            pump_until([] { return false; }, 5s);
            run.read_usage = saw_usage();
        }
    }
    run.source = source();
    return run;
}

TEST(SavedSignInApp, AutoSwitchesToTheWebRoadAndCodeStays) {
    ASSERT_TRUE(open_display());
    Outcome automatic = run_with_saved_sign_in(std::nullopt);
    EXPECT_TRUE(automatic.read_usage);
    EXPECT_EQ(automatic.source, ClaudeSource::web);

    Outcome code = run_with_saved_sign_in(ClaudeSource::code);
    EXPECT_FALSE(code.read_usage);
    EXPECT_EQ(code.source, ClaudeSource::code);
}

}  // namespace
}  // namespace vantor::test
