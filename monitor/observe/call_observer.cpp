// The call observer (call_observer.h): call state changes, the watched built-ins and what
// each of them adds to the call's trace, record and the service figures.
#include "monitor/observe/call_observer.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#include "engine/line_channel.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "media/voice_names.h"
#include "monitor/observe/service_metrics.h"
#include "platform/code_page.h"
#include "telephony/kv_call.h"
#include "telephony/line_sound.h"

namespace monitor::observe {

// Wall-clock milliseconds since the epoch. For example, tv_sec 5 and tv_nsec 123456789 give 5123.
int64_t WallTimeMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

using engine::BuiltinRun;
using Family = OperationFamily;

// The built-ins watched, with what they are about. One row per built-in.
enum Watch : int {
    // Code 0 means the built-in is not watched: OnBuiltinRun returns before counting anything.
    kWatchNone = 0,
    kPlay, kRecord, kKeys, kNumber, kSpeech, kDbOpen, kDbExec, kHttp, kMsgSend, kMsgRecv,
    kAcdSend, kAcdRecv, kLink, kUnlink, kTransfer, kDial, kCheckDial, kHangup, kCallerId,
    kCalleeId, kRinging, kFax, kInterLine,
};

struct WatchRow {
    std::string_view name;
    Watch watch;
};

// Several built-in names share one code, such as both TxtSpeak forms or the four RecvMsg forms.
// They are then traced and counted the same way. The names include the opening parenthesis, so
// WatchCode needs that exact form.
constexpr WatchRow kWatched[] = {
    {"Play(", kPlay},           {"Record(", kRecord},
    {"GetKeys(", kKeys},        {"PlayNumber(", kNumber},
    {"TxtSpeak(", kSpeech},     {"TxtSpeakToFile(", kSpeech},
    {"DbOpen(", kDbOpen},       {"DbExec(", kDbExec},
    {"DbExecMap(", kDbExec},    {"Http(", kHttp},
    {"SendMsg(", kMsgSend},     {"RecvMsg(", kMsgRecv},
    {"RecvMsgForType(", kMsgRecv}, {"RecvMsgForField(", kMsgRecv},
    {"RecvMsgFor2Field(", kMsgRecv}, {"AcdListSend(", kAcdSend},
    {"AcdListRecv(", kAcdRecv}, {"AcdListRead(", kAcdRecv},
    {"LinkTo(", kLink},         {"ListenTo(", kLink},
    {"UnlinkTo(", kUnlink},     {"TransferTo(", kTransfer},
    {"OutCall(", kDial},        {"Dial(", kDial},
    {"CheckDial(", kCheckDial}, {"Hangup(", kHangup},
    {"GetCallerId(", kCallerId}, {"GetCalleeId(", kCalleeId},
    {"IsRinging(", kRinging},   {"SendFax(", kFax},
    {"RecvFax(", kFax},         {"InterLineCall(", kInterLine},
};

constexpr size_t kMaxText = 200;  // characters of a text kept in a trace event

// The cut to kMaxText is made on the GBK text before conversion, so the limit counts input bytes.
std::string Utf8(std::string_view gbk) {
    std::string text = platform::GbkToUtf8(gbk.substr(0, kMaxText));
    return text;
}

// A missing or null argument gives an empty text. ArgInt likewise gives 0.
std::string ArgText(const BuiltinRun& run, size_t i) {
    if (i >= run.args.size() || run.args[i] == nullptr) return std::string();
    return Utf8(run.args[i]->ToText());
}

int ArgInt(const BuiltinRun& run, size_t i) {
    if (i >= run.args.size() || run.args[i] == nullptr) return 0;
    return run.args[i]->ToInt();
}

// The statement kind of SQL text: its first word in lower case when it is a common one.
std::string StatementKind(std::string_view sql) {
    // Skips leading spaces and lowercases at most 10 leading letters. For example, "  SELECT id"
    // gives "select", and "WITH x" gives "other".
    size_t at = 0;
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    std::string word;
    while (at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at])) && word.size() < 10) {
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(sql[at++]))));
    }
    static constexpr std::string_view kKinds[] = {"select", "insert", "update", "delete",
                                                  "call",   "exec",   "create", "replace"};
    for (std::string_view kind : kKinds) {
        if (word == kind) return word;
    }
    return "other";
}

