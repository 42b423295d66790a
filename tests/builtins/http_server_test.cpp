// The HTTP server built-ins with a loopback client written here: receiving a
// request from the listening socket, the fixed and the given answer heads,
// and clients that send garbage, stall or close.
#include <gtest/gtest.h>

#include <time.h>

#include <regex>
#include <string>

#include "tests/builtins/net_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

// Each test starts with a listener from HttpServerOpen( on port 0, so the system picks a free
// port. PortOf reads that port back for the test's clients.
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
        // HttpServerRecv( gives -1 while no request is ready. So this tries up to 200 times, 10 ms
        // apart (about two seconds), and returns the connection number or -1.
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
    // Before any client connects, the call returns -1 at once rather than blocking.
    EXPECT_EQ(RunOn("HttpServerRecv(", {&Int(listen_), &head, &body, &peer}), -1);  // nobody yet

    const int client = TestConnect(port_);
    ASSERT_GE(client, 0);
    const std::string request = "POST /cb HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    const int conn = Receive(head, body, peer);
    ASSERT_GE(conn, 0);
    // The head output keeps the blank line. The 3 bytes counted by Content-Length go to the body
    // output on their own.
    EXPECT_EQ(head.ToText(), "POST /cb HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(body.ToText(), "abc");
    EXPECT_EQ(peer.ToText(), "127.0.0.1");

    // An empty head text selects the fixed head. The result 2 is the number of body bytes.
    EXPECT_EQ(RunOn("HttpServerSend(", {&Int(conn), &Text(""), &Text("hi")}), 2);
    const std::string answer = ReadAvailable(client);
    // Last-Modified carries the current time, so it is matched by pattern. Content-Length is
    // worked out from the body.
    const std::regex fixed(
        "HTTP/1\\.1 200 OK\r\nServer: WindrelleZabble/1\\.7\r\nAccept-Ranges: bytes\r\n"
        "Connection: close\r\nContent-Type: \\*/\\*\r\n"
        "Last-Modified: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
        "Content-Length: 2\r\n\r\nhi");
    EXPECT_TRUE(std::regex_match(answer, fixed)) << answer;
    // The fixed head says close: the connection is gone (ReadAvailable saw its end).
    char byte;
    // recv returning 0 means the server closed its side in an orderly way, not that data is merely
    // late.
    EXPECT_EQ(::recv(client, &byte, 1, MSG_DONTWAIT), 0);
    ::close(client);
}

// After a given head, the built-in adds Content-Length and the blank line, and leaves the
// connection open.
TEST_F(HttpServer, AGivenHeadGetsItsLengthAndKeepsTheConnection) {
    const int client = TestConnect(port_);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    ::send(client, request.data(), request.size(), 0);
    TagVar& head = Null();
    // Starts as "old", so an empty result shows that a request without a body clears it.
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
    // Nothing more arrives before the end, within two seconds.
    EXPECT_EQ(ReadAvailable(client, 2000), "");
    EXPECT_EQ(::recv(client, &byte, 1, MSG_DONTWAIT), 0);
    ::close(client);
    // HttpServerClose( on the listener gives 0. The fixture's TearDown then checks that no socket
    // was left registered.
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
        // Counts the registered sockets first, so the test can show that a failed connection was
        // closed rather than kept.
        const int before = builtins::RegisteredSocketCount();
        const int client = TestConnect(port_);
        ::send(client, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_WR);
        TagVar& head = Null();
        TagVar& body = Null();
        TagVar& peer = Null();
        ::usleep(100000);  // the connection is waiting and its bytes are in
        // A single call with no polling loop; the sleep above has already let the bytes arrive.
        const int conn = RunOn("HttpServerRecv(", {&Int(listen_), &head, &body, &peer});
        if (c.result < 0) {
            EXPECT_EQ(conn, -1);
            // The connection was closed, not left behind.
            EXPECT_EQ(builtins::RegisteredSocketCount(), before);
        } else {
            // Content-Length 9 announced but only "abc" sent: a connection is still handed out,
            // with the partial body.
            ASSERT_GE(conn, 0);
            EXPECT_EQ(body.ToText(), "abc");
            RunOn("HttpServerClose(", {&Int(conn)});
        }
        ::close(client);
    }
}


int64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // CLOCK_MONOTONIC is not moved by wall-clock changes. For example, 3 s plus 250000000 ns gives
    // 3250 ms.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Requests as peers send them, pipelined and smuggling-shaped: what the script receives
