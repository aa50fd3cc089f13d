#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace vantor {

class AppHandle;

inline constexpr LogicalSize kConnectWindowSize{480, 720};
inline constexpr LogicalSize kConnectWindowMinSize{380, 520};

// The sign-in window "claude-connect" on "/login" of the web host; its pop-ups go through
// open_sign_in_popup and every navigation through the sign-in filter.
WindowOptions connect_window_options(std::shared_ptr<AppHandle> app, const std::string& web_base);

// The new-window handler of "claude-connect" (main thread): a pop-up "claude-auth-N" for an
// address the sign-in filter allows, which itself may open nothing; nullptr denies.
std::shared_ptr<Window> open_sign_in_popup(Shell& shell, const NewWindowRequest& request);

// The number the next pop-up takes (process-wide, from 1, never reused).
uint64_t next_sign_in_popup_number();

// Worker side: each waits for the main thread unless it says it posts.
bool window_exists(Shell& shell, std::string_view label);
// Shows the window, centres it when asked, raises and focuses it; the first failure ends it.
Status bring_window_to_front(Shell& shell, std::string_view label, bool center);
// Posts a close of the window; nothing when there is none.
void close_window(Shell& shell, std::string_view label);
// Posts a close of every sign-in pop-up ("claude-connect" is left to the caller).
void close_sign_in_windows(Shell& shell);

}  // namespace vantor
