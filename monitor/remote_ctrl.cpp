// The remote control server: listener, serving thread, admission and drop of
// clients, and the sending of replies.
#include "monitor/remote_ctrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "builtins/net_sockets.h"

namespace monitor {
namespace {

using builtins::NetLog;

// Holds several of the largest replies.
constexpr int kSendBufferBytes = 128 * 1024;
using builtins::NetLogf;

bool ParseDotted(const std::string& text, uint32_t* address) {
    in_addr addr{};
    if (::inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
    *address = ntohl(addr.s_addr);
    return true;
}

// Only spaces and tabs are stripped. An all-blank text gives an empty string, which Parse skips.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool AddressAllowList::Parse(const std::string& text) {
    bool ok = true;
    size_t start = 0;
    // Using <= visits the piece after a trailing comma. start then passes the size and ends the
    // loop, and empty pieces add nothing.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string entry = Trim(text.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) continue;
        const size_t slash = entry.find('/');
        int bits = 32;
        if (slash != std::string::npos) {
            char* end = nullptr;
            const long value = std::strtol(entry.c_str() + slash + 1, &end, 10);
            if (end == entry.c_str() + slash + 1 || *end != '\0' || value < 0 || value > 32) {
                ok = false;
                continue;
            }
            bits = static_cast<int>(value);
        }
        uint32_t address = 0;
        if (!ParseDotted(entry.substr(0, slash), &address)) {
            ok = false;
            continue;
        }
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        nets_.push_back({address & mask, mask});
    }
    return ok;
}

bool AddressAllowList::Allows(const std::string& dotted) const {
    // With an empty list every peer passes. Otherwise a peer whose text is not dotted IPv4 is
    // refused.
    if (nets_.empty()) return true;
    uint32_t address = 0;
    if (!ParseDotted(dotted, &address)) return false;
    for (const Net& net : nets_) {
        if ((address & net.mask) == net.address) return true;
    }
    return false;
}

TagRemoteCtrl::TagRemoteCtrl(int lineCount, int port, int maxConn, TagMonitor* monitor,
                             const std::string& allow, bool english)
    : port_(port), maxConn_(maxConn), lineCount_(lineCount), english_(english), monitor_(monitor) {
    builtins::EnsureSocketLibrary();
    // With maxConn of 0 or below, or when the socket cannot be made, no thread starts and
    // Listening() stays false.
    if (maxConn_ <= 0) return;
    if (!allow_.Parse(allow))
        NetLogf(NetLog::kRun, "MONITOR_ALLOW: unreadable entries ignored in '%s'", allow.c_str());
    const builtins::ServerSocket server = builtins::MakeServerSocket(port_, kBacklog);
    if (server.fd < 0) return;
    listenFd_ = server.fd;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // getsockname reports the real port when port 0 asked the system to pick one.
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        boundPort_ = ntohs(local.sin_port);
    NetLogf(NetLog::kDetail, "hTcpSocket=%d...", listenFd_);
    if (allow_.Empty()) {
        NetLogf(NetLog::kRun,
                "Warning: the monitoring port %d is open to every address without a login; "
                "MONITOR_ALLOW lists the clients that may connect.",
                boundPort_);
    }
    // The threads start only after listenFd_ and allow_ are set, since both threads read them
    // without a lock.
    listenThread_.Start([this] { ListenTcpThread(); });
    serveThread_.Start([this] { RemoteCtrlThread(); });
    NetLogf(NetLog::kDetail, "MonitorServer Running.");
    UpdatePanel();
}

TagRemoteCtrl::~TagRemoteCtrl() {
    // After both joins, no thread touches conns_. Clearing the map destroys each connection, which
    // closes its socket.
    stop_.store(true, std::memory_order_relaxed);
    // Both threads look at the stop flag at least every 120 ms.
    listenThread_.Join();
    serveThread_.Join();
    {
        std::lock_guard<std::mutex> lock(mu_);
        conns_.clear();
    }
    if (listenFd_ > 0) ::close(listenFd_);
    listenFd_ = 0;
    NetLogf(NetLog::kDetail, "~TagRemoteCtrl.");
}

void TagRemoteCtrl::MarkCellChanged(int line, int cell, int textColor, int background) {
    // The upper bound of line is checked per connection, because each connection keeps its own
    // line count.
    if (line < 0 || cell < 0 || cell >= kCellCount) return;
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [fd, conn] : conns_) {
        if (conn->LineCount() > line) conn->MarkCell(line, cell, textColor, background);
    }
}

void TagRemoteCtrl::SetSummaryText(const std::string& text) {
    std::lock_guard<std::mutex> lock(summaryMu_);
    // The summary is cut to 511 bytes so that, with its zero, it fits kSummaryBytes.
    summary_.assign(text, 0, kSummaryBytes - 1);
}

int TagRemoteCtrl::ConnectionCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(conns_.size());
}

std::string TagRemoteCtrl::PanelText() {
    std::lock_guard<std::mutex> lock(panelMu_);
    return panel_;
}

void TagRemoteCtrl::UpdatePanel() {
    char text[128];
    // ConnectionCount takes mu_ and releases it before panelMu_ is taken, so the two locks are
    // never held together.
    const int count = ConnectionCount();
    if (english_) {
        std::snprintf(text, sizeof text, "MonitorServer Running, Conn Num: %d", count);
    } else {
        std::snprintf(text, sizeof text, "远程监控服务已经启动, 当前连接数: %d", count);
    }
    std::lock_guard<std::mutex> lock(panelMu_);
    panel_ = text;
}

