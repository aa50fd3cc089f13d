/*
 * Judges addresses by their parsed parts instead of by text prefix, and derives origin strings
 * through WebKit. The two functions share no state, and an address without a usable answer yields
 * false or "null".
 */
#include "platform/gtk/navigation.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gobject_ptr.h"
#include "platform/page_origin.h"

namespace vantor::gtk {

bool allow_app_navigation(const std::string& url) {
    if (url == "about:blank") {
        return true;
    }
    GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* userinfo = g_uri_get_userinfo(uri.get());
    const char* host = g_uri_get_host(uri.get());
    return (userinfo == nullptr || userinfo[0] == '\0') && g_uri_get_port(uri.get()) == -1 &&
           scheme != nullptr && g_ascii_strcasecmp(scheme, std::string(kPageScheme).c_str()) == 0 &&
           host != nullptr && g_ascii_strcasecmp(host, std::string(kPageHost).c_str()) == 0;
}

std::string origin_of(const std::string& url) {
    if (url.empty()) {
        return "null";
    }
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(url.c_str());
    if (origin == nullptr) {
        return "null";
    }
    // Addresses without a host (about:, data:) have an opaque origin.
    const char* host = webkit_security_origin_get_host(origin);
    // The text is a separate allocation, so it stays valid after the origin is released below.
    GCharPtr text(host != nullptr && host[0] != '\0' ? webkit_security_origin_to_string(origin)
                                                     : nullptr);
    webkit_security_origin_unref(origin);
    return text ? std::string(text.get()) : std::string("null");
}

}  // namespace vantor::gtk
