// The call observer on a channel's state changes, through the engine's call-event hook:
// where calls start and end, how they ended and who hung up, as the record and the service
// figures tell it.
#include "monitor/observe/call_observer.h"

#include <gtest/gtest.h>

#include "engine/call_events.h"
#include "engine/line_channel.h"
#include "monitor/observe/service_metrics.h"
#include "platform/clock.h"

namespace {

using namespace monitor::observe;

// A line channel on the given line that uses the system clock and sets lineType to 4, which the
// observer is expected to report as lineKind "digital".
class TestChannel final : public engine::LineChannel {
  public:
    explicit TestChannel(int line) : LineChannel(line, platform::SystemClock()) { lineType = 4; }
};

// One scenario: the states are set in order on a fresh channel, and the remaining fields are what
// the single resulting record should hold.
struct Case {
    const char* name;
    std::vector<int> states;  // set in order on a fresh line
    const char* direction;
    const char* cause;
    const char* hungUpBy;
    bool answered;
};

TEST(CallObserver, StateChangesMakeOneRecordPerCall) {
    using namespace engine;
    const Case cases[] = {
        {"answered, far end hangs up", {kCallRinging, kCallConnected, kCallReleased}, "in", "completed", "caller", true},
        {"caller gives up while ringing", {kCallRinging, kCallReleased}, "in", "abandoned", "caller", false},
        {"outgoing call fails", {kCallDialling, kCallDialFailed}, "out", "dial_failed", "network", false},
        {"failure mode 1", {kCallDialling, kCallDialFailedToState}, "out", "dial_failed", "network", false},
        {"script ends during the call", {kCallConnected, kCallIdle}, "in", "completed", "system", true},
        {"the handled disconnect is the same call", {kCallConnected, kCallReleased, kCallDisconnHandled}, "in",
         "completed", "caller", true},
    };
    // Each case gets its own metrics, observer and channel, so the counters checked below start at
    // zero and a count of exactly 1 belongs to this case.
    for (const Case& c : cases) {
        ServiceMetrics metrics;
        std::vector<CallRecord> ended;
        CallObserverOptions options;
        options.lineCount = 2;
        options.metrics = &metrics;
        // Collects every ended record and checks that the trace handed with it is marked ended and
        // carries the same call id.
        options.onCallEnded = [&ended](const CallRecord& r, const CallTrace& t) {
            ended.push_back(r);
            EXPECT_TRUE(t.ended);
            EXPECT_EQ(t.callId, r.callId);
        };
        CallObserver observer(options);
        // The observer is a loop local, so the previous sink is kept and put back at the end of
        // the case; otherwise the engine would keep reporting into an observer that has been
        // destroyed.
        engine::CallEventSink* previous = engine::SetCallEventSink(&observer);
        TestChannel channel(1);
        // Each SetState is expected to reach the observer through the installed call-event sink.
        for (int state : c.states) channel.SetState(state);
        engine::SetCallEventSink(previous);

        // Exactly one record per case, including the case where kCallDisconnHandled follows
        // kCallReleased, which must not start or end a second call.
        ASSERT_EQ(ended.size(), 1u) << c.name;
        const CallRecord& r = ended[0];
        EXPECT_EQ(r.line, 1) << c.name;
        EXPECT_EQ(r.lineKind, "digital") << c.name;
        EXPECT_EQ(r.direction, c.direction) << c.name;
        EXPECT_EQ(r.endCause, c.cause) << c.name;
        EXPECT_EQ(r.hungUpBy, c.hungUpBy) << c.name;
        // answerMs is positive only for the cases that pass through kCallConnected.
        EXPECT_EQ(r.answerMs > 0, c.answered) << c.name;
        EXPECT_GE(r.endMs, r.startMs) << c.name;
        // Text({}) renders all figures; the checks look for a counter line labelled with the
        // expected cause and kind and holding the value 1.
        const std::string text = metrics.Text({});
        EXPECT_NE(text.find(std::string("windrelle_calls_ended_total{cause=\"") + c.cause + "\",kind=\"digital\"} 1"),
                  std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(text.find(std::string("windrelle_calls_answered_total{kind=\"digital\"} ") + (c.answered ? "1" : "0")),
                  std::string::npos) << c.name;
        // The kept call is found by its id and as the line's last.
        ASSERT_TRUE(observer.FindCall(r.callId).has_value()) << c.name;
        EXPECT_EQ(observer.LineCall(1)->record.callId, r.callId) << c.name;
    }
}

// Drives the observer directly through OnCallState, with no sink installed and no metrics set.
TEST(CallObserver, FieldsBelongToTheCallInProgressAndCallsInProgressEndAtStop) {
    std::vector<CallRecord> ended;
    CallObserverOptions options;
    options.lineCount = 1;
    options.onCallEnded = [&ended](const CallRecord& r, const CallTrace&) { ended.push_back(r); };
    CallObserver observer(options);
    TestChannel channel(0);
    // SetField succeeds only while the line has a call in progress.
    EXPECT_FALSE(observer.SetField(0, "a", "1")) << "no call in progress";
    observer.OnCallState(channel, engine::kCallIdle, engine::kCallConnected);
    EXPECT_TRUE(observer.SetField(0, "a", "1"));
    // The 600-byte value is cut to kMaxFieldBytes, as checked at the end.
    EXPECT_TRUE(observer.SetField(0, "b", std::string(600, 'x')));
    // Setting an existing key changes its value in place, so "a" stays first with "2".
    EXPECT_TRUE(observer.SetField(0, "a", "2"));  // replaces
    EXPECT_FALSE(observer.SetField(5, "a", "1")) << "no such line";
    // The call in progress is already listed among recent calls, with endMs 0 until it ends.
    ASSERT_EQ(observer.RecentCalls(10).size(), 1u);
    EXPECT_EQ(observer.RecentCalls(10)[0].endMs, 0);
    // EndAll ends the open call, reports it through onCallEnded, and records "system" as the side
    // that hung up.
    observer.EndAll();
    ASSERT_EQ(ended.size(), 1u);
    ASSERT_EQ(ended[0].fields.size(), 2u);
    EXPECT_EQ(ended[0].fields[0], (std::pair<std::string, std::string>("a", "2")));
    EXPECT_EQ(ended[0].fields[1].second.size(), CallObserver::kMaxFieldBytes);
    EXPECT_EQ(ended[0].hungUpBy, "system");
}

}  // namespace
