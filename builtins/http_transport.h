// The byte stream an HTTP exchange runs over: a plain TCP socket, or a TLS
// session on one (the client's "https://" URLs). Both sides of the HTTP
// built-ins read and write through this, so the bytes on the wire are the
// same inside and outside TLS.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace engine {
class TagTelBasic;
}

namespace builtins {

class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    // 1 data (or the peer's close) can be read, 0 not within micros, -1 error.
    virtual int Readable(long micros) = 0;
    // One read of at most count bytes: the count, 0 the peer closed, -1 an
    // error, -2 nothing yet (a TLS record still incomplete).
    virtual long Recv(char* data, size_t count) = 0;
    // Sends everything, waiting while the socket is full, for at most
    // timeoutSeconds and while the line is not told to stop: the bytes sent,
    // or -1 when nothing was and an error occurred.
    virtual long Send(const char* data, size_t count, int timeoutSeconds) = 0;
    virtual int Fd() const = 0;
};

// A plain socket; it does not own the descriptor.
std::unique_ptr<HttpTransport> PlainTransport(int fd, engine::TagTelBasic* instance);

// Runs a TLS handshake as a client on the connected socket fd (which the
// session then owns and closes), verifying the server's certificate against
// the system's CA store (and the file of the run key HTTPS_CA_FILE when set)
// and its name or address against host. Null on failure, with the reason in
// *why.
std::unique_ptr<HttpTransport> TlsClientTransport(int fd, const std::string& host,
                                                  int timeoutSeconds,
                                                  engine::TagTelBasic* instance, std::string* why);

}  // namespace builtins