// An address without its query and fragment (they may carry tokens).
std::string UrlWithoutQuery(std::string url) {
    // For example, /path?k=v#top becomes /path.
    const size_t cut = url.find_first_of("?#");
    if (cut != std::string::npos) url.erase(cut);
    return url;
}

// The status code of a response head "HTTP/1.1 200 OK", or 0.
int HttpStatus(std::string_view head) {
    // For "HTTP/1.1 200 OK", the space is at 8 and bytes 9 to 11 give 200. The size check makes
    // sure three bytes follow the space, and any non-digit among them gives 0.
    if (head.rfind("HTTP/", 0) != 0) return 0;
    const size_t space = head.find(' ');
    if (space == std::string_view::npos || space + 4 > head.size()) return 0;
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (head[i] < '0' || head[i] > '9') return 0;
        status = status * 10 + (head[i] - '0');
    }
    return status;
}

// Keys as the line's key display shows them: hidden entries (SetDispKeys(2)) as stars.
std::string ShownKeys(engine::TagTelBasic& instance, std::string keys) {
    // In mode 2 every entered key is replaced, so "1234" becomes "****". This masked text is what
    // both the trace and the record's last keys get.
    if (telephony::LineSound::Of(instance.LineInstance()).displayKeys.load() == 2) {
        std::fill(keys.begin(), keys.end(), '*');
    }
    return keys;
}

// Cuts text to at most bytes, at a character's start.
void CutUtf8(std::string& text, size_t bytes) {
    if (text.size() <= bytes) return;
    // Steps back over UTF-8 continuation bytes (10xxxxxx). For example, "aé" is 61 C3 A9; cutting
    // to 2 bytes finds A9 at index 2, steps back to 1 and keeps "a".
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

// Only these states open a call on an idle line. Any other state reaching an inactive line is
// ignored.
bool IsStartState(int state) {
    return state == engine::kCallRinging || state == engine::kCallConnected ||
           state == engine::kCallDialling;
}

bool IsEndState(int state) {
    return state == engine::kCallReleased || state == engine::kCallIdle ||
           state == engine::kCallDialFailed || state == engine::kCallDialFailedToState;
}

std::string NewCallId(int64_t now) {
    // One counter shared by all lines, taken modulo a million, is appended to the local second.
    // This gives ids of the form YYYYMMDDhhmmss-000042.
    static std::atomic<uint64_t> next{1};
    const time_t seconds = static_cast<time_t>(now / 1000);
    struct tm t {};
    localtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d-%06llu", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<unsigned long long>(next.fetch_add(1) % 1000000));
    return text;
}

}  // namespace

// Guarded by mu. active marks a call in progress. running and runningSinceMs are set by
// OnBuiltinStart and cleared by OnBuiltinRun. queue and queuedMs hold the first queue the call was
// sent to, until it is taken or the call ends.
struct CallObserver::Line {
    mutable std::mutex mu;
    bool active = false;
    bool outgoing = false;
    bool scriptHangup = false;  // a Hangup( of the script is running
    int running = 0;            // the watched built-in running now, or 0
    int64_t runningSinceMs = 0;  // and when it started
    // The call ended while a watched built-in ran: it is handed on when that built-in has
    // added its step (a prompt cut short by the hang-up belongs to the call).
    bool endPending = false;
    int lineType = 0;
    CallRecord record;
    CallTrace trace;
    std::string queue;          // the queue the caller waits in, if any
    int64_t queuedMs = 0;
};

CallObserver::CallObserver(CallObserverOptions options) : options_(std::move(options)) {
    // A negative count gives no lines. LineOf then returns null, and every per-line hook does
    // nothing.
    const int count = std::max(options_.lineCount, 0);
    lines_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) lines_.push_back(std::make_unique<Line>());
}

CallObserver::~CallObserver() = default;

CallObserver::Line* CallObserver::LineOf(int line) const {
    return line >= 0 && static_cast<size_t>(line) < lines_.size() ? lines_[line].get() : nullptr;
}

// Events reach only an active call. Past maxTraceEvents they are counted in droppedEvents instead
// of stored.
void CallObserver::Add(Line& l, TraceEvent event) {
    if (!l.active) return;
    if (l.trace.events.size() >= options_.maxTraceEvents) {
        ++l.trace.droppedEvents;
        return;
    }
    l.trace.events.push_back(std::move(event));
}

