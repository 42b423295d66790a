// The web console's HTTP/1.1 server: one thread, one epoll set, every connection a small
// state record, so an idle, slow or streaming client costs a descriptor and a buffer, never
// a thread.
//
// What a client without the token can cost is bounded before anything else:
//   - a request head is read into a buffer of at most maxHeadBytes with at most maxFields
//     fields (431 otherwise), and the handler's Admit decides on the head alone, before any
//     body is read (a refused request is answered and its connection closed);
//   - connections are budgeted in total and per peer address; when a budget is full, the
//     connection that has waited longest without completing a request gives way to the new
//     one (slowloris and idle floods push out each other, not the operator);
//   - a request must arrive whole within requestTimeoutMs of its first byte, an idle kept-
//     alive connection goes after idleTimeoutMs, and an answer that the peer does not read
//     for sendTimeoutMs (or a stream whose unread output passes maxPendingBytes) is dropped.
// Every answer goes out in one write (head and body together), so a kept-alive client is
// never left waiting on a delayed acknowledgement.
//
// Threads: the handler's Admit and Handle, and every stream's Pump, run on the server's
// thread. WakeStreams, Counts and Stop may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/http_request.h"
#include "platform/thread.h"

namespace app::web {

struct HttpServerLimits {
    size_t maxConnections = 512;
    size_t maxPerAddress = 128;
    uint32_t requestTimeoutMs = 10000;
    uint32_t idleTimeoutMs = 5000;
    uint32_t sendTimeoutMs = 10000;
    uint32_t streamIdleMs = 10000;  // a stream with nothing to say is pumped this often
    size_t maxPendingBytes = 1u << 20;
    base::HttpLimits request;
};

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    HttpFields fields;   // further header fields
    bool close = false;  // end the connection after this answer
};

// An open event stream. Pump appends what the stream sends now (nothing is fine); idle is
// true when it has sent nothing for streamIdleMs. False ends the stream.
class HttpStream {
  public:
    virtual ~HttpStream() = default;
    virtual bool Pump(std::string* out, bool idle) = 0;
};

class HttpHandler {
  public:
    virtual ~HttpHandler() = default;
    // The head is in, the body not yet. False: *reply refuses the request (it is sent and
    // the connection closed). True: *reply is where Handle starts (fields may be set).
    virtual bool Admit(const base::HttpRequest& head, const std::string& peer,
                       HttpReply* reply) = 0;
    // The whole request. Setting *stream makes the answer an event stream: reply's head,
    // then whatever the stream pumps, chunked, until it ends or the peer goes.
    virtual void Handle(const base::HttpRequest& request, HttpReply* reply,
                        std::unique_ptr<HttpStream>* stream) = 0;
};

class HttpServer {
  public:
    struct Counts {
        int connections = 0;
        int streams = 0;
    };

    HttpServer(HttpServerLimits limits, HttpFields defaultFields, HttpHandler* handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens (port 0: any free port). Empty on success, else why not.
    std::string Listen(const std::string& address, int port);
    int Port() const { return port_; }
    // Serves on a thread of its own until Stop.
    void Start();
    // Pumps every open stream soon.
    void WakeStreams();
    Counts CurrentCounts() const;
    const HttpServerLimits& Limits() const { return limits_; }
    // Ends the thread and closes every connection; idempotent.
    void Stop();

  private:
    struct Connection;

    void Run();
    void AcceptAll(uint64_t now);
    bool MakeRoom(const std::string& peer);
    void OnReadable(Connection& c, uint64_t now);
    void Process(Connection& c, uint64_t now);
    void Answer(Connection& c, const base::HttpRequest* request, HttpReply reply,
                std::unique_ptr<HttpStream> stream, uint64_t now);
    void Refuse(Connection& c, int status, uint64_t now);
    void Flush(Connection& c, uint64_t now);
    void PumpStream(Connection& c, bool idle, uint64_t now);
    void Watch(Connection& c);
    void Close(int fd);
    void Sweep(uint64_t now, bool woken);

    const HttpServerLimits limits_;
    const HttpFields defaultFields_;
    HttpHandler* const handler_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    bool acceptPaused_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connectionCount_{0};
    std::atomic<int> streamCount_{0};
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;  // by descriptor
    std::unordered_map<std::string, size_t> perAddress_;
    platform::Thread thread_;
    bool started_ = false;
};

}  // namespace app::web
