// The web console (web_console.h): the access checks on each request's head, the route
// table behind them, and the feed thread that keeps the model and the event streams going.
#include "app/web/web_console.h"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "app/web/console_request.h"
#include "app/web/console_routes.h"
#include "app/web/web_access.h"
#include "platform/thread.h"

namespace app::web {

namespace {

// Stack size handed to the feed thread's Start, 256 KiB.
constexpr size_t kThreadStackBytes = 256u << 10;

// The page's address with every query parameter but the access token.
std::string WithoutToken(const ConsoleRequest& request) {
    const std::string& path = request.path;
    // Never "//host": that would lead the browser to another site.
    std::string url = path.empty() || path[0] != '/' || path.rfind("//", 0) == 0 ? "/" : path;
    // Parameters are re-encoded in the order the request holds them, the token skipped: path "/"
    // with token=abc and line=3 gives "/?line=3".
    char sep = '?';
    for (const auto& [key, value] : request.params) {
        if (key == kTokenParam) continue;
        url += sep + UrlEncode(key) + "=" + UrlEncode(value);
        sep = '&';
    }
    return url;
}

// Handed to HttpServer as its default fields; the policy lets scripts, styles and connections come
// only from the console itself, images also as data: URLs, and allows no framing and no form
// posts.
HttpFields DefaultFields() {
    return {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
         "connect-src 'self'; frame-ancestors 'none'; form-action 'none'"},
    };
}

}  // namespace

// Decides on each head, then answers from the route table.
class WebConsole::Handler : public HttpHandler {
  public:
    Handler(WebConsole& console, AccessPolicy policy) : console_(console), policy_(std::move(policy)) {}

    // Must run before the server takes requests: Handle dereferences server_ and passes monitor_
    // into each context.
    void Attach(HttpServer* server, monitor::TagMonitor* monitor) {
        server_ = server;
        monitor_ = monitor;
    }
    const AccessPolicy& Policy() const { return policy_; }

    // The method, the access token or loopback host, and for a POST the origin and the
    // request token.
    bool Admit(const base::HttpRequest& head, const std::string&, HttpReply* reply) override {
        // Any other method gets 405 before the access rules are applied.
        if (head.method != "GET" && head.method != "HEAD" && head.method != "POST") {
            AnswerJson(reply, 405, ErrorJson("method not allowed"));
            return false;
        }
        const ConsoleRequest request = MakeConsoleRequest(head);
        RequestFacts facts;
        facts.method = head.method;
        facts.host = request.Field("Host");
        facts.origin = request.Field("Origin");
        facts.authorization = request.Field("Authorization");
        facts.cookie = request.Field("Cookie");
        facts.queryToken = request.Param(kTokenParam);
        facts.csrf = request.Field(kCsrfHeader);
        const AccessVerdict verdict = CheckRequest(policy_, facts);
        if (verdict != AccessVerdict::kAllowed) {
            AnswerJson(reply, VerdictStatus(verdict), ErrorJson(VerdictText(verdict)));
            return false;
        }
        // A page opened with ?token= keeps the token as a cookie for what it loads next
        // (the event stream cannot send headers), and the token leaves the address bar.
        if (!policy_.accessToken.empty() && !facts.queryToken.empty()) {
            // The cookie holds the policy's token, not the query text, and is set on every
            // admitted request that carries a query token.
            reply->fields.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" +
                                                         policy_.accessToken +
                                                         "; Path=/; HttpOnly; SameSite=Strict");
            // A page GET is redirected to its address without the token; returning false makes the
            // server send this 303 with the cookie and close the connection, while /api/ calls and
            // POSTs go on to Handle.
            if (head.method == "GET" && request.path.rfind("/api/", 0) != 0) {
                reply->status = 303;
                reply->fields.emplace_back("Location", WithoutToken(request));
                return false;
            }
        }
        return true;
    }

    void Handle(const base::HttpRequest& http, HttpReply* reply,
                std::unique_ptr<HttpStream>* stream) override {
        const ConsoleRequest request = MakeConsoleRequest(http);
        // A fresh context per request over the console's shared model, actions and config.
        ConsoleContext context{console_.model_, console_.actions_, console_.config_, monitor_,
                               policy_.csrfToken, *server_};
        // Table routes come first; AnswerOtherPath answers every path the table does not name.
        if (const ConsoleRoute* route = FindConsoleRoute(request.method, request.path)) {
            route->handler(context, request, reply, stream);
        } else {
            AnswerOtherPath(context, request, reply);
        }
    }

  private:
    WebConsole& console_;
    const AccessPolicy policy_;
    HttpServer* server_ = nullptr;
    monitor::TagMonitor* monitor_ = nullptr;
};

