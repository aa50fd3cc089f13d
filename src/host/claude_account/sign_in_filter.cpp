#include "host/claude_account/sign_in_filter.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>

namespace vantor {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool all_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of a parsed address; none when the address does not have it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string out(text);
    curl_free(text);
    return out;
}

// The host parser of the URL standard reads a name whose last label is a number (decimal, or
// hexadecimal with "0x") as an IPv4 address, in any of its short and octal forms.
bool looks_like_ip(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return true;
    }
    std::string_view name = host;
    while (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    const auto dot = name.rfind('.');
    std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
    if (all_digits(last)) {
        return true;
    }
    return last.size() >= 2 && last[0] == '0' && last[1] == 'x' && all_hex(last.substr(2));
}

}  // namespace

bool is_sign_in_popup_label(std::string_view label) {
    return label.starts_with(kPopupLabelPrefix) &&
           all_digits(label.substr(kPopupLabelPrefix.size()));
}

bool is_sign_in_label(std::string_view label) {
    return label == kConnectWindowLabel || is_sign_in_popup_label(label);
}

bool host_in_list(std::span<const std::string_view> list, std::string_view host) {
    for (std::string_view name : list) {
        if (host == name) {
            return true;
        }
        if (host.size() > name.size() && host.ends_with(name) &&
            host[host.size() - name.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

bool sign_in_navigation_allowed(std::string_view url) {
    if (url == "about:blank") {
        return true;
    }
    // The web view hands over addresses already in their serialised form: printable ASCII, the
    // host in its ASCII form. Anything else (blanks, control characters, raw non-ASCII bytes, a
    // backslash that the URL standard would read as a slash) is refused rather than guessed at.
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f || c == '\\') {
            return false;
        }
    }
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed) {
        return false;
    }
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    if (!scheme) {
        return false;
    }
    for (char& c : *scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (*scheme != "https") {
        return false;
    }
    // Any user information, even an empty one, is refused.
    if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD) ||
        url_part(parsed.get(), CURLUPART_OPTIONS)) {
        return false;
    }
    const auto authority_end = text.find_first_of("/?#", text.find("://") + 3);
    if (text.substr(0, authority_end).find('@') != std::string::npos) {
        return false;
    }
    // A written default port is no port at all.
    if (auto port = url_part(parsed.get(), CURLUPART_PORT)) {
        std::string_view digits = *port;
        while (digits.size() > 1 && digits.front() == '0') {
            digits.remove_prefix(1);
        }
        if (!all_digits(digits) || digits != "443") {
            return false;
        }
    }
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    if (!host || host->empty()) {
        return false;
    }
    for (char& c : *host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Brackets and ":" are IPv6 literals; "%" would let an encoded name pass the list test.
        if (c == '[' || c == ']' || c == ':' || c == '%') {
            return false;
        }
    }
    if (looks_like_ip(*host)) {
        return false;
    }
    std::string_view name = *host;
    while (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    if (name.find('.') == std::string_view::npos) {
        return false;
    }
    return !host_in_list(kSignInDenyList, name);
}

}  // namespace vantor
