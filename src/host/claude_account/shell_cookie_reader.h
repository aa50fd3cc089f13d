#pragma once

#include <string>
#include <vector>

#include "base/cookie.h"
#include "base/result.h"
#include "engine/providers/claude/cookie_reader.h"

namespace vantor {

class Shell;

// The web road's sign-in store: the shell's website data, available while window "main" exists.
class ShellCookieReader : public CookieReader {
  public:
    // Null: never available. Not owned; it lives until exit.
    explicit ShellCookieReader(Shell* shell) : shell_(shell) {}
    bool available() override;
    Result<std::vector<Cookie>> cookies(const std::string& url) override;

  private:
    Shell* shell_;
};

}  // namespace vantor
