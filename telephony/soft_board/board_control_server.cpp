// The control socket server of the software board.
#include "telephony/soft_board/board_control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/instance_name.h"
#include "telephony/soft_board/board_command.h"

namespace telephony {
namespace {

// How long each poll waits before its thread checks stopping_ again, so Stop waits about this long
// at most for the accept thread to notice.
constexpr int kPollMs = 200;

// Sends until every byte is out, retrying after EINTR; a send that returns zero or fails, as one
// does when the SO_SNDTIMEO set in AcceptLoop runs out, gives false. MSG_NOSIGNAL makes a closed
// peer a failed send instead of SIGPIPE.
bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Compares the peer's uid, read from the kernel, with this process's effective uid; a failed query
// counts as another user.
bool SameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

}  // namespace

std::string BoardSocketPath() {
    const std::string dir = platform::RuntimeDirectory();
    if (dir.empty()) return std::string();
    return dir + "/" +
           platform::SanitizeObjectName(platform::InstanceObjectName("windrelle-board")) + ".sock";
}

bool BoardControlServer::Start(const std::string& path, std::string& error) {
    Stop();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty()) {
        error = "no private runtime directory for the control socket";
        return false;
    }
    // The path and its terminating zero must fit in sun_path, hence >=; the copy below takes
    // size()+1 bytes.
    if (path.size() >= sizeof addr.sun_path) {
        error = "control socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket file that nobody answers on is stale and goes; a live one is another board's.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (live) {
            error = "another board serves " + path;
            return false;
        }
    }
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // chmod follows bind, which creates the file, and comes before listen, so the mode is 0600
    // before any client can connect.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    path_ = path;
    listenFd_ = fd;
    // A previous Stop left stopping_ true; without this reset the new accept loop would end at
    // once.
    stopping_.store(false);
    if (!acceptThread_.Start([this] { AcceptLoop(); }, 256 * 1024)) {
        error = "cannot start the control thread";
        ::close(fd);
        ::unlink(path.c_str());
        listenFd_ = -1;
        return false;
    }
    return true;
}

void BoardControlServer::Stop() {
    if (listenFd_ < 0) return;
    // The accept thread is joined before the connections are reaped, so none is added while they
    // all go; the listening socket closes last.
    stopping_.store(true);
    acceptThread_.Join();
    Reap(true);
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(path_.c_str());
}

void BoardControlServer::Reap(bool all) {
    // Connections are moved out under connLock_ and joined outside it, since a join may last a
    // poll interval and the accept thread takes the same lock. With all false, only threads that
    // set done are taken.
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> lock(connLock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done.load()) {
                ended.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A thread blocked sending to a client that does not read returns at once.
    if (all) {
        for (auto& conn : ended) ::shutdown(conn->fd, SHUT_RDWR);
    }
    for (auto& conn : ended) {
        conn->thread.Join();
        ::close(conn->fd);
    }
}

void BoardControlServer::AcceptLoop() {
    while (!stopping_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        int r = ::poll(&p, 1, kPollMs);
        // Finished connections are reaped on every pass, timeouts included, so an ended client
        // frees its slot within about kPollMs.
        Reap(false);
        if (r <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A client that stops reading makes a send fail after this long, and is dropped.
        timeval sendTimeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        if (!SameUser(fd)) {
            SendAll(fd, "ERR permission denied\n");
            ::close(fd);
            continue;
        }
        // The lock is held to the end of the pass, so the count check and push_back are one step
        // against Reap.
        std::lock_guard<std::mutex> lock(connLock_);
        if (connections_.size() >= kMaxConnections) {
            SendAll(fd, "ERR too many connections\n");
            ::close(fd);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        // The reference stays valid because the Connection lives on the heap until Reap joins the
        // thread that captured it.
        Connection& c = *conn;
        connections_.push_back(std::move(conn));
        // A thread that cannot start is marked done, so the next Reap removes the connection and
        // closes its descriptor.
        if (!c.thread.Start([this, &c] { Serve(c); }, 256 * 1024)) c.done.store(true);
    }
}

// Reads command lines and answers each; a line longer than the limit is refused and
// ends the connection.
void BoardControlServer::Serve(Connection& conn) {
    // Bytes wait here until a newline completes a line: receiving "status 1\nsta" answers "status
    // 1" and keeps "sta".
    std::string pending;
    char buf[1024];
    while (!stopping_.load()) {
        pollfd p{conn.fd, POLLIN, 0};
        int r = ::poll(&p, 1, kPollMs);
        // EINTR retries and a timeout rechecks stopping_; any other poll error ends the
        // connection.
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        ssize_t n = ::recv(conn.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        bool ok = true;
        while (ok && (nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // Commands run one at a time on this thread; &stopping_ lets Stop cut a waiting
            // command short.
            ok = SendAll(conn.fd, ExecuteBoardCommand(board_, line, &stopping_));
        }
        if (!ok) break;
        // Checked after the complete lines are taken out, so the limit applies only to an
        // unfinished line.
        if (pending.size() > kMaxBoardCommand) {
            SendAll(conn.fd, "ERR command line too long\n");
            break;
        }
    }
    // Every exit of the loop reaches here, so Reap(false) can join this thread.
    conn.done.store(true);
}

}  // namespace telephony
