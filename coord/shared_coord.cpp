// The shared back-end: settings, this server's identity, the heartbeat, the global shared
// memory and the inter-line call replies in Redis.
#include "coord/shared_coord.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "base/run_cfg.h"
#include "coord/line_coord.h"
#include "coord/msg_codec.h"
#include "coord/redis_scripts.h"
#include "coord/share_mem.h"
#include "coord/shared_takes.h"
#include "platform/clock.h"

namespace coord {

using engine::TagVar;

namespace {

// How long, in seconds, a reply list is kept; PushReply hands it to the reply script with each
// reply.
constexpr int kReplyKeepSeconds = 600;

// Keyed by the text's address, not its contents, so each distinct pointer from
// coord/redis_scripts.h gets one RedisScript; the lock makes line threads and the heartbeat
// calling at once build a single object.
const RedisScript& ScriptOf(const char* source) {
    // One digest per script text, computed once; kept to the very end of the process, for
    // the heartbeat thread may still run while the process exits.
    static auto* mutex = new std::mutex;
    static auto* scripts = new std::map<const char*, std::unique_ptr<RedisScript>>;
    std::lock_guard<std::mutex> lock(*mutex);
    auto& slot = (*scripts)[source];
    if (!slot) slot = std::make_unique<RedisScript>(source);
    return *slot;
}

// Server names go into keys and records: letters, digits, ".", "-" and "_" only.
std::string CleanName(std::string name) {
    // Every character outside the allowed set becomes "_", so the length never changes: "web 1/a"
    // becomes "web_1_a".
    for (char& c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) c = '_';
    }
    // An empty name would give keys with nothing before "#", so it becomes "server".
    return name.empty() ? std::string("server") : name;
}

std::string HostName() {
    char name[256] = {};
    // The buffer is zeroed and one byte is held back, so a name that fills the rest still ends in
    // a terminator; any failure falls back to "server".
    if (::gethostname(name, sizeof name - 1) != 0) return "server";
    return name;
}

// The table of the global shared memory a key selects, and the key's field there.
std::string MemTable(const TagVar& key, std::string& field) {
    // One hash per key kind, so the string "1" and the integer 1 stay separate entries.
    switch (key.Type()) {
        case engine::kTypeString:
            field.assign(key.Bytes());
            return "shm:s";
        case engine::kTypeFloat: {
            // One entry for 0.0 and -0.0, and one for every NaN, as in process.
            const double d = key.FloatField();
            char text[40];
            if (std::isnan(d)) {
                field = "nan";
            } else {
                // "%.17g" gives enough digits to tell any two doubles apart, e.g. 0.1 becomes
                // "0.10000000000000001"; -0.0 is turned into 0.0 first so both print "0".
                std::snprintf(text, sizeof text, "%.17g", d == 0.0 ? 0.0 : d);
                field = text;
            }
            return "shm:f";
        }
        // Every other type, integers included, is keyed by its integer value in "shm:i".
        default:
            field = std::to_string(key.IntField());
            return "shm:i";
    }
}

std::string EncodedValue(const TagVar& value) {
    std::string out;
    EncodeValue(value, out);
    return out;
}

// Only a map is reset; the decoded temporaries pass through here after their value has been
// assigned elsewhere.
void ReleaseMap(TagVar& cell) {
    if (cell.Type() == engine::kTypeMap) cell.SetNull();
}

// Null until MakeProcessShared stores a coordinator, and null for good when COORD_REDIS is empty;
// the once flag makes the run keys be read at most once.
std::atomic<SharedCoord*> processShared{nullptr};
std::once_flag processSharedMade;

void MakeProcessShared() {
    SharedCoord::Settings settings = SharedCoord::FromRunKeys();
    if (settings.address.empty()) return;
    // Kept to the end of the process: lines may use it until the very end.
    processShared.store(new SharedCoord(std::move(settings)), std::memory_order_release);
}

}  // namespace

SharedCoord::Settings SharedCoord::FromRunKeys() {
    Settings s;
    s.address = base::RunKeyText("COORD_REDIS", "");
    s.password = base::RunKeyText("COORD_REDIS_PASSWORD", "");
    s.nameSpace = base::RunKeyText("COORD_NAMESPACE", "windrelle");
    if (s.nameSpace.empty()) s.nameSpace = "windrelle";
    s.serverName = CleanName(base::RunKeyText("SERVER_NAME", HostName()));
    // COORD_LEASE is in seconds, held to 1..3600, then turned into milliseconds: 15 gives 15000, 0
    // gives 1000.
    s.leaseMs = static_cast<uint32_t>(std::clamp(base::RunKeyInt("COORD_LEASE", 15), 1, 3600)) * 1000u;
    // Wait time in milliseconds, held to 0..600000.
    s.waitMs = static_cast<uint32_t>(std::clamp(base::RunKeyInt("COORD_WAIT_MS", 1000), 0, 600000));
    return s;
}