// Resets every per-call field: the Line object is reused for each call on its line. The first
// trace event is "dial" for an outgoing call and "ring" otherwise.
void CallObserver::StartCall(Line& l, engine::LineChannel& channel, int to, int64_t now) {
    l.active = true;
    l.endPending = false;
    l.outgoing = to == engine::kCallDialling;
    l.scriptHangup = false;
    l.lineType = channel.lineType;
    l.queue.clear();
    l.record = CallRecord();
    l.record.callId = NewCallId(now);
    l.record.line = channel.lineNo;
    l.record.lineKind = std::string(LineKindName(channel.lineType));
    if (const auto* call = dynamic_cast<const telephony::TagKvCall*>(&channel))
        l.record.lineName = Utf8(call->name);
    l.record.direction = l.outgoing ? "out" : "in";
    l.record.startMs = now;
    l.trace = CallTrace();
    l.trace.callId = l.record.callId;
    l.trace.line = channel.lineNo;
    if (options_.metrics) options_.metrics->CallStarted(l.lineType, l.outgoing);
    TraceEvent event;
    event.atMs = now;
    event.type = to == engine::kCallDialling ? "dial" : "ring";
    Add(l, std::move(event));
}

// For example, a ringing call released by the caller before any answer gets hungUpBy "caller" and
// cause abandoned. The same call reaching idle gets "system" and unanswered. Any answered call is
// completed. Only a dial failure is put on the network.
void CallObserver::EndCall(Line& l, int to, int64_t now) {
    CallRecord& r = l.record;
    r.endMs = now;
    const bool answered = r.answerMs > 0;
    EndCause cause;
    if (to == engine::kCallDialFailed || to == engine::kCallDialFailedToState) {
        cause = EndCause::kDialFailed;
        r.hungUpBy = "network";
    } else {
        r.hungUpBy = to == engine::kCallIdle ? "system" : l.scriptHangup ? "script" : "caller";
        cause = answered ? EndCause::kCompleted
                : r.hungUpBy == "caller" ? EndCause::kAbandoned
                                         : EndCause::kUnanswered;
    }
    r.endCause = std::string(EndCauseName(cause));
    // A caller still in a queue at the end is reported as not served, with the whole wait.
    if (!l.queue.empty()) {
        if (options_.metrics)
            options_.metrics->QueueWaitEnded(l.queue, false, (now - l.queuedMs) / 1000.0);
        l.queue.clear();
    }
    TraceEvent event;
    event.atMs = now;
    event.type = "hangup";
    event.name = r.hungUpBy;
    event.detail = r.endCause;
    Add(l, std::move(event));
    if (options_.metrics) {
        options_.metrics->CallEnded(l.lineType, cause, (now - r.startMs) / 1000.0,
                                    answered ? (now - r.answerMs) / 1000.0 : -1.0);
    }
    // A watched built-in is still running, so the record and trace are held until OnBuiltinRun
    // adds its step and finishes the call.
    if (l.running != 0) {
        l.endPending = true;
        return;
    }
    FinishCall(l);
}

void CallObserver::FinishCall(Line& l) {
    // Steps are stamped with their start times but added when they end. A prompt cut off by the
    // hang-up is added after the "hangup" event, so the trace is re-ordered by time. stable_sort
    // keeps the order of events with equal times.
    std::stable_sort(l.trace.events.begin(), l.trace.events.end(),
                     [](const TraceEvent& a, const TraceEvent& b) { return a.atMs < b.atMs; });
    l.trace.ended = true;
    l.active = false;
    l.endPending = false;
    Keep(l.record, l.trace);
    if (options_.onCallEnded) options_.onCallEnded(l.record, l.trace);
}

// A fixed-length window of ended calls: the oldest is dropped to make room, and keepCalls 0 keeps
// none.
void CallObserver::Keep(const CallRecord& record, const CallTrace& trace) {
    if (options_.keepCalls == 0) return;
    std::lock_guard<std::mutex> lock(keptMu_);
    if (kept_.size() >= options_.keepCalls) kept_.pop_front();
    kept_.push_back(CallView{record, trace});
}

