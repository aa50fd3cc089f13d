#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/claude_account/shell_cookie_reader.h"
#include "engine/providers/claude/web_road.h"
#include "support/scripted_store.h"

namespace vantor {
namespace {

using test::make_cookie;
using test::StoreShell;

constexpr const char* kWebBase = "https://web.example";

// The host's side of "no window or no shell means no session": the reader is available only
// with a shell whose window "main" exists, and the web road reads nothing otherwise.
TEST(ShellCookieReader, AvailableOnlyWhileWindowMainExists) {
    StoreShell shell;
    shell.store.set({make_cookie("sessionKey", "sk"), make_cookie("lastActiveOrg", "org")});

    ShellCookieReader without_window(&shell);
    EXPECT_FALSE(without_window.available());
    auto none = load_web_session(&without_window, kWebBase);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(shell.store.reads(), 0);

    ShellCookieReader headless(nullptr);
    EXPECT_FALSE(headless.available());
    none = load_web_session(&headless, kWebBase);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    shell.add_main_window();
    ShellCookieReader reader(&shell);
    EXPECT_TRUE(reader.available());
    auto session = load_web_session(&reader, kWebBase);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->has_value());
    EXPECT_EQ((*session)->session_key, "sk");
    EXPECT_EQ((*session)->last_active_org, "org");
    EXPECT_EQ(shell.store.urls(), std::vector<std::string>{kWebBase});

    ASSERT_TRUE(shell.fake_window("main")->close());
    EXPECT_FALSE(reader.available());
    none = load_web_session(&reader, kWebBase);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(shell.store.reads(), 1) << "a closed window main means no store read";
}

TEST(ShellCookieReader, AStoreErrorIsPassedOn) {
    StoreShell shell;
    shell.add_main_window();
    shell.store.fail_reads(true);
    ShellCookieReader reader(&shell);
    auto cookies = reader.cookies(kWebBase);
    ASSERT_FALSE(cookies);
    EXPECT_EQ(cookies.error().message, kCookiesReadError);
}

}  // namespace
}  // namespace vantor
