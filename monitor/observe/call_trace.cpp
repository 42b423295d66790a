// JSON Lines forms of call records and traces.
#include "monitor/observe/call_trace.h"

#include <cstdio>
#include <ctime>

#include "monitor/json_text.h"

namespace monitor::observe {

// Empty text for a zero or negative time, so a call that was never answered, or that has not
// ended, gets an empty answer or end string. The milliseconds are split into whole seconds for
// gmtime_r, which gives UTC, and a remainder for the fraction: 1234 ms gives second 1 and fraction
// 234.
std::string IsoTime(int64_t ms) {
    if (ms <= 0) return std::string();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    gmtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// The single values go through JsonObject. The fields are written by hand as a nested object into
// the value text that Value returns, one name:value pair per entry, in the order they were set.
std::string RecordJson(const CallRecord& r) {
    JsonObject o;
    o.Text("callId", r.callId).Int("line", r.line).Text("lineKind", r.lineKind);
    o.Text("lineName", r.lineName).Text("script", r.script).Text("direction", r.direction);
    o.Text("caller", r.caller).Text("called", r.called);
    o.Text("start", IsoTime(r.startMs)).Text("answer", IsoTime(r.answerMs));
    o.Text("end", IsoTime(r.endMs)).Int("talkSeconds", r.TalkSeconds());
    o.Text("endCause", r.endCause).Text("hungUpBy", r.hungUpBy).Text("lastKeys", r.lastKeys);
    std::string& fields = o.Value("fields");
    fields += '{';
    for (size_t i = 0; i < r.fields.size(); ++i) {
        if (i > 0) fields += ',';
        AppendJsonString(fields, r.fields[i].first);
        fields += ':';
        AppendJsonString(fields, r.fields[i].second);
    }
    fields += '}';
    return o.Close();
}

std::string TraceJson(const CallTrace& trace) {
    JsonObject o;
    o.Text("callId", trace.callId).Int("line", trace.line);
    o.Int("droppedEvents", trace.droppedEvents).Bool("ended", trace.ended);
    std::string& events = o.Value("events");
    events += '[';
    for (size_t i = 0; i < trace.events.size(); ++i) {
        const TraceEvent& e = trace.events[i];
        if (i > 0) events += ',';
        JsonObject item;
        // Each event carries both the readable UTC time and the raw milliseconds. name and detail
        // are left out when empty, and elapsedMs when negative (an instant). result is always
        // written.
        item.Text("at", IsoTime(e.atMs)).Int("ms", e.atMs).Text("type", e.type);
        if (!e.name.empty()) item.Text("name", e.name);
        if (!e.detail.empty()) item.Text("detail", e.detail);
        item.Int("result", e.result);
        if (e.elapsedMs >= 0) item.Int("elapsedMs", e.elapsedMs);
        events += item.Close();
    }
    events += ']';
    return o.Close();
}

}  // namespace monitor::observe
