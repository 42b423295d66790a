// Socket start-up, the registry of script sockets, polls, name resolution and
// the server-side steps shared by the TCP, UDP and HTTP built-ins and the
// remote control server.
#include "builtins/net_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/format_text.h"
#include "base/log.h"
#include "engine/line_channel.h"
#include "engine/operator_alert.h"
#include "engine/tag_tel_basic.h"

namespace builtins {
namespace {

// The flag lets callers skip the mutex once start-up is done; the mutex makes start-up run once.
std::atomic<bool> libraryStarted{false};
std::mutex libraryMutex;

struct Registry {
    std::mutex mu;
    // Sockets registered without a table are stored with a null owner.
    std::unordered_map<int, const void*> owners;  // fd -> owning table (or null)
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives every static destructor
    return *registry;
}

// PollFor returns 1 when ready and 0 on time-out or a signal interruption. It returns -1 for a
// negative or invalid descriptor or a poll failure. Microseconds split into seconds and
// nanoseconds, so 1500000 becomes {1, 500000000}.
int PollFor(int fd, short events, long micros) {
    if (fd < 0) return -1;
    pollfd p{fd, events, 0};
    timespec limit{micros / 1000000, (micros % 1000000) * 1000};
    const int n = ::ppoll(&p, 1, &limit, nullptr);
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n == 0) return 0;
    if (p.revents & POLLNVAL) return -1;
    if (p.revents & events) return 1;
    // Hang-up without data still reads (as end of stream); an error condition
    // without data is an error.
    if ((events & POLLIN) && (p.revents & POLLHUP)) return 1;
    return -1;
}

// The first IPv4 address of name, and its canonical name.
bool LookUp(const std::string& name, in_addr* addr, std::string* canonical) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    // Only the first address found is used; the canonical name falls back to the name asked for
    // when the resolver gives none.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    *addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    if (canonical != nullptr)
        *canonical = result->ai_canonname != nullptr ? result->ai_canonname : name;
    ::freeaddrinfo(result);
    return true;
}

void Alert(const char* title, const std::string& text) {
    engine::RaiseOperatorAlert({title, text, ""});
}

}  // namespace

void NetLogf(NetLog log, const char* format, ...) {
    // Detail lines are dropped before any formatting when the log level is 0.
    if (log == NetLog::kDetail && base::LogLevel() == 0) return;
    va_list args;
    va_start(args, format);
    const std::string line = base::FormatTextV(format, args);
    va_end(args);
    const char* text = line.c_str();
    switch (log) {
        case NetLog::kDetail:
            base::WriteRunLogDetail(text);
            break;
        case NetLog::kRun:
            base::WriteRunLog(text);
            break;
        case NetLog::kRaw:
            base::WriteRawLog(text);
            break;
    }
}

void EnsureSocketLibrary() {
    // The acquire load pairs with the release store below, so a caller that sees true also sees
    // the SIGPIPE setting. Inside the lock a relaxed load is enough because the mutex orders it.
    // Ignoring SIGPIPE makes a write to a closed peer fail with an error instead of ending the
    // process.
    if (libraryStarted.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (libraryStarted.load(std::memory_order_relaxed)) return;
    NetLogf(NetLog::kRaw, "WSAStartup(WINSOCK_VERSION=0x%x)", 0x0202);
    ::signal(SIGPIPE, SIG_IGN);
    NetLogf(NetLog::kRaw, "WSAStartup OK.");
    libraryStarted.store(true, std::memory_order_release);
}

bool SocketLibraryStarted() {
    return libraryStarted.load(std::memory_order_acquire);
}

// Negative descriptors are ignored. Registering a descriptor again replaces its owner.
void RegisterSocket(int fd, const void* owner) {
    if (fd < 0) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.owners[fd] = owner;
}

bool IsRegisteredSocket(int fd) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.owners.count(fd) != 0;
}

// The socket is closed only when it is registered to this exact owner; otherwise it is left open
// and false is returned. The entry is erased under the lock, and close runs after the lock is
// released.
bool CloseSocketOwnedBy(int fd, const void* owner) {
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        auto it = r.owners.find(fd);
        if (it == r.owners.end() || it->second != owner) return false;
        r.owners.erase(it);
    }
    ::close(fd);
    return true;
}

// Unlike CloseSocketOwnedBy, this closes whatever the owner is, and false means the descriptor was
// not registered.
bool CloseRegisteredSocket(int fd) {
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (r.owners.erase(fd) == 0) return false;
    }
    ::close(fd);
    return true;
}

int RegisteredSocketCount() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mu);
    return static_cast<int>(r.owners.size());
}

int PollReadable(int fd, long micros) {
    return PollFor(fd, POLLIN, micros);
}

// A socket can poll writable when a connection has failed, so SO_ERROR is read and any pending
// error turns the result into -1.
int PollWritable(int fd, long micros) {
    const int ready = PollFor(fd, POLLOUT, micros);
    if (ready != 1) return ready;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return -1;
    return 1;
}

