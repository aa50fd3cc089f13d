#include "host/claude_account/sign_in_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor {
namespace {

TEST(SignInLabel, OnlyTheConnectWindowAndNumberedPopups) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"claude-connect", true},   {"claude-auth-1", true},    {"claude-auth-007", true},
        {"claude-auth-", false},    {"claude-auth-1a", false},  {"claude-auth-a1", false},
        {"Claude-connect", false},  {"claude-connect2", false}, {"claude-auth--1", false},
        {"claude-auth-1 ", false},  {"main", false},            {"", false},
        {"CLAUDE-AUTH-1", false},   {"claude-auth-\xd9\xa1", false},  // Arabic-Indic one
    };
    for (const auto& [label, expected] : cases) {
        EXPECT_EQ(is_sign_in_label(label), expected) << label;
    }
    EXPECT_TRUE(is_sign_in_popup_label("claude-auth-12"));
    EXPECT_FALSE(is_sign_in_popup_label("claude-connect"));
}

TEST(SignInHostList, NameOrNameUnderIt) {
    EXPECT_TRUE(host_in_list(kSignInDenyList, "local"));
    EXPECT_TRUE(host_in_list(kSignInDenyList, "x.local"));
    EXPECT_TRUE(host_in_list(kSignInDenyList, "a.b.internal"));
    EXPECT_FALSE(host_in_list(kSignInDenyList, "xlocal"));
    EXPECT_FALSE(host_in_list(kSignInDenyList, "xlocal.com"));
    EXPECT_FALSE(host_in_list(kSignInDenyList, "local.com"));
    EXPECT_FALSE(host_in_list(kSignInDenyList, ""));
}

TEST(SignInNavigation, FilterTable) {
    const std::vector<std::pair<std::string, bool>> cases = {
        // about: only the blank page itself.
        {"about:blank", true},
        {"about:blank#x", false},
        {"about:blank?x", false},
        {"about:srcdoc", false},
        {"ABOUT:BLANK", false},
        // Schemes.
        {"https://claude.ai/login", true},
        {"HTTPS://Claude.AI/login", true},
        {"http://claude.ai/login", false},
        {"data:text/html,hi", false},
        {"blob:https://claude.ai/1234", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"wss://claude.ai/", false},
        {"vantor://localhost/index.html", false},
        {"", false},
        // User information and ports.
        {"https://user@claude.ai/", false},
        {"https://user:pw@claude.ai/", false},
        {"https://:pw@claude.ai/", false},
        {"https://@claude.ai/", false},
        {"https://claude.ai:443/", true},
        {"https://claude.ai:8443/", false},
        {"https://claude.ai:4430/", false},
        {"https://claude.ai:44/", false},
        // Hosts.
        {"https://127.0.0.1/", false},
        {"https://10.0.0.1/", false},
        {"https://0x7f.0.0.1/", false},
        {"https://2130706433/", false},
        {"https://1.2.3.4./", false},
        {"https://[::1]/", false},
        {"https://[2001:db8::1]/", false},
        {"https://intranet/", false},
        {"https://claude.ai./", true},
        {"https://claude.ai../", true},
        {"https://com./", false},
        {"https://accounts.google.com/o/oauth2", true},
        // Deny list.
        {"https://localhost/", false},
        {"https://app.localhost/", false},
        {"https://x.local/", false},
        {"https://x.local./", false},
        {"https://xlocal.com/", true},
        {"https://router.home/", false},
        {"https://nas.lan/", false},
        {"https://svc.internal/", false},
        {"https://claude.test/", false},
        {"https://x.invalid/", false},
        {"https://X.LOCAL/", false},
        {"https://local.example/", true},
        // What the parser could read differently from the web view is refused.
        {"https://claude.ai\\@evil.com/", false},
        {"https://claude.ai /", false},
        {"https://clau\tde.ai/", false},
        {"https://x.%6cocal/", false},
        {"https://cl\xc3\xa4ude.ai/", false},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(sign_in_navigation_allowed(url), expected) << url;
    }
}

}  // namespace
}  // namespace vantor