SharedCoord::SharedCoord(Settings settings)
    : settings_(std::move(settings)), link_(settings_.address, settings_.password) {
    // Settings passed in directly, not only those from FromRunKeys, get the same cleaning.
    settings_.serverName = CleanName(settings_.serverName);
    // A connection that Redis closes must not end the process: a write to it then fails
    // with EPIPE instead of raising SIGPIPE (hiredis writes with plain write()).
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
    // The suffix is eight hex digits plus four, e.g. "web1#1a2b3c4d00ef", so each run of a server
    // under one name has its own instance.
    std::random_device random;
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%08x%04x", random(), random() & 0xffffu);
    instance_ = settings_.serverName + "#" + suffix;
    // Index 0 is this instance; OriginName also answers it for any index never handed out.
    origins_.push_back(instance_);
    // The first heartbeat is written before the constructor returns, so the alive key and the
    // servers entry exist before any line uses this coordinator.
    Beat();
    beat_ = std::thread([this] { BeatLoop(); });
}

void SharedCoord::StopBeating() {
    {
        std::lock_guard<std::mutex> lock(beatMutex_);
        stopping_ = true;
        // abandoned_ makes the destructor skip deleting the alive key, which then lapses only when
        // its lease runs out.
        abandoned_ = true;
    }
    beatWake_.notify_all();
    if (beat_.joinable()) beat_.join();
}

SharedCoord::~SharedCoord() {
    {
        std::lock_guard<std::mutex> lock(beatMutex_);
        stopping_ = true;
    }
    beatWake_.notify_all();
    if (beat_.joinable()) beat_.join();
    // Deleting the alive key lets other servers see this instance gone at once, without waiting
    // out the lease.
    if (abandoned_) return;
    const std::string alive = Key("alive:" + instance_);
    link_.Command({"DEL", alive}, Deadline());
}

std::string SharedCoord::Key(std::string_view suffix) const {
    std::string key = settings_.nameSpace;
    key += ':';
    key.append(suffix);
    return key;
}

// Tick counts wrap; Passed compares with a signed difference, so a deadline beyond the wrap still
// works.
uint32_t SharedCoord::Deadline() const { return platform::TickCount() + settings_.waitMs; }

int SharedCoord::OriginIndex(std::string_view instance) {
    std::lock_guard<std::mutex> lock(originMutex_);
    // Linear search; entries are never removed, so an index once handed out names the same
    // instance for the life of the process.
    for (size_t i = 0; i < origins_.size(); ++i) {
        if (origins_[i] == instance) return static_cast<int>(i);
    }
    origins_.emplace_back(instance);
    return static_cast<int>(origins_.size() - 1);
}

std::string SharedCoord::OriginName(int index) {
    std::lock_guard<std::mutex> lock(originMutex_);
    if (index < 0 || static_cast<size_t>(index) >= origins_.size()) return instance_;
    return origins_[static_cast<size_t>(index)];
}

void SharedCoord::Beat() {
    const uint32_t deadline = Deadline();
    const std::string lines = std::to_string(LineCount());
    const std::string lease = std::to_string(settings_.leaseMs);
    // The alive value is this server's line count, which PushReply reads to refuse lines that do
    // not exist; PX makes it lapse after the lease unless a later beat renews it.
    link_.Command({"SET", Key("alive:" + instance_), lines, "PX", lease}, deadline);
    link_.Command({"SADD", Key("servers"), instance_}, deadline);
    // Each beat also runs the reaping script, with the server set and the two ACD keys as keys and
    // the namespace and ACD queue prefixes as arguments.
    link_.Script(ScriptOf(scripts::kReap), {Key("servers"), Key("acd:v"), Key("acd:g")},
                 {Key(""), Key("acd:q:")}, deadline);
}

void SharedCoord::BeatLoop() {
    // Three beats per lease, at least 100 ms apart: a 15000 ms lease beats every 5000 ms, a 1000
    // ms lease every 333 ms, so one late beat does not let the alive key lapse.
    const auto period = std::chrono::milliseconds(std::max<uint32_t>(settings_.leaseMs / 3, 100));
    std::unique_lock<std::mutex> lock(beatMutex_);
    while (!stopping_) {
        // The predicate catches a stop that was signalled before the wait began.
        beatWake_.wait_for(lock, period, [this] { return stopping_; });
        if (stopping_) break;
        // The lock is dropped around Beat so a stop request need not wait for a Redis call to
        // finish.
        lock.unlock();
        Beat();
        lock.lock();
    }
}

