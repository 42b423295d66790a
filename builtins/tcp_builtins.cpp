// The TCP built-ins of scripts: TcpOpen(, TcpServer(, TcpAccept(, TcpWrite(,
// TcpRead(, TcpTest(, TcpClose( and TcpCloseAll(.
//
// Sockets from TcpOpen( are non-blocking, the others blocking, and the
// built-ins keep the difference scripts see: TcpRead( returns at once on the
// former and waits for data on the latter. Waiting is done in short polls
// that look at the line's stop requests, so a silent peer never holds a line
// that is told to stop.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "builtins/builtin_oper.h"
#include "builtins/net_sockets.h"
#include "builtins/socket_table.h"
#include "builtins/tcp_connect.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"

namespace builtins {
namespace {

using engine::TagVar;

constexpr size_t kDefaultReadSize = 5119;
constexpr int kBadArgument = -100;
// How long one step of a blocking wait lasts before the stop requests are
// looked at again.
constexpr long kWaitStepMicros = 100000;

class NetOper : public BuiltinOper {
  public:
    NetOper(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}

  protected:
    void Remember(int fd) {
        if (SocketTable* table = SocketTable::Of(instance_)) {
            table->Add(fd);
        } else {
            RegisterSocket(fd, nullptr);
        }
    }
    engine::TagTelBasic* instance_;
};

// TcpOpen(host, port, timeout, handle)
class TagTcpOpen : public NetOper {
  public:
    using NetOper::NetOper;
    int Run() override {
        Arg(3).SetInt(-2);
        EnsureSocketLibrary();
        TcpConnectRequest request;
        request.host = TextOf(Arg(0));
        request.port = Arg(1).ToInt();
        request.timeoutSeconds = Arg(2).ToInt();
        request.instance = instance_;
        const int fd = TcpConnect(request);
        if (fd < 0) {
            NetLogf(NetLog::kDetail, "TagTcpOpen: Err");
            if (fd == kConnectStopped) Arg(3).SetInt(-1);
            return fd;
        }
        Remember(fd);
        Arg(3).SetInt(fd);
        NetLogf(NetLog::kDetail, "TagTcpOpen: hd=0x%x).", static_cast<unsigned>(fd));
        return fd;
    }
};

// TcpServer(port, backlog, handle)
class TagTcpServer : public NetOper {
  public:
    using NetOper::NetOper;
    int Run() override {
        const int32_t backlog = Arg(1).ToInt();
        const ServerSocket server = MakeServerSocket(Arg(0).ToInt(), backlog < 1 ? 1 : backlog);
        if (server.fd < 0) {
            Arg(2).SetInt(-1);
            return -1;
        }
        Remember(server.fd);
        Arg(2).SetInt(server.fd);
        return server.fd;
    }
};

// TcpAccept(listen, handle, peer)
class TagTcpAccept : public NetOper {
  public:
    using NetOper::NetOper;
    int Run() override {
        const int listenFd = Arg(0).IntField();
        int fd = -1;
        std::string peer;
        if (IsRegisteredSocket(listenFd) && PollReadable(listenFd) == 1)
            fd = AcceptConnection(listenFd, &peer, nullptr);
        if (fd < 0) {
            Arg(1).SetInt(-1);
            return -1;
        }
        Remember(fd);
        Arg(1).SetInt(fd);
        Arg(2).SetText(peer.c_str());
        return fd;
    }
};

// TcpWrite(h, data, len, sent)
class TagTcpWrite : public NetOper {
  public:
    using NetOper::NetOper;
    int Run() override {
        const int fd = Arg(0).IntField();
        const TagVar& data = Arg(1);
        if (!IsText(data)) return kBadArgument;
        const int64_t length = static_cast<int64_t>(data.Bytes().size());
        int64_t count = Arg(2).ToInt();
        if (count > length + 1) return kBadArgument;
        if (count <= 0) count = length;
        NetLogf(NetLog::kDetail, "TcpWrite(hd=0x%x, len=%d)...", static_cast<unsigned>(fd),
                static_cast<int>(count));
        // The text buffer is zero-terminated, so length + 1 sends the zero too.
        long sent = -1;
        if (IsRegisteredSocket(fd))
            sent = SendOnSocket(fd, data.Text(), static_cast<size_t>(count), instance_);
        NetLogf(NetLog::kDetail, "TcpWrite(): %ld", sent);
        Arg(3).SetInt(static_cast<int32_t>(sent));
        return static_cast<int>(sent);
    }
};

// TcpRead(h, buffer, got)
class TagTcpRead : public NetOper {
  public:
    using NetOper::NetOper;
    int Run() override {
        const int fd = Arg(0).IntField();
        TagVar& buffer = Arg(1);
        if (buffer.IsReadOnly()) return kBadArgument;
        size_t size = kDefaultReadSize;
        if (IsText(buffer) && !buffer.Bytes().empty()) size = buffer.Bytes().size();
        NetLogf(NetLog::kDetail, "TcpRead(hd=0x%x, size=%d)...", static_cast<unsigned>(fd),
                static_cast<int>(size));
        const long got = Receive(fd, size);
        NetLogf(NetLog::kDetail, "TcpRead(): %ld", got);
        if (got < 0) {
            NetLogf(NetLog::kDetail, "WSAGetLastError(): %d", error_);
        } else if (got > 0) {
            buffer.SetBytes(bytes_.data(), static_cast<size_t>(got));
        }
        Arg(2).SetInt(static_cast<int32_t>(got));
        return static_cast<int>(got);
    }

