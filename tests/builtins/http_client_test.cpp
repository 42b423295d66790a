// Http( against loopback peers written here: the exact request bytes, URL
// splitting, every form of answer (Content-Length, chunked, 100 Continue,
// none, cut short, malformed) and HTTPS with a certificate made by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/run_cfg.h"
#include "builtins/http_message.h"
#include "tests/builtins/http_peer.h"
#include "tests/builtins/net_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

// Fixture for the Http( built-in. Every call goes through NetTest::RunOn, so the socket-count
// check in the base TearDown also covers each connection these tests make.
class HttpClient : public NetTest {
  protected:
    // What one Http( call gave back: the built-in's return value, plus the text left in the
    // response-body and response-head variables.
    struct Answer {
        int result;
        std::string body;
        std::string head;
    };
    Answer Get(const std::string& url) { return Call("get", url, Null(), ""); }
    // Passes six arguments in order: method, URL, request body, content type, then the two output
    // variables. The outputs start as "old body" and "old head", so an expected empty result shows
    // the built-in overwrote them. For example, "closed without answer" expects both to become "".
    Answer Call(const char* method, const std::string& url, TagVar& body, const char* type) {
        TagVar& respBody = Text("old body");
        TagVar& respHead = Text("old head");
        Answer a;
        // The return value is kept as given. The cases below expect the body length (5 for
        // "hello"), 0 for no body, -1 for a failed connection or refused certificate, and -2 for
        // bytes that follow an answer with no length.
        a.result = RunOn("Http(", {&Text(method), &Text(url), &body, &Text(type), &respBody, &respHead});
        a.body = std::string(respBody.Bytes());
        a.head = std::string(respHead.Bytes());
        return a;
    }
};

// The request head always comes in a fixed order: request line, Host with the port, Connection
// close, User-Agent, Accept. With a body, Content-type and Content-Length follow, and
// Content-Length counts the body bytes: "hello" gives 5.
TEST_F(HttpClient, SendsTheFixedRequestHead) {
    {
        // The peer records what it received, and Request() joins its thread first, so the exact
        // bytes can be compared after Get returns.
        HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
        const std::string port = std::to_string(peer.Port());
        EXPECT_EQ(Get("http://127.0.0.1:" + port + "/a/b?x=1").result, 0);
        EXPECT_EQ(peer.Request(), "GET /a/b?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                      "\r\nConnection: close\r\nUser-Agent: WindrelleHttp/1.0\r\n"
                                      "Accept: */*\r\n\r\n");
    }
    {
        HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
        const std::string port = std::to_string(peer.Port());
        // The result 2 is the length of the peer's body "ok", not of the request body.
        EXPECT_EQ(Call("post", "http://127.0.0.1:" + port + "/t", Text("hello"), "text/plain").result, 2);
        EXPECT_EQ(peer.Request(), "POST /t HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                      "\r\nConnection: close\r\nUser-Agent: WindrelleHttp/1.0\r\n"
                                      "Accept: */*\r\nContent-type: text/plain\r\n"
                                      "Content-Length: 5\r\n\r\nhello");
    }
    {
        // No path: the whole URL is sent as the path; a long method is cut to 20.
        HttpPeer peer({"HTTP/1.1 200 OK\r\n\r\n"});
        const std::string url = "127.0.0.1:" + std::to_string(peer.Port());
        const std::string method(80, 'm');
        Call(method.c_str(), url, Null(), "");
        // Only the request line is compared: 20 method letters, a space, the URL, then "
        // HTTP/1.1\r", which is 10 characters. That gives 21 + url.size() + 10. The 80 lower-case
        // 'm' are expected as 20 upper-case 'M'.
        EXPECT_EQ(peer.Request().substr(0, 21 + url.size() + 10),
                  std::string(20, 'M') + " " + url + " HTTP/1.1\r");
    }
}

