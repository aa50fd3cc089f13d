#pragma once

#include <string>
#include <vector>

#include "base/cookie.h"
#include "base/result.h"

namespace vantor {

// The sign-in store the web road reads: the host implements it over the web views' shared
// website data. Worker threads only: a read may wait for the main thread.
class CookieReader {
  public:
    virtual ~CookieReader() = default;
    // Whether there is a store to read now (the host: a shell with window "main"); without one
    // the web road has no session and reads nothing.
    virtual bool available() = 0;
    // The cookies the store would send to `url`; an error when the store answered with one. May
    // throw when the read itself breaks down.
    virtual Result<std::vector<Cookie>> cookies(const std::string& url) = 0;
};

}  // namespace vantor
