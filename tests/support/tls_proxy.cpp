#include "support/tls_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace vantor::test {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what);
    }
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

std::string pem_of(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ssl_write_all(SSL* ssl, const char* data, size_t size) {
    while (size > 0) {
        int n = SSL_write(ssl, data, static_cast<int>(size));
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

TestCertificates TestCertificates::generate(const std::string& host) {
    KeyPtr ca_key(EVP_EC_gen("prime256v1"));
    KeyPtr key(EVP_EC_gen("prime256v1"));
    check(ca_key && key, "key");
    CertPtr ca = make_cert(ca_key.get(), "Vantor throwaway test CA", 1, nullptr);
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

    CertPtr cert = make_cert(key.get(), host.c_str(), 2, ca.get());
    add_ext(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), ca.get(), NID_subject_alt_name, ("DNS:" + host).c_str());
    add_ext(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "sign");

    return TestCertificates{pem_of(ca.get()), pem_of(cert.get()), pem_of(key.get())};
}

std::filesystem::path TestCertificates::write_ca(const std::filesystem::path& dir) const {
    auto path = dir / "test-ca.pem";
    std::ofstream(path, std::ios::binary) << ca_pem;
    return path;
}

TlsTestProxy::TlsTestProxy(std::string host, int backend_port, const TestCertificates& certificates)
    : host_(std::move(host)), backend_port_(backend_port) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "context");
    ssl_ctx_ = ctx;
    BioPtr cert_bio(BIO_new_mem_buf(certificates.cert_pem.data(),
                                    static_cast<int>(certificates.cert_pem.size())));
    CertPtr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    BioPtr key_bio(BIO_new_mem_buf(certificates.key_pem.data(),
                                   static_cast<int>(certificates.key_pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    check(cert && key && SSL_CTX_use_certificate(ctx, cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key.get()) == 1,
          "server certificate");

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listen_fd_, 32) == 0,
          "listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    check(::pipe2(wake_pipe_, O_CLOEXEC) == 0, "pipe");
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestProxy::~TlsTestProxy() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        for (int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    char byte = 0;
    (void)::write(wake_pipe_[1], &byte, 1);
    acceptor_.join();
    for (auto& t : workers_) {
        t.join();
    }
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string TlsTestProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TlsTestProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool TlsTestProxy::stopping() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

void TlsTestProxy::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0 || stopping()) {
            return;
        }
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stop_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void TlsTestProxy::serve(int fd) {
    int backend = -1;
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        std::erase(open_fds_, fd);
        std::erase(open_fds_, backend);
        ::close(fd);
        if (backend >= 0) {
            ::close(backend);
        }
    };
    // The request head, byte by byte so nothing of the TLS handshake is read with it.
    std::string head;
    char c = 0;
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd, &c, 1, 0) != 1) {
            finish();
            return;
        }
        head += c;
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(line.rfind("CONNECT ", 0) == 0 ? line.substr(8, line.find(' ', 8) - 8)
                                                           : line);
    }
    if (line != "CONNECT " + host_ + ":443 HTTP/1.1") {
        static const char kRefused[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        send_all(fd, kRefused, sizeof kRefused - 1);
        finish();
        return;
    }
    static const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (!send_all(fd, kEstablished, sizeof kEstablished - 1)) {
        finish();
        return;
    }
    SslPtr ssl(SSL_new(static_cast<SSL_CTX*>(ssl_ctx_)));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
        finish();
        return;
    }
    backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(backend_port_));
    {
        std::lock_guard lock(mutex_);
        open_fds_.push_back(backend);
    }
    if (::connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        finish();
        return;
    }
    char buffer[16384];
    while (!stopping()) {
        if (SSL_pending(ssl.get()) == 0) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}};
            if (::poll(fds, 2, 500) < 0) {
                break;
            }
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
                if (n <= 0 || !ssl_write_all(ssl.get(), buffer, static_cast<size_t>(n))) {
                    break;
                }
                continue;
            }
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
        }
        int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n <= 0 || !send_all(backend, buffer, static_cast<size_t>(n))) {
            break;
        }
    }
    SSL_shutdown(ssl.get());
    finish();
}

}  // namespace vantor::test