void CallObserver::OnCallState(engine::LineChannel& channel, int /*from*/, int to) {
    Line* l = LineOf(channel.lineNo);
    if (l == nullptr) return;
    const int64_t now = WallTimeMs();
    std::lock_guard<std::mutex> lock(l->mu);
    // A held call is finished only when a new call starts on the line. Other states arriving
    // meanwhile are ignored.
    if (l->endPending) {
        if (!IsStartState(to)) return;
        FinishCall(*l);
    }
    if (!l->active) {
        if (!IsStartState(to)) return;
        StartCall(*l, channel, to, now);
    } else if (IsEndState(to)) {
        EndCall(*l, to, now);
        return;
    }
    // Only the first connect sets the answer time, so a later connected state does not move it.
    if (to == engine::kCallConnected && l->record.answerMs == 0) {
        l->record.answerMs = now;
        if (options_.metrics) options_.metrics->CallAnswered(l->lineType);
        TraceEvent event;
        event.atMs = now;
        event.type = "answer";
        Add(*l, std::move(event));
    }
}

int CallObserver::WatchCode(std::string_view builtinName) {
    for (const WatchRow& row : kWatched) {
        if (row.name == builtinName) return row.watch;
    }
    return kWatchNone;
}

void CallObserver::OnScriptError(engine::TagTelBasic& instance, int sourceLine) {
    if (options_.metrics) options_.metrics->ScriptError();
    Line* l = LineOf(instance.LineInstance().LineNo());
    if (l == nullptr) return;
    std::lock_guard<std::mutex> lock(l->mu);
    TraceEvent event;
    event.atMs = WallTimeMs();
    event.type = "script_error";
    event.name = Utf8(instance.FileName());
    event.detail = "Assert failed at line " + std::to_string(sourceLine);
    Add(*l, std::move(event));
}

// A Hangup( sets scriptHangup, so a release during it is recorded as the script's. OnBuiltinRun
// clears both flags when the built-in returns.
void CallObserver::OnBuiltinStart(engine::TagTelBasic& instance, int watch) {
    Line* l = LineOf(instance.LineInstance().LineNo());
    if (l == nullptr) return;
    std::lock_guard<std::mutex> lock(l->mu);
    l->running = watch;
    l->runningSinceMs = WallTimeMs();
    if (watch == kHangup) l->scriptHangup = true;
}

