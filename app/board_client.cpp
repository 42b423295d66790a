// The software board's command-line client.
#include "app/board_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "telephony/board/board_control_server.h"

namespace app {
namespace {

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

}  // namespace

int RunBoardCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    std::string line;
    for (const std::string& w : words) {
        if (w.find('\n') != std::string::npos) {
            std::fprintf(err, "windrelle board: a word may not hold a line break\n");
            return 1;
        }
        line += (line.empty() ? "" : " ") + w;
    }
    std::string path = telephony::BoardSocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(err, "windrelle board: socket path too long: %s\n", path.c_str());
        return 2;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(err, "windrelle board: no software board is running (%s: %s)\n", path.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return 2;
    }
    if (!SendAll(fd, line + "\n")) {
        std::fprintf(err, "windrelle board: cannot send to %s: %s\n", path.c_str(), std::strerror(errno));
        ::close(fd);
        return 2;
    }
    std::string pending;
    char buf[4096];
    for (;;) {
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string reply = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (reply == "OK") {
                ::close(fd);
                return 0;
            }
            if (reply.compare(0, 4, "ERR ") == 0) {
                std::fprintf(err, "windrelle board: %s\n", reply.c_str() + 4);
                ::close(fd);
                return 1;
            }
            std::fprintf(out, "%s\n", reply.c_str());
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
    }
    std::fprintf(err, "windrelle board: the board closed the connection\n");
    ::close(fd);
    return 2;
}

}  // namespace app
