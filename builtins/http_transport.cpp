// Plain and TLS transports of the HTTP built-ins. TLS is OpenSSL with
// certificate and host-name verification always on; there is no switch to
// turn it off.
#include "builtins/http_transport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/run_cfg.h"
#include "builtins/net_sockets.h"
#include "platform/clock.h"

namespace builtins {
namespace {

// Each poll in WaitReady lasts at most a tenth of a second, so a stop request or a passed time-out
// is noticed within about that long.
constexpr long kSendStepMicros = 100000;

// Waits in steps until fd is ready for what is asked, the time-out passes or
// the line is told to stop: true when it is ready.
bool WaitReady(int fd, bool forWrite, uint32_t start, int timeoutSeconds,
               engine::TagTelBasic* instance) {
    // The deadline is measured from the caller's start, not from this call, so every wait in one
    // Send or handshake shares a single time-out. Unsigned subtraction keeps the elapsed count
    // right across a tick wrap. The tick count is compared in thousandths of a second: 20 seconds
    // gives 20000. A poll error (-1) returns false just as a time-out does.
    for (;;) {
        const int ready = forWrite ? PollWritable(fd, kSendStepMicros)
                                   : PollReadable(fd, kSendStepMicros);
        if (ready != 0) return ready == 1;
        if (LineStopAsked(instance)) return false;
        if (platform::TickCount() - start > static_cast<uint32_t>(timeoutSeconds) * 1000u)
            return false;
    }
}

// The plain transport never closes fd_; the socket table or the registry still owns it.
class Plain final : public HttpTransport {
  public:
    Plain(int fd, engine::TagTelBasic* instance) : fd_(fd), instance_(instance) {}
    int Readable(long micros) override { return PollReadable(fd_, micros); }
    long Recv(char* data, size_t count) override {
        const ssize_t n = ::recv(fd_, data, count, MSG_DONTWAIT);
        // MSG_DONTWAIT turns "nothing waiting" into -2, the interface's "nothing yet". Any other
        // failure passes on as -1, and a closed peer as 0.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -2;
        return static_cast<long>(n);
    }
    long Send(const char* data, size_t count, int timeoutSeconds) override {
        const uint32_t start = platform::TickCount();
        size_t sent = 0;
        // Partial writes add up in sent. A zero return, EAGAIN or EINTR waits for room; any other
        // error ends the loop.
        while (sent < count) {
            const ssize_t n =
                ::send(fd_, data + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
            if (!WaitReady(fd_, true, start, timeoutSeconds, instance_)) break;
        }
        // Bytes already sent are reported even after a later failure: 1000 asked, 600 written,
        // then a reset gives 600. Only a send that wrote nothing gives -1, and an empty send gives
        // 0.
        return sent > 0 || count == 0 ? static_cast<long>(sent) : -1;
    }
    int Fd() const override { return fd_; }

  private:
    int fd_;
    engine::TagTelBasic* instance_;
};

// One client context per CA file setting, made on first use; a changed
// HTTPS_CA_FILE (tests) makes a new one; sessions hold their own reference
// to the context they were made from.
SSL_CTX* ClientContext() {
    // The CA file setting is read on every call, before the lock. The cached context is reused
    // only while the setting matches the one it was built with. If SSL_CTX_new fails, the previous
    // context (possibly null) is returned.
    static std::mutex mu;
    static SSL_CTX* context = nullptr;
    static std::string contextCaFile;
    const std::string caFile = base::RunKeyText("HTTPS_CA_FILE", "");
    std::lock_guard<std::mutex> lock(mu);
    if (context != nullptr && caFile == contextCaFile) return context;
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made == nullptr) return context;
    // TLS 1.2 is the lowest version accepted. SSL_VERIFY_PEER fails the handshake when the chain
    // does not verify against the system store plus the optional CA file.
    SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
    SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(made);
    if (!caFile.empty()) SSL_CTX_load_verify_locations(made, caFile.c_str(), nullptr);
    if (context != nullptr) SSL_CTX_free(context);
    context = made;
    contextCaFile = caFile;
    return context;
}

// The TLS transport owns both the session and the socket; its destructor frees the session and
// then closes the descriptor.
class Tls final : public HttpTransport {
  public:
    Tls(int fd, SSL* ssl, engine::TagTelBasic* instance) : fd_(fd), ssl_(ssl), instance_(instance) {}
    ~Tls() override {
        SSL_free(ssl_);
        ::close(fd_);
    }
    int Readable(long micros) override {
        // Bytes OpenSSL has already decrypted and buffered do not show up in a poll of the socket,
        // so they count as readable here.
        if (SSL_pending(ssl_) > 0) return 1;
        return PollReadable(fd_, micros);
    }
    long Recv(char* data, size_t count) override {
        ERR_clear_error();
        // SSL_read takes an int count, so requests are clamped to 2^30 bytes.
        const int n = SSL_read(ssl_, data, static_cast<int>(count > 1 << 30 ? 1 << 30 : count));
        if (n > 0) return n;
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return -2;
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        // A peer that closes without close_notify ends the stream too.
        if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
        return -1;
    }
    long Send(const char* data, size_t count, int timeoutSeconds) override {
        const uint32_t start = platform::TickCount();
        size_t sent = 0;
        while (sent < count) {
            ERR_clear_error();
            size_t written = 0;
            // WANT_READ or WANT_WRITE waits for that direction on the socket and then retries the
            // rest. Any other error stops the loop with the bytes written so far.
            if (SSL_write_ex(ssl_, data + sent, count - sent, &written) == 1) {
                sent += written;
                continue;
            }
            const int error = SSL_get_error(ssl_, 0);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
            if (!WaitReady(fd_, error == SSL_ERROR_WANT_WRITE, start, timeoutSeconds, instance_))
                break;
        }
        return sent > 0 || count == 0 ? static_cast<long>(sent) : -1;
    }
    int Fd() const override { return fd_; }

