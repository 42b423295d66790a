// The little of a telephone channel that the engine uses: the call state, the abort flag,
// the wake event a blocked line sleeps on, the line's clock, its status and line type, and
// the channel's log lines. The telephony layer's channel (`telephony::TagKvCall`) derives
// from it; the engine knows no other part of a channel.
//
// Threads. A channel belongs to its line's script thread. Other threads only set the abort
// flag and read the state; both are atomics with relaxed order, and a change of either
// notifies the wake event.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/call_events.h"
#include "platform/clock.h"
#include "platform/wake_event.h"

namespace engine {

// Call state codes (the channel's state word).
enum CallState : int {
    kCallIdle = -1,               // no call since construction or since the channel was reset
    kCallDialling = 0,            // outgoing call in progress
    kCallConnected = 1,           // talking; the talk start is taken when this is first seen
    kCallReleased = 2,            // hung up; the script's disconnect handler runs on it
    kCallDialFailed = 4,          // outgoing call failed
    kCallRinging = 6,             // an incoming call is being offered
    kCallDialFailedToState = 11,  // outgoing call failed while the dial-failure mode is 1
    kCallDisconnHandled = 12,     // the script's OnDisconn() handler has taken a state of 2
};

class LineChannel {
  public:
    virtual ~LineChannel() = default;
    LineChannel(const LineChannel&) = delete;
    LineChannel& operator=(const LineChannel&) = delete;

    bool IsAbort() const { return abort_.load(std::memory_order_relaxed) != 0; }
    void SetAbort(bool on) {
        uint8_t value = on ? 1 : 0;
        if (abort_.exchange(value, std::memory_order_relaxed) != value) wake_.Notify();
    }
    int State() const { return state_.load(std::memory_order_relaxed); }
    void SetState(int state) {
        const int was = state_.exchange(state, std::memory_order_relaxed);
        if (was == state) return;
        wake_.Notify();
        if (CallEventSink* sink = GetCallEventSink()) sink->OnCallState(*this, was, state);
    }

    // The wake-up object the script thread sleeps on in blocking waits. Other threads
    // notify it after changing anything such a wait looks at: keys they deliver to the
    // line, and the interpreter's quit, reload, closing and stop flags.
    platform::WakeEvent& Wake() const { return wake_; }

    platform::Clock& GetClock() const { return *clock_; }
    // The clock must outlive the channel (or be replaced before it goes).
    void SetClock(platform::Clock& clock) { clock_ = &clock; }

    // Writes "lcnt=<line number>, <text>" to the run log, or the detailed log.
    void WriteLog(const char* text) const;
    void WriteLogDetail(const char* text) const;
    // printf-style forms of the two.
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void LogDetail(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    int status = 0;  // 0 usable; a negative status keeps the line's script from compiling
    int lineNo = 0;
    uint8_t lineType = 0;  // the `_lineType` code of the line
    // The failure code of the last outgoing call, which the script's OnDisconn() statement
    // takes (and clears) as its result. The line's run thread only.
    int lastDialFailure = 0;

  protected:
    LineChannel(int line, platform::Clock& clock) : lineNo(line), clock_(&clock) {}

  private:
    std::atomic<uint8_t> abort_{0};
    std::atomic<int> state_{kCallIdle};
    mutable platform::WakeEvent wake_;
    platform::Clock* clock_;
};

}  // namespace engine
