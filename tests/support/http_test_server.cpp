/*
 * Runs a small HTTP server on loopback sockets, so tests can script answers and inspect what a
 * client sent. One acceptor thread gives each connection its own worker, which reads a single
 * request, records it, picks an answer and sends it with the scripted delay, framing or stall.
 * Test threads and workers share the request log, the scripts and the stop flag under one mutex,
 * and one condition variable signals new requests and the stop. Each poll on a socket also watches
 * a wake pipe, which lets destruction end it. An answer must be scripted before the client's
 * request is complete, because it is chosen as the request is recorded.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantor::test {

namespace {

// The size check comes first because this form of std::equal takes no end for b. The casts are
// needed because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Used when a response has no reason of its own. An unlisted code such as 418 gets "Status", so
// the status line still has a phrase.
std::string reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// Tested before each read, so a head without its blank line can grow to at most 65536 + 4096 bytes
// before serve gives up.
constexpr size_t kMaxHead = 65536;

}  // namespace

// A header sent with an empty value gives an empty string, which differs from nullopt for an
// absent one.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) {
            return v;
        }
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) {
            out.push_back(v);
        }
    }
    return out;
}

ScriptedResponse ScriptedResponse::json(int status, std::string body) {
    ScriptedResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

ScriptedResponse ScriptedResponse::with_status(int status) {
    ScriptedResponse r;
    r.status = status;
    return r;
}

HttpTestServer::HttpTestServer() {
    default_ = ScriptedResponse::with_status(404);
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        throw std::runtime_error("socket failed");
    }
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses the pipe and the listening socket. Clients can connect
    // as soon as the constructor returns.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        // Setting the flag under the mutex keeps pause_for from missing the notification between
        // its check and its sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // The pipe stays readable, which wakes every poll at once.
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], "x", 1);
    // The acceptor is joined before the workers are collected, so no worker can be added
    // afterwards.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Workers take mutex_ themselves while finishing, so joining them with it held could
        // deadlock.
        workers.swap(workers_);
    }
    for (auto& t : workers) {
        t.join();
    }
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

std::string HttpTestServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void HttpTestServer::enqueue(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

void HttpTestServer::set_default(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    default_ = std::move(response);
}

void HttpTestServer::set_handler(std::function<ScriptedResponse(const RecordedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpTestServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void HttpTestServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Counts everything recorded since the last clear: with 2 in the log, waiting for 3 means one
// more. True says the request was recorded, not that its answer was sent.
bool HttpTestServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool HttpTestServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool HttpTestServer::pause_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // The predicate keeps notifications for new requests, which share changed_, from ending the
    // pause early.
    return !changed_.wait_for(lock, d, [&] { return stop_; });
}

void HttpTestServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before accept, so a stop wins over a waiting connection.
        if (fds[1].revents != 0) {
            return;
        }
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        // The stop may come after the poll. No worker will own this socket then, so it is closed
        // here.
        if (stop_) {
            ::close(fd);
            return;
        }
        // The worker owns the socket and closes it after serve, so serve can return at any point
        // without cleaning up.
        workers_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

bool HttpTestServer::send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        // send may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

ScriptedResponse HttpTestServer::answer_for(const RecordedRequest& request) {
    std::function<ScriptedResponse(const RecordedRequest&)> handler;
    ScriptedResponse answer;
    {
        // Recording and choosing share one lock, so without a handler, concurrent requests take
        // queued answers in the order they are logged.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (handler_) {
            handler = handler_;
        } else if (!queue_.empty()) {
            answer = std::move(queue_.front());
            queue_.pop_front();
        } else {
            answer = default_;
        }
    }
    changed_.notify_all();
    // The handler runs on a copy and without the lock, so it may call requests() or enqueue().
    // Several workers can be in it at once.
    return handler ? handler(request) : answer;
}

void HttpTestServer::serve(int fd) {
    std::string buffer;
    size_t head_end = std::string::npos;
    char chunk[4096];
    auto read_more = [&]() -> bool {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return false;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    };
    // Searches the whole buffer after each read, so a blank line split across two reads is still
    // found.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHead || !read_more()) {
            return;
        }
    }

    RecordedRequest request;
    // A view into buffer, so parsing must finish before the body loop clears it.
    std::string_view head(buffer.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The first and last spaces bound the target: "GET /a?b=1 HTTP/1.1" gives target "/a?b=1",
    // then path "/a" and query "b=1". A line with fewer than two spaces ends the connection
    // unrecorded.
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
        return;
    }
    request.method = std::string(request_line.substr(0, sp1));
    request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
        size_t e = rest.find("\r\n");
        std::string_view line = rest.substr(0, e);
        rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trim(line.substr(colon + 1))));
    }
    // The read that completed the head may already have brought part of the body.
    std::string body = buffer.substr(head_end + 4);
    if (auto len = request.header("content-length")) {
        size_t want = std::strtoul(len->c_str(), nullptr, 10);
        while (body.size() < want) {
            // Emptied so that the next read leaves only new bytes to append.
            buffer.clear();
            if (!read_more()) {
                return;
            }
            body += buffer;
        }
        body.resize(want);
    }
    request.body = std::move(body);

    // Reached only with the announced body complete, so a request cut off earlier is never
    // counted.
    ScriptedResponse r = answer_for(request);
    if (r.drop_connection) {
        return;
    }
    if (r.head_delay.count() > 0 && !pause_for(r.head_delay)) {
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      (r.reason.empty() ? reason_phrase(r.status) : r.reason) + "\r\n";
    for (const auto& [k, v] : r.headers) {
        out += k + ": " + v + "\r\n";
    }
    // Chunked wins over an announced length, which wins over the real one. The announced text is
    // sent unchecked, even when content_length is false.
    if (r.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (r.announced_length) {
        out += "Content-Length: " + *r.announced_length + "\r\n";
    } else if (r.content_length) {
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!send_all(fd, out)) {
        return;
    }

    // With a 10-byte body, a stall at 4 sends 4 bytes; a stall at 50 sends all 10 and does not
    // hold the connection.
    const size_t limit = std::min(r.body.size(), r.stall_after_body_bytes.value_or(r.body.size()));
    // At least 1, since a step of 0 would never advance. Ten bytes in steps of 4 go out as 4, 4
    // and 2, also when the body is not chunked.
    const size_t step = std::max<size_t>(r.chunk_size, 1);
    for (size_t pos = 0; pos < limit; pos += step) {
        std::string_view piece = std::string_view(r.body).substr(pos, std::min(step, limit - pos));
        std::string framed;
        if (r.chunked) {
            char size_line[32];
            // Chunk sizes are hexadecimal: 16384 bytes are announced as "4000".
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
            framed = std::string(size_line) + std::string(piece) + "\r\n";
        } else {
            framed = std::string(piece);
        }
        if (!send_all(fd, framed)) {
            return;
        }
    }
    if (r.stall_after_body_bytes && *r.stall_after_body_bytes < r.body.size()) {
        // Hold the connection until the client closes it or the server stops.
        while (!stopping()) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
                return;
            }
            if (::recv(fd, chunk, sizeof chunk, 0) <= 0) {
                return;
            }
        }
        return;
    }
    // The zero-size chunk marks the end of the body. It is the whole body when the script's is
    // empty, and a stalled response never gets it.
    if (r.chunked) {
        send_all(fd, "0\r\n\r\n");
    }
    ::shutdown(fd, SHUT_WR);
    // Drain until the client closes, so the close never resets unread data.
    for (int i = 0; i < 100; ++i) {
        // 50 ms of silence also ends the drain, and the loop stops after 100 reads, so a client
        // that stays connected cannot hold the worker for long.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0 || fds[1].revents != 0) {
            return;
        }
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0) {
            return;
        }
    }
}

}  // namespace vantor::test
