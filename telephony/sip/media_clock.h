// The one clock of all calls' audio: a thread that wakes every 20 ms on absolute
// deadlines and gives every registered session its tick (take what arrived, send one
// frame). No call has a thread or a timer of its own.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace telephony::sip {

class RtpSession;

class MediaClock {
  public:
    MediaClock();
    ~MediaClock();
    MediaClock(const MediaClock&) = delete;
    MediaClock& operator=(const MediaClock&) = delete;

    // A session gets ticks from the next tick on; Remove returns once no tick uses it.
    void Add(RtpSession* session);
    void Remove(RtpSession* session);

    static constexpr int kTickMs = 20;

  private:
    void Run();

    std::mutex mutex_;
    std::vector<RtpSession*> sessions_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace telephony::sip