// (head and body of each request in turn), or the answer the service gives by itself.
TEST_F(HttpServer, RequestFramingTable) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::pair<std::string, std::string>> requests;  // head, body
        const char* refusal;  // the status line the client gets, or nullptr
    };
    const std::string get1 = "GET /1 HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string get2 = "GET /2 HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string get3 = "GET /3 HTTP/1.1\r\nHost: x\r\n\r\n";
    // Pipelined requests are handed out one at a time on the same connection. A lower-case name
    // and a missing space are both read as Content-Length. Bytes after a Content-Length 0 body are
    // refused with 400 on the next read. Conflicting or negative framing gets 400 before any
    // delivery, and a 3000-byte header gets 431.
    const std::vector<Case> cases = {
        {"three pipelined", get1 + get2 + get3, {{get1, ""}, {get2, ""}, {get3, ""}}, nullptr},
        {"lower-case content-length",
         "POST / HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc" + get2,
         {{"POST / HTTP/1.1\r\ncontent-length: 3\r\n\r\n", "abc"}, {get2, ""}}, nullptr},
        {"content-length without a space", "POST / HTTP/1.1\r\nContent-Length:3\r\n\r\nabc",
         {{"POST / HTTP/1.1\r\nContent-Length:3\r\n\r\n", "abc"}}, nullptr},
        {"content-length 0 then header-looking lines",
         "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nX-Smuggled: 1\r\n\r\n",
         {{"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ""}}, "HTTP/1.1 400"},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n",
         {{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "abcdefg"}}, nullptr},
        {"two content-lengths",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", {},
         "HTTP/1.1 400"},
        {"negative content-length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", {},
         "HTTP/1.1 400"},
        {"content-length and chunked",
         "POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", {},
         "HTTP/1.1 400"},
        {"head over the buffer",
         "GET / HTTP/1.1\r\nX-Long: " + std::string(3000, 'a') + "\r\n\r\n", {}, "HTTP/1.1 431"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int client = TestConnect(port_);
        ASSERT_GE(client, 0);
        ::send(client, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        TagVar& head = Null();
        TagVar& body = Null();
        TagVar& peer = Null();
        int conn = -1;
        for (size_t i = 0; i < c.requests.size(); ++i) {
            // The first request comes through the listener, polled by Receive. Later ones are read
            // by passing the connection number itself to HttpServerRecv(.
            conn = i == 0 ? Receive(head, body, peer)
                          : RunOn("HttpServerRecv(", {&Int(conn), &head, &body, &peer});
            ASSERT_GE(conn, 0) << "request " << i;
            EXPECT_EQ(head.ToText(), c.requests[i].first);
            EXPECT_EQ(body.ToText(), c.requests[i].second);
            // Each answer uses a given head, so the connection stays open for the next pipelined
            // request.
            EXPECT_EQ(RunOn("HttpServerSend(", {&Int(conn), &Text("HTTP/1.1 200 OK\r\n"), &Text("ok")}), 2);
        }
        if (c.refusal != nullptr) {
            if (c.requests.empty()) {
                // For a request refused before delivery, polling the listener up to 50 times must
                // never yield a connection.
                for (int i = 0; i < 50 && conn == -1; ++i) {
                    conn = RunOn("HttpServerRecv(", {&Int(listen_), &head, &body, &peer});
                    ::usleep(10000);
                }
                EXPECT_EQ(conn, -1);
            } else {
                // After delivered requests, the next read on the same connection is the refused
                // one.
                EXPECT_EQ(RunOn("HttpServerRecv(", {&Int(conn), &head, &body, &peer}), -1);
            }
            const std::string answer = ReadAvailable(client, 2000);
            EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer;
        } else {
            const std::string answer = ReadAvailable(client, 300);
            size_t answers = 0;
            // Counts each "HTTP/1.1 200" so there is exactly one answer per delivered request, for
            // example three for the pipelined case.
            for (size_t at = answer.find("HTTP/1.1 200"); at != std::string::npos;
                 at = answer.find("HTTP/1.1 200", at + 1))
                ++answers;
            EXPECT_EQ(answers, c.requests.size()) << answer;
            RunOn("HttpServerClose(", {&Int(conn)});
        }
        ::close(client);
    }
}

// One client connects and sends nothing. Another sends an 18-byte partial head. The third,
// complete request must still be delivered within five seconds.
TEST_F(HttpServer, AnIdleClientDoesNotHoldUpTheNextOne) {
    const int idle = TestConnect(port_);
    const int slow = TestConnect(port_);
    ::send(slow, "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL);
    ::usleep(50000);
    const int client = TestConnect(port_);
    const std::string request = "GET /next HTTP/1.1\r\n\r\n";
    ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    TagVar& head = Null();
    TagVar& body = Null();
    TagVar& peer = Null();
    const int64_t start = MonotonicMs();
    const int conn = Receive(head, body, peer);
    EXPECT_LT(MonotonicMs() - start, 5000);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(head.ToText(), request);
    RunOn("HttpServerClose(", {&Int(conn)});
    ::close(idle);
    ::close(slow);
    ::close(client);
}

TEST_F(HttpServer, OnlyAConnectionCloseFieldEndsTheConnection) {
    // "closed captions" and "text/x-close" contain "close" outside a Connection field. Only a
    // Connection field, in any letter case and possibly among other tokens, is expected to close.
    struct Case { const char* head; bool closes; };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nX-Note: closed captions\r\n", false},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/x-close\r\n", false},
        {"HTTP/1.1 200 OK\r\nconnection: Close\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        const int client = TestConnect(port_);
        ::send(client, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
        TagVar& head = Null();
        TagVar& body = Null();
        TagVar& peer = Null();
        const int conn = Receive(head, body, peer);
        ASSERT_GE(conn, 0);
        EXPECT_EQ(RunOn("HttpServerSend(", {&Int(conn), &Text(c.head), &Text("abc")}), 3);
        const std::string answer = ReadAvailable(client, 300);
        EXPECT_NE(answer.find("\r\n\r\nabc"), std::string::npos) << answer;
        char byte;
        // On a non-blocking read, 0 means closed. An open connection with nothing pending returns
        // -1 instead, which gives false.
        const bool closed = ::recv(client, &byte, 1, MSG_DONTWAIT) == 0;
        EXPECT_EQ(closed, c.closes);
        // Connections that stay open are closed here, so the fixture's socket count matches.
        if (!c.closes) RunOn("HttpServerClose(", {&Int(conn)});
        ::close(client);
    }
}

}  // namespace
}  // namespace builtins_test
