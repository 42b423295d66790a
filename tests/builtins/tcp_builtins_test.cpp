// The TCP built-ins on real loopback sockets: connect, accept, the read and
// write rules, every connect result, stop requests during waits, the line's
// socket table, and handles that are not sockets of the built-ins.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "builtins/socket_table.h"
#include "engine/operator_alert.h"
#include "tests/builtins/net_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

class TcpBuiltins : public NetTest {
  protected:
    // A listening socket of the line, a connection to it and the accepted side.
    void Connect() {
        TagVar& listenVar = Null();
        ASSERT_GE(RunOn("TcpServer(", {&Int(0), &Int(5), &listenVar}), 0);
        listen_ = listenVar.ToInt();
        TagVar& handle = Null();
        const int fd = RunOn("TcpOpen(", {&Text("127.0.0.1"), &Int(PortOf(listen_)), &Int(3), &handle});
        ASSERT_GE(fd, 0);
        EXPECT_EQ(handle.ToInt(), fd);
        client_ = fd;
        TagVar& accepted = Null();
        TagVar& peer = Null();
        for (int i = 0; i < 100 && server_ < 0; ++i) {
            server_ = RunOn("TcpAccept(", {&Int(listen_), &accepted, &peer});
            if (server_ < 0) ::usleep(10000);
        }
        ASSERT_GE(server_, 0);
        EXPECT_EQ(accepted.ToInt(), server_);
        EXPECT_EQ(peer.ToText(), "127.0.0.1");
    }

    int listen_ = -1;
    int client_ = -1;
    int server_ = -1;
};

TEST_F(TcpBuiltins, ConnectAcceptWriteAndRead) {
    Connect();
    // Nothing sent yet: the connected socket tests 0 and reads -1 at once.
    TagVar& state = Null();
    EXPECT_EQ(RunOn("TcpTest(", {&Int(client_), &state}), 0);
    EXPECT_EQ(state.ToInt(), 0);
    TagVar& buffer = Text("unchanged");
    TagVar& got = Null();
    EXPECT_EQ(RunOn("TcpRead(", {&Int(client_), &buffer, &got}), -1);
    EXPECT_EQ(buffer.ToText(), "unchanged");

    // Length rules: 0 the whole text, length + 1 with its zero, beyond that refused.
    struct WriteCase {
        TagVar* data;
        int len;
        int result;
    };
    const std::vector<WriteCase> writes = {
        {&Text("abc"), 0, 3}, {&Text("abc"), 4, 4}, {&Text("abc"), 5, -100},
        {&Int(123), 0, -100}, {&Text("abc"), 2, 2},
    };
    for (const WriteCase& w : writes) {
        TagVar& sent = Null();
        EXPECT_EQ(RunOn("TcpWrite(", {&Int(client_), w.data, &Int(w.len), &sent}), w.result)
            << w.data->ToText() << " len " << w.len;
    }
    // The accepted (blocking) side gets exactly those bytes.
    TagVar& all = Null();
    TagVar& n = Null();
    ASSERT_EQ(RunOn("TcpRead(", {&Int(server_), &all, &n}), 9);
    EXPECT_EQ(std::string(all.Bytes()), std::string("abcabc\0ab", 9));
    EXPECT_EQ(n.ToInt(), 9);
}

TEST_F(TcpBuiltins, ABufferHoldingTextLimitsTheReadAndShrinksToWhatArrived) {
    Connect();
    TagVar& sent = Null();
    ASSERT_EQ(RunOn("TcpWrite(", {&Int(server_), &Text("wxyz"), &Int(0), &sent}), 4);
    TagVar& buffer = Text("0123456789");
    TagVar& got = Null();
    int n = -1;
    for (int i = 0; i < 200 && n < 0; ++i) {
        n = RunOn("TcpRead(", {&Int(client_), &buffer, &got});
        if (n < 0) ::usleep(10000);
    }
    EXPECT_EQ(n, 4);
    EXPECT_EQ(buffer.ToText(), "wxyz");
    // The next read takes at most as many bytes as the buffer now holds.
    ASSERT_EQ(RunOn("TcpWrite(", {&Int(server_), &Text("123456"), &Int(0), &sent}), 6);
    ::usleep(50000);
    EXPECT_EQ(RunOn("TcpRead(", {&Int(client_), &buffer, &got}), 4);
    EXPECT_EQ(buffer.ToText(), "1234");
    // A read-only buffer is refused.
    EXPECT_EQ(RunOn("TcpRead(", {&Int(client_), &Const(Text("xx")), &got}), -100);
}

