// The HTTP server built-ins with a loopback client written here: receiving a
// request from the listening socket, the fixed and the given answer heads,
// and clients that send garbage, stall or close.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/builtins/net_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

class HttpServer : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        listen_ = RunOn("HttpServerOpen(", {&Int(0)});
        ASSERT_GE(listen_, 0);
        port_ = PortOf(listen_);
    }

    // Polls the listening socket until a request has been taken (bounded).
    int Receive(TagVar& head, TagVar& body, TagVar& peer) {
        int conn = -1;
        for (int i = 0; i < 200 && conn == -1; ++i) {
            conn = RunOn("HttpServerRecv(", {&Int(listen_), &head, &body, &peer});
            if (conn == -1) ::usleep(10000);
        }
        return conn;
    }

    int listen_ = -1;
    int port_ = 0;
};

TEST_F(HttpServer, ReceivesARequestAndSendsTheFixedHead) {
    TagVar& head = Null();
    TagVar& body = Null();
    TagVar& peer = Null();
    EXPECT_EQ(RunOn("HttpServerRecv(", {&Int(listen_), &head, &body, &peer}), -1);  // nobody yet

    const int client = TestConnect(port_);
    ASSERT_GE(client, 0);
    const std::string request = "POST /cb HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    const int conn = Receive(head, body, peer);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(head.ToText(), "POST /cb HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(body.ToText(), "abc");
    EXPECT_EQ(peer.ToText(), "127.0.0.1");

    EXPECT_EQ(RunOn("HttpServerSend(", {&Int(conn), &Text(""), &Text("hi")}), 2);
    const std::string answer = ReadAvailable(client);
    const std::regex fixed(
        "HTTP/1\\.1 200 OK\r\nServer: WindrelleZabble/1\\.7\r\nAccept-Ranges: bytes\r\n"
        "Connection: close\r\nContent-Type: \\*/\\*\r\n"
        "Last-Modified: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
        "Content-Length: 2\r\n\r\nhi");
    EXPECT_TRUE(std::regex_match(answer, fixed)) << answer;
    // The fixed head says close: the connection is gone (ReadAvailable saw its end).
    char byte;
    EXPECT_EQ(::recv(client, &byte, 1, MSG_DONTWAIT), 0);
    ::close(client);
}

TEST_F(HttpServer, AGivenHeadGetsItsLengthAndKeepsTheConnection) {
    const int client = TestConnect(port_);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    ::send(client, request.data(), request.size(), 0);
    TagVar& head = Null();
    TagVar& body = Text("old");
    TagVar& peer = Null();
    const int conn = Receive(head, body, peer);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(body.ToText(), "");

    EXPECT_EQ(RunOn("HttpServerSend(", {&Int(conn), &Text("HTTP/1.1 200 OK\r\n"), &Text("abc")}), 3);
    EXPECT_EQ(ReadAvailable(client, 300), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
    // Still open: a second answer on it arrives as given.
    EXPECT_EQ(RunOn("HttpServerSend(", {&Int(conn), &Text("X: 1\r\n\r\n"), &Null()}), 8);
    EXPECT_EQ(ReadAvailable(client, 300), "X: 1\r\n\r\n");
    // An empty head and no body close it.
    EXPECT_EQ(RunOn("HttpServerSend(", {&Int(conn), &Text(""), &Text("")}), 0);
    char byte;
    EXPECT_EQ(ReadAvailable(client, 2000), "");
    EXPECT_EQ(::recv(client, &byte, 1, MSG_DONTWAIT), 0);
    ::close(client);
    EXPECT_EQ(RunOn("HttpServerClose(", {&Int(listen_)}), 0);
}

TEST_F(HttpServer, ClientsThatSendGarbageOrCloseEarlyGetNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    };
    const std::vector<Case> cases = {
        {"closes at once", "", -1},
        {"half a head", "GET / HTTP/1.1\r\nHost:", -1},
        {"binary", std::string("\0\xff\x01\r\n\x7f", 6), -1},
        // A body cut short keeps what arrived.
        {"body cut short", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = builtins::RegisteredSocketCount();
        const int client = TestConnect(port_);
        ::send(client, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_WR);
        TagVar& head = Null();
        TagVar& body = Null();
        TagVar& peer = Null();
        ::usleep(100000);  // the connection is waiting and its bytes are in
        const int conn = RunOn("HttpServerRecv(", {&Int(listen_), &head, &body, &peer});
        if (c.result < 0) {
            EXPECT_EQ(conn, -1);
            // The connection was closed, not left behind.
            EXPECT_EQ(builtins::RegisteredSocketCount(), before);
        } else {
            ASSERT_GE(conn, 0);
            EXPECT_EQ(body.ToText(), "abc");
            RunOn("HttpServerClose(", {&Int(conn)});
        }
        ::close(client);
    }
}

}  // namespace
}  // namespace builtins_test
