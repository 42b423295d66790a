// A pool of connections to one Redis server, through hiredis.
//
// Any thread runs a command or a Lua script; it takes an idle connection (or makes one),
// runs it and gives the connection back. A connection that fails is dropped and the
// command is tried again on a new one until the caller's deadline: while Redis cannot be
// reached, a command waits up to its deadline and then answers no reply. The first
// failure after a working period raises one operator alert; the first success afterwards
// writes one run log line.
//
// The address is "host:port", a Unix socket path (starting with "/"), or
// "sentinel:MASTER@host:port,host:port": the sentinels are asked in turn for the address
// of MASTER, and a connection is kept only when that server says it is a master.
//
// The password is sent with AUTH on every new connection and appears nowhere else.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;
struct redisReply;

namespace coord {

// One reply; empty when the command could not be run.
class RedisReply {
  public:
    RedisReply() = default;
    explicit RedisReply(redisReply* reply) : reply_(reply) {}
    ~RedisReply();
    RedisReply(RedisReply&& other) noexcept : reply_(other.reply_) { other.reply_ = nullptr; }
    RedisReply& operator=(RedisReply&& other) noexcept;
    RedisReply(const RedisReply&) = delete;
    RedisReply& operator=(const RedisReply&) = delete;

    bool Ok() const;  // a reply that is not an error
    explicit operator bool() const { return reply_ != nullptr; }
    const redisReply* get() const { return reply_; }
    bool IsNil() const;
    bool IsError() const;
    long long Integer() const;  // 0 unless an integer
    std::string_view Text() const;  // string, status or error text
    size_t Size() const;            // elements of an array
    // Element i of an array as a view of the reply (valid while this reply lives).
    const redisReply* At(size_t i) const;

  private:
    redisReply* reply_ = nullptr;
};

long long ReplyInteger(const redisReply* r);
std::string_view ReplyText(const redisReply* r);

// A Lua script run by Redis, known by its SHA-1 digest.
struct RedisScript {
    explicit RedisScript(std::string source);
    std::string source;
    std::string sha1;
};

class RedisLink {
  public:
    enum class State { kConnecting, kUp, kDown };

    RedisLink(std::string address, std::string password);
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    // Runs a command; retried on new connections until deadline (a platform::TickCount()
    // value); an empty reply when Redis could not be reached by then.
    RedisReply Command(const std::vector<std::string_view>& args, uint32_t deadline);
    // Runs a script with its keys and arguments (EVALSHA, EVAL when Redis does not know it).
    RedisReply Script(const RedisScript& script, const std::vector<std::string_view>& keys,
                      const std::vector<std::string_view>& args, uint32_t deadline);

    State GetState() const;
    static const char* StateName(State state);
    // The address as configured, without the password.
    const std::string& Address() const { return address_; }

  private:
    struct Connection;
    std::unique_ptr<Connection> Take();
    void Give(std::unique_ptr<Connection> c);
    std::unique_ptr<Connection> Connect(std::string& error);
    redisContext* ConnectTo(const std::string& where, std::string& error);
    void MarkUp();
    void MarkDown(const std::string& error);
    RedisReply Run(const std::vector<std::string_view>& args, uint32_t deadline, bool retryNoScript,
                   const RedisScript* script);

    const std::string address_;
    const std::string password_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    State state_ = State::kConnecting;
    // When the last outage alert was raised: an outage within a minute of it (Redis flapping
    // while it restarts or loads) is logged but raises no second alert.
    uint32_t lastAlertTick_ = 0;
    bool alerted_ = false;
};

}  // namespace coord
