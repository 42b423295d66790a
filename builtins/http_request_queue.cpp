// The script service's waiting requests (http_request_queue.h).
#include "builtins/http_request_queue.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "base/http_request.h"
#include "builtins/builtin_oper.h"
#include "builtins/http_message.h"
#include "builtins/net_sockets.h"
#include "platform/clock.h"

namespace builtins {

namespace {

// Connections a listening socket keeps waiting at most; beyond, the longest-waiting one
// that has sent nothing goes.
constexpr size_t kMaxWaiting = 64;
// Nothing ready: look at the line's stop requests this often.
constexpr int kStepMs = 120;
constexpr size_t kReadPiece = 16u << 10;

struct Waiting {
    dev_t dev = 0;
    ino_t ino = 0;
    int listener = -1;   // the listening socket that accepted it; -1 once the script has it
    std::string in;      // bytes read and not yet a whole request
    uint32_t since = 0;  // when it was accepted, or when its current request began
    std::string peer;
};

std::mutex& TableLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::map<int, Waiting>& Table() {
    static auto* table = new std::map<int, Waiting>;
    return *table;
}

bool Identify(int fd, Waiting* w) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    w->dev = st.st_dev;
    w->ino = st.st_ino;
    return true;
}

bool StillSame(int fd, const Waiting& w) {
    Waiting now;
    return IsRegisteredSocket(fd) && Identify(fd, &now) && now.dev == w.dev && now.ino == w.ino;
}

base::HttpLimits Limits() {
    base::HttpLimits limits;
    limits.maxHeadBytes = kHeadBuffer - 1;
    limits.maxFields = 64;
    limits.maxBodyBytes = MaxProducedText();
    return limits;
}

// Reads what is there without waiting. False when the peer closed or the read failed.
bool ReadReady(int fd, Waiting& w, size_t cap) {
    char piece[kReadPiece];
    while (w.in.size() < cap) {
        const ssize_t n = ::recv(fd, piece, std::min(sizeof piece, cap - w.in.size()), MSG_DONTWAIT);
        if (n > 0) {
            if (w.in.empty()) w.since = platform::TickCount();
            w.in.append(piece, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void Refuse(int fd, int status) {
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                               base::HttpReasonPhrase(status) +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] ssize_t n =
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

enum class Step { kWaiting, kComplete, kDrop };

// Looks at what fd has sent: a whole request (moved into *out, what follows it kept),
// still waiting, or a connection to drop (refused, closed or out of time).
Step Look(int fd, Waiting& w, bool open, uint32_t limitMs, ReceivedRequest* out) {
    const base::HttpLimits limits = Limits();
    base::HttpRequest request;
    size_t used = 0;
    base::HttpParse parse = base::ParseHttpRequest(w.in, limits, &request, &used);
    if (parse == base::HttpParse::kIncomplete && !open && request.headBytes > 0) {
        // The peer closed inside the body: the body is what arrived.
        used = w.in.size();
        if (!request.chunked) request.body = w.in.substr(request.headBytes);
        parse = base::HttpParse::kComplete;
    }
    if (parse == base::HttpParse::kComplete) {
        size_t start = 0;  // empty lines before the request line are not part of its head
        while (start < request.headBytes && (w.in[start] == '\r' || w.in[start] == '\n')) ++start;
        out->conn = fd;
        out->head = w.in.substr(start, request.headBytes - start);
        out->body = std::move(request.body);
        out->peer = w.peer;
        w.in.erase(0, used);
        w.since = platform::TickCount();
        return Step::kComplete;
    }
    if (parse != base::HttpParse::kIncomplete) {
        Refuse(fd, base::HttpParseStatus(parse));
        return Step::kDrop;
    }
    if (!open) return Step::kDrop;
    if (platform::TickCount() - w.since > limitMs) return Step::kDrop;
    return Step::kWaiting;
}

}  // namespace

void ForgetHttpConnection(int fd) {
    std::lock_guard<std::mutex> lock(TableLock());
    Table().erase(fd);
}

ReceivedRequest ReceiveHttpRequest(int h, bool listening, int timeoutSeconds,
                                   engine::TagTelBasic* instance,
                                   void (*remember)(int fd, engine::TagTelBasic* instance),
                                   void (*close)(int fd, engine::TagTelBasic* instance)) {
    ReceivedRequest result;
    const uint32_t limitMs = static_cast<uint32_t>(std::max(timeoutSeconds, 0)) * 1000u;
    // What this call works on leaves the table meanwhile, so no other line touches it.
    std::map<int, Waiting> mine;
    {
        std::lock_guard<std::mutex> lock(TableLock());
        for (auto it = Table().begin(); it != Table().end();) {
            const bool ours = listening ? it->second.listener == h : it->first == h;
            if (ours) {
                mine.insert(Table().extract(it++));
            } else {
                ++it;
            }
        }
    }
    for (auto it = mine.begin(); it != mine.end();)
        it = StillSame(it->first, it->second) ? std::next(it) : mine.erase(it);

    const int ready = PollReadable(h);
    if (ready < 0 && (listening || mine.empty())) {
        result.conn = -2;
    } else if (!listening && mine.empty()) {
        Waiting w;
        Identify(h, &w);
        w.since = platform::TickCount();
        mine.emplace(h, std::move(w));
    }
    const size_t cap = Limits().maxHeadBytes + Limits().maxBodyBytes + 4096;
    auto acceptWaiting = [&] {
        for (size_t n = 0; n < kMaxWaiting && PollReadable(h) > 0; ++n) {
            Waiting w;
            const int conn = AcceptConnection(h, &w.peer, nullptr);
            if (conn < 0) break;
            remember(conn, instance);
            Identify(conn, &w);
            w.listener = h;
            w.since = platform::TickCount();
            mine.emplace(conn, std::move(w));
        }
    };
    if (result.conn == -1 && listening && ready > 0) acceptWaiting();

    while (result.conn == -1) {
        bool begun = false;
        for (auto it = mine.begin(); it != mine.end();) {
            const int fd = it->first;
            Waiting& w = it->second;
            const bool open = ReadReady(fd, w, cap);
            const Step step = Look(fd, w, open, limitMs, &result);
            if (step == Step::kDrop) {
                it = mine.erase(it);
                close(fd, instance);
                continue;
            }
            if (step == Step::kComplete) {
                w.listener = -1;  // the script has it now; what follows is its next request
                break;
            }
            begun = begun || !w.in.empty();
            ++it;
        }
        // Only a request under way is waited for; idle connections wait in the table.
        if (result.conn != -1 || !begun || LineStopAsked(instance)) break;
        std::vector<pollfd> fds;
        if (listening) fds.push_back({h, POLLIN, 0});
        for (const auto& [fd, w] : mine) fds.push_back({fd, POLLIN, 0});
        const int n = ::poll(fds.data(), fds.size(), kStepMs);
        if (n > 0 && listening && (fds[0].revents & POLLIN)) acceptWaiting();
    }

    // The rest go back; a listener keeps at most kMaxWaiting of them.
    std::vector<int> excess;
    if (listening) {
        std::vector<std::pair<uint32_t, int>> idle;
        size_t count = 0;
        for (const auto& [fd, w] : mine) {
            if (w.listener != h) continue;
            ++count;
            if (w.in.empty()) idle.emplace_back(w.since, fd);
        }
        std::sort(idle.begin(), idle.end());
        for (size_t i = 0; count > kMaxWaiting && i < idle.size(); ++i, --count)
            excess.push_back(idle[i].second);
    }
    for (int fd : excess) mine.erase(fd);
    {
        std::lock_guard<std::mutex> lock(TableLock());
        for (auto& [fd, w] : mine) {
            if (w.listener == -1 && w.in.empty()) continue;  // a connection with nothing kept
            Table()[fd] = std::move(w);
        }
    }
    for (int fd : excess) close(fd, instance);
    return result;
}

}  // namespace builtins