// handler is declared before http, so it is destroyed after it; the server holds only a raw
// pointer to the handler.
struct WebConsole::Server {
    std::unique_ptr<Handler> handler;
    std::unique_ptr<HttpServer> http;
    platform::Thread feedThread;
    // feedMu guards feedStop; feedWake lets Stop cut the feed's interval short.
    std::mutex feedMu;
    std::condition_variable feedWake;
    bool feedStop = false;
};

HttpServerLimits WebConsole::LimitsFor(uint64_t openFiles) {
    HttpServerLimits limits;
    // A quarter of openFiles, clamped to 16..2048: 1024 gives 256 connections and 128 per address,
    // 40 gives 16 and 8, unlimited gives 2048 and 1024.
    limits.maxConnections = static_cast<size_t>(std::clamp<uint64_t>(openFiles / 4, 16, 2048));
    limits.maxPerAddress = std::max<size_t>(8, limits.maxConnections / 2);
    limits.streamIdleMs = kKeepAliveMs;
    return limits;
}

int WebConsole::MaxStreams(const HttpServerLimits& limits) {
    // 256 connections give at most 128 streams.
    return static_cast<int>(limits.maxConnections / 2);
}

WebConsole::WebConsole(ConsoleConfig config, ConsoleFacts facts, ConsoleActions actions)
    : config_(std::move(config)), actions_(std::move(actions)), model_(std::move(facts)) {}

WebConsole::~WebConsole() {
    Stop();
}

std::string WebConsole::Url() const {
    if (server_ == nullptr) return std::string();
    const bool v6 = config_.address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + config_.address + "]" : config_.address) + ":" +
           std::to_string(server_->http->Port()) + "/";
}

std::string WebConsole::LoginUrl() const {
    const std::string url = Url();
    // The token is shown only when it was made at start; a token the operator supplied is never
    // printed.
    if (url.empty() || !config_.tokenGenerated) return url;
    return url + "?" + kTokenParam + "=" + config_.accessToken;
}

std::string WebConsole::Start(monitor::TagMonitor* monitor, uint32_t intervalMs) {
    // server_ is set only at the very end, so a failed Start leaves the console unstarted and
    // Start may be called again.
    if (server_ != nullptr) return "already started";
    std::string error = ConsoleConfigError(config_);
    if (!error.empty()) return error;
    AccessPolicy policy;
    policy.accessToken = config_.accessToken;
    policy.csrfToken = RandomToken();
    if (policy.csrfToken.empty()) return "no random source for the request token";

    rlimit files{};
    // 1024 is assumed when getrlimit fails; RLIM_INFINITY maps to UINT64_MAX, which LimitsFor
    // clamps to 2048 connections.
    uint64_t openFiles = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0)
        openFiles = files.rlim_cur == RLIM_INFINITY ? UINT64_MAX : files.rlim_cur;
    auto server = std::make_unique<Server>();
    Server& s = *server;
    s.handler = std::make_unique<Handler>(*this, std::move(policy));
    s.http = std::make_unique<HttpServer>(LimitsFor(openFiles), DefaultFields(), s.handler.get());
    // Attached before Listen and Start, so no request reaches a handler that has no server.
    s.handler->Attach(s.http.get(), monitor);
    error = s.http->Listen(config_.address, config_.port);
    // On this return the local unique_ptr destroys the server and handler, and server_ stays null.
    if (!error.empty()) return error;
    s.http->Start();
    // The lambda keeps a reference into the heap Server, which stays where it is when the
    // unique_ptr moves into server_.
    s.feedThread.Start(
        [this, &s, monitor, intervalMs] {
            std::unique_lock<std::mutex> lock(s.feedMu);
            // Starting from the current Seq means a first Update that changes nothing wakes no
            // stream.
            uint64_t seen = model_.Seq();
            while (!s.feedStop) {
                // The lock is dropped around Update and WakeStreams so Stop can set feedStop
                // meanwhile; wait_for's predicate then returns at once and the loop ends.
                lock.unlock();
                model_.Update(monitor);
                const uint64_t seq = model_.Seq();
                if (seq != seen) s.http->WakeStreams();
                seen = seq;
                lock.lock();
                s.feedWake.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                    [&s] { return s.feedStop; });
            }
        },
        kThreadStackBytes);
    server_ = std::move(server);
    return std::string();
}

void WebConsole::Stop() {
    if (server_ == nullptr) return;
    model_.Stop();  // open event streams end
    {
        // Setting the flag under feedMu before notifying keeps the wake from falling between the
        // feed's predicate check and its wait.
        std::lock_guard<std::mutex> lock(server_->feedMu);
        server_->feedStop = true;
    }
    server_->feedWake.notify_all();
    // Joined before http->Stop, because the feed thread calls WakeStreams on that server.
    server_->feedThread.Join();
    server_->http->Stop();
    // Destroys the HTTP server first, then the handler it pointed to.
    server_.reset();
}

}  // namespace app::web
