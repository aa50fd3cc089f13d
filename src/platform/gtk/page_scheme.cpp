/*
 * Answers page requests from the asset table without touching the file system. WebKit calls the
 * static handler with the registered copy, which checks method, address and path in that order.
 * Both outcomes, a found asset and a refusal, go through one function that builds the response, so
 * the sniffing and caching headers are the same on each.
 */
#include "platform/gtk/page_scheme.h"

#include <cstring>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/page_origin.h"

namespace vantor::gtk {

namespace {

// The stream reads data in place without copying or freeing it, so the bytes must outlive this
// call, until WebKit has read them. A null policy leaves out the Content-Security-Policy header.
void finish(WebKitURISchemeRequest* request, guint status, const char* reason, const void* data,
            gsize size, const std::string& content_type, const std::string* policy) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(data, size, nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string header_type = content_type;
    // "text/html" is sent as "text/html; charset=utf-8", while "image/png" stays as it is.
    // Searching with rfind from position 0 matches only at the start.
    if (content_type.rfind("text/", 0) == 0 || content_type == "application/json" ||
        content_type == "image/svg+xml") {
        header_type += "; charset=utf-8";
    }
    soup_message_headers_append(headers, "Content-Type", header_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (policy != nullptr) {
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    }
    // The response takes ownership of the headers.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void refuse(WebKitURISchemeRequest* request, guint status, const char* reason) {
    // Static storage keeps the body valid while the stream is still being read after this function
    // returns. The 405 answer carries the same text.
    static const char kBody[] = "Not found";
    finish(request, status, reason, kBody, std::strlen(kBody), "text/plain", nullptr);
}

}  // namespace

// The registered copy has its own policy text but only refers to the asset table, so the table
// must outlive the last request served.
void PageScheme::register_on(WebKitWebContext* context) const {
    std::string scheme(kPageScheme);
    // The context owns its own copy: it may outlive the shell by a few late requests.
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), &PageScheme::handle, new PageScheme(*this),
        [](gpointer self) { delete static_cast<PageScheme*>(self); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void PageScheme::handle(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<const PageScheme*>(self)->serve(request);
}

void PageScheme::serve(WebKitURISchemeRequest* request) const {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A null method is treated as GET.
    if (method != nullptr && std::strcmp(method, "GET") != 0) {
        refuse(request, 405, "Method Not Allowed");
        return;
    }
    GUriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
    bool local = false;
    if (uri) {
        const char* host = g_uri_get_host(uri.get());
        // The host must match exactly, including case, and even empty user info is refused.
        local = host != nullptr && kPageHost == host && g_uri_get_port(uri.get()) == -1 &&
                g_uri_get_userinfo(uri.get()) == nullptr;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = local && path != nullptr ? assets_.find(path) : nullptr;
    // An asset without a content type is answered like a missing one, so no file goes out untyped.
    if (asset == nullptr || asset->content_type.empty()) {
        refuse(request, 404, "Not Found");
        return;
    }
    std::string type(asset->content_type);
    finish(request, 200, "OK", asset->bytes.data(), asset->bytes.size(), type,
           is_html(type) ? &policy_text_ : nullptr);
}

}  // namespace vantor::gtk
