// The console's event-driven HTTP server (http_server.h).
#include "app/web/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdio>

namespace app::web {

namespace {

// The server thread gets a 256 KiB stack; kReadPiece's 16 KiB read buffer lives on it in
// OnReadable.
constexpr size_t kThreadStackBytes = 256u << 10;
// Both the epoll_wait timeout and the longest gap between Sweeps, so time-outs are checked about
// four times a second.
constexpr uint32_t kTickMs = 250;
constexpr size_t kReadPiece = 16u << 10;
constexpr int kMaxEvents = 64;
// How long a draining connection may go on reading before Sweep closes it.
constexpr uint64_t kDrainMs = 2000;

// A monotonic clock, so changing the wall clock cannot expire or extend any time-out.
uint64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Returns empty text for any address family other than IPv4 and IPv6.
std::string PeerAddress(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text,
                    sizeof text);
    }
    return text;
}

// Writes a chunk size in lowercase hex: a 300-byte chunk gives "12c".
void AppendHex(std::string& out, size_t n) {
    char text[24];
    std::snprintf(text, sizeof text, "%zx", n);
    out += text;
}

}  // namespace

// Per-socket state, owned by connections_ and keyed by fd; Close is the only place one is
// destroyed.
struct HttpServer::Connection {
    int fd = -1;
    std::string peer;
    std::string in;
    std::string out;
    // How much of out has already been sent; Writing is true while bytes remain past it.
    size_t outAt = 0;
    uint32_t events = 0;     // what epoll watches for now
    bool admitted = false;   // the head in `in` passed Admit; its body is awaited
    base::HttpRequest head;
    HttpReply started;       // the reply Admit began
    bool continueSent = false;
    bool closeAfterWrite = false;
    bool draining = false;   // answered and shut for writing; what still comes is read away
    bool peerClosed = false;
    std::unique_ptr<HttpStream> stream;
    bool chunked = false;    // the stream's data goes out in chunks
    uint64_t readingSince = 0;  // when the connection began waiting for its next request
    uint64_t lastProgress = 0;  // when bytes last went out
    uint64_t lastPumped = 0;    // when the stream last sent something

    bool Writing() const { return outAt < out.size(); }
};

HttpServer::HttpServer(HttpServerLimits limits, HttpFields defaultFields, HttpHandler* handler)
    : limits_(std::move(limits)), defaultFields_(std::move(defaultFields)), handler_(handler) {}

HttpServer::~HttpServer() {
    Stop();
}

