// The web console's server under hostile clients, on a real loopback socket: a header bomb,
// slow and idle floods, event-stream floods, pipelined requests, a POST without a body;
// each time an authenticated request must still be answered. And what the console shows:
// secrets masked in the configuration, the process's real thread count.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/web/console_routes.h"
#include "app/web/http_server.h"
#include "app/web/web_console.h"
#include "app/web/web_access.h"
#include "platform/open_files.h"

namespace app::web {
namespace {

// This token is shared by every console in this file. At 20 characters it passes
// ConsoleConfigError, and Get sends it as the Bearer token.
const char kToken[] = "0123456789abcdef0123";

// NowMs reads monotonic milliseconds, so deadlines and timing checks ignore wall-clock changes.
// For example, 3 s and 250000000 ns give 3250.
int64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// SendAll loops because send may accept only part of the data. MSG_NOSIGNAL turns writing to a
// closed peer into a false result instead of SIGPIPE, which the header-bomb test relies on.
bool SendAll(int fd, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// What arrives until the peer closes, `until` appears `count` times, or waitMs passes.
std::string Receive(int fd, int waitMs, const std::string& until = "", int count = 1) {
    std::string got;
    // One absolute deadline covers the whole call, so many small reads cannot stretch the wait
    // past waitMs.
    const int64_t end = NowMs() + waitMs;
    for (;;) {
        // Before each wait, the occurrences of until are counted again, overlapping ones included.
        // An empty until reads until the peer closes or time runs out.
        if (!until.empty()) {
            int seen = 0;
            for (size_t at = got.find(until); at != std::string::npos; at = got.find(until, at + 1))
                ++seen;
            if (seen >= count) break;
        }
        const int64_t left = end - NowMs();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // poll waits only the time left; a timeout or a poll error ends the call with whatever has
        // arrived.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means the peer closed and a negative value means an error; either one ends the
        // loop.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Get builds a complete authenticated GET head. Each extra line must end in CRLF, and the final
// CRLF closes the head.
std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
           "\r\n" + extra + "\r\n";
}

// Each test gets its own console, with the token required, on a port chosen by the system.
class WebConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ConsoleConfig config;
        // Port 0 lets the kernel pick a free port, which is read back from Url below.
        config.port = 0;
        config.accessToken = kToken;
        ConsoleActions actions;
        // This path cannot exist, so no test reads or changes a real configuration file.
        actions.cfgFile = "/nonexistent/RoRurRun.cfg";
        console_ = std::make_unique<WebConsole>(config, ConsoleFacts(), actions);
        // Start returns an empty text on success.
        ASSERT_EQ(console_->Start(nullptr, 50), "");
        const std::string url = console_->Url();
        // The port is the digits after the last colon of the URL; a URL ending in ":43127" gives
        // 43127.
        port_ = std::stoi(url.substr(url.rfind(':') + 1));
    }
    void TearDown() override { console_->Stop(); }

    // An authenticated request on a new connection, answered within the bound.
    std::string AskState(int waitMs = 3000) {
        // A fresh connection shows whether the server still accepts and serves new clients, not
        // whether an old connection survived.
        const int fd = Connect(port_);
        if (fd < 0) return "no connection";
        // Connection: close lets Receive stop as soon as the server closes, instead of waiting out
        // the whole bound.
        SendAll(fd, Get("/api/state", "Connection: close\r\n"));
        std::string answer = Receive(fd, waitMs);
        ::close(fd);
        return answer;
    }

    std::unique_ptr<WebConsole> console_;
    int port_ = 0;
};

bool Answered(const std::string& answer, const char* status) {
    return answer.rfind(std::string("HTTP/1.1 ") + status, 0) == 0;
}

TEST_F(WebConsoleTest, HeaderBombIsRefusedOnItsHeadAndTheConsoleStillAnswers) {
    // A head of endless small fields, without the token: answered 431 once the bound is
    // passed, not stored, and the connection closed.
    std::vector<int> bombs;
    for (int i = 0; i < 4; ++i) {
        const int fd = Connect(port_);
        ASSERT_GE(fd, 0);
        std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // 20000 six-byte lines make a head of about 120 KB with no blank line to end it. The
        // server must judge the head by its size before it is complete.
        for (int n = 0; n < 20000; ++n) head += "A: b\r\n";
        // The result is ignored: once the server has answered and closed, send fails and SendAll
        // returns early.
        SendAll(fd, head);  // stops when the server has closed
        bombs.push_back(fd);
    }
    // Each 431 must still be readable from its socket even though the server closed while the
    // client was sending.
    for (int fd : bombs) {
        const std::string answer = Receive(fd, 3000);
        EXPECT_TRUE(Answered(answer, "431")) << answer.substr(0, 80);
        ::close(fd);
    }
    // After four bombs, an authenticated request on a new connection still gets 200.
    EXPECT_TRUE(Answered(AskState(), "200"));
}

TEST_F(WebConsoleTest, SlowAndIdleClientsDoNotKeepTheOperatorOut) {
    // Slow heads that never end, and connections that never send: each costs a descriptor,
    // not a worker.
    std::vector<int> slow;
    // These 60 connections each leave a header line open with no CRLF, so their heads never
    // complete.
    for (int i = 0; i < 60; ++i) {
        const int fd = Connect(port_);
        ASSERT_GE(fd, 0);
        SendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: ");
        slow.push_back(fd);
    }
    // These 100 further connections never send anything.
    for (int i = 0; i < 100; ++i) slow.push_back(Connect(port_));
    for (int round = 0; round < 3; ++round) {
        // Every round feeds each slow connection one more byte, keeping them active. The
        // operator's request must still be answered with 200 within 2 s.
        for (int fd : slow) SendAll(fd, "a");
        const int64_t start = NowMs();
        EXPECT_TRUE(Answered(AskState(), "200"));
        EXPECT_LT(NowMs() - start, 2000);
    }
    for (int fd : slow) ::close(fd);
}

// Each of the 64 event streams is answered 200 with a text/event-stream head and then held open.
TEST_F(WebConsoleTest, EventStreamsDoNotCostAWorkerEach) {
    std::vector<int> streams;
    for (int i = 0; i < 64; ++i) {
        const int fd = Connect(port_);
        ASSERT_GE(fd, 0);
        SendAll(fd, Get("/api/events?seq=0"));
        // Only the head is read, up to the blank line, because the stream body does not end.
        const std::string head = Receive(fd, 3000, "\r\n\r\n");
        ASSERT_TRUE(Answered(head, "200")) << i << ": " << head;
        EXPECT_NE(head.find("text/event-stream"), std::string::npos);
        streams.push_back(fd);
    }
    // An ordinary request is still answered while all 64 streams are held.
    EXPECT_TRUE(Answered(AskState(), "200"));
    const int fd = Connect(port_);
    SendAll(fd, Get("/api/server", "Connection: close\r\n"));
    const std::string server = Receive(fd, 3000);
    ::close(fd);
    // The server report must count exactly 64 streams, and its thread count must not be -1.
    EXPECT_NE(server.find("\"streams\":64"), std::string::npos) << server;
    EXPECT_EQ(server.find("\"threads\":-1"), std::string::npos) << server;
    for (int s : streams) ::close(s);
}

TEST_F(WebConsoleTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    const int fd = Connect(port_);
    // Three requests go out in one send. The middle path is unknown, so it must get 404 without
    // disturbing the two around it.
    SendAll(fd, Get("/api/state") + Get("/api/nothing") + Get("/api/server"));
    // Receive waits for three status lines, because without Connection: close the connection stays
    // open.
    const std::string got = Receive(fd, 3000, "HTTP/1.1 ", 3);
    const size_t first = got.find("HTTP/1.1 200");
    const size_t second = got.find("HTTP/1.1 404");
    // The third status is searched for after the first one, because both are 200.
    const size_t third = got.find("HTTP/1.1 200", first + 1);
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_NE(third, std::string::npos);
    EXPECT_TRUE(first < second && second < third) << got;
    ::close(fd);
}

// The POST has no Content-Length and no body, so the server must not wait for a body before
// answering.
TEST_F(WebConsoleTest, PostWithoutBodyIsAnsweredAtOnceWithJson) {
    const int fd = Connect(port_);
    SendAll(fd, "POST /api/reload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    std::string(kToken) + "\r\n\r\n");
    const int64_t start = NowMs();
    // The JSON error ends with '}', so reading stops there instead of taking the full 3 s.
    const std::string answer = Receive(fd, 3000, "}");
    EXPECT_LT(NowMs() - start, 2000);
    // The access token is right but no request token was sent, so the answer is 403.
    EXPECT_TRUE(Answered(answer, "403")) << answer;  // no request token
    EXPECT_NE(answer.find("application/json"), std::string::npos);
    EXPECT_NE(answer.find("{\"error\":"), std::string::npos);
    ::close(fd);
}

// A small server of its own: connection budgets give way to the newest connection.
class OkHandler : public HttpHandler {
  public:
    // OkHandler admits every request and answers each with the body "ok", so only the connection
    // budget decides the outcome.
    bool Admit(const base::HttpRequest&, const std::string&, HttpReply*) override { return true; }
    void Handle(const base::HttpRequest&, HttpReply* reply, std::unique_ptr<HttpStream>*) override {
        reply->body = "ok";
    }
};

// There are 40 idle connections against a budget of 8 in total and 4 per address, all from
// 127.0.0.1. The newest connection must still be served, so older idle ones must give way to it.
TEST(HttpServerBudget, AFullBudgetGivesWayToTheNewestConnection) {
    OkHandler handler;
    HttpServerLimits limits;
    limits.maxConnections = 8;
    limits.maxPerAddress = 4;
    HttpServer server(limits, {}, &handler);
    ASSERT_EQ(server.Listen("127.0.0.1", 0), "");
    server.Start();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(Connect(server.Port()));
    const int fd = Connect(server.Port());
    SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = Receive(fd, 3000, "ok");
    EXPECT_TRUE(Answered(answer, "200")) << answer;
    // Even after 41 connections from one address, at most the per-address bound of 4 remain.
    EXPECT_LE(server.CurrentCounts().connections, 4);
    ::close(fd);
    for (int i : idle) ::close(i);
    server.Stop();
}

// MaskSecrets replaces the value after '=' with ******** when the key contains TOKEN, PASSWORD,
// PASSWD or SECRET, in any letter case. This also applies to commented-out lines and to a trailing
// comment, and a space is added after a bare '='. A key named after a comment marker with no '='
// stays unchanged.
TEST(ConsoleConfigView, EverySecretKeyIsMasked) {
    struct Case { const char* line; const char* shown; };
    const Case cases[] = {
        {"WEB_TOKEN = abcdefabcdefabcdef", "WEB_TOKEN = ********"},
        {"web_token=abc", "web_token= ********"},
        {"// WEB_TOKEN = old-token", "// WEB_TOKEN = ********"},
        {"//SIP_PASSWORD=x", "//SIP_PASSWORD= ********"},
        {"REDIS_PASSWORD = p", "REDIS_PASSWORD = ********"},
        {"API_SECRET = s", "API_SECRET = ********"},
        {"DB_PASSWD = s", "DB_PASSWD = ********"},
        {"X = 1 // DB_PASSWORD = s", "X = 1 // DB_PASSWORD = ********"},
        {"WEB_PORT = 2005", "WEB_PORT = 2005"},
        {"0 = demo.kvs // TOKEN", "0 = demo.kvs // TOKEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MaskSecrets(c.line), c.shown);
    }
    // Line ends are kept as they are, CRLF and LF alike, and only the secret line changes.
    EXPECT_EQ(MaskSecrets("A = 1\r\nWEB_TOKEN = t\r\nB = 2\n"), "A = 1\r\nWEB_TOKEN = ********\r\nB = 2\n");
}


// A flood of idle connections from another process while this one has a small descriptor
// limit: the console keeps to its budget, so files still open and the operator is answered.
TEST(WebConsoleDescriptors, AConnectionFloodLeavesDescriptorsForTheLines) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // The test is skipped when the hard limit cannot reach 1024, so the flooding child can be
    // given a large limit of its own.
    if (old.rlim_max < 1024) GTEST_SKIP() << "hard descriptor limit below 1024";
    rlimit small = old;
    // This process gets a soft limit of 256 descriptors.
    small.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
    {
        ConsoleConfig config;
        config.port = 0;
        config.accessToken = kToken;
        WebConsole console(config, ConsoleFacts(), ConsoleActions());
        ASSERT_EQ(console.Start(nullptr, 50), "");
        const std::string url = console.Url();
        const int port = std::stoi(url.substr(url.rfind(':') + 1));
        // The flood runs in a child process, so its 600 connections use the child's descriptors.
        // alarm(20) ends the child even if it is never killed.
        const pid_t flood = ::fork();
        ASSERT_GE(flood, 0);
        if (flood == 0) {
            rlimit big = old;
            big.rlim_cur = std::min<rlim_t>(old.rlim_max, 4096);
            ::setrlimit(RLIMIT_NOFILE, &big);
            ::alarm(20);
            for (int i = 0; i < 600; ++i) Connect(port);
            // The child keeps its connections open and sleeps until it is killed or the alarm
            // fires.
            for (;;) ::pause();
        }
        ::usleep(1500000);
        // After 1.5 s for the flood to arrive, all 120 opens must succeed. That shows the console
        // left at least 120 of its 256 descriptors free.
        std::vector<int> files;
        for (int i = 0; i < 120; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            files.push_back(fd);
        }
        EXPECT_EQ(files.size(), 120u);
        for (int fd : files) ::close(fd);
        // The operator can still connect and get 200.
        const int fd = Connect(port);
        SendAll(fd, Get("/api/state", "Connection: close\r\n"));
        EXPECT_TRUE(Answered(Receive(fd, 3000), "200"));
        ::close(fd);
        ::kill(flood, SIGKILL);
        ::waitpid(flood, nullptr, 0);
        console.Stop();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    // At start the process takes what the hard limit allows.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
    // RaiseOpenFileLimit lifts the soft limit to the hard limit and returns it, reporting an
    // unlimited hard limit as UINT64_MAX.
    EXPECT_EQ(platform::RaiseOpenFileLimit(), old.rlim_max == RLIM_INFINITY ? UINT64_MAX : old.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
}


// Without a configured token a loopback console makes one, keeps it in a file only this
// user can read, and prints its address with it; without the token it answers 401.
TEST(WebConsoleToken, AMadeTokenIsKeptPrivateAndRequired) {
    char dir[] = "/tmp/windrelle_token_test_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // kept copies the old value, because setenv may invalidate the pointer that getenv returned.
    const char* old = std::getenv("RUNTIME_DIRECTORY");
    const std::string kept = old != nullptr ? old : "";
    ::setenv("RUNTIME_DIRECTORY", dir, 1);
    ConsoleConfig config;
    config.port = 0;
    ASSERT_EQ(GenerateConsoleToken(&config), "");
    // The variable is restored right after generation, because only GenerateConsoleToken needs the
    // test directory.
    if (old != nullptr) ::setenv("RUNTIME_DIRECTORY", kept.c_str(), 1); else ::unsetenv("RUNTIME_DIRECTORY");
    // The made token is 32 characters, the same length RandomToken gives.
    EXPECT_EQ(config.accessToken.size(), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(config.tokenFile.c_str(), &st), 0);
    // The token file is readable and writable only by its owner, and its first line is the token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream file(config.tokenFile);
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, config.accessToken);

    WebConsole console(config, ConsoleFacts(), ConsoleActions());
    ASSERT_EQ(console.Start(nullptr, 50), "");
    // LoginUrl is Url with the token as a query parameter, the form CheckRequest accepts as
    // queryToken.
    EXPECT_EQ(console.LoginUrl(), console.Url() + "?token=" + config.accessToken);
    const int port = std::stoi(console.Url().substr(console.Url().rfind(':') + 1));
    int fd = Connect(port);
    // Without any token the request gets 401, so the made token is enforced even on loopback.
    SendAll(fd, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(Answered(Receive(fd, 3000, "}"), "401"));
    ::close(fd);
    fd = Connect(port);
    // With the made token as Bearer, the same request is served.
    SendAll(fd, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    config.accessToken + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(Answered(Receive(fd, 3000), "200"));
    ::close(fd);
    console.Stop();
    ::unlink(config.tokenFile.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace app::web
