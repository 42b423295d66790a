// The console's routes and their handlers (console_routes.h).
#include "app/web/console_routes.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "app/web/http_server.h"
#include "app/web/static_files.h"
#include "monitor/json_text.h"
#include "monitor/line_monitor.h"
#include "monitor/web_routes.h"
#include "platform/whole_file.h"
#include "telephony/line_keys.h"

namespace app::web {

namespace {

// The configuration file is read up to 1 MiB and the run log up to 64 MiB before its tail is cut;
// TypeLineKeys is given 256 as its cap on keys waiting in a Keys cell.
constexpr size_t kMaxCfgBytes = 1u << 20;
constexpr size_t kMaxRunLogBytes = 64u << 20;
constexpr size_t kMaxKeysCell = 256;

// A decimal number of 0 .. 1e9; -1 otherwise.
int ParseLine(const std::string& text) {
    // At most nine digits keeps n below 1e9, within an int; an empty text, a sign or a space gives
    // -1.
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
        // Any non-digit, or a value near overflow, gives 0: EventsAfter then answers with every
        // kept event, or with a reset once early events were dropped.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return 0;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

std::string FileJson(const std::string& name, const std::string& gbk, bool cut) {
    std::string out = "{\"name\":";
    monitor::AppendJsonGbk(out, name);
    out += ",\"text\":";
    monitor::AppendJsonGbk(out, gbk);
    out += std::string(",\"cut\":") + (cut ? "true" : "false") + "}";
    return out;
}

// The process's threads ("Threads:" of /proc/self/status), or -1. The file reports a size
// of 0, so it is read as a stream.
int ProcessThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // atoi skips the spaces or tab after "Threads:".
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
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

// A key name that names a secret.
bool IsSecretKey(std::string_view key) {
    // Spaces, tabs and the comment signs '/', '#' and ';' are dropped and the rest is upper-cased
    // before the search, so "# api token" and "DbPassword" both count.
    std::string upper;
    for (char c : key) {
        if (c == ' ' || c == '\t' || c == '/' || c == '#' || c == ';') continue;
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    for (const char* word : {"PASSWORD", "PASSWD", "TOKEN", "SECRET"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

// The console's event stream: the model's events after the page's number, a reset when the
// page fell behind, a comment now and then so a page that went away is noticed.
class ModelStream : public HttpStream {
  public:
    ModelStream(ConsoleModel& model, uint64_t seq) : model_(model), seq_(seq) {}

    // Never waits, since EventsAfter is given a timeout of 0. Events get ids from seq_ + 1 on,
    // which a reconnecting browser sends back as Last-Event-ID. A reset moves seq_ to the model's
    // number, so the events that follow fit the snapshot the page reloads. The first call writes
    // ": open" so the answer starts at once; after that a comment goes out only when idle is set.
    // Returning false ends the stream once the model stopped.
    bool Pump(std::string* out, bool idle) override {
        bool reset = false;
        uint64_t last = 0;
        const std::vector<std::string> events = model_.EventsAfter(seq_, 0, &reset, &last);
        if (model_.Stopped()) return false;
        if (reset) {
            *out = "event: reset\ndata: {}\n\n";
            seq_ = last;
        } else if (!events.empty()) {
            for (const std::string& e : events) {
                *out += "id: " + std::to_string(++seq_) + "\ndata: " + e + "\n\n";
            }
            seq_ = last;
        } else if (idle || !opened_) {
            *out = opened_ ? ": idle\n\n" : ": open\n\n";
        }
        opened_ = true;
        return true;
    }

  private:
    ConsoleModel& model_;
    uint64_t seq_;
    bool opened_ = false;
};

void GetState(ConsoleContext& cx, const ConsoleRequest&, HttpReply* reply,
              std::unique_ptr<HttpStream>*) {
    const std::string snapshot = cx.model.SnapshotJson();
    // The page's csrf token is spliced in as the first member by dropping the snapshot's opening
    // brace: {"csrf":"…","seq":…}.
    AnswerJson(reply, 200, "{\"csrf\":\"" + cx.csrfToken + "\"," + snapshot.substr(1));
}

void GetEvents(ConsoleContext& cx, const ConsoleRequest& request, HttpReply* reply,
               std::unique_ptr<HttpStream>* stream) {
    // Refused with 503 once the server holds as many streams as WebConsole::MaxStreams allows for
    // its limits.
    if (cx.server.CurrentCounts().streams >= WebConsole::MaxStreams(cx.server.Limits())) {
        AnswerJson(reply, 503, ErrorJson("too many open consoles"));
        return;
    }
    // A reconnecting browser's Last-Event-ID wins over the page's seq parameter.
    std::string from = request.Field("Last-Event-ID");
    if (from.empty()) from = request.Param("seq");
    reply->contentType = "text/event-stream";
    // Asks a buffering proxy in front of the server to pass each event on at once.
    reply->fields.emplace_back("X-Accel-Buffering", "no");
    *stream = std::make_unique<ModelStream>(cx.model, ParseSeq(from));
}

void GetServer(ConsoleContext& cx, const ConsoleRequest&, HttpReply* reply,
               std::unique_ptr<HttpStream>*) {
    const HttpServer::Counts counts = cx.server.CurrentCounts();
    AnswerJson(reply, 200,
               "{\"streams\":" + std::to_string(counts.streams) +
                   ",\"maxStreams\":" + std::to_string(WebConsole::MaxStreams(cx.server.Limits())) +
                   ",\"connections\":" + std::to_string(counts.connections) +
                   ",\"maxConnections\":" + std::to_string(cx.server.Limits().maxConnections) +
                   ",\"threads\":" + std::to_string(ProcessThreads()) +
                   ",\"descriptors\":" + std::to_string(OpenDescriptors()) + "}");
}

void GetConfig(ConsoleContext& cx, const ConsoleRequest&, HttpReply* reply,
               std::unique_ptr<HttpStream>*) {
    std::string text;
    if (platform::ReadWholeFile(cx.actions.cfgFile, kMaxCfgBytes, text) != 0) {
        AnswerJson(reply, 404, ErrorJson("cannot read " + cx.actions.cfgFile));
        return;
    }
    // Values of secret keys are replaced by asterisks before the text leaves the process.
    AnswerJson(reply, 200, FileJson(cx.actions.cfgFile, MaskSecrets(text), false));
}

void GetRunLog(ConsoleContext& cx, const ConsoleRequest&, HttpReply* reply,
               std::unique_ptr<HttpStream>*) {
    const std::string name = cx.actions.runLogName ? cx.actions.runLogName() : std::string();
    std::string text;
    if (name.empty() || platform::ReadWholeFile(name, kMaxRunLogBytes, text) != 0) {
        AnswerJson(reply, 404, ErrorJson("no run log"));
        return;
    }
    // A log longer than kRunLogTailBytes is cut to its tail, and cut tells the page so.
    const bool cut = text.size() > WebConsole::kRunLogTailBytes;
    if (cut) {
        text.erase(0, text.size() - WebConsole::kRunLogTailBytes);
        const size_t nl = text.find('\n');  // start at a whole line, not inside a character
        if (nl != std::string::npos) text.erase(0, nl + 1);
    }
    AnswerJson(reply, 200, FileJson(name, text, cut));
}

void PostReload(ConsoleContext& cx, const ConsoleRequest&, HttpReply* reply,
                std::unique_ptr<HttpStream>*) {
    if (cx.actions.reload) cx.actions.reload();
    AnswerJson(reply, 200, "{\"ok\":true}");
}

void PostExit(ConsoleContext& cx, const ConsoleRequest&, HttpReply* reply,
              std::unique_ptr<HttpStream>*) {
    if (cx.actions.exit) cx.actions.exit();
    AnswerJson(reply, 200, "{\"ok\":true}");
}

void PostHangup(ConsoleContext& cx, const ConsoleRequest& request, HttpReply* reply,
                std::unique_ptr<HttpStream>*) {
    const int line = ParseLine(request.Param("line"));
    // A missing or malformed line, no hangup action, or a non-zero answer from it all give the
    // same 400.
    if (line < 0 || !cx.actions.hangup || cx.actions.hangup(line) != 0) {
        AnswerJson(reply, 400, ErrorJson("no such line"));
        return;
    }
    AnswerJson(reply, 200, "{\"ok\":true}");
}

void PostKeys(ConsoleContext& cx, const ConsoleRequest& request, HttpReply* reply,
              std::unique_ptr<HttpStream>*) {
    const int line = ParseLine(request.Param("line"));
    const std::string keys = request.Param("keys");
    const ConsoleFacts& facts = cx.model.Facts();
    // Only lines that the facts mark virtual take keys, and only while there is a monitor.
    if (line < 0 || static_cast<size_t>(line) >= facts.virtualLines.size() ||
        !facts.virtualLines[line] || cx.monitor == nullptr) {
        AnswerJson(reply, 400, ErrorJson("not a virtual line"));
        return;
    }
    // Each key must be 0-9, *, # or A-D in either case; one bad key refuses the whole request, so
    // nothing is typed.
    for (char c : keys) {
        const bool key = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') ||
                         (c >= 'a' && c <= 'd') || c == '*' || c == '#';
        if (!key) {
            AnswerJson(reply, 400, ErrorJson("keys are 0-9, *, #, A-D"));
            return;
        }
    }
    // Appended to the keys the line has not taken yet.
    const telephony::TypeKeysResult typed = telephony::TypeLineKeys(line, keys, kMaxKeysCell);
    // Besides kTyped, kNoLine answers "not a virtual line" and any other result "too many keys
    // waiting".
    if (typed != telephony::TypeKeysResult::kTyped) {
        AnswerJson(reply, 400, ErrorJson(typed == telephony::TypeKeysResult::kNoLine ? "not a virtual line"
                                                                                      : "too many keys waiting"));
        return;
    }
    AnswerJson(reply, 200, "{\"ok\":true}");
}

constexpr ConsoleRoute kRoutes[] = {
    {"GET", "/api/state", GetState},
    {"GET", "/api/events", GetEvents},
    {"GET", "/api/server", GetServer},
    {"GET", "/api/config", GetConfig},
    {"GET", "/api/runlog", GetRunLog},
    {"POST", "/api/reload", PostReload},
    {"POST", "/api/exit", PostExit},
    {"POST", "/api/hangup", PostHangup},
    {"POST", "/api/keys", PostKeys},
};

}  // namespace

std::span<const ConsoleRoute> ConsoleRoutes() {
    return kRoutes;
}

const ConsoleRoute* FindConsoleRoute(const std::string& method, const std::string& path) {
    // HEAD is matched as GET, so each GET route also answers HEAD.
    const std::string wanted = method == "HEAD" ? "GET" : method;
    for (const ConsoleRoute& route : kRoutes) {
        if (wanted == route.method && path == route.path) return &route;
    }
    return nullptr;
}

// Lookup order: the monitor's own web routes first, then for GET a static file found with
// cx.config.root ("/" is index.html, other paths lose their leading '/'), and otherwise a JSON 404
// naming the method and path.
void AnswerOtherPath(ConsoleContext& cx, const ConsoleRequest& request, HttpReply* reply) {
    const std::vector<monitor::WebRoute> routes = monitor::WebRoutes();
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    if (const monitor::WebRoute* route = monitor::FindWebRoute(routes, method, request.path)) {
        monitor::WebRequest lower;
        lower.method = method;
        lower.path = request.path;
        for (const auto& [key, value] : request.params) lower.params.emplace(key, value);
        lower.body = request.http->body;
        monitor::WebResponse answer = route->handler(lower);
        reply->status = answer.status;
        reply->contentType = answer.contentType;
        reply->body = std::move(answer.body);
        return;
    }
    if (method == "GET") {
        const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
        std::string body;
        if (ReadStaticFile(cx.config.root, name, &body)) {
            reply->status = 200;
            reply->contentType = ContentTypeOf(name);
            reply->body = std::move(body);
            return;
        }
    }
    AnswerJson(reply, 404, ErrorJson("no such page: " + request.method + " " + request.path));
}

// Works line by line, keeping each '\n' and a line's trailing '\r'. In each part of a line between
// "//" marks, the text before the first '=' is tested with IsSecretKey; on a match the line ends
// after that '=' with " ********", dropping the rest, comment included. "DB_PASSWORD = abc // x"
// becomes "DB_PASSWORD = ********", "//TOKEN=xyz" becomes "//TOKEN= ********", and lines without a
// secret key stay unchanged.
std::string MaskSecrets(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        const bool cr = !line.empty() && line.back() == '\r';
        // Each part between "//" comment marks is looked at: a live key, a commented-out
        // one, or a key written in a comment after a live value.
        size_t part = 0;
        while (part <= line.size()) {
            size_t next = line.find("//", part);
            if (next == std::string::npos) next = line.size();
            // Only an '=' before the next "//" counts, so an '=' in a later part is tested against
            // that part's own key.
            const size_t eq = line.find('=', part);
            if (eq != std::string::npos && eq < next &&
                IsSecretKey(std::string_view(line).substr(part, eq - part))) {
                line = line.substr(0, eq + 1) + " ********" + (cr ? "\r" : "");
                break;
            }
            // After the last part, next is the line's size, and part moves past it, ending the
            // loop.
            part = next + 2;
        }
        out += line;
        if (end < text.size()) out.push_back('\n');
        at = end + 1;
    }
    return out;
}

}  // namespace app::web
