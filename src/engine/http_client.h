#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/product.h"
#include "base/result.h"

namespace vantor {

// Whole request, from sending to the end of the response body.
inline constexpr std::chrono::milliseconds kHttpTimeout{15000};

struct HttpHeader {
    std::string name;
    std::string value;
    // Never printed or kept in any text the program produces.
    bool sensitive = false;
};

// A GET request as it will be sent. Building errors (a disallowed address, a header name that
// is not a token, a header value with control characters) are remembered: such a request cannot
// be copied and is never sent.
class HttpRequest {
  public:
    // The address must be https://, or http:// to a loopback host.
    explicit HttpRequest(std::string url);

    // Sets a header, replacing every header of the same name (names compare case-insensitively).
    HttpRequest& set_header(std::string_view name, std::string_view value, bool sensitive = false);
    // Appends one form-encoded query pair.
    HttpRequest& append_query(std::string_view name, std::string_view value);
    // Replaces the client's time limit for this request.
    HttpRequest& set_timeout(std::chrono::milliseconds timeout);

    bool valid() const { return valid_; }
    // A copy for another attempt; nothing when the request carries a building error.
    std::optional<HttpRequest> try_clone() const;

    const std::string& url() const { return url_; }
    const std::vector<HttpHeader>& headers() const { return headers_; }
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::chrono::milliseconds> timeout() const { return timeout_; }

  private:
    std::string url_;
    std::vector<HttpHeader> headers_;
    std::optional<std::chrono::milliseconds> timeout_;
    bool valid_ = true;
};

// Why a body could not be read.
struct BodyReadError {
    bool too_large = false;  // else the transfer failed (connection, time limit)
};

struct HttpTransfer;

// A response whose head has arrived; the body is read on demand. Dropping a response unread
// closes its connection.
class HttpResponse {
  public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    uint16_t status() const;
    // The first header of that name (case-insensitive), its bytes as received without the
    // surrounding blanks.
    std::optional<std::string> header(std::string_view name) const;
    // The announced Content-Length, when there is one.
    std::optional<uint64_t> content_length() const;
    // Reads the rest of the body chunk by chunk into one buffer. A chunk that would take the
    // buffer past `cap` bytes ends the read with too_large; exactly `cap` bytes are accepted.
    Result<std::string, BodyReadError> read_body(size_t cap);

  private:
    friend class HttpClient;
    explicit HttpResponse(std::unique_ptr<HttpTransfer> transfer);
    std::unique_ptr<HttpTransfer> transfer_;
};

// A fixed way to the hosts, for tests that stand in for a remote https host: every request that
// is not to a loopback address goes through the proxy, and server certificates are checked
// against the given file instead of the system's store. Production clients have none.
struct HttpClientRoute {
    std::string proxy;    // "http://127.0.0.1:PORT"
    std::string ca_file;  // PEM
};

// The shared HTTP client: a time limit per request, redirects never followed, a default user
// agent that a request's own user-agent header replaces. Copies share one connection pool;
// safe to use from several threads.
class HttpClient {
  public:
    explicit HttpClient(std::chrono::milliseconds timeout = kHttpTimeout);
    HttpClient(std::chrono::milliseconds timeout, HttpClientRoute route);

    // A GET request for the address.
    HttpRequest get(std::string url) const { return HttpRequest(std::move(url)); }
    // Sends the request and waits for the response head (not the body). The error text is
    // the transfer library's description with the request address removed.
    Result<HttpResponse, Error> send(const HttpRequest& request) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

    struct Shared;

  private:
    std::chrono::milliseconds timeout_;
    std::shared_ptr<Shared> shared_;
    std::optional<HttpClientRoute> route_;
};

// Builds the client; stops the program with "http client" if the platform refuses.
HttpClient http_client(std::chrono::milliseconds timeout = kHttpTimeout);

// Printable ASCII and tab only.
bool is_visible_ascii(std::string_view text);

}  // namespace vantor