void SharedCoord::ReleaseHeld(int line) {
    // The line's field leaves this instance's held hash, so reaping no longer sends its last
    // message back to the queue.
    link_.Command({"HDEL", HeldKey(), std::to_string(line)}, Deadline());
}

// ---- global shared memory

int SharedCoord::MemSet(const TagVar& key, const TagVar& value) {
    std::string field;
    const std::string table = Key(MemTable(key, field));
    RedisReply r = link_.Script(ScriptOf(scripts::kShmSet), {table}, {field, EncodedValue(value)},
                                Deadline());
    // The script's integer, or -1 when Redis gave no usable reply.
    return r.Ok() ? static_cast<int>(r.Integer()) : -1;
}

int SharedCoord::MemGet(const TagVar& key, TagVar& out) {
    std::string field;
    const std::string table = Key(MemTable(key, field));
    RedisReply r = link_.Script(ScriptOf(scripts::kShmGet), {table}, {field}, Deadline());
    // The reply is [code, encoded value]; any other shape, a failed call included, answers -1.
    if (r.Size() != 2) return -1;
    TagVar value;
    size_t pos = 0;
    DecodeValue(ReplyText(r.At(1)), pos, value);
    out.Assign(value);
    // The temporary's map is released once out holds the value.
    ReleaseMap(value);
    return static_cast<int>(ReplyInteger(r.At(0)));
}

int SharedCoord::MemExchange(const TagVar& key, TagVar& old, const TagVar& newValue) {
    std::string field;
    const std::string table = Key(MemTable(key, field));
    RedisReply r = link_.Script(ScriptOf(scripts::kShmExchange), {table},
                                {field, EncodedValue(newValue)}, Deadline());
    if (r.Size() != 2) return -1;
    TagVar value;
    size_t pos = 0;
    DecodeValue(ReplyText(r.At(1)), pos, value);
    old.Assign(value);
    ReleaseMap(value);
    return static_cast<int>(ReplyInteger(r.At(0)));
}

int SharedCoord::MemAdd(const TagVar& key, const TagVar& amount, TagVar& result, bool subtract) {
    std::string field;
    const std::string table = Key(MemTable(key, field));
    const uint32_t deadline = Deadline();
    // An integer to an integer: one script, whoever else adds at the same moment.
    if (amount.Type() == engine::kTypeInt) {
        // Subtraction is done by negating: amount 5 with subtract sends "-5".
        const int64_t by = subtract ? -static_cast<int64_t>(amount.IntField()) : amount.IntField();
        RedisReply r = link_.Script(ScriptOf(scripts::kShmAddInt), {table},
                                    {field, std::to_string(by)}, deadline);
        // Code -1 ends with -1; code 0 with the new value ends here; any other answer drops to the
        // general path below.
        if (!r.Ok() || r.Size() == 0 || ReplyInteger(r.At(0)) == -1) return -1;
        if (ReplyInteger(r.At(0)) == 0 && r.Size() == 2) {
            TagVar sum;
            size_t pos = 0;
            DecodeValue(ReplyText(r.At(1)), pos, sum);
            result.Assign(sum);
            return 0;
        }
    }
    // Any other kinds: the script's own + and -, written back only over the value read.
    const uint32_t giveUp = ConflictDeadline(deadline);
    for (unsigned attempt = 0;; ++attempt) {
        RedisReply r = link_.Script(ScriptOf(scripts::kShmGet), {table}, {field}, deadline);
        if (!r.Ok() || r.IsNil() || r.Size() != 2) return -1;
        const std::string stored(ReplyText(r.At(1)));
        TagShareMem one;
        TagVar value, sum;
        size_t pos = 0;
        DecodeValue(stored, pos, value);
        // A one-entry TagShareMem gives the sum the same type rules as the in-process memory.
        one.Set(key, value);
        one.Add(key, amount, sum, subtract);
        RedisReply w = link_.Script(ScriptOf(scripts::kShmReplace), {table},
                                    {field, stored, EncodedValue(sum)}, deadline);
        if (w.Ok() && w.Integer() == 1) {
            result.Assign(sum);
            ReleaseMap(value);
            ReleaseMap(sum);
            return 0;
        }
        ReleaseMap(value);
        ReleaseMap(sum);
        // -1 from the replace script, no reply, or the conflict deadline passing ends with -1;
        // otherwise another server wrote first, so read again after a pause.
        if (!w.Ok() || w.Integer() == -1 || Passed(giveUp)) return -1;
        BackOff(attempt);
    }
}

int SharedCoord::MemClear() {
    link_.Command({"DEL", Key("shm:i"), Key("shm:s"), Key("shm:f")}, Deadline());
    // Always 0, even when the delete failed.
    return 0;
}

// ---- inter-line call replies