std::string HttpServer::Listen(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // A bracketed IPv6 literal such as "[::1]" is stripped to "::1" for getaddrinfo.
    const std::string host = address.size() > 2 && address.front() == '[' && address.back() == ']'
                                 ? address.substr(1, address.size() - 2)
                                 : address;
    const std::string where = "cannot listen on " + address + ":" + std::to_string(port);
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return where;
    // The first address that both binds and listens is kept; the loop ends once listenFd_ is set.
    for (addrinfo* ai = found; ai != nullptr && listenFd_ < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
            listenFd_ = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (listenFd_ < 0) return where;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
    // The port is read back from the socket, so asking for port 0 yields the port the kernel
    // chose.
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // On this failure listenFd_ stays open; Stop or the destructor closes it.
    if (epollFd_ < 0 || wakeFd_ < 0) return where + ": no event descriptors";
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
    ev.data.fd = wakeFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
    return std::string();
}

void HttpServer::Start() {
    if (started_ || listenFd_ < 0) return;
    // Does nothing when already started or when Listen found no socket.
    started_ = thread_.Start([this] { Run(); }, kThreadStackBytes);
}

// May be called from any thread; writes to the eventfd add up, so several wakes before Run reads
// it make one Sweep that pumps every stream.
void HttpServer::WakeStreams() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

HttpServer::Counts HttpServer::CurrentCounts() const {
    Counts counts;
    counts.connections = connectionCount_.load();
    counts.streams = streamCount_.load();
    return counts;
}

void HttpServer::Stop() {
    // The eventfd write makes epoll_wait return at once; the thread is joined before connections_
    // is touched, since only the server thread uses it.
    stop_ = true;
    WakeStreams();
    thread_.Join();
    started_ = false;
    std::vector<int> open;
    // The descriptors are copied first because Close erases from connections_.
    for (const auto& [fd, c] : connections_) open.push_back(fd);
    for (int fd : open) Close(fd);
    for (int* fd : {&listenFd_, &epollFd_, &wakeFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void HttpServer::Run() {
    epoll_event events[kMaxEvents];
    uint64_t lastSweep = NowMs();
    while (!stop_) {
        const int n = ::epoll_wait(epollFd_, events, kMaxEvents, static_cast<int>(kTickMs));
        const uint64_t now = NowMs();
        bool woken = false;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listenFd_) {
                AcceptAll(now);
                continue;
            }
            if (fd == wakeFd_) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
                woken = true;
                continue;
            }
            auto it = connections_.find(fd);
            if (it == connections_.end()) continue;
            Connection& c = *it->second;
            if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
                OnReadable(c, now);
                // OnReadable may have closed the connection, leaving c dangling, so it is looked
                // up again before further use.
                if (connections_.find(fd) == connections_.end()) continue;
            }
            if (events[i].events & EPOLLOUT) {
                Flush(c, now);
                if (connections_.find(fd) == connections_.end()) continue;
                // Once the output has drained, requests already buffered behind the answered one
                // are taken up.
                if (!c.Writing()) Process(c, now);
            }
        }
        if (stop_) break;
        // Sweep runs at least once per tick, and right away after a wake.
        if (woken || now - lastSweep >= kTickMs) {
            Sweep(now, woken);
            lastSweep = now;
        }
    }
}

void HttpServer::AcceptAll(uint64_t now) {
    // At most 256 accepts per event, so one burst cannot hold the loop; a level-triggered listener
    // reports the rest next time.
    for (int round = 0; round < 256; ++round) {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: closing the longest-waiting idle connection frees one, and the
            // accept is tried again.
            if ((errno == EMFILE || errno == ENFILE) && MakeRoom(std::string())) continue;
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors and nothing to give way: stop looking at the listening
                // socket until the next tick, rather than spin on it.
                epoll_event ev{};
                // Zero events keeps the listener registered but silent; Close or the next Sweep
                // restores EPOLLIN.
                ev.data.fd = listenFd_;
                ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
                acceptPaused_ = true;
            }
            return;
        }
        const std::string peer = PeerAddress(addr);
        auto known = perAddress_.find(peer);
        // Full when the total reaches maxConnections or this peer holds maxPerAddress; if MakeRoom
        // cannot evict, the new socket is closed without any reply.
        const bool full = connections_.size() >= limits_.maxConnections ||
                          (known != perAddress_.end() && known->second >= limits_.maxPerAddress);
        if (full && !MakeRoom(peer)) {
            ::close(fd);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peer = peer;
        c->readingSince = now;
        c->lastProgress = now;
        Connection& ref = *c;
        connections_[fd] = std::move(c);
        ++perAddress_[peer];
        connectionCount_.store(static_cast<int>(connections_.size()));
        // events is still 0, so Watch adds the socket to epoll with EPOLLIN.
        Watch(ref);
    }
}

// Closes the connection that has waited longest for a request it has not completed: one
// of peer's when peer is at its budget, else any. False when every connection is busy
// (answering, streaming, or reading an admitted request's body).
bool HttpServer::MakeRoom(const std::string& peer) {
    auto known = perAddress_.find(peer);
    const bool samePeer = known != perAddress_.end() && known->second >= limits_.maxPerAddress;
    Connection* victim = nullptr;
    for (const auto& [fd, c] : connections_) {
        // Only connections reading a request head are candidates; when the peer is at its budget,
        // another peer's older idle connection is passed over.
        if (c->stream != nullptr || c->admitted || c->Writing()) continue;
        if (samePeer && c->peer != peer) continue;
        if (victim == nullptr || c->readingSince < victim->readingSince) victim = c.get();
    }
    if (victim == nullptr) return false;
    Close(victim->fd);
    return true;
}

