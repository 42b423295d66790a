// The software board's command-line client.
#include "app/board_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/board_callgen.h"
#include "telephony/soft_board/board_control_server.h"

namespace app {

// Fd_ is -1 whenever no socket is held, so nothing is closed twice.
BoardConnection::~BoardConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool BoardConnection::Open(std::string& error) {
    std::string path = telephony::BoardSocketPath();
    if (path.empty()) {
        error = "no private runtime directory to find the software board in";
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Sun_path must also hold the terminating zero, which the memcpy below copies as well. That is
    // why a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The message is built before close, because close could change errno.
        error = "no software board is running (" + path + ": " + std::strerror(errno) + ")";
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Only a board of this user (or of root) is talked to: a socket another account placed
    // must not get the commands or answer for the system.
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        (cred.uid != ::geteuid() && cred.uid != 0)) {
        error = "the software board at " + path + " is served by another user (uid " +
                std::to_string(cred.uid) + "): refused";
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

// The line is sent in full with a newline. Reply lines are then read until "OK" or "ERR reason";
// any other line is gathered into data in order. For example, "a\nb\nOK\n" gives data "a\nb\n" and
// status 0. Bytes past the ending line stay in pending_ for the next command.
int BoardConnection::Command(const std::string& line, std::string& data) {
    data.clear();
    if (fd_ < 0) {
        data = "not connected";
        return 2;
    }
    std::string text = line + "\n";
    for (size_t sent = 0; sent < text.size();) {
        // MSG_NOSIGNAL turns a closed peer into a failed send (status 2) instead of a SIGPIPE.
        ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            data = std::string("cannot send: ") + std::strerror(errno);
            return 2;
        }
        sent += static_cast<size_t>(n);
    }
    char buf[4096];
    for (;;) {
        size_t nl;
        // Pending_ is checked before any recv, since it may already hold lines left over from
        // earlier reads.
        while ((nl = pending_.find('\n')) != std::string::npos) {
            std::string reply = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (reply == "OK") return 0;
            // Only "ERR " with its space counts as a refusal. On a refusal, any data lines
            // gathered so far are replaced by the reason.
            if (reply.compare(0, 4, "ERR ") == 0) {
                data = reply.substr(4);
                return 1;
            }
            data += reply + "\n";
        }
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means the board closed its end.
        if (n <= 0) {
            data = "the board closed the connection";
            return 2;
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// "callgen" is handed on before any connection is made. All other words are joined with single
// spaces into one command line, so a word holding a line break is refused.
int RunBoardCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (!words.empty() && words[0] == "callgen") return RunCallGenerator(words, out, err);
    std::string line;
    for (const std::string& w : words) {
        if (w.find('\n') != std::string::npos) {
            std::fprintf(err, "windrelle board: a word may not hold a line break\n");
            return 1;
        }
        line += (line.empty() ? "" : " ") + w;
    }
    BoardConnection conn;
    std::string data;
    if (!conn.Open(data)) {
        std::fprintf(err, "windrelle board: %s\n", data.c_str());
        return 2;
    }
    int status = conn.Command(line, data);
    if (status == 0) {
        std::fputs(data.c_str(), out);
    } else {
        std::fprintf(err, "windrelle board: %s\n", data.c_str());
    }
    return status;
}

}  // namespace app
