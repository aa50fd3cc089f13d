/*
 * Sends GET requests through libcurl and delivers the response in two steps, first the head and
 * then the body. A request gathers its address, headers and timeout, and bad input marks it
 * invalid so that sending refuses it. Each send creates one transfer and drives it on the calling
 * thread until the head is complete; the transfer then moves into the response, paused if a body
 * is waiting. Reading the body resumes that same transfer under a byte cap and the deadline set at
 * the start. The transfer owns its handles, so dropping it at any point ends the exchange.
 */
#include "engine/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/url.h"

namespace vantor {

namespace {

using Clock = std::chrono::steady_clock;

// Compares ASCII header names without regard to case. The sizes must match first, because
// std::equal reads as many bytes from `b` as `a` has. The casts matter: std::tolower is undefined
// for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_token(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (unsigned char c : name) {
        // std::strchr also finds the terminating zero of its string, so a zero byte would pass as
        // a listed symbol without the extra test.
        if (!(std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr) || c == 0) {
            return false;
        }
    }
    return true;
}

// A header value may hold visible ASCII, blanks and bytes from 0x80 on; never control characters.
bool is_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// Refuses blanks, control characters and everything outside ASCII, so such characters must already
// be percent-encoded in the address.
bool is_url_text(std::string_view url) {
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f) {
            return false;
        }
    }
    return true;
}

// Encodes as HTML forms do: "a b&c" becomes "a+b%26c". Each byte of a multi-byte character is
// encoded on its own.
std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Also strips the line end at the back, since libcurl passes header lines with their CR LF.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Removes every occurrence of `needle` from `text`.
std::string without(std::string text, std::string_view needle) {
    if (needle.empty()) {
        return text;
    }
    // Each search starts from the beginning, so an occurrence formed by joining the text around a
    // removed one is found too. An empty needle would match forever, hence the check above.
    for (size_t pos; (pos = text.find(needle)) != std::string::npos;) {
        text.erase(pos, needle.size());
    }
    return text;
}

// Runs once per process and before any handle exists, as each client builds its Shared first.
// Without a working library there is nothing to fall back on, so failure aborts.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            std::fputs("http client\n", stderr);
            std::abort();
        }
    });
}

}  // namespace

// Stricter than is_header_value: bytes from 0x80 on fail as well. An empty text passes.
bool is_visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Request

HttpRequest::HttpRequest(std::string url) : url_(std::move(url)) {
    valid_ = is_url_text(url_) && is_allowed_base(url_);
}

// A bad name or value does not fail here but marks the request invalid, which the later setters do
// not undo; send then refuses it. Setting a name again replaces the earlier header, whatever its
// case.
HttpRequest& HttpRequest::set_header(std::string_view name, std::string_view value,
                                     bool sensitive) {
    if (!is_token(name) || !is_header_value(value)) {
        valid_ = false;
    }
    std::erase_if(headers_, [&](const HttpHeader& h) { return iequals(h.name, name); });
    headers_.push_back(HttpHeader{std::string(name), std::string(value), sensitive});
    return *this;
}

// The first parameter is joined with '?' and later ones with '&'. Name and value are encoded here,
// so callers pass them raw; encoding them beforehand would turn '%' into "%25".
HttpRequest& HttpRequest::append_query(std::string_view name, std::string_view value) {
    url_ += url_.find('?') == std::string::npos ? '?' : '&';
    url_ += form_encode(name) + "=" + form_encode(value);
    return *this;
}

HttpRequest& HttpRequest::set_timeout(std::chrono::milliseconds timeout) {
    timeout_ = timeout;
    return *this;
}

