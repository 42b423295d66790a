// The connection pool of RedisLink and the hiredis calls.
#include "coord/redis_link.h"

#include <hiredis/hiredis.h>
#include <openssl/evp.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/run_cfg.h"
#include "engine/operator_alert.h"
#include "platform/clock.h"

namespace coord {

namespace {

constexpr uint32_t kRetryPauseMs = 100;
constexpr uint32_t kConnectTimeoutMs = 500;

// Splits milliseconds into seconds and microseconds, so 1250 gives 1 s and 250000 µs.
timeval Millis(uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

// Milliseconds left until deadline; 0 when it has passed.
uint32_t Left(uint32_t deadline) {
    // The unsigned difference read as signed stays right across a tick counter wrap. With deadline
    // 5000, a tick of 4900 gives 100, and a tick of 5100 gives -100, hence 0.
    const auto left = static_cast<int32_t>(deadline - platform::TickCount());
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

std::string Sha1Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The result is the hex SHA-1 of the script text, two lowercase digits per byte, which is the
    // form EVALSHA expects.
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Passing each argument's length makes the command binary-safe, so arguments holding any bytes are
// sent whole. The viewed strings must stay alive until the call returns.
redisReply* CommandOn(redisContext* c, const std::vector<std::string_view>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    argv.reserve(args.size());
    lengths.reserve(args.size());
    for (std::string_view a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    return static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
}

}  // namespace

// ---- RedisReply

RedisReply::~RedisReply() {
    if (reply_ != nullptr) freeReplyObject(reply_);
}

RedisReply& RedisReply::operator=(RedisReply&& other) noexcept {
    if (this != &other) {
        // The reply held before is freed first. Ownership then moves over, and other is left null
        // so its destructor frees nothing.
        if (reply_ != nullptr) freeReplyObject(reply_);
        reply_ = other.reply_;
        other.reply_ = nullptr;
    }
    return *this;
}

// Ok is false both when there is no reply at all (a failed connection) and when Redis answered
// with an error. IsError is true only for the second case.
bool RedisReply::Ok() const { return reply_ != nullptr && reply_->type != REDIS_REPLY_ERROR; }
bool RedisReply::IsNil() const { return reply_ != nullptr && reply_->type == REDIS_REPLY_NIL; }
bool RedisReply::IsError() const {
    return reply_ != nullptr && reply_->type == REDIS_REPLY_ERROR;
}
long long RedisReply::Integer() const { return ReplyInteger(reply_); }
std::string_view RedisReply::Text() const { return ReplyText(reply_); }
size_t RedisReply::Size() const {
    return reply_ != nullptr && reply_->type == REDIS_REPLY_ARRAY ? reply_->elements : 0;
}
const redisReply* RedisReply::At(size_t i) const {
    return i < Size() ? reply_->element[i] : nullptr;
}

long long ReplyInteger(const redisReply* r) {
    if (r == nullptr) return 0;
    if (r->type == REDIS_REPLY_INTEGER) return r->integer;
    // String replies are parsed as base-10 numbers, and text that is not a number gives 0.
    if (r->type == REDIS_REPLY_STRING) return std::strtoll(r->str, nullptr, 10);
    return 0;
}

std::string_view ReplyText(const redisReply* r) {
    // Only string, status and error replies carry text. Arrays, integers and nil give an empty
    // view.
    if (r == nullptr || r->str == nullptr) return {};
    if (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS &&
        r->type != REDIS_REPLY_ERROR)
        return {};
    return std::string_view(r->str, r->len);
}

// The digest is computed once here and reused by every Script call.
RedisScript::RedisScript(std::string text) : source(std::move(text)), sha1(Sha1Hex(source)) {}

// ---- RedisLink

struct RedisLink::Connection {
    explicit Connection(redisContext* c) : context(c) {}
    // The Connection owns its context, so dropping the unique_ptr frees it and closes the socket.
    ~Connection() { redisFree(context); }
    redisContext* context;
};

RedisLink::RedisLink(std::string address, std::string password)
    : address_(std::move(address)), password_(std::move(password)) {}

RedisLink::~RedisLink() = default;

RedisLink::State RedisLink::GetState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

const char* RedisLink::StateName(State state) {
    switch (state) {
        case State::kConnecting: return "connecting";
        case State::kUp: return "up";
        case State::kDown: return "unreachable";
    }
    return "";
}

std::unique_ptr<RedisLink::Connection> RedisLink::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Idle connections are reused last in, first out. nullptr tells Run to open a new one.
    if (idle_.empty()) return nullptr;
    std::unique_ptr<Connection> c = std::move(idle_.back());
    idle_.pop_back();
    return c;
}

void RedisLink::Give(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(c));
}

redisContext* RedisLink::ConnectTo(const std::string& where, std::string& error) {
    redisContext* c = nullptr;
    // An address starting with '/' is a Unix socket path; anything else is host, optionally
    // followed by :port.
    if (!where.empty() && where.front() == '/') {
        c = redisConnectUnixWithTimeout(where.c_str(), Millis(kConnectTimeoutMs));
    } else {
        // rfind takes the last colon, so "cache:6380" gives host "cache" and port 6380. Without a
        // colon the whole text is the host and the port is 6379.
        const size_t colon = where.rfind(':');
        const std::string host = colon == std::string::npos ? where : where.substr(0, colon);
        const int port = colon == std::string::npos ? 6379 : std::atoi(where.c_str() + colon + 1);
        c = redisConnectWithTimeout(host.c_str(), port, Millis(kConnectTimeoutMs));
    }
    // hiredis answers null here only when it could not allocate a context.
    if (c == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    if (c->err != 0) {
        error = c->errstr;
        redisFree(c);
        return nullptr;
    }
    // Keep-alive probes find a peer that vanished without closing; TCP only.
    if (where.empty() || where.front() != '/') redisEnableKeepAlive(c);
    return c;
}

std::unique_ptr<RedisLink::Connection> RedisLink::Connect(std::string& error) {
    std::string where = address_;
    constexpr std::string_view kSentinel = "sentinel:";
    if (address_.compare(0, kSentinel.size(), kSentinel) == 0) {
        // sentinel:MASTER@host:port,host:port
        const std::string rest = address_.substr(kSentinel.size());
        const size_t at = rest.find('@');
        const std::string master = rest.substr(0, at);
        // Without '@' the list is empty. The loop then sees one empty entry, skips it, and the
        // call fails with the "no sentinel answered" error.
        std::string list = at == std::string::npos ? "" : rest.substr(at + 1);
        where.clear();
        error = "no sentinel answered for " + master;
        size_t start = 0;
        // "start <= size" lets the entry after the last comma be read. The loop stops at the first
        // sentinel whose answer has two elements, host and port. For example, "a:1,,b:2" tries
        // a:1, skips the empty entry, then tries b:2.
        while (start <= list.size() && where.empty()) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos) comma = list.size();
            const std::string sentinel = list.substr(start, comma - start);
            start = comma + 1;
            if (sentinel.empty()) continue;
            std::string why;
            redisContext* s = ConnectTo(sentinel, why);
            if (s == nullptr) continue;
            redisSetTimeout(s, Millis(kConnectTimeoutMs));
            RedisReply r(CommandOn(s, {"SENTINEL", "get-master-addr-by-name", master}));
            if (r.Size() == 2) {
                where = std::string(ReplyText(r.At(0))) + ":" + std::string(ReplyText(r.At(1)));
            }
            redisFree(s);
        }
        if (where.empty()) return nullptr;
    }
    redisContext* c = ConnectTo(where, error);
    if (c == nullptr) return nullptr;
    // The context is wrapped before AUTH, so each early return below frees it.
    auto conn = std::make_unique<Connection>(c);
    redisSetTimeout(c, Millis(kConnectTimeoutMs));
    if (!password_.empty()) {
        RedisReply r(CommandOn(c, {"AUTH", password_}));
        if (!r.Ok()) {
            // r is false when no reply came back at all, meaning the socket failed, rather than
            // the server refusing the password.
            error = r ? "authentication refused" : "connection lost";
            return nullptr;
        }
    }
    // A sentinel's answer can be outdated, so in sentinel mode the chosen node must itself report
    // the master role or it is refused.
    if (address_.compare(0, kSentinel.size(), kSentinel) == 0) {
        RedisReply role(CommandOn(c, {"ROLE"}));
        if (role.Size() == 0 || ReplyText(role.At(0)) != "master") {
            error = where + " is not a master";
            return nullptr;
        }
    }
    return conn;
}

void RedisLink::MarkUp() {
    bool resumed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a recovery from kDown is logged, so a first success from kConnecting writes
        // nothing.
        resumed = state_ == State::kDown;
        state_ = State::kUp;
    }
    if (resumed) {
        const std::string line = "Redis reachable again: " + address_;
        base::WriteRunLog(line.c_str());
    }
}

