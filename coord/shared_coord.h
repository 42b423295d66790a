// The coordination back-end shared by several servers: the global message queues, the
// ACD list, the global shared memory and the inter-line service queues kept in Redis.
//
// A process runs with one of two back-ends. In process (the default) the built-ins use
// the containers of coord/line_coord.h, coord/acd_list.h and coord/share_mem.h and
// nothing here runs. With the run key COORD_REDIS set, `Shared()` answers the process's
// SharedCoord and the built-ins address the same state of every server that names the
// same Redis and namespace (COORD_NAMESPACE). Per-line queues, per-line shared memory and
// conference rooms stay in the process either way (docs/cluster.md says why).
//
// Every operation that reads and writes runs atomically in Redis: a script where one
// command does not suffice. Operations that decide with the script's own comparisons
// (filters, ordered queues, the ACD choice) read the state with its version, decide here
// with the same containers as the in-process back-end, and write the result back with a
// script that refuses it when the version has moved; they then start again.
//
// Failures. While Redis cannot be reached an operation waits up to its wait time
// (COORD_WAIT_MS, or its own time-out) and then answers its "nothing" result (0, or -1
// for shared memory); the link raises one operator alert (coord/redis_link.h). A message
// that a line has taken stays held by its server until the line takes its next message
// or ends; when the server stops beating for longer than the lease (COORD_LEASE
// seconds) the messages its lines held go back to the front of their queues, the ACD
// messages it put in are removed and its ACD ownerships are forgotten.
//
// Threads: any line thread calls any operation; the heartbeat runs on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "coord/msg_list.h"
#include "coord/redis_link.h"
#include "engine/tag_var.h"

namespace coord {

class SharedCoord;

// One shared queue as seen by a line: the operations of TagMsgList on a Redis list. line
// is the calling line (the one that holds what it takes); -1 holds nothing.
class SharedQueue {
  public:
    SharedQueue(SharedCoord& coord, std::string key, int line)
        : coord_(coord), key_(std::move(key)), line_(line) {}

    int Add(const TagMsgFields& message);
    bool PopFront(TagMsgFields& record);
    bool PopForType(const engine::TagVar& type, TagMsgFields& record);
    bool PopForField(int index, const engine::TagVar& value, TagMsgFields& record);
    bool PopFor2Field(int index1, const engine::TagVar& value1, bool orMatch, int index2,
                      const engine::TagVar& value2, TagMsgFields& record);
    bool Peek(int index, const engine::TagVar& value, TagMsgFields& record);
    int Modify(int index, const engine::TagVar& value, int setIndex,
               const engine::TagVar& newValue);
    int RemoveAll();
    int RemoveFrom(int line);
    int RemoveForType(const engine::TagVar& type);
    int RemoveForField(int index, const engine::TagVar& value);
    int Count();
    int CountForType(const engine::TagVar& type);
    int CountForField(int index, const engine::TagVar& value);
    int JoinValues(int matchIndex, const engine::TagVar& value, int takeIndex, std::string& text);
    int CountDistinct(int index, engine::TagVar& map);
    int SetOrderBy(int index, int order);

    const std::string& Key() const { return key_; }

  private:
    // Runs op(TagMsgList&) on a copy of the queue read from Redis and writes the copy back
    // when op changed it (atomically, again until no other server changed it meanwhile).
    // record: the message op took, which the line then holds. failed: op's answer when
    // Redis could not be reached.
    template <class R, class Op>
    R Update(Op op, R failed, TagMsgFields* record);

    SharedCoord& coord_;
    std::string key_;
    int line_;
};

class SharedCoord {
  public:
    struct Settings {
        std::string address;   // COORD_REDIS
        std::string password;  // COORD_REDIS_PASSWORD
        std::string nameSpace = "windrelle";  // COORD_NAMESPACE
        std::string serverName;               // SERVER_NAME, default the host name
        uint32_t leaseMs = 15000;             // COORD_LEASE, seconds
        uint32_t waitMs = 1000;               // COORD_WAIT_MS
    };
    // The settings the run configuration gives; address empty means in process.
    static Settings FromRunKeys();

    explicit SharedCoord(Settings settings);
    // Stops beating and gives up this server's heartbeat at once.
    ~SharedCoord();
    SharedCoord(const SharedCoord&) = delete;
    SharedCoord& operator=(const SharedCoord&) = delete;

