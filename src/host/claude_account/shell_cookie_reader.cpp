/*
 * Reads cookies for an address from the shell's website data; with a null shell it reports itself
 * unavailable and answers a read with an error.
 */
#include "host/claude_account/shell_cookie_reader.h"

#include "host/claude_account/sign_in_windows.h"
#include "platform/shell.h"
#include "platform/website_data.h"

namespace vantor {

bool ShellCookieReader::available() {
    return shell_ != nullptr && window_exists(*shell_, "main");
}

Result<std::vector<Cookie>> ShellCookieReader::cookies(const std::string& url) {
    if (shell_ == nullptr) {
        return Error{kCookiesReadError};
    }
    return shell_->website_data().cookies(url);
}

}  // namespace vantor