  private:
    long Receive(int fd, size_t size) {
        error_ = EBADF;
        if (!IsRegisteredSocket(fd)) return -1;
        if (!IsNonBlocking(fd)) {
            // A blocking socket waits for data, in steps that look at the
            // line's stop requests.
            for (;;) {
                const int ready = PollReadable(fd, kWaitStepMicros);
                if (ready == 1) break;
                if (ready < 0) return -1;
                if (LineStopAsked(instance_)) {
                    error_ = EINTR;
                    return -1;
                }
            }
        }
        bytes_.resize(size);
        const ssize_t n = ::recv(fd, bytes_.data(), size, MSG_DONTWAIT);
        if (n < 0) error_ = errno;
        return static_cast<long>(n);
    }

    std::vector<char> bytes_;
    int error_ = 0;
};

// TcpTest(h, state)
class TagTcpTest : public NetOper {
  public:
    using NetOper::NetOper;
    int Run() override {
        const int fd = Arg(0).ToInt();
        const int state = IsRegisteredSocket(fd) ? PollReadable(fd) : -1;
        if (state < 0) NetLogf(NetLog::kDetail, "TcpTest(hd=0x%x): %d", static_cast<unsigned>(fd), state);
        Arg(1).SetInt(state);
        return state;
    }
};

// TcpClose(h)
class TagTcpClose : public NetOper {
  public:
    using NetOper::NetOper;
    int Run() override {
        const int fd = Arg(0).IntField();
        NetLogf(NetLog::kDetail, "TcpClose(0x%x)", static_cast<unsigned>(fd));
        if (SocketTable* table = SocketTable::Of(instance_)) {
            table->Close(fd);
        } else {
            CloseRegisteredSocket(fd);
        }
        Arg(0).SetInt(-1);
        return 0;
    }
};

// TcpCloseAll()
class TagTcpCloseAll : public NetOper {
  public:
    using NetOper::NetOper;
    int Run() override {
        if (SocketTable* table = SocketTable::Of(instance_)) table->CloseAll();
        return 0;
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"TcpOpen(", &engine::MakeBuiltin<TagTcpOpen>},
    {"TcpServer(", &engine::MakeBuiltin<TagTcpServer>},
    {"TcpAccept(", &engine::MakeBuiltin<TagTcpAccept>},
    {"TcpWrite(", &engine::MakeBuiltin<TagTcpWrite>},
    {"TcpRead(", &engine::MakeBuiltin<TagTcpRead>},
    {"TcpTest(", &engine::MakeBuiltin<TagTcpTest>},
    {"TcpClose(", &engine::MakeBuiltin<TagTcpClose>},
    {"TcpCloseAll(", &engine::MakeBuiltin<TagTcpCloseAll>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