void SharedCoord::ClearReplies(int line) {
    // One reply list per instance and line: "NS:reply:NAME#SUFFIX:LINE".
    link_.Command({"DEL", Key("reply:" + instance_ + ":" + std::to_string(line))}, Deadline());
}

bool SharedCoord::PopReply(int line, TagMsgFields& record) {
    RedisReply r = link_.Command({"LPOP", Key("reply:" + instance_ + ":" + std::to_string(line))},
                                 Deadline());
    if (!r.Ok() || r.IsNil()) return false;
    StoredParts parts;
    TagMsgFields message;
    // A record that does not split or decode is already popped and is dropped; the call answers
    // false.
    if (!SplitStored(r.Text(), parts) || !DecodeMessage(parts.body, message)) return false;
    // The sender instance becomes a local origin index, so a later PushReply with that number
    // reaches the same instance.
    message.senderServer = OriginIndex(parts.sender);
    record.CopyFrom(message);
    return true;
}

int SharedCoord::PushReply(int senderServer, int line, const TagMsgFields& reply, bool checkLine) {
    const std::string target = OriginName(senderServer);
    const uint32_t deadline = Deadline();
    if (checkLine) {
        RedisReply alive = link_.Command({"GET", Key("alive:" + target)}, deadline);
        // No reply means Redis was not reached: 0; a nil value means the target's alive key lapsed
        // or was deleted: -3.
        if (!alive) return 0;
        if (alive.IsNil()) return -3;
        if (line < 0 || line >= static_cast<int>(alive.Integer())) return -2;
    }
    RedisReply r = link_.Script(ScriptOf(scripts::kPushReply),
                                {Key("reply:" + target + ":" + std::to_string(line))},
                                {EncodeStored(instance_, instance_, reply),
                                 std::to_string(kReplyKeepSeconds)},
                                deadline);
    return r.Ok() ? 1 : 0;
}

// ---- takes without an answer

namespace {

// Per coordinator and line, the token of a take whose write got no answer, so that line's next
// take can settle it first.
struct Takes {
    std::mutex mutex;
    uint64_t next = 0;
    std::map<std::pair<const SharedCoord*, int>, std::string> unanswered;
};

Takes& TakeTable() {
    static auto* table = new Takes;
    return *table;
}

}  // namespace

std::string BeginTake(SharedCoord&, int) {
    Takes& t = TakeTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // One counter serves all coordinators and lines, giving "1", "2", ..., so a token never
    // repeats within the process.
    return std::to_string(++t.next);
}

void TakeUnanswered(SharedCoord& coord, int line, const std::string& token) {
    Takes& t = TakeTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.unanswered[{&coord, line}] = token;
}

void SettleTakes(SharedCoord& coord, int line) {
    Takes& t = TakeTable();
    std::string kind;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.unanswered.find({&coord, line});
        if (it == t.unanswered.end()) return;
        kind = it->second;
    }
    const std::string field = std::to_string(line);
    bool settled = true;
    // The restore script runs once with "q" and once with "a" put before the token.
    for (const char* prefix : {"q", "a"}) {
        RedisReply r = coord.Link().Script(
            ScriptOf(scripts::kRestoreHeld),
            {coord.HeldKey(), coord.Key("acd:g"), coord.Key("acd:v")},
            {field, prefix + kind, coord.Key("acd:q:")}, coord.Deadline());
        if (!r) settled = false;
    }
    // If either call got no reply the entry stays, to be tried again at the line's next take.
    if (!settled) return;
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.unanswered.find({&coord, line});
    // Erased only if the token is still the one just settled; a newer take may have recorded
    // another meanwhile.
    if (it != t.unanswered.end() && it->second == kind) t.unanswered.erase(it);
}

// ---- the process's back-end

const RedisScript& SharedScript(const char* source) { return ScriptOf(source); }

SharedCoord* Shared() {
    // The first call reads the run keys; later calls only load the pointer.
    std::call_once(processSharedMade, MakeProcessShared);
    return processShared.load(std::memory_order_acquire);
}

SharedCoord* SetSharedForTest(SharedCoord* coord) {
    // Uses up the once flag so a later Shared() never replaces the test's coordinator with one
    // built from the run keys.
    std::call_once(processSharedMade, [] {});
    return processShared.exchange(coord, std::memory_order_acq_rel);
}

CoordStatus GetCoordStatus() {
    CoordStatus status;
    SharedCoord* shared = Shared();
    if (shared == nullptr) {
        status.backend = "in process";
        status.state = "local";
        // Without a back-end the name is worked out as FromRunKeys does, for display only.
        status.server = CleanName(base::RunKeyText("SERVER_NAME", HostName()));
        return status;
    }
    status.backend = "redis";
    status.state = RedisLink::StateName(shared->Link().GetState());
    status.server = shared->ServerName();
    status.address = shared->Link().Address();
    return status;
}

}  // namespace coord