// The copy carries the headers with their `sensitive` marks and the timeout along; an invalid
// request has no clone.
std::optional<HttpRequest> HttpRequest::try_clone() const {
    if (!valid_) {
        return std::nullopt;
    }
    return *this;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& h : headers_) {
        if (iequals(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Client state shared by copies: one connection pool, DNS and TLS session cache.

struct HttpClient::Shared {
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl_lock_data. libcurl takes and
    // releases them through the two callbacks below.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        global_init();
        share = curl_share_init();
        if (share == nullptr) {
            std::fputs("http client\n", stderr);
            std::abort();
        }
        // libcurl keeps this address for the lock callbacks, so the object must not move; that is
        // why copying is deleted.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    // A share cannot be cleaned up while an easy handle still uses it. Each transfer therefore
    // holds a shared_ptr to this object, and the last owner gets here.
    ~Shared() { curl_share_cleanup(share); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
    }
};

// ---------------------------------------------------------------------------------------------
// One transfer, driven on the calling thread through a multi handle so that the head and the
// body can be waited for separately.

struct HttpTransfer {
    std::shared_ptr<HttpClient::Shared> shared;  // outlives the easy handle
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* header_list = nullptr;
    // Kept so that describe_failure can cut the address out of error texts.
    std::string url;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    // Set once in send and covers head and body together, so time spent before read_body counts
    // too.
    Clock::time_point guard_deadline;

    uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // True once the blank line after a final status (200 or higher) has arrived.
    bool head_done = false;
    bool done = false;
    CURLcode result = CURLE_OK;

    // Body reading: off while only the head is wanted (the transfer pauses at the first chunk).
    bool reading = false;
    size_t cap = 0;
    bool too_large = false;
    std::string body;

    // The order matters: the easy handle leaves the multi handle before either is freed, and the
    // header list goes after the handle that points to it. `shared` is released last, being the
    // first member.
    ~HttpTransfer() {
        if (multi != nullptr && easy != nullptr) {
            curl_multi_remove_handle(multi, easy);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        curl_slist_free_all(header_list);
    }

    // Called once per header line. Returning anything other than the full size would make libcurl
    // abort the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<HttpTransfer*>(user);
        const size_t n = size * count;
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // A new status line (after an interim 1xx answer) starts a new head.
            t->headers.clear();
            const size_t sp = line.find(' ');
            // In "HTTP/1.1 200 OK" the blank is at index 8, so characters 9 to 11 give 200; a line
            // too short for three digits leaves the status as it was.
            if (sp != std::string_view::npos && line.size() >= sp + 4) {
                t->status =
                    static_cast<uint16_t>(std::atoi(std::string(line.substr(sp + 1, 3)).c_str()));
            }
            return n;
        }
        if (trim_blanks(line).empty()) {
            // The blank line after an interim answer such as 100 does not finish the head; the
            // real status line is still to come.
            if (t->status >= 200) {
                t->head_done = true;
            }
            return n;
        }
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            t->headers.emplace_back(std::string(line.substr(0, colon)),
                                    std::string(trim_blanks(line.substr(colon + 1))));
        }
        return n;
    }

    // Pausing does not lose the chunk: libcurl holds it and delivers it again once read_body
    // resumes the transfer.
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<HttpTransfer*>(user);
        const size_t n = size * count;
        if (!t->reading) {
            return CURL_WRITEFUNC_PAUSE;
        }
        // Compares with the room left, which avoids overflow in a sum: with a cap of 100 and 80
        // bytes stored, a chunk of 30 exceeds the remaining 20. A body of exactly the cap is
        // accepted.
        if (n > t->cap - std::min(t->cap, t->body.size())) {
            t->too_large = true;
            return 0;  // aborts the transfer
        }
        t->body.append(data, n);
        return n;
    }

    // Drives the transfer until `until()` holds, the transfer ends, or the guard deadline.
    template <class Pred>
    void run(Pred until) {
        while (!done && !until()) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                done = true;
                result = CURLE_FAILED_INIT;
                return;
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    done = true;
                    result = msg->data.result;
                }
            }
            // Tested again before waiting; otherwise a head that has just arrived could sit
            // through a poll of up to a second.
            if (done || until()) {
                return;
            }
            const auto now = Clock::now();
            if (now >= guard_deadline) {
                done = true;
                result = CURLE_OPERATION_TIMEDOUT;
                return;
            }
            // The cast drops fractions, so one millisecond is added: 0.4 ms left becomes a wait of
            // 1 ms rather than a busy loop with 0. The upper limit rechecks the deadline at least
            // once a second.
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(guard_deadline - now);
            curl_multi_poll(multi, nullptr, 0,
                            static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 1, 1000)),
                            nullptr);
        }
    }

    // Prefers libcurl's detailed message and falls back to the general text for the code, as when
    // the guard deadline ended the transfer and the buffer is empty.
    std::string describe_failure() const {
        std::string text = error_buffer[0] != '\0' ? std::string(error_buffer.data())
                                                   : std::string(curl_easy_strerror(result));
        return without(std::move(text), url);
    }
};

HttpClient::HttpClient(std::chrono::milliseconds timeout)
    : timeout_(timeout), shared_(std::make_shared<Shared>()) {}

HttpClient::HttpClient(std::chrono::milliseconds timeout, HttpClientRoute route)
    : timeout_(timeout), shared_(std::make_shared<Shared>()), route_(std::move(route)) {}

HttpClient http_client(std::chrono::milliseconds timeout) {
    return HttpClient(timeout);
}

