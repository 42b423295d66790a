// The UDP built-ins of scripts (UdpOpen(, UdpSend(, UdpRecv(, UdpTest(,
// UdpClose() and the network byte order pair IntToNetstr( / NetstrToInt(.
//
// UDP sockets belong to the script, not to the line's table: a script that
// does not close one leaves it open until the process ends. They are still
// registered as script sockets, so no other descriptor can be reached
// through a UDP built-in.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "builtins/builtin_oper.h"
#include "builtins/net_sockets.h"
#include "engine/operator_alert.h"
#include "engine/tag_tel_basic.h"

namespace builtins {
namespace {

using engine::TagVar;

// The receive buffer asked of the kernel for each UDP socket, 1 MiB; the kernel may grant a
// different size, and the result of setsockopt is not checked.
constexpr int kReceiveBufferBytes = 1048576;
// The largest datagram UdpRecv( can deliver: 10240 bytes, the size of its stack buffer.
constexpr size_t kDatagramBytes = 10240;
// One wait step of UdpRecv(, 0.1 s, so a stop request is seen within about that time.
constexpr long kWaitStepMicros = 100000;

// UdpOpen(port)
class TagUdpOpen : public BuiltinOper {
  public:
    TagUdpOpen(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    // Returns the new descriptor, -3 when no socket could be made or -4 when bind fails; each
    // failure raises an operator alert carrying errno.
    int Run() override {
        EnsureSocketLibrary();
        const int port = Arg(0).ToInt();
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            char text[128];
            std::snprintf(text, sizeof text, "Error #%d occurred while creating socket!!", errno);
            engine::RaiseOperatorAlert({"InitTcp: socket()...", text, ""});
            return -3;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        // The port is cut to 16 bits, so 70000 binds port 4464; port 0 lets the kernel pick one.
        local.sin_port = htons(static_cast<uint16_t>(port));
        // Binds to every local IPv4 address; on failure the socket is closed before the alert, so
        // nothing is left open.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            char text[128];
            std::snprintf(text, sizeof text, "Error #%d occurred while bind socket! port=[%d]",
                          errno, port);
            ::close(fd);
            engine::RaiseOperatorAlert({"Server: bind()...", text, ""});
            return -4;
        }
        const int size = kReceiveBufferBytes;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // Registering is what lets UdpSend(, UdpRecv(, UdpTest( and UdpClose( accept this
        // descriptor later.
        RegisterSocket(fd, nullptr);
        return fd;
    }
};

// UdpSend(h, host, port, data)
class TagUdpSend : public BuiltinOper {
  public:
    TagUdpSend(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    // The checks run in a fixed order: data (-100 when not text or empty), then host (-200 when
    // not text), then name resolution (-2), and only then the handle (-1); so a bad handle with
    // empty data still gives -100.
    int Run() override {
        const TagVar& data = Arg(3);
        if (!IsText(data) || data.Bytes().empty()) return -100;
        if (!IsText(Arg(1))) return -200;
        in_addr addr{};
        if (ResolveIpv4(std::string(CText(Arg(1))), &addr, false) != 0) return -2;
        const int fd = Arg(0).ToInt();
        if (!IsRegisteredSocket(fd)) return -1;
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr = addr;
        remote.sin_port = htons(static_cast<uint16_t>(Arg(2).ToInt()));
        const std::string_view bytes = data.Bytes();
        // The send never blocks and raises no SIGPIPE; any send error, including a full buffer,
        // returns -1, otherwise the count of bytes sent.
        const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        return n < 0 ? -1 : static_cast<int>(n);
    }
};

// UdpRecv(h, host, port, data)
class TagUdpRecv : public BuiltinOper {
  public:
    TagUdpRecv(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    // Waits until a datagram arrives, then stores its bytes in data, the sender's dotted address
    // in host and its port in port; returns the byte count, 0 for an empty datagram (arguments
    // untouched) or -1.
    int Run() override {
        const int fd = Arg(0).ToInt();
        if (!IsRegisteredSocket(fd)) return -1;
        // The socket is blocking: wait for a datagram, in steps that look at
        // the line's stop requests.
        for (;;) {
            // PollReadable answers 1 when readable and below 0 on error; any other answer is a
            // timeout, so the loop checks the stop request and waits again.
            const int ready = PollReadable(fd, kWaitStepMicros);
            if (ready == 1) break;
            if (ready < 0 || LineStopAsked(instance_)) return -1;
        }
        char buffer[kDatagramBytes];
        sockaddr_in remote{};
        socklen_t len = sizeof remote;
        // MSG_TRUNC makes recvfrom report the datagram's full length, which is how an oversize one
        // is noticed: a 12000-byte datagram gives n = 12000 > 10240 and the call returns -1.
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&remote), &len);
        // A datagram longer than the buffer is a receive error and is lost.
        if (n < 0 || static_cast<size_t>(n) > sizeof buffer) return -1;
        if (n == 0) return 0;
        Arg(3).SetBytes(buffer, static_cast<size_t>(n));
        Arg(1).SetText(DottedAddress(remote.sin_addr).c_str());
        Arg(2).SetInt(ntohs(remote.sin_port));
        return static_cast<int>(n);
    }

