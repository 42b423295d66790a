// The record and the timeline of one call, and their JSON Lines form.
//
// A call's record is what an operator files and searches: who called whom on which line,
// when it rang, was answered and ended, who hung up and why, the last menu keys and the
// fields its script set with SetCallField(. Its trace is the call's story step by step:
// one event per ring, answer, prompt, key wait, database or HTTP request, queue send,
// link, dial-out, hang-up or script error, with millisecond times. A trace holds at most
// a set number of events; what comes after is counted, not kept.
//
// Both are plain values: the observer fills them on the line's thread under the line's
// lock and hands out copies.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace monitor::observe {

// One step of a call. Texts are UTF-8.
struct TraceEvent {
    int64_t atMs = 0;        // wall time, milliseconds since the epoch
    std::string type;        // "ring", "answer", "prompt", "keys", "db", "http", ...
    std::string name;        // what the step was about: a prompt, a URL, a queue, a number
    std::string detail;      // how it went: "finished", "key", "hang-up", a status, keys
    int result = 0;          // the built-in's result, or 0
    int elapsedMs = -1;      // how long the step took; -1 for an instant
};

struct CallRecord {
    std::string callId;
    int line = 0;
    std::string lineKind;     // "virtual", "digital", "analog_user", ...
    std::string lineName;
    std::string script;
    std::string direction;    // "in" or "out"
    std::string caller;
    std::string called;
    int64_t startMs = 0;
    int64_t answerMs = 0;     // 0 when never answered
    int64_t endMs = 0;        // 0 while the call goes on
    std::string endCause;     // "completed", "abandoned", "unanswered", "dial_failed"
    std::string hungUpBy;     // "caller", "script", "system"
    std::string lastKeys;     // the keys of the last key wait that got any
    std::vector<std::pair<std::string, std::string>> fields;  // SetCallField(, in order

    // Whole seconds from answer to end; 0 when not answered.
    int64_t TalkSeconds() const { return answerMs > 0 && endMs >= answerMs ? (endMs - answerMs) / 1000 : 0; }
};

struct CallTrace {
    std::string callId;
    int line = 0;
    std::vector<TraceEvent> events;
    uint32_t droppedEvents = 0;  // events past the bound
    bool ended = false;
};

// The record as one line of JSON (no newline).
std::string RecordJson(const CallRecord& record);
// The trace as one line of JSON (no newline).
std::string TraceJson(const CallTrace& trace);
// "2026-12-14T23:06:02.123Z"-style UTC text of a wall time in milliseconds ("" for 0).
std::string IsoTime(int64_t ms);

}  // namespace monitor::observe
