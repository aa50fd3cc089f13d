#pragma once

#include <string>

namespace vantor::gtk {

// Whether an address is one of the application's own pages: exactly "about:blank", or the page
// scheme with host "localhost" and no user name, password or port. Path, query and fragment are
// not examined.
bool allow_app_navigation(const std::string& url);

// The origin of an address as the web engine sees it ("vantor://localhost"); "null" for an
// opaque one (about:blank, data:).
std::string origin_of(const std::string& url);

}  // namespace vantor::gtk