void CallObserver::OnBuiltinRun(engine::TagTelBasic& instance, const BuiltinRun& run) {
    ServiceMetrics* m = options_.metrics;
    Line* l = LineOf(instance.LineInstance().LineNo());
    const int64_t now = WallTimeMs();
    TraceEvent e;
    // Backdated from the elapsed time; replaced below by the start time seen by OnBuiltinStart
    // when there is one.
    e.atMs = now - run.elapsedMs;
    e.result = run.result;
    e.elapsedMs = static_cast<int>(run.elapsedMs);
    const double seconds = run.elapsedMs / 1000.0;
    Family family = Family::kCallInfo;
    std::string caller, callee, keys, queueSent;
    bool queueTaken = false;

    switch (static_cast<Watch>(run.watch)) {
        case kPlay: {
            family = Family::kPrompt;
            e.type = "prompt";
            e.name = ArgText(run, 0);
            const telephony::LineSound& sound = telephony::LineSound::Of(instance.LineInstance());
            const std::string raw = run.args.empty() || !run.args[0] ? std::string() : run.args[0]->ToText();
            // Result above 0 means finished, below 0 failed, and 0 a key. A 0 on a channel that is
            // no longer connected is shown as a hang-up instead.
            e.detail = run.result > 0 ? "finished" : run.result < 0 ? "failed" : "key";
            if (run.result == 0 && instance.Channel() &&
                instance.Channel()->State() != engine::kCallConnected)
                e.detail = "hang-up";
            e.name += " (" +
                      Utf8(media::ResolveVoiceName(raw, sound.dirs[static_cast<size_t>(sound.current) % 3],
                                                   sound.extension)) +
                      ")";
            break;
        }
        case kRecord:
            family = Family::kRecord;
            e.type = "record";
            e.name = ArgText(run, 0);
            break;
        case kKeys:
            family = Family::kKeys;
            e.type = "keys";
            keys = ShownKeys(instance, ArgText(run, 0));
            e.name = keys;
            e.detail = run.result >= 0 ? "got " + std::to_string(run.result) : "time-out or hang-up";
            if (m && run.result > 0 && instance.Channel())
                m->KeysReceived(instance.Channel()->lineType, run.result);
            break;
        case kNumber:
            family = Family::kNumber;
            e.type = "number";
            e.name = ArgText(run, 0);
            break;
        case kSpeech:
            family = Family::kSpeech;
            e.type = "speech";
            e.name = ArgText(run, 0);
            if (m) m->SpeechJob(run.result >= 0);
            break;
        case kDbOpen:
            family = Family::kDb;
            e.type = "db_open";
            e.name = "kind " + std::to_string(ArgInt(run, 0));
            if (m) m->DbStatement("open", run.result >= 0, seconds);
            break;
        case kDbExec: {
            family = Family::kDb;
            e.type = "db";
            const std::string sql = ArgText(run, 1);
            e.name = sql;
            const std::string kind = StatementKind(sql);
            e.detail = kind;
            if (m) {
                m->DbStatement(kind, run.result >= 0, seconds);
                if (run.result == -200) m->DbPoolTimeout();
            }
            break;
        }
        case kHttp: {
            family = Family::kHttp;
            e.type = "http";
            e.name = ArgText(run, 0) + " " + UrlWithoutQuery(ArgText(run, 1));
            const int status =
                run.args.size() > 5 && run.args[5] ? HttpStatus(run.args[5]->ToText()) : 0;
            e.detail = status > 0 ? "status " + std::to_string(status) : "no answer";
            if (m) m->HttpRequest(status, seconds);
            break;
        }
        case kMsgSend:
            family = Family::kMessage;
            e.type = "message_send";
            e.name = "line " + std::to_string(ArgInt(run, 0)) + " queue " + std::to_string(ArgInt(run, 1));
            e.detail = "type " + ArgText(run, 2);
            // Only a successful send opens a queue wait. Message queues are named "msg:" with
            // their number, for example "msg:3".
            if (run.result > 0) queueSent = "msg:" + std::to_string(ArgInt(run, 1));
            break;
        case kMsgRecv:
            family = Family::kMessage;
            e.type = "message_receive";
            e.name = "line " + std::to_string(ArgInt(run, 0)) + " queue " + std::to_string(ArgInt(run, 1));
            break;
        case kAcdSend:
            family = Family::kAcd;
            e.type = "acd_send";
            e.name = ArgText(run, 0);
            if (run.result > 0) queueSent = e.name;
            break;
        case kAcdRecv:
            family = Family::kAcd;
            e.type = "acd_receive";
            break;
        case kLink:
            family = Family::kLink;
            e.type = "link";
            e.name = "line " + std::to_string(ArgInt(run, 0));
            // A successful link ends the caller's queue wait as served, with the time since the
            // send.
            queueTaken = run.result >= 0;
            break;
        case kUnlink:
            family = Family::kLink;
            e.type = "unlink";
            e.name = "line " + std::to_string(ArgInt(run, 0));
            break;
        case kInterLine:
            family = Family::kLink;
            e.type = "inter_line_call";
            e.name = "line " + std::to_string(ArgInt(run, 0));
            break;
        case kTransfer:
            family = Family::kTransfer;
            e.type = "transfer";
            e.name = ArgText(run, 0);
            break;
        case kDial:
            family = Family::kDial;
            e.type = "dial_out";
            e.name = ArgText(run, 0);
            e.detail = run.result >= 0 ? "connected" : "failed";
            break;
        case kCheckDial:
            family = Family::kDial;
            e.type = "dial_check";
            break;
        case kHangup:
            family = Family::kHangup;
            break;
        case kCallerId:
            caller = ArgText(run, 0);
            break;
        case kCalleeId:
            callee = ArgText(run, 0);
            break;
        case kRinging:
            // Caller and callee numbers are taken only when the call is ringing.
            if (run.result > 0) {
                caller = ArgText(run, 0);
                callee = ArgText(run, 1);
            }
            break;
        case kFax:
            family = Family::kFax;
            e.type = "fax";
            e.name = ArgText(run, 0);
            if (m) m->FaxJob(run.result >= 0);
            break;
        case kWatchNone:
            return;
    }
    // Operations and queues are counted even for a line that is out of range. Caller-id built-ins
    // count under kCallInfo.
    if (m) m->Operation(family);
    if (!queueSent.empty() && m) m->QueueSeen(queueSent);
    if (l == nullptr) return;

    std::lock_guard<std::mutex> lock(l->mu);
    // The step's start on the same clock as the call's other steps.
    if (l->running != 0 && l->runningSinceMs > 0) e.atMs = l->runningSinceMs;
    l->running = 0;
    l->scriptHangup = false;
    // A step that ends after its call was finished is counted in the figures but not added to any
    // trace.
    if (!l->active) return;
    CallRecord& r = l->record;
    if (r.script.empty()) r.script = Utf8(instance.LineInstance().FileName());
    if (!caller.empty()) r.caller = caller;
    if (!callee.empty()) r.called = callee;
    if (!keys.empty()) r.lastKeys = keys;
    // Only the first queue of a call is timed; later sends while it waits are ignored.
    if (!queueSent.empty() && l->queue.empty()) {
        l->queue = queueSent;
        l->queuedMs = now;
    }
    if (queueTaken && !l->queue.empty()) {
        if (m) m->QueueWaitEnded(l->queue, true, (now - l->queuedMs) / 1000.0);
        l->queue.clear();
    }
    if (!e.type.empty()) Add(*l, std::move(e));
    // Completes the end held back by EndCall, now that this built-in's step is in the trace.
    if (l->endPending) FinishCall(*l);
}

