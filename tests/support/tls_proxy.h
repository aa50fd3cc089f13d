#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::test {

// A throwaway certificate authority and a server certificate for one host name, made for one
// test and trusted nowhere else. PEM texts.
struct TestCertificates {
    std::string ca_pem;
    std::string cert_pem;
    std::string key_pem;

    static TestCertificates generate(const std::string& host);
    // Writes the authority's certificate and returns its path.
    std::filesystem::path write_ca(const std::filesystem::path& dir) const;
};

// An HTTP proxy on 127.0.0.1 standing in for the way to one https host: CONNECT to "host:443"
// is answered by ending TLS here, with the test certificate, and relaying the plain requests to
// a loopback HTTP server. Every other request is refused. All threads end and every socket is
// closed when the proxy is destroyed.
class TlsTestProxy {
  public:
    TlsTestProxy(std::string host, int backend_port, const TestCertificates& certificates);
    ~TlsTestProxy();
    TlsTestProxy(const TlsTestProxy&) = delete;
    TlsTestProxy& operator=(const TlsTestProxy&) = delete;

    // "http://127.0.0.1:PORT".
    std::string url() const;
    // The targets of every CONNECT and the request line of every other request, in order.
    std::vector<std::string> requests() const;

  private:
    void accept_loop();
    void serve(int fd);
    bool stopping() const;

    std::string host_;
    int backend_port_;
    void* ssl_ctx_ = nullptr;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    int port_ = 0;

    mutable std::mutex mutex_;
    bool stop_ = false;
    std::vector<std::string> requests_;
    std::vector<int> open_fds_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace vantor::test