void TagRemoteCtrl::ListenTcpThread() {
    NetLogf(NetLog::kDetail, "TagRemoteCtrl::ListenTcpThread(hd=%d)...", listenFd_);
    while (!stop_.load(std::memory_order_relaxed)) {
        // Waiting in the poll itself is the idle sleep: a client is taken at once.
        if (builtins::PollReadable(listenFd_, kListenIdleMs * 1000) != 1) continue;
        std::string peer;
        const int fd = builtins::AcceptConnection(listenFd_, &peer, nullptr);
        NetLogf(NetLog::kDetail, "ListenConnect(hd=%d, ip=%s)...", fd, peer.c_str());
        if (fd < 0) continue;
        // A bounded send buffer: a client that stops reading fills it within a
        // few replies and is dropped, instead of holding megabytes in the kernel.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
        // A refused socket has no owner, so the listener closes it. An admitted one is closed by
        // its connection.
        if (AdmitClient(fd) != 0) ::close(fd);
    }
    NetLogf(NetLog::kDetail, "TagRemoteCtrl::ListenTcpThread() End.");
}

int TagRemoteCtrl::AdmitClient(int fd) {
    const std::string peer = builtins::PeerAddress(fd);
    NetLogf(NetLog::kDetail, "%s", peer.c_str());
    if (!allow_.Allows(peer)) {
        NetLogf(NetLog::kDetail, "Monitor refused: %s, not in MONITOR_ALLOW", peer.c_str());
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        // One connection per client address: the older one is marked, and the
        // serving thread drops it (it may be serving it right now).
        for (auto& [key, conn] : conns_) {
            // Older connections from the same address are marked before counting, so a reconnect
            // does not count against maxConn. With maxConn 1, the old connection is marked, live
            // is 0, and the new one is admitted.
            if (conn->Peer() == peer) conn->SetAlive(false);
        }
        int live = 0;
        for (auto& [key, conn] : conns_)
            live += conn->Alive() ? 1 : 0;
        const auto key = static_cast<uint32_t>(fd);
        // An fd number still held by a connection the serving thread has not yet dropped is
        // refused.
        if (conns_.count(key) != 0 || live >= maxConn_) return -1;
        conns_.emplace(key, std::make_unique<TagRemoteConn>(lineCount_, fd, monitor_, peer));
    }
    // This is called after mu_ is released, because UpdatePanel takes mu_ through ConnectionCount
    // and std::mutex cannot be locked twice by one thread.
    UpdatePanel();
    NetLogf(NetLog::kDetail, "Monitor Conneted: %s, hd=%d", peer.c_str(), fd);
    return 0;
}

void TagRemoteCtrl::DropClient(int fd) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = conns_.find(static_cast<uint32_t>(fd));
        if (it == conns_.end()) return;
        // The peer text is copied before the erase destroys the connection, and it is logged after
        // the lock is released.
        text = "Monitor Disconneted: " + it->second->Peer();
        conns_.erase(it);  // closes the socket
    }
    NetLogf(NetLog::kDetail, "%s", text.c_str());
    UpdatePanel();
}

int TagRemoteCtrl::SendChanges(TagRemoteConn& conn) {
    // The summary is copied under its own lock, so summaryMu_ and mu_ are never held at once and
    // SetSummaryText waits only for a copy.
    std::string summary;
    {
        std::lock_guard<std::mutex> lock(summaryMu_);
        summary = summary_;
    }
    std::string reply;
    // Reserving the largest reply keeps the build from reallocating while mu_ is held.
    reply.reserve(kMaxReply);
    {
        std::lock_guard<std::mutex> lock(mu_);
        conn.BuildReply(summary, &reply);
    }
    // The send never blocks, and MSG_NOSIGNAL avoids SIGPIPE from a closed peer. The changed marks
    // are already cleared, so a partial reply cannot be resent, and the connection is dropped on
    // the next pass.
    const ssize_t sent = ::send(conn.Fd(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(reply.size())) {
        conn.SetAlive(false);
        return -2;
    }
    return 0;
}

void TagRemoteCtrl::ServePass() {
    std::vector<TagRemoteConn*> snapshot;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& [key, conn] : conns_)
            snapshot.push_back(conn.get());
    }
    // Only this thread deletes connections, so the snapshot stays valid. Every
    // connection marked not alive goes in this pass, so a client reconnecting
    // in a loop cannot pile up sockets faster than they are dropped.
    std::vector<TagRemoteConn*> live;
    for (TagRemoteConn* conn : snapshot) {
        if (conn->Alive()) {
            live.push_back(conn);
        } else {
            // This runs outside the snapshot lock because DropClient takes mu_ itself.
            DropClient(conn->Fd());
        }
    }
    for (TagRemoteConn* conn : live) {
        const int ready = builtins::PollReadable(conn->Fd());
        if (ready == 0) continue;
        if (ready < 0) {
            conn->SetAlive(false);
            continue;
        }
        char request[kRequestBytes];
        const ssize_t n = ::recv(conn->Fd(), request, sizeof request, MSG_DONTWAIT);
        // Interrupted or empty reads are tried again on the next pass. A result of 0 means the
        // peer closed.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
            conn->SetAlive(false);
        } else if (static_cast<size_t>(n) == kRequestBytes) {
            SendChanges(*conn);
        }
    }
}

void TagRemoteCtrl::RemoteCtrlThread() {
    NetLogf(NetLog::kDetail, "RemoteCtrlThread()...");
    while (!stop_.load(std::memory_order_relaxed)) {
        // Each pass is followed by an 80 ms sleep, so stop is seen after at most one pass and one
        // sleep.
        ServePass();
        ::usleep(kServePassMs * 1000);
    }
    NetLogf(NetLog::kDetail, "RemoteCtrlThread() End.");
}

}  // namespace monitor