void HttpServer::OnReadable(Connection& c, uint64_t now) {
    char piece[kReadPiece];
    // What one request may take, with room for chunk sizes; beyond it the parser has
    // already given its answer.
    const size_t cap = limits_.request.maxHeadBytes + 2 * limits_.request.maxBodyBytes + 4096;
    // At most eight reads (128 KiB) per event; level-triggered epoll reports whatever is left next
    // time.
    for (int round = 0; round < 8; ++round) {
        const ssize_t n = ::recv(c.fd, piece, sizeof piece, 0);
        if (n > 0) {
            // While streaming or draining, incoming bytes are read and discarded.
            if (c.stream == nullptr && !c.draining) c.in.append(piece, static_cast<size_t>(n));
            if (c.in.size() >= cap) break;
            continue;
        }
        if (n == 0) {
            // A peer's close is only recorded; requests already buffered are still answered before
            // Close.
            c.peerClosed = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Close(c.fd);
            return;
        }
        break;
    }
    if (c.draining) {
        if (c.peerClosed) Close(c.fd);
        return;
    }
    // A streaming connection answers no further requests.
    if (c.stream == nullptr) Process(c, now);
    if (connections_.find(c.fd) == connections_.end()) return;
    if (c.peerClosed && !c.Writing()) {
        Close(c.fd);
        return;
    }
    // The buffer is full without an admitted head, so the head can never complete: refuse with
    // 400.
    if (c.in.size() >= cap && !c.admitted) Refuse(c, 400, now);
}

// Answers every whole request in the buffer, one after another, while nothing waits to be
// written.
void HttpServer::Process(Connection& c, uint64_t now) {
    // fd is copied because Answer can close c and free it, after which only the map lookup is
    // valid.
    const int fd = c.fd;
    // Pipelined requests are answered one at a time, each only after the previous answer has been
    // fully sent; Run re-enters here once Flush empties out.
    while (c.stream == nullptr && !c.closeAfterWrite && !c.draining && !c.Writing() &&
           !c.in.empty()) {
        if (!c.admitted) {
            const base::HttpParse head = base::ParseHttpHead(c.in, limits_.request, &c.head);
            if (head == base::HttpParse::kIncomplete) return;
            if (head != base::HttpParse::kComplete) {
                Refuse(c, base::HttpParseStatus(head), now);
                return;
            }
            c.started = HttpReply();
            // Admit sees only the head, before any body is read; on refusal its reply goes out
            // with close set, and the unread body is later read away by draining.
            if (!handler_->Admit(c.head, c.peer, &c.started)) {
                c.started.close = true;
                Answer(c, &c.head, std::move(c.started), nullptr, now);
                return;
            }
            c.admitted = true;
        }
        size_t used = 0;
        const base::HttpParse body = base::ParseHttpBody(
            std::string_view(c.in).substr(c.head.headBytes), limits_.request, &c.head, &used);
        if (body == base::HttpParse::kIncomplete) {
            // 100 Continue is sent at most once per request, and only while no body byte has
            // arrived yet.
            if (c.head.expectContinue && !c.continueSent && c.in.size() == c.head.headBytes) {
                c.continueSent = true;
                c.out = "HTTP/1.1 100 Continue\r\n\r\n";
                c.outAt = 0;
                Flush(c, now);
            }
            return;
        }
        if (body != base::HttpParse::kComplete) {
            Refuse(c, base::HttpParseStatus(body), now);
            return;
        }
        // used is what the body occupied on the wire, chunk framing included, so head and body are
        // both removed and the next pipelined request starts at 0.
        c.in.erase(0, c.head.headBytes + used);
        c.admitted = false;
        c.continueSent = false;
        c.readingSince = now;
        // Handle continues the reply that Admit began, keeping whatever Admit set.
        HttpReply reply = std::move(c.started);
        std::unique_ptr<HttpStream> stream;
        handler_->Handle(c.head, &reply, &stream);
        Answer(c, &c.head, std::move(reply), std::move(stream), now);
        if (connections_.find(fd) == connections_.end()) return;
    }
}

