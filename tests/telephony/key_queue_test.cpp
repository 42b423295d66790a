// The line's key queue: appends from two threads while a third takes lose, double and
// reorder nothing; the take operations and the bounds; the watcher sees every change in
// order. scripts/tsan-tests.sh 'KeyQueue*' runs these under ThreadSanitizer.
#include "telephony/key_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using telephony::KeyQueue;

// Records every change the queue reports.
struct Changes final : KeyQueue::Watcher {
    void KeysChanged(std::string_view waiting, std::string_view taken) override {
        seen.emplace_back(std::string(waiting), std::string(taken));
    }
    std::vector<std::pair<std::string, std::string>> seen;
};

TEST(KeyQueue, TwoAppendersAndATakerLoseAndDoubleNothing) {
    // Each appender sends its own keys in order ("0123456789" again and again for one,
    // "ABCD" for the other); the taker takes by every kind of take while they run.
    constexpr int kRounds = 3000;
    KeyQueue queue;
    std::string taken;
    std::thread first([&] {
        for (int i = 0; i < kRounds; ++i) {
            const char key = static_cast<char>('0' + i % 10);
            while (queue.Append(std::string_view(&key, 1)) == 0) std::this_thread::yield();
        }
    });
    std::thread second([&] {
        for (int i = 0; i < kRounds; ++i) {
            const char key = static_cast<char>('A' + i % 4);
            while (queue.Append(std::string_view(&key, 1)) == 0) std::this_thread::yield();
        }
    });
    std::thread taker([&] {
        for (int pass = 0; taken.size() < 2 * kRounds; ++pass) {
            switch (pass % 3) {
                case 0: taken += queue.TakeAll(); break;
                case 1: taken += queue.TakeUpTo(3); break;
                default:
                    taken += queue.TakeScanned([](std::string_view waiting) {
                        return waiting.size() / 2;
                    });
            }
            std::this_thread::yield();
        }
    });
    first.join();
    second.join();
    taker.join();
    EXPECT_EQ(queue.Length(), 0u);
    ASSERT_EQ(taken.size(), 2u * kRounds);
    std::string digits, letters;
    for (char c : taken) (c >= 'A' ? letters : digits) += c;
    ASSERT_EQ(digits.size(), static_cast<size_t>(kRounds));
    ASSERT_EQ(letters.size(), static_cast<size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(digits[i], '0' + i % 10) << i;
        ASSERT_EQ(letters[i], 'A' + i % 4) << i;
    }
}

TEST(KeyQueue, TakesBoundsAndTheWatcher) {
    KeyQueue queue;
    Changes changes;
    queue.SetWatcher(&changes);
    EXPECT_EQ(queue.Append("12#45"), 5u);
    EXPECT_EQ(queue.TakeUpTo(2), "12");
    EXPECT_EQ(queue.TakeScanned([](std::string_view w) { return w.find('#') + 1; }), "#");
    EXPECT_EQ(queue.TakeUpTo(0), "");  // takes nothing, tells nothing
    EXPECT_EQ(queue.Waiting(), "45");
    EXPECT_EQ(queue.TakeUpTo(9), "45");  // fewer than asked: all of them
    queue.Replace("7");
    queue.Clear();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"12#45", ""}, {"#45", "12"}, {"45", "#"}, {"", "45"}, {"7", ""}, {"", ""}};
    EXPECT_EQ(changes.seen, expected);

    // All or nothing under a limit; the queue's own bound for plain appends.
    EXPECT_TRUE(queue.AppendAll("123", 4));
    EXPECT_FALSE(queue.AppendAll("45", 4));
    EXPECT_EQ(queue.Waiting(), "123");
    queue.Clear();
    EXPECT_EQ(queue.Append(std::string(KeyQueue::kMaxKeys + 5, '1')), KeyQueue::kMaxKeys);
    EXPECT_EQ(queue.Append("2"), 0u);
    EXPECT_EQ(queue.TakeAll().size(), KeyQueue::kMaxKeys);
    queue.SetWatcher(nullptr);
}

}  // namespace