TEST_F(TcpBuiltins, PeerCloseReadsAsZeroAndCloseSetsTheVariable) {
    Connect();
    TagVar& handle = Int(client_);
    EXPECT_EQ(RunOn("TcpClose(", {&handle}), 0);
    EXPECT_EQ(handle.ToInt(), -1);
    TagVar& state = Null();
    EXPECT_EQ(RunOn("TcpTest(", {&Int(server_), &state}), 1);
    TagVar& buffer = Null();
    TagVar& got = Null();
    EXPECT_EQ(RunOn("TcpRead(", {&Int(server_), &buffer, &got}), 0);
    // A closed handle is no longer a socket of the line.
    EXPECT_EQ(RunOn("TcpTest(", {&Int(client_), &state}), -1);
}

TEST_F(TcpBuiltins, AcceptWithNothingWaitingGivesMinusOne) {
    TagVar& listenVar = Null();
    ASSERT_GE(RunOn("TcpServer(", {&Int(0), &Int(0), &listenVar}), 0);
    TagVar& handle = Int(7);
    TagVar& peer = Text("x");
    EXPECT_EQ(RunOn("TcpAccept(", {&listenVar, &handle, &peer}), -1);
    EXPECT_EQ(handle.ToInt(), -1);
}

TEST_F(TcpBuiltins, ConnectResults) {
    // A port nobody listens on refuses.
    int port = 0;
    ::close(TestListener(1, &port));
    TagVar& handle = Null();
    EXPECT_EQ(RunOn("TcpOpen(", {&Text("127.0.0.1"), &Int(port), &Int(3), &handle}), -5);
    // A name that cannot be resolved.
    EXPECT_EQ(RunOn("TcpOpen(", {&Text(""), &Int(port), &Int(3), &handle}), -2);
    EXPECT_EQ(handle.ToInt(), -2);

    // A listener whose backlog is full never answers: time-out, handle left at -2.
    const int full = TestListener(0, &port);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        remote.sin_port = htons(static_cast<uint16_t>(port));
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        queued.push_back(fd);
    }
    ::usleep(100000);
    EXPECT_EQ(RunOn("TcpOpen(", {&Text("127.0.0.1"), &Int(port), &Int(1), &handle}), -9);
    EXPECT_EQ(handle.ToInt(), -2);
    for (int fd : queued)
        ::close(fd);
    ::close(full);
}

TEST_F(TcpBuiltins, AStopRequestEndsAPendingConnectAndABlockingRead) {
    int port = 0;
    const int full = TestListener(0, &port);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        remote.sin_port = htons(static_cast<uint16_t>(port));
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        queued.push_back(fd);
    }
    ::usleep(100000);
    std::thread stopper([this] {
        ::usleep(300000);
        line_->Flags().stop.Set(true);
    });
    TagVar& handle = Null();
    EXPECT_EQ(RunOn("TcpOpen(", {&Text("127.0.0.1"), &Int(port), &Int(60), &handle}), -1);
    EXPECT_EQ(handle.ToInt(), -1);
    stopper.join();
    for (int fd : queued)
        ::close(fd);
    ::close(full);

    // An accepted socket waits for data, until the line is told to stop.
    line_->Flags().stop.Set(false);
    Connect();
    std::thread stopper2([this] {
        ::usleep(300000);
        line_->Flags().stop.Set(true);
    });
    TagVar& buffer = Null();
    TagVar& got = Null();
    EXPECT_EQ(RunOn("TcpRead(", {&Int(server_), &buffer, &got}), -1);
    stopper2.join();
}

