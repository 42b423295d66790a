// Fuzz target of the HTTP parsers: any bytes as what a web server answers to the script
// built-in Http( (run from a compiled script against a loopback server of this target),
// as a stream of pipelined requests (the request parser alone, then HttpServerRecv('s
// receive taking request after request from a connection over a socket pair), as a
// chunked body, and as a URL. Nothing may crash, over-read, or wait for bytes a closed
// peer will not send.
// Build and run: scripts/fuzz.sh (docs/fuzzing.md).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <poll.h>

#include "base/http_request.h"
#include "builtins/builtin_oper.h"
#include "builtins/http_message.h"
#include "builtins/http_request_queue.h"
#include "builtins/net_sockets.h"
#include "builtins/http_transport.h"
#include "engine/operator_alert.h"
#include "engine/script_file_cache.h"
#include "engine/tag_tel_basic.h"
#include "telephony/detached_call.h"

namespace {

int listenFd = -1;
telephony::TagDetachedCall* channel = nullptr;
engine::TagTelBasic* client = nullptr;

// The script that asks this target's server once per input.
bool Prepare() {
    char dir[] = "/tmp/windrelle_http_fuzz_XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
    engine::SetOperatorAlertSink([](const engine::OperatorAlert&) {});
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 4) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    std::FILE* f = std::fopen("client.kvs", "wb");
    if (f == nullptr) std::abort();
    std::fprintf(
        f,
        "b = \"\"\nh = \"\"\n"
        "r = Http(\"POST\", \"http://127.0.0.1:%d/path?q=1\", \"body\", \"text/plain\", b, h)\n"
        "return(r)\n",
        ntohs(addr.sin_port));
    std::fclose(f);
    channel = new telephony::TagDetachedCall(0);
    engine::InstanceSetup setup;
    setup.scriptFile = "client.kvs";
    setup.channel = channel;
    client = new engine::TagTelBasic(setup);
    if (client->InitRet() != 0) std::abort();
    return true;
}

// Reads a request head (to its blank line, or what comes within a second), answers with
// the fuzzed bytes and closes.
void Answer(std::string_view bytes) {
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) return;
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string request;
    char buffer[512];
    while (request.find("\r\n\r\nbody") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
}

void Keep(int fd, engine::TagTelBasic*) {
    builtins::RegisterSocket(fd, nullptr);
}

void Drop(int fd, engine::TagTelBasic*) {
    builtins::ForgetHttpConnection(fd);
    builtins::CloseRegisteredSocket(fd);
}

// The bytes as one connection's pipelined requests.
void ServerSide(std::string_view bytes) {
    base::HttpLimits limits;
    limits.maxHeadBytes = builtins::kHeadBuffer - 1;
    std::string_view rest = bytes;
    for (int i = 0; i < 64 && !rest.empty(); ++i) {
        base::HttpRequest request;
        size_t used = 0;
        if (base::ParseHttpRequest(rest, limits, &request, &used) != base::HttpParse::kComplete)
            break;
        if (used == 0 || used > rest.size() || request.headBytes > used ||
            request.headBytes > limits.maxHeadBytes || request.body.size() > limits.maxBodyBytes)
            std::abort();
        rest.remove_prefix(used);
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    builtins::RegisterSocket(pair[0], nullptr);
    std::thread peer([&] {
        (void)::send(pair[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(pair[1], SHUT_WR);
    });
    pollfd ready{pair[0], POLLIN, 0};
    (void)::poll(&ready, 1, 1000);
    for (int i = 0; i < 64; ++i) {
        const builtins::ReceivedRequest request =
            builtins::ReceiveHttpRequest(pair[0], false, 2, nullptr, &Keep, &Drop);
        if (request.conn < 0) break;
        if (request.head.size() >= builtins::kHeadBuffer) std::abort();
    }
    peer.join();
    Drop(pair[0], nullptr);
    ::close(pair[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = Prepare();
    (void)prepared;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::thread server(Answer, bytes);
    client->Run();
    server.join();

    ServerSide(bytes);

    builtins::TagChunkProc whole;
    const long state = builtins::PushAll(whole, bytes);
    if (state > static_cast<long>(size) || whole.Body().size() != whole.CompletedBytes())
        std::abort();

    const builtins::HttpUrl url = builtins::SplitHttpUrl(std::string(bytes));
    if (url.host.size() > size || url.path.size() > size) std::abort();
    return 0;
}