void HttpServer::Refuse(Connection& c, int status, uint64_t now) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "application/json; charset=utf-8";
    reply.body = std::string("{\"error\":\"") + base::HttpReasonPhrase(status) + "\"}";
    reply.close = true;
    // Refused connections always close, so buffered pipelined requests are dropped.
    c.in.clear();
    Answer(c, nullptr, std::move(reply), nullptr, now);
}

// The whole answer (head and body) goes out in one send.
void HttpServer::Answer(Connection& c, const base::HttpRequest* request, HttpReply reply,
                        std::unique_ptr<HttpStream> stream, uint64_t now) {
    // Closes when the reply asks for it, when there is no parsed request (a refusal), or when the
    // client did not keep the connection alive.
    const bool close = reply.close || request == nullptr || !request->keepAlive;
    const bool head = request != nullptr && request->method == "HEAD";
    std::string& out = c.out;
    // Appending to unsent output keeps a 100 Continue that has not gone out yet ahead of this
    // answer.
    if (!c.Writing()) {
        out.clear();
        c.outAt = 0;
    }
    out += "HTTP/1.1 " + std::to_string(reply.status) + " " + base::HttpReasonPhrase(reply.status) +
           "\r\n";
    for (const auto& [name, value] : defaultFields_) out += name + ": " + value + "\r\n";
    for (const auto& [name, value] : reply.fields) out += name + ": " + value + "\r\n";
    if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
    if (stream != nullptr) {
        // HTTP/1.0 has no chunked encoding, so such a stream is delimited by closing the
        // connection.
        c.chunked = request->minorVersion >= 1;
        if (c.chunked) out += "Transfer-Encoding: chunked\r\n";
        if (!c.chunked) out += "Connection: close\r\n";
    } else {
        // A HEAD reply still carries the Content-Length of the body it omits.
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        if (close) out += "Connection: close\r\n";
        else if (request->minorVersion == 0) out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    if (stream != nullptr) {
        c.stream = std::move(stream);
        // Further requests are not taken up on a streaming connection, so what is buffered is
        // dropped.
        c.in.clear();
        streamCount_.fetch_add(1);
        PumpStream(c, false, now);
        return;
    }
    if (!head) out += reply.body;
    c.closeAfterWrite = close;
    Flush(c, now);
}

void HttpServer::Flush(Connection& c, uint64_t now) {
    while (c.Writing()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of SIGPIPE.
        const ssize_t n = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
        if (n > 0) {
            c.outAt += static_cast<size_t>(n);
            c.lastProgress = now;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Any other send failure, or a zero-byte send, closes the connection, and c must not be
        // used after it.
        Close(c.fd);
        return;
    }
    if (!c.Writing()) {
        c.out.clear();
        c.outAt = 0;
        // With closeAfterWrite, a finished stream or a closed peer means closing now; otherwise,
        // for a one-shot answer, the socket drains. Without it, close only when the peer is gone
        // and nothing is left to answer.
        const bool finished = c.closeAfterWrite ? c.stream != nullptr || c.peerClosed
                                                : c.peerClosed && c.stream == nullptr && c.in.empty();
        if (finished) {
            Close(c.fd);
            return;
        }
        if (c.closeAfterWrite && !c.draining) {
            // Closing with unread bytes would reset the connection, and the peer could lose
            // the answer: shut the sending side and read away what still comes, a while.
            ::shutdown(c.fd, SHUT_WR);
            c.draining = true;
            c.admitted = false;
            c.in.clear();
            c.readingSince = now;
        }
    }
    // Switches EPOLLOUT on or off to match what is left to send.
    Watch(c);
}

void HttpServer::PumpStream(Connection& c, bool idle, uint64_t now) {
    std::string data;
    // idle is true when the stream has sent nothing for streamIdleMs, which lets it produce
    // keep-alive output.
    const bool more = c.stream->Pump(&data, idle);
    if (!data.empty()) {
        if (c.chunked) {
            AppendHex(c.out, data.size());
            // Chunk framing is hex size, CRLF, data, CRLF: "hello" goes out as "5\r\nhello\r\n".
            c.out += "\r\n" + data + "\r\n";
        } else {
            c.out += data;
        }
        c.lastPumped = now;
    }
    if (!more) {
        // A zero-size chunk ends a chunked body.
        if (c.chunked) c.out += "0\r\n\r\n";
        c.closeAfterWrite = true;
    }
    if (c.out.size() - c.outAt > limits_.maxPendingBytes) {
        Close(c.fd);  // a reader that fell this far behind is not reading
        return;
    }
    if (c.Writing()) {
        Flush(c, now);
    } else if (c.closeAfterWrite) {
        Close(c.fd);
    }
}

void HttpServer::Watch(Connection& c) {
    // EPOLLIN is always watched; EPOLLOUT only while output is pending. events of 0 means not yet
    // registered.
    const uint32_t wanted = EPOLLIN | (c.Writing() ? EPOLLOUT : 0u);
    if (wanted == c.events) return;
    epoll_event ev{};
    ev.events = wanted;
    ev.data.fd = c.fd;
    ::epoll_ctl(epollFd_, c.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev);
    c.events = wanted;
}

void HttpServer::Close(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if (c.stream != nullptr) streamCount_.fetch_sub(1);
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    auto peer = perAddress_.find(c.peer);
    if (peer != perAddress_.end() && --peer->second == 0) perAddress_.erase(peer);
    connections_.erase(it);
    connectionCount_.store(static_cast<int>(connections_.size()));
    // A descriptor has just been freed, so a listener paused for lack of descriptors is resumed.
    if (acceptPaused_) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listenFd_;
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
        acceptPaused_ = false;
    }
}

// Time-outs, and the streams: every one when woken, the quiet ones for a keep-alive.
void HttpServer::Sweep(uint64_t now, bool woken) {
    // A listener paused in AcceptAll resumes at the next Sweep even if nothing closed.
    if (acceptPaused_) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listenFd_;
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &ev);
        acceptPaused_ = false;
    }
    std::vector<int> expired;
    std::vector<int> pump;
    // States are checked in order: pending output is timed from the last send, draining from when
    // it began, streams are pumped, and otherwise the idle limit applies to an empty buffer and
    // the request limit to a partial request.
    for (const auto& [fd, c] : connections_) {
        if (c->Writing()) {
            if (now - c->lastProgress > limits_.sendTimeoutMs) expired.push_back(fd);
        } else if (c->draining) {
            if (now - c->readingSince > kDrainMs) expired.push_back(fd);
        } else if (c->stream != nullptr) {
            if (woken || now - c->lastPumped >= limits_.streamIdleMs) pump.push_back(fd);
        } else {
            const uint64_t allowed = c->in.empty() && !c->admitted ? limits_.idleTimeoutMs
                                                                   : limits_.requestTimeoutMs;
            if (now - c->readingSince > allowed) expired.push_back(fd);
        }
    }
    // Closing happens after the scan because Close erases from connections_.
    for (int fd : expired) Close(fd);
    for (int fd : pump) {
        auto it = connections_.find(fd);
        if (it == connections_.end()) continue;
        Connection& c = *it->second;
        PumpStream(c, now - c.lastPumped >= limits_.streamIdleMs, now);
    }
}

}  // namespace app::web