// Returns as soon as the head is in, whatever its status: a 404 or 500 is a response, not an
// Error. On an early return the transfer's destructor frees whatever was already created.
Result<HttpResponse, Error> HttpClient::send(const HttpRequest& request) const {
    if (!request.valid()) {
        return Error{"Invalid request"};
    }
    // On the heap because libcurl keeps pointers to the transfer and its error buffer, which must
    // stay valid when the response is moved.
    auto t = std::make_unique<HttpTransfer>();
    t->shared = shared_;
    t->url = request.url();
    t->easy = curl_easy_init();
    t->multi = curl_multi_init();
    if (t->easy == nullptr || t->multi == nullptr) {
        return Error{"Could not start the request"};
    }
    auto limit = request.timeout().value_or(timeout_);
    // Zero would mean "no limit" to the transfer library.
    limit = std::max(limit, std::chrono::milliseconds(1));
    // The guard runs 250 ms past libcurl's own limit, so normally libcurl times out first and
    // supplies its own message: a limit of 5000 ms gives a guard of 5250 ms.
    t->guard_deadline = Clock::now() + limit + std::chrono::milliseconds(250);

    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back to the caller as a 3xx response, so the request's headers are not sent
    // on to another address.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which do not work well with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer.data());
    // A proxy's answer to CONNECT is not the host's answer: its status must never pass for the
    // response's (a proxy's 403 would mark the token as rejected).
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (is_loopback_host(url_host(request.url()))) {
        // An empty string turns proxies off, even one named in the environment, so loopback hosts
        // are reached directly.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    } else if (route_) {
        curl_easy_setopt(e, CURLOPT_PROXY, route_->proxy.c_str());
        curl_easy_setopt(e, CURLOPT_CAINFO, route_->ca_file.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if (!request.header("user-agent")) {
        curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(kHttpUserAgent).c_str());
    }
    for (const auto& h : request.headers()) {
        // "Name;" is how an empty value is sent ("Name:" would remove the header).
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        // libcurl copies the line, so the temporary may go. On failure the list built so far is
        // still held by the transfer, which frees it.
        curl_slist* next = curl_slist_append(t->header_list, line.c_str());
        // The line held a secret; wipe the temporary before it is freed.
        if (h.sensitive) {
            std::fill(line.begin(), line.end(), '\0');
        }
        if (next == nullptr) {
            return Error{"Could not start the request"};
        }
        t->header_list = next;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    if (curl_multi_add_handle(t->multi, e) != CURLM_OK) {
        return Error{"Could not start the request"};
    }

    HttpTransfer* raw = t.get();
    raw->run([raw] { return raw->head_done; });
    // A transfer that broke after its head still yields a response; read_body reports that
    // failure.
    if (!raw->head_done) {
        return Error{raw->describe_failure()};
    }
    return HttpResponse(std::move(t));
}

// ---------------------------------------------------------------------------------------------
// Response

HttpResponse::HttpResponse(std::unique_ptr<HttpTransfer> transfer)
    : transfer_(std::move(transfer)) {}
// Defined here, where HttpTransfer is complete, because destroying the unique_ptr needs the full
// type. A moved-from response has no transfer and must not be queried.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

uint16_t HttpResponse::status() const {
    return transfer_->status;
}

// Gives the first match when the host sent a header several times.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : transfer_->headers) {
        if (iequals(k, name)) {
            return v;
        }
    }
    return std::nullopt;
}

// This is the length the host announced, absent when it named none. The bytes that really arrive
// are limited by read_body's cap.
std::optional<uint64_t> HttpResponse::content_length() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
            CURLE_OK ||
        length < 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(length);
}

// Meant to be called once, since the transfer cannot be replayed and the body is moved out. A
// response without a body gives an empty string.
Result<std::string, BodyReadError> HttpResponse::read_body(size_t cap) {
    HttpTransfer& t = *transfer_;
    // Both fields must be set before resuming, because curl_easy_pause may deliver the held chunk
    // from within the call.
    t.reading = true;
    t.cap = cap;
    t.body.clear();
    if (!t.done) {
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
        t.run([] { return false; });
    }
    // Checked before the result: refusing a chunk also makes libcurl report a write error, which
    // would hide the real reason.
    if (t.too_large) {
        return BodyReadError{true};
    }
    // A body cut off by an error or timeout is dropped rather than returned in part.
    if (t.result != CURLE_OK) {
        return BodyReadError{false};
    }
    return std::move(t.body);
}

}  // namespace vantor