bool IsNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// A null instance never stops. Otherwise the line's channel abort, its closing, quit or stop
// flags, or a pending quit of the main instance all count.
bool LineStopAsked(engine::TagTelBasic* instance) {
    if (instance == nullptr) return false;
    engine::TagTelBasic& line = instance->LineInstance();
    engine::RunFlags& flags = line.Flags();
    const engine::LineChannel* channel = line.Channel();
    if (channel != nullptr && channel->IsAbort()) return true;
    return flags.closing.Get() || flags.quitRequest.Get() || flags.stop.Get() ||
           instance->MainInstance().QuitPending();
}

// A dotted literal returns 0 with no lookup. An empty or unknown name returns -1. The canonical
// name is then resolved again, and that result is the one kept, or -2 when it fails.
int ResolveIpv4(const std::string& host, in_addr* addr, bool logErrors) {
    if (::inet_pton(AF_INET, host.c_str(), addr) == 1) return 0;
    std::string canonical;
    if (host.empty() || !LookUp(host, addr, &canonical)) {
        if (logErrors) NetLogf(NetLog::kDetail, "IpAddr Err1: %s", host.c_str());
        return -1;
    }
    if (!LookUp(canonical, addr, nullptr)) {
        if (logErrors) NetLogf(NetLog::kDetail, "IpAddr Err2: %s", canonical.c_str());
        return -2;
    }
    return 0;
}

std::string DottedAddress(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

std::string PeerAddress(int fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET)
        return "";
    return DottedAddress(peer.sin_addr);
}

// Failure is set to 1, 2 or 3 for the socket, bind or listen step; after a bind or listen failure
// the descriptor is closed. An operator alert is raised for each.
ServerSocket MakeServerSocket(int port, int backlog) {
    EnsureSocketLibrary();
    ServerSocket result;
    NetLogf(NetLog::kRaw, "InitTcp(port=%d, maxListen=%d)", port, backlog);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Error #%d occurred while creating socket!!", errno);
        Alert("InitTcp: socket()...", text);
        result.failure = 1;
        return result;
    }
    NetLogf(NetLog::kRaw, "socket() OK. hd=%d", fd);
    // A listening port stays exclusive (a second bind fails); this only lets a
    // restarted server bind while old connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Error #%d occurred while bind socket! port=[%d]", errno,
                      port);
        ::close(fd);
        Alert("Server: bind()...", text);
        result.failure = 2;
        return result;
    }
    NetLogf(NetLog::kRaw, "bind() OK.");
    if (::listen(fd, backlog) != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Error #%d occurred while lisent() socket!!", errno);
        ::close(fd);
        Alert("InitTcp", text);
        result.failure = 3;
        return result;
    }
    NetLogf(NetLog::kRaw, "listen() OK.");
    // Accepting never waits: a connection that went away between the poll and
    // the accept must not hold the caller. Accepted sockets are blocking.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    result.fd = fd;
    return result;
}

// A failed accept logs the errno and returns -1. Because the listener is non-blocking, that
// includes the case where no connection is waiting.
int AcceptConnection(int listenFd, std::string* peer, int* peerPort) {
    NetLogf(NetLog::kRaw, "TcpAccept: IsRemoteAns()>0.");
    sockaddr_in remote{};
    socklen_t len = sizeof remote;
    NetLogf(NetLog::kDetail, "accept(hd=0x%x), sizof=%d...", static_cast<unsigned>(listenFd),
            static_cast<int>(len));
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&remote), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        NetLogf(NetLog::kRaw, "accept(): INVALID_SOCKET.");
        NetLogf(NetLog::kRaw, "Error #%d occurred while accept() socket!!", error);
        NetLogf(NetLog::kRun, "Error #%d occurred while accept() socket!!", error);
        return -1;
    }
    const std::string address = DottedAddress(remote.sin_addr);
    const int port = ntohs(remote.sin_port);
    NetLogf(NetLog::kDetail, "remoteAddr: '%s:%d'", address.c_str(), port);
    NetLogf(NetLog::kDetail, "accept(): OK, subSkt=0x%x.", static_cast<unsigned>(fd));
    if (peer != nullptr) *peer = address;
    if (peerPort != nullptr) *peerPort = port;
    return fd;
}

// A non-blocking socket gets one send that may write only part of the data, and -1 on any error,
// EAGAIN included.
long SendOnSocket(int fd, const char* data, size_t count, engine::TagTelBasic* instance) {
    if (IsNonBlocking(fd)) {
        const ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
        return n < 0 ? -1 : static_cast<long>(n);
    }
    // A blocking socket sends everything, as its send call would, but waits in
    // steps so that a peer that never reads cannot hold the line past a stop.
    size_t sent = 0;
    // There is no overall time-out: the loop ends only when everything is sent, an error occurs or
    // a stop is asked. In each of those cases the bytes sent so far are returned, for example 3000
    // of 5000 before a reset, or -1 when nothing was sent.
    for (;;) {
        const ssize_t n = ::send(fd, data + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return sent > 0 ? static_cast<long>(sent) : -1;
        if (sent >= count) return static_cast<long>(sent);
        if (LineStopAsked(instance)) return static_cast<long>(sent);
        if (PollWritable(fd, 100000) < 0) return sent > 0 ? static_cast<long>(sent) : -1;
    }
}

}  // namespace builtins
