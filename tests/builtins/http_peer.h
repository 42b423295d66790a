// A loopback HTTP peer for the tests: it takes one connection, records the
// request (head and a Content-Length body), answers with the given pieces
// (pausing between them) and closes — or, over TLS, does the same inside a
// session with the given certificate.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace builtins_test {

class HttpPeer {
  public:
    // pieces are sent in order with pauseMs between them; closeAfter closes the
    // connection when they are out. With certFile, the peer speaks TLS.
    explicit HttpPeer(std::vector<std::string> pieces, int pauseMs = 0,
                      std::string certFile = "", std::string keyFile = "")
        : pieces_(std::move(pieces)), pauseMs_(pauseMs), cert_(std::move(certFile)),
          key_(std::move(keyFile)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(listen_, 4);
        socklen_t len = sizeof local;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&local), &len);
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HttpPeer() {
        Join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    // What the client sent; valid after Join().
    const std::string& Request() {
        Join();
        return request_;
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    // Bounded waits: the peer never outlives a test that went wrong by more
    // than a few seconds.
    static bool WaitReadable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    bool RequestComplete() const {
        const size_t end = request_.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const size_t at = request_.find("Content-Length: ");
        const size_t body = at == std::string::npos ? 0 : std::strtoul(request_.c_str() + at + 16, nullptr, 10);
        return request_.size() >= end + 4 + body;
    }

    void Serve() {
        if (!WaitReadable(listen_, 10000)) return;
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        if (cert_.empty()) {
            ServePlain(fd);
        } else {
            ServeTls(fd);
        }
        ::close(fd);
    }

    void ServePlain(int fd) {
        char buffer[4096];
        while (!RequestComplete() && WaitReadable(fd, 5000)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request_.append(buffer, static_cast<size_t>(n));
        }
        for (size_t i = 0; i < pieces_.size(); ++i) {
            if (i > 0 && pauseMs_ > 0) ::usleep(pauseMs_ * 1000);
            ::send(fd, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL);
        }
    }

    void ServeTls(int fd) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context, cert_.c_str());
        SSL_CTX_use_PrivateKey_file(context, key_.c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (SSL_accept(ssl) == 1) {
            handshakeDone_ = true;
            char buffer[4096];
            while (!RequestComplete()) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request_.append(buffer, static_cast<size_t>(n));
            }
            for (const std::string& piece : pieces_)
                SSL_write(ssl, piece.data(), static_cast<int>(piece.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        SSL_CTX_free(context);
        ERR_clear_error();
    }

    std::vector<std::string> pieces_;
    int pauseMs_;
    std::string cert_;
    std::string key_;
    int listen_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;

  public:
    bool handshakeDone_ = false;
};

}  // namespace builtins_test