  private:
    int fd_;
    SSL* ssl_;
    engine::TagTelBasic* instance_;
};

}  // namespace

std::unique_ptr<HttpTransport> PlainTransport(int fd, engine::TagTelBasic* instance) {
    return std::make_unique<Plain>(fd, instance);
}

std::unique_ptr<HttpTransport> TlsClientTransport(int fd, const std::string& host,
                                                  int timeoutSeconds,
                                                  engine::TagTelBasic* instance,
                                                  std::string* why) {
    SSL_CTX* context = ClientContext();
    SSL* ssl = context != nullptr ? SSL_new(context) : nullptr;
    if (ssl == nullptr) {
        *why = "no TLS context";
        ::close(fd);
        return nullptr;
    }
    in_addr literal{};
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An IPv4 literal is checked against the certificate's addresses and sends no SNI. A name is
    // sent as SNI and must match the certificate, with partial-label wildcards refused.
    if (::inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
    }
    SSL_set_fd(ssl, fd);
    auto session = std::make_unique<Tls>(fd, ssl, instance);  // owns fd and ssl from here
    const uint32_t start = platform::TickCount();
    // The handshake repeats until it completes, waiting on whichever direction OpenSSL asks for,
    // all under one deadline.
    for (;;) {
        ERR_clear_error();
        const int done = SSL_connect(ssl);
        if (done == 1) break;
        const int error = SSL_get_error(ssl, done);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (WaitReady(fd, error == SSL_ERROR_WANT_WRITE, start, timeoutSeconds, instance))
                continue;
            *why = "handshake time-out";
            return nullptr;
        }
        // The reason is the certificate verification error when verification failed. Otherwise it
        // is the first OpenSSL queued error, or "handshake failed" when the queue is empty.
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            *why = X509_verify_cert_error_string(verify);
        } else {
            char text[256] = "handshake failed";
            const unsigned long code = ERR_peek_error();
            if (code != 0) ERR_error_string_n(code, text, sizeof text);
            *why = text;
        }
        return nullptr;
    }
    return session;
}

}  // namespace builtins
