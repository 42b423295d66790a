// The HTTP server built-ins of scripts: HttpServerOpen(, HttpServerRecv(,
// HttpServerSend( and HttpServerClose(. The sockets are the line's TCP sockets
// (the listening one and every accepted connection are in the line's socket
// table); how requests are received is http_request_queue.h.
//
// The registry of listening sockets (port -> socket) is process-wide: a
// request handed to HttpServerRecv( is read from a connection unless the
// handle is a registered listening socket, which is accepted from first.
#include <time.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "base/http_request.h"
#include "builtins/builtin_oper.h"
#include "builtins/http_message.h"
#include "builtins/http_request_queue.h"
#include "builtins/http_transport.h"
#include "builtins/net_sockets.h"
#include "builtins/socket_table.h"

namespace builtins {
namespace {

using engine::TagVar;

constexpr int kBacklog = 10;
constexpr int kServerSeconds = 20;

struct ListenRegistry {
    std::mutex mu;
    std::map<int, int> byPort;  // port -> listening socket
};

ListenRegistry& Listeners() {
    static ListenRegistry* registry = new ListenRegistry;
    return *registry;
}

bool IsListener(int fd) {
    ListenRegistry& r = Listeners();
    std::lock_guard<std::mutex> lock(r.mu);
    for (const auto& [port, socket] : r.byPort) {
        if (socket == fd) return true;
    }
    return false;
}

void ForgetListener(int fd) {
    ListenRegistry& r = Listeners();
    std::lock_guard<std::mutex> lock(r.mu);
    for (auto it = r.byPort.begin(); it != r.byPort.end();) {
        it = it->second == fd ? r.byPort.erase(it) : std::next(it);
    }
}

void CloseSocket(int fd, engine::TagTelBasic* instance) {
    ForgetListener(fd);
    ForgetHttpConnection(fd);
    if (SocketTable* table = SocketTable::Of(instance)) {
        table->Close(fd);
    } else {
        CloseRegisteredSocket(fd);
    }
}

void Remember(int fd, engine::TagTelBasic* instance) {
    if (SocketTable* table = SocketTable::Of(instance)) {
        table->Add(fd);
    } else {
        RegisterSocket(fd, nullptr);
    }
}

// The answer head used when the script gives none.
std::string FixedHead(size_t bodyLength) {
    char modified[64];
    const time_t now = ::time(nullptr);
    tm utc{};
    ::gmtime_r(&now, &utc);
    ::strftime(modified, sizeof modified, "Last-Modified: %a, %d %b %Y %T GMT", &utc);
    return std::string("HTTP/1.1 200 OK\r\nServer: WindrelleZabble/1.7\r\nAccept-Ranges: bytes\r\n"
                       "Connection: close\r\nContent-Type: */*\r\n") +
           modified + "\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
}

// HttpServerOpen(port)
class TagHttpServerOpen : public BuiltinOper {
  public:
    TagHttpServerOpen(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        const int port = Arg(0).ToInt();
        const ServerSocket server = MakeServerSocket(port, kBacklog);
        if (server.fd < 0) return -1;
        Remember(server.fd, instance_);
        ListenRegistry& r = Listeners();
        std::lock_guard<std::mutex> lock(r.mu);
        r.byPort[port] = server.fd;
        return server.fd;
    }

  private:
    engine::TagTelBasic* instance_;
};

// HttpServerRecv(h, head, body, peer)
class TagHttpServerRecv : public BuiltinOper {
  public:
    TagHttpServerRecv(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        const int h = Arg(0).ToInt();
        if (!IsRegisteredSocket(h)) return -1;
        const ReceivedRequest request =
            ReceiveHttpRequest(h, IsListener(h), kServerSeconds, instance_, &Remember, &CloseSocket);
        if (request.conn < 0) return request.conn;
        Arg(1).SetBytes(request.head.data(), request.head.size());
        Arg(2).SetBytes(request.body.data(), request.body.size());
        Arg(3).SetText(request.peer.c_str());
        return request.conn;
    }

  private:
    engine::TagTelBasic* instance_;
};

// HttpServerSend(conn, head, body)
class TagHttpServerSend : public BuiltinOper {
  public:
    TagHttpServerSend(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        const int conn = Arg(0).ToInt();
        if (!IsRegisteredSocket(conn)) return -1;
        const std::string given = TextOf(Arg(1));
        const TagVar& bodyCell = Arg(2);
        const std::string_view body = IsText(bodyCell) ? bodyCell.Bytes() : std::string_view();
        if (given.empty() && body.empty()) {
            CloseSocket(conn, instance_);
            return 0;
        }
        std::string head;
        if (given.empty()) {
            head = FixedHead(body.size());
        } else if (given.find(kBlankLine) != std::string::npos) {
            head = given;
        } else {
            head = given;
            if (head.find("Content-Length:") == std::string::npos)
                head += "Content-Length: " + std::to_string(body.size());
            head += kBlankLine;
        }
        // Head and body in one write: a client that keeps the connection gets the whole
        // answer at once, not the head and then the body after a delayed acknowledgement.
        const size_t headBytes = head.size();
        std::string answer = std::move(head);
        answer.append(body);
        auto transport = PlainTransport(conn, instance_);
        const long sent = transport->Send(answer.data(), answer.size(), kServerSeconds);
        if (sent <= 0) {
            CloseSocket(conn, instance_);
            return -1;
        }
        const long result = body.empty() ? sent
                            : sent > static_cast<long>(headBytes) ? sent - static_cast<long>(headBytes)
                                                                  : 0;
        if (base::HttpHeadAsksClose(answer.substr(0, headBytes))) CloseSocket(conn, instance_);
        return static_cast<int>(result);
    }

  private:
    engine::TagTelBasic* instance_;
};

// HttpServerClose(h)
class TagHttpServerClose : public BuiltinOper {
  public:
    TagHttpServerClose(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        CloseSocket(Arg(0).ToInt(), instance_);
        return 0;
    }

  private:
    engine::TagTelBasic* instance_;
};

const engine::BuiltinEntry kEntries[] = {
    {"HttpServerOpen(", &engine::MakeBuiltin<TagHttpServerOpen>},
    {"HttpServerRecv(", &engine::MakeBuiltin<TagHttpServerRecv>},
    {"HttpServerSend(", &engine::MakeBuiltin<TagHttpServerSend>},
    {"HttpServerClose(", &engine::MakeBuiltin<TagHttpServerClose>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
