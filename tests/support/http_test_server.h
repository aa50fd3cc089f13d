#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantor::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived, headers in wire order with their names as sent.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as on the request line
    std::string path;
    std::string query;  // without the "?"; empty when none
    HeaderList headers;
    std::string body;

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // Every header of that name, in order.
    std::vector<std::string> header_values(std::string_view name) const;
};

// What the server sends back for one request.
struct ScriptedResponse {
    int status = 200;
    std::string reason;  // defaults to a standard phrase
    HeaderList headers;
    std::string body;
    // Content-Length is sent unless the body is chunked or this is false (then the end of the
    // body is the end of the connection).
    bool content_length = true;
    // A Content-Length value to announce instead of the body's real size.
    std::optional<std::string> announced_length;
    bool chunked = false;
    size_t chunk_size = 16384;
    // The server stops sending after this many body bytes and holds the connection open until
    // the client gives up or the server stops.
    std::optional<size_t> stall_after_body_bytes;
    // Waits this long before sending the head (the client may give up first).
    std::chrono::milliseconds head_delay{0};
    // Closes the connection without sending anything.
    bool drop_connection = false;

    static ScriptedResponse json(int status, std::string body);
    static ScriptedResponse with_status(int status);
};

// A real HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests. Records every request
// and answers each from the queue of scripted responses (the default answer when the queue is
// empty), or from a handler. Every connection is closed after its answer. All threads end and
// every socket is closed when the server is destroyed.
class HttpTestServer {
  public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:PORT", no trailing slash.
    std::string base_url() const;
    int port() const { return port_; }

    void enqueue(ScriptedResponse response);
    void set_default(ScriptedResponse response);
    // Replaces queue and default: every request is answered by the handler.
    void set_handler(std::function<ScriptedResponse(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    size_t request_count() const;
    void clear_requests();
    // Waits until this many requests have arrived; false on timeout.
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout);

  private:
    void accept_loop();
    void serve(int fd);
    ScriptedResponse answer_for(const RecordedRequest& request);
    bool send_all(int fd, std::string_view bytes);
    bool stopping() const;
    // Sleeps until the server stops or the time has passed; false when stopping.
    bool pause_for(std::chrono::milliseconds d);

    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::vector<RecordedRequest> requests_;
    std::deque<ScriptedResponse> queue_;
    ScriptedResponse default_;
    std::function<ScriptedResponse(const RecordedRequest&)> handler_;
    std::vector<int> open_fds_;

    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace vantor::test
