#pragma once

#include <span>
#include <string_view>

namespace vantor {

// The sign-in windows: the connect flow's window, and its pop-ups "claude-auth-N".
inline constexpr std::string_view kConnectWindowLabel = "claude-connect";
inline constexpr std::string_view kPopupLabelPrefix = "claude-auth-";
inline constexpr std::string_view kConnectWindowTitle = "Connect Claude \u00b7 Vantor";
inline constexpr std::string_view kPopupWindowTitle = "Claude sign-in \u00b7 Vantor";

// The loopback name and the top-level labels of local, home and private networks, of tests and
// of invalid names: a sign-in window never loads them.
inline constexpr std::string_view kSignInDenyList[] = {"localhost", "local", "internal", "home",
                                                      "lan",       "test",  "invalid"};

// "claude-connect", or "claude-auth-" followed by one or more ASCII digits.
bool is_sign_in_label(std::string_view label);
// "claude-auth-" followed by digits (the pop-ups, not the connect window).
bool is_sign_in_popup_label(std::string_view label);

// True when the host equals a listed name or ends with "." and a listed name.
bool host_in_list(std::span<const std::string_view> list, std::string_view host);

// What a sign-in window may load: exactly "about:blank", or an https address with no user
// information, no port other than 443, and a dotted host name that is neither an IP address
// nor on the deny list. Anything the parser cannot read is refused.
bool sign_in_navigation_allowed(std::string_view url);

}  // namespace vantor