TEST_F(TcpBuiltins, TheLinesSocketsCloseWithItsInterpreter) {
    Connect();
    const int before = builtins::RegisteredSocketCount();
    int port = 0;
    const int outside = TestListener(1, &port);
    // The test's own server sees the close of the line's socket.
    TagVar& h = Null();
    ASSERT_GE(RunOn("TcpOpen(", {&Text("127.0.0.1"), &Int(port), &Int(3), &h}), 0);
    sockaddr_in remote{};
    socklen_t len = sizeof remote;
    const int accepted = ::accept(outside, reinterpret_cast<sockaddr*>(&remote), &len);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(builtins::RegisteredSocketCount(), before + 1);
    line_.reset();
    EXPECT_EQ(builtins::RegisteredSocketCount(), before - 3);
    EXPECT_EQ(ReadAvailable(accepted), "");  // end of stream, not a time-out
    char byte;
    EXPECT_EQ(::recv(accepted, &byte, 1, MSG_DONTWAIT), 0);
    ::close(accepted);
    ::close(outside);
}

TEST_F(TcpBuiltins, HandlesThatAreNotTheBuiltinsSocketsAreLeftAlone) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    TagVar& out = Null();
    for (int fd : {pipeFds[0], pipeFds[1], 0, 1, 2, -1, 99999}) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(RunOn("TcpWrite(", {&Int(fd), &Text("leak"), &Int(0), &out}), -1);
        TagVar& buffer = Null();
        EXPECT_EQ(RunOn("TcpRead(", {&Int(fd), &buffer, &out}), -1);
        EXPECT_EQ(RunOn("TcpTest(", {&Int(fd), &out}), -1);
        EXPECT_EQ(RunOn("TcpAccept(", {&Int(fd), &out, &Null()}), -1);
        EXPECT_EQ(RunOn("UdpSend(", {&Int(fd), &Text("127.0.0.1"), &Int(9), &Text("x")}), -1);
        EXPECT_EQ(RunOn("UdpTest(", {&Int(fd)}), -1);
        TagVar& handle = Int(fd);
        EXPECT_EQ(RunOn("TcpClose(", {&handle}), 0);
        EXPECT_EQ(handle.ToInt(), -1);
        EXPECT_EQ(RunOn("UdpClose(", {&Int(fd)}), 0);
        EXPECT_EQ(RunOn("HttpServerSend(", {&Int(fd), &Text(""), &Text("body")}), -1);
    }
    // Both ends are still open and the pipe holds only what the test wrote.
    EXPECT_NE(::fcntl(pipeFds[0], F_GETFD), -1);
    EXPECT_NE(::fcntl(pipeFds[1], F_GETFD), -1);
    char buffer[16];
    EXPECT_EQ(::read(pipeFds[0], buffer, sizeof buffer), 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST_F(TcpBuiltins, AServerOnAPortInUseRaisesAnAlert) {
    std::vector<engine::OperatorAlert> alerts;
    auto old = engine::SetOperatorAlertSink(
        [&alerts](const engine::OperatorAlert& a) { alerts.push_back(a); });
    TagVar& first = Null();
    ASSERT_GE(RunOn("TcpServer(", {&Int(0), &Int(0), &first}), 0);
    const int port = PortOf(first.ToInt());
    // Backlog 0 counts as 1: a client is queued.
    const int client = TestConnect(port);
    EXPECT_GE(client, 0);
    TagVar& second = Int(5);
    EXPECT_EQ(RunOn("TcpServer(", {&Int(port), &Int(1), &second}), -1);
    EXPECT_EQ(second.ToInt(), -1);
    engine::SetOperatorAlertSink(old);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Server: bind()...");
    EXPECT_NE(alerts[0].text.find("occurred while bind socket! port=[" + std::to_string(port) + "]"),
              std::string::npos);
    ::close(client);
}

TEST_F(TcpBuiltins, CloseAllEmptiesTheLinesTable) {
    Connect();
    const int before = builtins::RegisteredSocketCount();
    EXPECT_EQ(RunOn("TcpCloseAll(", {}), 0);
    EXPECT_EQ(builtins::RegisteredSocketCount(), before - 3);
    TagVar& state = Null();
    EXPECT_EQ(RunOn("TcpTest(", {&Int(server_), &state}), -1);
}

}  // namespace
}  // namespace builtins_test