    const std::string& ServerName() const { return settings_.serverName; }
    // This run of the server: "NAME#RANDOM", the name used in keys and records.
    const std::string& Instance() const { return instance_; }
    const Settings& GetSettings() const { return settings_; }
    RedisLink& Link() { return link_; }
    // namespace + ":" + suffix
    std::string Key(std::string_view suffix) const;
    // The deadline of an operation that starts now: its wait time from now.
    uint32_t Deadline() const;

    // The senderServer numbers of TagMsgFields: 0 is this instance.
    int OriginIndex(std::string_view instance);
    std::string OriginName(int index);

    // Queues.
    SharedQueue GlobalQueue(int queue, int line) { return SharedQueue(*this, Key("q:g:" + std::to_string(queue)), line); }
    SharedQueue ServiceQueue(int queue, int line) { return SharedQueue(*this, Key("q:s:" + std::to_string(queue)), line); }
    std::string HeldKey() const { return Key("held:" + instance_); }

    // ACD list (the operations of TagAcdList; now is Redis's clock).
    int AcdSend(std::string_view group, const TagMsgFields& message);
    int AcdNum(std::string_view group);
    int AcdRead(int line, TagMsgFields& record);
    int AcdRecv(int line, int fieldIndex, const engine::TagVar& value, TagMsgFields& record);
    int AcdClear(int fieldIndex, const engine::TagVar& value);
    int AcdWrite(int index, const engine::TagVar& value, int setIndex,
                 const engine::TagVar& newValue);

    // Global shared memory (the operations of TagShareMem).
    int MemSet(const engine::TagVar& key, const engine::TagVar& value);
    int MemGet(const engine::TagVar& key, engine::TagVar& out);
    int MemExchange(const engine::TagVar& key, engine::TagVar& old, const engine::TagVar& newValue);
    int MemAdd(const engine::TagVar& key, const engine::TagVar& amount, engine::TagVar& result,
               bool subtract);
    int MemClear();

    // Inter-line call replies: the calling line's reply list.
    void ClearReplies(int line);
    bool PopReply(int line, TagMsgFields& record);
    // Queues a reply for line of the server instance senderServer names: 1, or -2 when
    // that server has no such line, -3 when it is not running, 0 when Redis is not there.
    int PushReply(int senderServer, int line, const TagMsgFields& reply, bool checkLine);

    // A line ends: the message it held is done.
    void ReleaseHeld(int line);

    // One heartbeat and one look for servers gone (the heartbeat thread calls it).
    void Beat();
    // Tests: stops beating without giving anything back, as a crashed process would.
    void StopBeating();

  private:
    void BeatLoop();
    template <class R, class Op>
    R UpdateAcd(Op op, R failed, int line, TagMsgFields* record);

    Settings settings_;
    std::string instance_;
    RedisLink link_;
    std::mutex originMutex_;
    std::vector<std::string> origins_;  // [0] is this instance
    std::mutex beatMutex_;
    std::condition_variable beatWake_;
    bool stopping_ = false;
    bool abandoned_ = false;
    std::thread beat_;
};

// The script object of one of coord/redis_scripts.h's texts (its digest computed once).
const RedisScript& SharedScript(const char* source);

// Between attempts of an update that another server's change refused.
void BackOff(unsigned attempt);
bool Passed(uint32_t deadline);
// How long an update keeps trying while other servers' changes refuse it: another server
// always got through meanwhile, so this is far longer than the wait for Redis itself.
inline constexpr uint32_t kConflictWaitMs = 30000;
inline uint32_t ConflictDeadline(uint32_t deadline) { return deadline + kConflictWaitMs; }

// Order columns as stored: "index:descending" items joined by ",".
std::string EncodeColumns(const std::vector<TagOrderCol>& columns);
std::vector<TagOrderCol> DecodeColumns(std::string_view text);

// The process's shared back-end, made from the run keys at the first call; null when
// COORD_REDIS is empty (in process).
SharedCoord* Shared();
// Tests: replaces the process's back-end (null: in process); answers the previous one.
SharedCoord* SetSharedForTest(SharedCoord* coord);

// What the console shows of the back-end.
struct CoordStatus {
    std::string backend;  // "in process" or "redis"
    std::string state;    // "local", or the link's state
    std::string server;   // SERVER_NAME
    std::string address;  // COORD_REDIS (never the password)
};
CoordStatus GetCoordStatus();

}  // namespace coord