void RedisLink::MarkDown(const std::string& error) {
    constexpr uint32_t kAlertFoldMs = 60000;
    bool alert = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // While the link is already down nothing more is logged, so one outage writes one line
        // until MarkUp runs.
        if (state_ == State::kDown) return;
        state_ = State::kDown;
        // Idle connections point at the server that just failed, so they are dropped. The next Run
        // connects afresh, through the sentinels when they are configured.
        idle_.clear();
        const uint32_t now = platform::TickCount();
        // Alerts are folded across outages: an outage starting within 60 s of the last alert is
        // logged but raises no alert. The unsigned difference stays right across a tick wrap.
        alert = !alerted_ || now - lastAlertTick_ >= kAlertFoldMs;
        if (alert) {
            alerted_ = true;
            lastAlertTick_ = now;
        }
    }
    const std::string text = "Redis unreachable: " + address_ + " (" + error +
                             "); shared queues wait for it";
    base::WriteRunLog(text.c_str());
    if (alert) engine::RaiseOperatorAlert({base::kCfgErrorTitle, text, ""});
}

RedisReply RedisLink::Run(const std::vector<std::string_view>& args, uint32_t deadline,
                          bool retryNoScript, const RedisScript* script) {
    for (;;) {
        std::unique_ptr<Connection> c = Take();
        std::string error;
        if (c == nullptr) c = Connect(error);
        if (c != nullptr) {
            // The timeout is at least 250 ms even when the deadline is near or past, so a last
            // attempt still has time to be answered.
            redisSetTimeout(c->context, Millis(std::max<uint32_t>(Left(deadline), 250)));
            RedisReply r(CommandOn(c->context, args));
            // Any reply, even a Redis error, shows the connection works, so the connection goes
            // back to the pool and the link is marked up.
            if (r) {
                Give(std::move(c));
                MarkUp();
                // NOSCRIPT means the server does not hold the cached script. The call is repeated
                // as EVAL with the source in place of the digest at args[1]. Passing retryNoScript
                // as false prevents a second round.
                if (retryNoScript && r.IsError() && r.Text().substr(0, 8) == "NOSCRIPT") {
                    std::vector<std::string_view> eval = args;
                    eval[0] = "EVAL";
                    eval[1] = script->source;
                    return Run(eval, deadline, false, nullptr);
                }
                return r;
            }
            // There was no reply, so the connection is not given back, and it is freed when c
            // leaves scope at the end of this iteration.
            error = c->context->errstr;
        }
        MarkDown(error);
        const uint32_t left = Left(deadline);
        // Once the deadline has passed, the answer is an empty RedisReply, whose Ok is false.
        if (left == 0) return RedisReply();
        // The pause is at most 100 ms and never runs past the deadline.
        platform::SleepMs(std::min(left, kRetryPauseMs));
    }
}

RedisReply RedisLink::Command(const std::vector<std::string_view>& args, uint32_t deadline) {
    return Run(args, deadline, false, nullptr);
}

RedisReply RedisLink::Script(const RedisScript& script, const std::vector<std::string_view>& keys,
                             const std::vector<std::string_view>& args, uint32_t deadline) {
    // EVALSHA takes the key count before the keys. For example, keys {k1, k2} and args {a} send
    // "EVALSHA sha1 2 k1 k2 a".
    const std::string count = std::to_string(keys.size());
    std::vector<std::string_view> all{"EVALSHA", script.sha1, count};
    all.insert(all.end(), keys.begin(), keys.end());
    all.insert(all.end(), args.begin(), args.end());
    return Run(all, deadline, true, &script);
}

}  // namespace coord
