// The web console's server on cpp-httplib (web_console.h). The library answers every
// connection on a worker of its pool; an event stream keeps its worker, which is why the
// number of streams is capped below the pool's size and idle streams send a comment now
// and then: a page that went away without closing frees its worker within kKeepAliveMs.
#include "app/web/web_console.h"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/web/static_files.h"
#include "app/web/web_access.h"
#include "monitor/json_text.h"
#include "monitor/line_monitor.h"
#include "monitor/web_routes.h"
#include "platform/code_page.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/whole_file.h"
#include "telephony/line_keys.h"

namespace app::web {

namespace {

constexpr size_t kMaxBodyBytes = 64u << 10;
constexpr size_t kMaxCfgBytes = 1u << 20;
constexpr size_t kMaxKeysWaiting = 256;
constexpr size_t kThreadStackBytes = 256u << 10;

std::string ErrorJson(const std::string& text) {
    std::string out = "{\"error\":";
    monitor::AppendJsonString(out, text);
    return out + "}";
}

void Answer(httplib::Response& res, int status, const std::string& json) {
    res.status = status;
    res.set_content(json, "application/json; charset=utf-8");
}

// A decimal number of 0 .. 1e9; -1 otherwise.
int ParseLine(const std::string& text) {
    if (text.empty() || text.size() > 9) return -1;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

uint64_t ParseSeq(const std::string& text) {
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return 0;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// The configuration's text with the access token's value hidden.
std::string MaskToken(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        std::string key;
        for (char c : line) {
            if (c == '=') break;
            if (c != ' ' && c != '\t') key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        if (key == "WEB_TOKEN" && line.find('=') != std::string::npos)
            line = line.substr(0, line.find('=') + 1) + " ********";
        out += line;
        if (end < text.size()) out.push_back('\n');
        at = end + 1;
    }
    return out;
}

std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// The page's address with every query parameter but the access token.
std::string WithoutToken(const std::string& path, const httplib::Params& params) {
    // Never "//host": that would lead the browser to another site.
    std::string url = path.empty() || path[0] != '/' || path.rfind("//", 0) == 0 ? "/" : path;
    char sep = '?';
    for (const auto& [key, value] : params) {
        if (key == kTokenParam) continue;
        url += sep + UrlEncode(key) + "=" + UrlEncode(value);
        sep = '&';
    }
    return url;
}

std::string FileJson(const std::string& name, const std::string& gbk, bool cut) {
    std::string out = "{\"name\":";
    monitor::AppendJsonGbk(out, name);
    out += ",\"text\":";
    monitor::AppendJsonGbk(out, gbk);
    out += std::string(",\"cut\":") + (cut ? "true" : "false") + "}";
    return out;
}

// The process's threads ("Threads:" of /proc/self/status), or -1.
int ProcessThreads() {
    std::string status;
    if (platform::ReadWholeFile("/proc/self/status", 64u << 10, status) != 0) return -1;
    const size_t at = status.find("\nThreads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

// The process's open file descriptors (entries of /proc/self/fd), or -1.
int OpenDescriptors() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    // The directory's own descriptor, open while it was listed, is not counted.
    return error ? -1 : count - 1;
}

}  // namespace

struct WebConsole::Server {
    httplib::Server http;
    AccessPolicy policy;
    monitor::TagMonitor* monitor = nullptr;
    std::atomic<int> streams{0};
    int port = 0;
    platform::Thread listenThread;
    platform::Thread feedThread;
    std::mutex feedMu;
    std::condition_variable feedWake;
    bool feedStop = false;
};

WebConsole::WebConsole(ConsoleConfig config, ConsoleFacts facts, ConsoleActions actions)
    : config_(std::move(config)), actions_(std::move(actions)), model_(std::move(facts)) {}

WebConsole::~WebConsole() {
    Stop();
}

std::string WebConsole::Url() const {
    if (server_ == nullptr) return std::string();
    const bool v6 = config_.address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + config_.address + "]" : config_.address) + ":" +
           std::to_string(server_->port) + "/";
}

std::string WebConsole::Start(monitor::TagMonitor* monitor, uint32_t intervalMs) {
    if (server_ != nullptr) return "already started";
    std::string error = ConsoleConfigError(config_);
    if (!error.empty()) return error;
    auto server = std::make_unique<Server>();
    Server& s = *server;
    s.monitor = monitor;
    s.policy.accessToken = config_.accessToken;
    s.policy.csrfToken = RandomToken();
    if (s.policy.csrfToken.empty()) return "no random source for the request token";

    httplib::Server& http = s.http;
    http.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + kSpareWorkers); };
    http.set_payload_max_length(kMaxBodyBytes);
    http.set_keep_alive_timeout(2);
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
         "connect-src 'self'; frame-ancestors 'none'; form-action 'none'"},
    });

    // Every request: the method, the access token or loopback host, and for a POST the
    // origin and the request token.
    http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
            Answer(res, 405, ErrorJson("method not allowed"));
            return httplib::Server::HandlerResponse::Handled;
        }
        RequestFacts facts;
        facts.method = req.method;
        facts.host = req.get_header_value("Host");
        facts.origin = req.get_header_value("Origin");
        facts.authorization = req.get_header_value("Authorization");
        facts.cookie = req.get_header_value("Cookie");
        facts.queryToken = req.get_param_value(kTokenParam);
        facts.csrf = req.get_header_value(kCsrfHeader);
        const AccessVerdict verdict = CheckRequest(s.policy, facts);
        if (verdict != AccessVerdict::kAllowed) {
            Answer(res, VerdictStatus(verdict), ErrorJson(VerdictText(verdict)));
            return httplib::Server::HandlerResponse::Handled;
        }
        // A page opened with ?token= keeps the token as a cookie for what it loads next
        // (the event stream cannot send headers), and the token leaves the address bar.
        if (!s.policy.accessToken.empty() && !facts.queryToken.empty()) {
            res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + s.policy.accessToken +
                                             "; Path=/; HttpOnly; SameSite=Strict");
            if (req.method == "GET" && req.path.rfind("/api/", 0) != 0) {
                res.set_redirect(WithoutToken(req.path, req.params), 303);
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    http.Get("/api/state", [this, &s](const httplib::Request&, httplib::Response& res) {
        std::string snapshot = model_.SnapshotJson();
        Answer(res, 200, "{\"csrf\":\"" + s.policy.csrfToken + "\"," + snapshot.substr(1));
    });

    http.Get("/api/events", [this, &s](const httplib::Request& req, httplib::Response& res) {
        if (s.streams.fetch_add(1) >= kMaxStreams) {
            s.streams.fetch_sub(1);
            Answer(res, 503, ErrorJson("too many open consoles"));
            return;
        }
        std::string from = req.get_header_value("Last-Event-ID");
        if (from.empty()) from = req.get_param_value("seq");
        auto seq = std::make_shared<uint64_t>(ParseSeq(from));
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seq](size_t, httplib::DataSink& sink) {
                bool reset = false;
                uint64_t last = 0;
                std::vector<std::string> events =
                    model_.EventsAfter(*seq, kKeepAliveMs, &reset, &last);
                if (model_.Stopped()) {
                    sink.done();
                    return true;
                }
                std::string out;
                if (reset) {
                    out = "event: reset\ndata: {}\n\n";
                    *seq = last;
                } else if (events.empty()) {
                    out = ": idle\n\n";
                } else {
                    for (const std::string& e : events) {
                        out += "id: " + std::to_string(++*seq) + "\ndata: " + e + "\n\n";
                    }
                    *seq = last;
                }
                return sink.write(out.data(), out.size());
            },
            [&s](bool) { s.streams.fetch_sub(1); });
    });

    http.Get("/api/server", [&s](const httplib::Request&, httplib::Response& res) {
        Answer(res, 200,
               "{\"streams\":" + std::to_string(s.streams.load()) +
                   ",\"maxStreams\":" + std::to_string(kMaxStreams) +
                   ",\"threads\":" + std::to_string(ProcessThreads()) +
                   ",\"descriptors\":" + std::to_string(OpenDescriptors()) + "}");
    });

    http.Get("/api/config", [this](const httplib::Request&, httplib::Response& res) {
        std::string text;
        if (platform::ReadWholeFile(actions_.cfgFile, kMaxCfgBytes, text) != 0) {
            Answer(res, 404, ErrorJson("cannot read " + actions_.cfgFile));
            return;
        }
        Answer(res, 200, FileJson(actions_.cfgFile, MaskToken(text), false));
    });

    http.Get("/api/runlog", [this](const httplib::Request&, httplib::Response& res) {
        const std::string name = actions_.runLogName ? actions_.runLogName() : std::string();
        std::string text;
        if (name.empty() || platform::ReadWholeFile(name, 64u << 20, text) != 0) {
            Answer(res, 404, ErrorJson("no run log"));
            return;
        }
        const bool cut = text.size() > kRunLogTailBytes;
        if (cut) {
            text.erase(0, text.size() - kRunLogTailBytes);
            const size_t nl = text.find('\n');  // start at a whole line, not inside a character
            if (nl != std::string::npos) text.erase(0, nl + 1);
        }
        Answer(res, 200, FileJson(name, text, cut));
    });

    http.Post("/api/reload", [this](const httplib::Request&, httplib::Response& res) {
        if (actions_.reload) actions_.reload();
        Answer(res, 200, "{\"ok\":true}");
    });

    http.Post("/api/exit", [this](const httplib::Request&, httplib::Response& res) {
        if (actions_.exit) actions_.exit();
        Answer(res, 200, "{\"ok\":true}");
    });

    http.Post("/api/hangup", [this](const httplib::Request& req, httplib::Response& res) {
        const int line = ParseLine(req.get_param_value("line"));
        if (line < 0 || !actions_.hangup || actions_.hangup(line) != 0) {
            Answer(res, 400, ErrorJson("no such line"));
            return;
        }
        Answer(res, 200, "{\"ok\":true}");
    });

    http.Post("/api/keys", [this, &s](const httplib::Request& req, httplib::Response& res) {
        const int line = ParseLine(req.get_param_value("line"));
        const std::string keys = req.get_param_value("keys");
        const ConsoleFacts& facts = model_.Facts();
        if (line < 0 || static_cast<size_t>(line) >= facts.virtualLines.size() ||
            !facts.virtualLines[line] || s.monitor == nullptr) {
            Answer(res, 400, ErrorJson("not a virtual line"));
            return;
        }
        for (char c : keys) {
            const bool key = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') ||
                             (c >= 'a' && c <= 'd') || c == '*' || c == '#';
            if (!key) {
                Answer(res, 400, ErrorJson("keys are 0-9, *, #, A-D"));
                return;
            }
        }
        // Appended to the keys the line has not taken yet.
        const telephony::TypeKeysResult typed = telephony::TypeLineKeys(line, keys, kMaxKeysWaiting);
        if (typed != telephony::TypeKeysResult::kTyped) {
            Answer(res, 400, ErrorJson(typed == telephony::TypeKeysResult::kNoLine
                                           ? "not a virtual line"
                                           : "too many keys waiting"));
            return;
        }
        Answer(res, 200, "{\"ok\":true}");
    });

    // The pages of lower layers, then the page's files.
    auto other = [this](const httplib::Request& req, httplib::Response& res) {
        const std::vector<monitor::WebRoute> routes = monitor::WebRoutes();
        if (const monitor::WebRoute* route = monitor::FindWebRoute(routes, req.method, req.path)) {
            monitor::WebRequest request;
            request.method = req.method;
            request.path = req.path;
            for (const auto& [key, value] : req.params) request.params.emplace(key, value);
            request.body = req.body;
            monitor::WebResponse answer = route->handler(request);
            res.status = answer.status;
            res.set_content(answer.body, answer.contentType.c_str());
            return;
        }
        if (req.method == "GET" || req.method == "HEAD") {
            const std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
            std::string body;
            if (ReadStaticFile(config_.root, name, &body)) {
                res.status = 200;
                res.set_content(body, ContentTypeOf(name));
                return;
            }
        }
        Answer(res, 404, ErrorJson("no such page: " + req.method + " " + req.path));
    };
    http.Get(".*", other);
    http.Post(".*", other);

    const int port = config_.port == 0 ? http.bind_to_any_port(config_.address)
                                       : (http.bind_to_port(config_.address, config_.port)
                                              ? config_.port
                                              : -1);
    if (port <= 0) {
        return "cannot listen on " + config_.address + ":" + std::to_string(config_.port);
    }
    s.port = port;
    s.listenThread.Start([&http] { http.listen_after_bind(); }, kThreadStackBytes);
    s.feedThread.Start(
        [this, &s, intervalMs] {
            std::unique_lock<std::mutex> lock(s.feedMu);
            while (!s.feedStop) {
                lock.unlock();
                model_.Update(s.monitor);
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
        std::lock_guard<std::mutex> lock(server_->feedMu);
        server_->feedStop = true;
    }
    server_->feedWake.notify_all();
    server_->feedThread.Join();
    // stop() does nothing until the listening thread has started listening.
    for (int i = 0; i < 2000 && !server_->http.is_running(); ++i) platform::SleepMs(1);
    server_->http.stop();
    server_->listenThread.Join();
    server_.reset();
}

}  // namespace app::web