// Returns false when no call is active, or when the name is new and kMaxFields are already set.
// Name and value are cut first, so two names equal after cutting share one field.
bool CallObserver::SetField(int line, std::string name, std::string value) {
    Line* l = LineOf(line);
    if (l == nullptr) return false;
    std::lock_guard<std::mutex> lock(l->mu);
    if (!l->active) return false;
    CutUtf8(name, kMaxFieldBytes);
    CutUtf8(value, kMaxFieldBytes);
    auto& fields = l->record.fields;
    for (auto& field : fields) {
        if (field.first == name) {
            field.second = std::move(value);
            return true;
        }
    }
    if (fields.size() >= kMaxFields) return false;
    fields.emplace_back(std::move(name), std::move(value));
    return true;
}

// A call waiting on a built-in is finished as it stands. Other active calls are ended as by the
// system, with running cleared so they finish at once.
void CallObserver::EndAll() {
    const int64_t now = WallTimeMs();
    for (auto& l : lines_) {
        std::lock_guard<std::mutex> lock(l->mu);
        if (l->endPending) {
            FinishCall(*l);
        } else if (l->active) {
            l->running = 0;
            EndCall(*l, engine::kCallIdle, now);
        }
    }
}

// Active calls and kept calls are merged and ordered newest start first, then cut to limit. Kept
// calls are added newest first, so stable_sort puts the later kept call first when two have equal
// start times.
std::vector<CallRecord> CallObserver::RecentCalls(size_t limit) const {
    std::vector<CallRecord> out;
    for (const auto& l : lines_) {
        std::lock_guard<std::mutex> lock(l->mu);
        if (l->active) out.push_back(l->record);
    }
    {
        std::lock_guard<std::mutex> lock(keptMu_);
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) out.push_back(it->record);
    }
    std::stable_sort(out.begin(), out.end(), [](const CallRecord& a, const CallRecord& b) {
        return a.startMs > b.startMs;
    });
    if (out.size() > limit) out.resize(limit);
    return out;
}

// An active call is found before a kept one. Kept calls are searched oldest first.
std::optional<CallView> CallObserver::FindCall(const std::string& callId) const {
    for (const auto& l : lines_) {
        std::lock_guard<std::mutex> lock(l->mu);
        if (l->active && l->record.callId == callId) return CallView{l->record, l->trace};
    }
    std::lock_guard<std::mutex> lock(keptMu_);
    for (const CallView& view : kept_) {
        if (view.record.callId == callId) return view;
    }
    return std::nullopt;
}

// The line's active call, or else its most recently kept call.
std::optional<CallView> CallObserver::LineCall(int line) const {
    if (Line* l = LineOf(line)) {
        std::lock_guard<std::mutex> lock(l->mu);
        if (l->active) return CallView{l->record, l->trace};
    }
    std::lock_guard<std::mutex> lock(keptMu_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (it->record.line == line) return *it;
    }
    return std::nullopt;
}

}  // namespace monitor::observe
