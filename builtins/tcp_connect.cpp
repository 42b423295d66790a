// The non-blocking connect shared by TcpOpen( and Http(.
#include "builtins/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "builtins/net_sockets.h"
#include "platform/clock.h"

namespace builtins {
namespace {

// The socket is made non-blocking and close-on-exec. A first failure is logged with errno; the
// socket library is then ensured and one more attempt is made, whose result, a socket or a
// negative value, is returned as is.
int MakeSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) return fd;
    NetLogf(NetLog::kDetail, "socket()Error, isTcpInited=%d, WSAGetLastError=%d",
            SocketLibraryStarted() ? 1 : 0, errno);
    EnsureSocketLibrary();
    const int again = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (again < 0) {
        NetLogf(NetLog::kDetail, "Re: socket()Error, isTcpInited=%d, WSAGetLastError=%d",
                SocketLibraryStarted() ? 1 : 0, errno);
    }
    return again;
}

}  // namespace

int TcpConnect(const TcpConnectRequest& request) {
    platform::Clock& clock = platform::SystemClock();
    const uint32_t start = clock.TickCount();
    // Widened before multiplying, so a large seconds count cannot overflow; 30 gives 30000.
    const int64_t limitMs = static_cast<int64_t>(request.timeoutSeconds) * 1000;
    int fd = -1;
    // The stop request is checked before every step, including the first. A line already told to
    // stop returns kConnectStopped without resolving or making a socket.
    for (bool first = true; !LineStopAsked(request.instance); first = false) {
        if (first) {
            in_addr addr{};
            if (ResolveIpv4(request.host, &addr, true) != 0) return kConnectNoHost;
            fd = MakeSocket();
            if (fd < 0) return kConnectNoSocket;
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_addr = addr;
            remote.sin_port = htons(static_cast<uint16_t>(request.port));
            // An immediate refusal shows in the first writability test, which comes at
            // once: a connect that is up already (a local peer) waits no step.
            ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        }
        {
            // A result of 1 means the connect is up and the socket is handed back open. A negative
            // result closes it and reports kConnectFailed.
            const int ready = PollWritable(fd);
            if (ready == 1) return fd;
            if (ready < 0) {
                ::close(fd);
                return kConnectFailed;
            }
        }
        // Unsigned subtraction survives a tick wrap: a start of 0xFFFFFFF0 and a now of 0x10 give
        // an elapsed time of 32. The test is strict, so a timeout of 0 still sleeps one step when
        // no time has passed.
        const uint32_t elapsed = clock.TickCount() - start;
        if (static_cast<int64_t>(elapsed) > limitMs) {
            ::close(fd);
            if (request.logTimeout) {
                NetLogf(NetLog::kDetail, "TcpConnect Timeout: %s:%d, sec=%d", request.host.c_str(),
                        request.port, request.timeoutSeconds);
            }
            return kConnectTimeout;
        }
        ::usleep(request.stepMs * 1000);
    }
    // A stop during the wait closes the half-made socket.
    if (fd >= 0) ::close(fd);
    return kConnectStopped;
}

}  // namespace builtins
