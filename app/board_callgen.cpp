// The call generator of the software board: simulated callers, one thread and one control
// connection each.
#include "app/board_callgen.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <random>

#include "app/board_client.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace app {
namespace {

// Shared by every caller thread, which touches it only under lock; RunCallGenerator reads it
// without the lock, but only after joining every thread. Each counted call lands in exactly one of
// completed, failed or abandoned. A busy ring is not a call. Error keeps the reason from the last
// caller whose connection failed to open.
struct Totals {
    std::mutex lock;
    long calls = 0, completed = 0, failed = 0, abandoned = 0, busy = 0;
    std::vector<uint32_t> callMs;  // ring to the line's hang-up, completed calls
    std::string error;
};

// The whole text must be a decimal inside [low, high], or the result is false and out is left
// untouched. For example, "10s" fails because from_chars stops before the "s". A leading "+" fails
// as well, since from_chars does not take it.
bool Number(const std::string& text, long low, long high, long& out) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
    out = v;
    return true;
}

// Each caller has its own connection, so its commands and replies never mix with another caller's.
// If the connection does not open, the caller records the reason and makes no calls.
void Caller(int channel, uint32_t deadline, unsigned seed, Totals& totals) {
    BoardConnection conn;
    std::string data;
    if (!conn.Open(data)) {
        std::lock_guard<std::mutex> lock(totals.lock);
        totals.error = data;
        return;
    }
    std::mt19937 rng(seed);
    const std::string ch = std::to_string(channel);
    auto digits = [&rng](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    // The difference is taken unsigned and then read as signed, so the test stays right when the
    // tick count wraps. For example, at tick 0xFFFFFF00 with deadline 0x00000100, the difference
    // 0x200 is still positive.
    while (static_cast<int32_t>(deadline - platform::TickCount()) > 0) {
        // The result is ignored, so a refused clear does not stop the caller.
        conn.Command("clear " + ch, data);
        int r = conn.Command("ring " + ch + " 138" + digits(8) + " 114", data);
        // Status 2 means the connection is gone, and this caller stops for good. Status 1 is a
        // refused ring: it is counted as busy and retried after 100 ms, and it is not counted as a
        // call.
        if (r == 2) break;
        if (r == 1) {
            std::lock_guard<std::mutex> lock(totals.lock);
            ++totals.busy;
            platform::SleepMs(100);
            continue;
        }
        // The timer starts once the ring is accepted, so took covers everything from the ring up
        // to the end of the line or the caller's own hang-up.
        uint32_t start = platform::TickCount();
        bool prompted = conn.Command("wait " + ch + " played>=1 30000", data) == 0;
        bool ended = false;
        if (prompted) {
            conn.Command("keys " + ch + " " + digits(1 + static_cast<int>(rng() % 6)) + "# 120", data);
            ended = conn.Command("wait " + ch + " call=0 60000", data) == 0;
        }
        // The caller hangs up itself when no prompt played (counted as failed) or when the line
        // did not end the call (counted as abandoned).
        if (!ended) conn.Command("hangup " + ch, data);
        uint32_t took = platform::TickCount() - start;
        {
            std::lock_guard<std::mutex> lock(totals.lock);
            ++totals.calls;
            if (!prompted) {
                ++totals.failed;
            } else if (!ended) {
                ++totals.abandoned;
            } else {
                ++totals.completed;
                totals.callMs.push_back(took);
            }
        }
        // The caller waits for the channel to free before ringing again, then pauses 0 to 299 ms.
        conn.Command("wait " + ch + " state=FREE 10000", data);
        platform::SleepMs(static_cast<uint32_t>(rng() % 300));
    }
}

}  // namespace

// Arguments are checked first: callers 1..1920, seconds 1..86400, seed 0..2^30 and first 0..1919.
// One thread is started per caller, every thread is joined, and only then are the totals
// summarized.
int RunCallGenerator(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    long callers = 0, seconds = 0, seed = 1, first = 0;
    if (words.size() < 3 || words.size() > 5 || !Number(words[1], 1, 1920, callers) ||
        !Number(words[2], 1, 86400, seconds) || (words.size() > 3 && !Number(words[3], 0, 1L << 30, seed)) ||
        (words.size() > 4 && !Number(words[4], 0, 1919, first))) {
        std::fprintf(err, "windrelle board: usage: callgen CALLERS SECONDS [SEED [FIRST]]\n");
        return 1;
    }
    Totals totals;
    uint32_t begin = platform::TickCount();
    // The largest value, 86400 * 1000 = 86,400,000, fits in uint32_t. A sum that wraps past 2^32
    // is handled by Caller's signed comparison.
    uint32_t deadline = begin + static_cast<uint32_t>(seconds) * 1000;
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (long i = 0; i < callers; ++i) {
        auto t = std::make_unique<platform::Thread>();
        int channel = static_cast<int>(first + i);
        // Each caller gets a distinct, repeatable seed. For example, seed 1 and caller 2 give 7919
        // + 2 = 7921.
        unsigned s = static_cast<unsigned>(seed) * 7919u + static_cast<unsigned>(i);
        // Totals is captured by reference. This holds because every thread is joined before totals
        // goes out of scope.
        t->Start([channel, deadline, s, &totals] { Caller(channel, deadline, s, totals); }, 256 * 1024);
        threads.push_back(std::move(t));
    }
    for (auto& t : threads) t->Join();
    double wall = (platform::TickCount() - begin) / 1000.0;
    // Status 2 is returned only when no call at all was counted. Once any caller made a call, an
    // open failure from another caller is not reported.
    if (!totals.error.empty() && totals.calls == 0) {
        std::fprintf(err, "windrelle board: %s\n", totals.error.c_str());
        return 2;
    }
    std::sort(totals.callMs.begin(), totals.callMs.end());
    double mean = 0;
    for (uint32_t ms : totals.callMs) mean += ms;
    if (!totals.callMs.empty()) mean /= static_cast<double>(totals.callMs.size());
    // The index is size * 99 / 100. For example, 250 completed calls give index 247, and a single
    // call gives index 0.
    uint32_t p99 = totals.callMs.empty() ? 0 : totals.callMs[(totals.callMs.size() * 99) / 100 == totals.callMs.size()
                                                                 ? totals.callMs.size() - 1
                                                                 : (totals.callMs.size() * 99) / 100];
    std::fprintf(out, "callers=%ld seconds=%.1f seed=%ld\n", callers, wall, seed);
    std::fprintf(out, "calls=%ld completed=%ld failed=%ld abandoned=%ld busy=%ld\n", totals.calls, totals.completed,
                 totals.failed, totals.abandoned, totals.busy);
    // Wall time is measured after the join, so it includes calls that were still finishing past
    // the deadline.
    std::fprintf(out, "completed_per_s=%.2f call_ms_mean=%.0f call_ms_p99=%u\n", totals.completed / wall, mean, p99);
    return 0;
}

}  // namespace app