// Calls SplitHttpUrl directly, with no network.
TEST_F(HttpClient, SplitsUrls) {
    struct Case {
        std::string url;
        bool tls;
        std::string host;
        int port;
        std::string path;
    };
    // Plain URLs default to port 80 and https to 443, and the scheme is matched without regard to
    // case. A colon after the path is not taken for a port. Without a scheme, the host and port
    // are still split out, but the whole input stays the path.
    const std::vector<Case> cases = {
        {"http://10.0.0.1:8080/a/b?x=1", false, "10.0.0.1", 8080, "/a/b?x=1"},
        {"http://host/x?t=1:2", false, "host", 80, "/x?t=1:2"},
        {"host:81", false, "host", 81, "host:81"},
        {"host", false, "host", 80, "host"},
        {"https://crm.example/api", true, "crm.example", 443, "/api"},
        {"HTTPS://crm.example:8443/", true, "crm.example", 8443, "/"},
    };
    for (const Case& c : cases) {
        const builtins::HttpUrl u = builtins::SplitHttpUrl(c.url);
        EXPECT_EQ(u.tls, c.tls) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
    }
}

// The expected head ends with its blank line and never includes body bytes, so the head and body
// outputs together split the answer.
TEST_F(HttpClient, ReadsEveryFormOfAnswer) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        int result;
        std::string body;
        std::string head;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // "chunked cut short" keeps only the complete chunks (result 4, "abcd"). "malformed chunk
    // size" expects the whole answer's byte count with an empty body. "no blank line" leaves the
    // partial head in the head output with result 0.
    const std::vector<Case> cases = {
        {"content length", {ok + "Content-Length: 5\r\n\r\nhello"}, 5, "hello",
         ok + "Content-Length: 5\r\n\r\n"},
        {"body in pieces", {ok + "Content-Length: 10\r\n\r\nhel", "lo", "world"}, 10, "helloworld",
         ok + "Content-Length: 10\r\n\r\n"},
        {"binary body", {ok + "Content-Length: 3\r\n\r\n" + std::string("a\0b", 3)}, 3,
         std::string("a\0b", 3), ok + "Content-Length: 3\r\n\r\n"},
        {"100 continue", {"HTTP/1.1 100 Continue\r\n\r\n", ok + "Content-Length: 2\r\n\r\nhi"}, 2,
         "hi", ok + "Content-Length: 2\r\n\r\n"},
        {"100 continue in one piece",
         {"HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nhi"}, 2, "hi",
         ok + "Content-Length: 2\r\n\r\n"},
        {"chunked", {ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n"}, 7,
         "abcdefg", ok + "Transfer-Encoding: chunked\r\n\r\n"},
        {"chunked in pieces",
         {ok + "Transfer-Encoding: chunked\r\n\r\n4\r", "\nab", "cd\r\n3\r\nefg\r\n", "0\r\n\r\n"}, 7,
         "abcdefg", ok + "Transfer-Encoding: chunked\r\n\r\n"},
        {"chunked cut short", {ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nef"}, 4,
         "abcd", ok + "Transfer-Encoding: chunked\r\n\r\n"},
        {"malformed chunk size", {ok + "Transfer-Encoding: chunked\r\n\r\n123456789\r\nx\r\n0\r\n\r\n"},
         static_cast<int>((ok + "Transfer-Encoding: chunked\r\n\r\n123456789\r\nx\r\n0\r\n\r\n").size()),
         "", ok + "Transfer-Encoding: chunked\r\n\r\n"},
        {"no length", {ok + "Server: x\r\n\r\n"}, 0, "", ok + "Server: x\r\n\r\n"},
        // Bytes beyond the announced length must start a second head.
        {"unannounced bytes", {ok + "Server: x\r\n\r\nextra"}, -2, "", ok + "Server: x\r\n\r\nextra"},
        // Cut short: the announced length, and only the bytes that arrived.
        {"body cut short", {ok + "Content-Length: 10\r\n\r\nabcd"}, 10, "abcd",
         ok + "Content-Length: 10\r\n\r\n"},
        {"negative length", {ok + "Content-Length: -5\r\n\r\n"}, 0, "", ok + "Content-Length: -5\r\n\r\n"},
        {"closed without answer", {}, 0, "", ""},
        {"no blank line", {"HTTP/1.1 200 OK\r\ngarbage"}, 0, "", "HTTP/1.1 200 OK\r\ngarbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A 30 ms pause between pieces makes the client read across several receives, so each
        // split point is exercised. The peer is destroyed and joined at the end of every
        // iteration.
        HttpPeer peer(c.pieces, 30);
        const Answer a = Get("http://127.0.0.1:" + std::to_string(peer.Port()) + "/");
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(a.head, c.head);
    }
}

// Closing the test's own listener leaves a loopback port with nobody listening, so the connect is
// refused and the call gives -1 with an empty body.
TEST_F(HttpClient, AConnectionThatFailsGivesMinusOne) {
    int port = 0;
    ::close(TestListener(1, &port));
    const Answer a = Get("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.body, "");
    // A URL with an empty host also gives -1.
    EXPECT_EQ(Get("http://:80/").result, -1);
}

// Certificates made with the openssl tool in a temporary directory: a CA and
// a server certificate it signs, for the address 127.0.0.1 (or for another
// name, to see the host check refuse it).
class HttpsClient : public HttpClient {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/windrelle_tls_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const std::string d = dir_;
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string script =
            "cd '" + d + "' && "
            "openssl req -x509" + ec + " -keyout ca.key -out ca.crt -days 2 -subj /CN=TestCA && "
            "openssl req" + ec + " -keyout srv.key -out srv.csr -subj /CN=server && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > ip.ext && "
            "printf 'subjectAltName=DNS:other.example\\n' > name.ext && "
            "openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile ip.ext -out ip.crt && "
            "openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile name.ext -out name.crt";
        // The steps are chained with &&, so the first failing step makes system return nonzero and
        // fails the suite setup. The tool's output is discarded.
        ASSERT_EQ(std::system((script + " >/dev/null 2>&1").c_str()), 0) << "openssl failed";
    }
    // The error_code overload of remove_all reports failure in ec instead of throwing.
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Clears HTTPS_CA_FILE after every test, so a CA trusted in one test is not carried into the
    // next. This happens before the base TearDown runs its socket check.
    void TearDown() override {
        base::SetRunKeyForTest("HTTPS_CA_FILE", "");
        HttpClient::TearDown();
    }
    // Shared by every test in the suite; set once in SetUpTestSuite.
    static std::string dir_;
};

std::string HttpsClient::dir_;

TEST_F(HttpsClient, ARoundTripWithATrustedCertificate) {
    // The CA file has to be set before the Http( call, which is where it is used.
    base::SetRunKeyForTest("HTTPS_CA_FILE", dir_ + "/ca.crt");
    // A pause of 0 plus a certificate and key makes the peer answer over TLS.
    HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret"}, 0, dir_ + "/ip.crt",
                  dir_ + "/srv.key");
    const std::string port = std::to_string(peer.Port());
    TagVar& body = Text("{\"a\":1}");
    // The JSON body is 7 bytes, hence the expected Content-Length of 7.
    const Answer a = Call("post", "https://127.0.0.1:" + port + "/api", body, "application/json");
    EXPECT_EQ(a.result, 6);
    EXPECT_EQ(a.body, "secret");
    // The same request bytes as over plain TCP.
    EXPECT_EQ(peer.Request(), "POST /api HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                  "\r\nConnection: close\r\nUser-Agent: WindrelleHttp/1.0\r\n"
                                  "Accept: */*\r\nContent-type: application/json\r\n"
                                  "Content-Length: 7\r\n\r\n{\"a\":1}");
}

// In the first case the CA file is empty, so the test CA is not trusted. In the second the CA is
// trusted, but the certificate names other.example while the URL uses 127.0.0.1.
TEST_F(HttpsClient, UntrustedOrMisnamedCertificatesAreRefused) {
    struct Case {
        const char* what;
        std::string ca;
        std::string cert;
    };
    const std::vector<Case> cases = {
        {"CA not trusted", "", dir_ + "/ip.crt"},
        {"certificate for another name", dir_ + "/ca.crt", dir_ + "/name.crt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        base::SetRunKeyForTest("HTTPS_CA_FILE", c.ca);
        HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret"}, 0, c.cert,
                      dir_ + "/srv.key");
        const Answer a = Get("https://127.0.0.1:" + std::to_string(peer.Port()) + "/");
        EXPECT_EQ(a.result, -1);
        EXPECT_EQ(a.body, "");
        // Waits for the peer thread to finish. After a failed handshake the peer never reads, so
        // its recorded request must stay empty.
        peer.Join();
        EXPECT_EQ(peer.Request(), "");  // nothing was sent to it
    }
}

}  // namespace
}  // namespace builtins_test