  private:
    engine::TagTelBasic* instance_;
};

// UdpTest(h)
class TagUdpTest : public BuiltinOper {
  public:
    TagUdpTest(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const int fd = Arg(0).ToInt();
        // Returns what PollReadable reports for the socket (1 when a datagram is waiting), or -1
        // for a handle that is not a registered socket.
        return IsRegisteredSocket(fd) ? PollReadable(fd) : -1;
    }
};

// UdpClose(h)
class TagUdpClose : public BuiltinOper {
  public:
    TagUdpClose(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        // Returns 0 whatever the handle was; the close goes through the socket registry.
        CloseRegisteredSocket(Arg(0).ToInt());
        return 0;
    }
};

// IntToNetstr(value, size, out)
class TagIntToNetstr : public BuiltinOper {
  public:
    TagIntToNetstr(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    // Writes value most significant byte first into out; e.g. 0x12345678 with size 2 gives bytes
    // 0x56 0x78, the higher bytes are dropped; size other than 2 or 4 returns -1 and leaves out
    // alone.
    int Run() override {
        const uint32_t value = static_cast<uint32_t>(Arg(0).ToInt());
        const int32_t size = Arg(1).ToInt();
        if (size != 2 && size != 4) return -1;
        char bytes[4];
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(value >> (8 * (size - 1 - i)) & 0xFF);
        Arg(2).SetBytes(bytes, static_cast<size_t>(size));
        return 0;
    }
};

// NetstrToInt(src, pos, size, out)
class TagNetstrToInt : public BuiltinOper {
  public:
    TagNetstrToInt(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    // Reads size bytes from pos as a big-endian integer; -1 when src is not text, -2 for a size
    // other than 2 or 4, -3 when the bytes lie outside the text.
    int Run() override {
        const TagVar& src = Arg(0);
        if (!IsText(src)) return -1;
        const int32_t size = Arg(2).ToInt();
        if (size != 2 && size != 4) return -2;
        const int64_t pos = Arg(1).ToInt();
        // The terminating zero counts as readable, as the stored text has it.
        const int64_t readable = static_cast<int64_t>(src.Bytes().size()) + 1;
        // With the two-byte text "AB", readable is 3: pos 1, size 2 passes and reads 'B' then the
        // zero.
        if (pos < 0 || pos + size > readable) return -3;
        const auto* p = reinterpret_cast<const unsigned char*>(src.Text()) + pos;
        uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | p[i];
        // A two-byte value is sign extended: bytes 0xFF 0xFE give -2, not 65534.
        const int32_t result = size == 2 ? static_cast<int16_t>(static_cast<uint16_t>(value))
                                         : static_cast<int32_t>(value);
        Arg(3).SetInt(result);
        return 0;
    }
};

// Each script name includes its opening parenthesis; the registrar built from this table makes the
// names known to the engine.
const engine::BuiltinEntry kEntries[] = {
    {"UdpOpen(", &engine::MakeBuiltin<TagUdpOpen>},
    {"UdpSend(", &engine::MakeBuiltin<TagUdpSend>},
    {"UdpRecv(", &engine::MakeBuiltin<TagUdpRecv>},
    {"UdpTest(", &engine::MakeBuiltin<TagUdpTest>},
    {"UdpClose(", &engine::MakeBuiltin<TagUdpClose>},
    {"IntToNetstr(", &engine::MakeBuiltin<TagIntToNetstr>},
    {"NetstrToInt(", &engine::MakeBuiltin<TagNetstrToInt>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
