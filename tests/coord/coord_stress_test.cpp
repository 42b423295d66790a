// Many threads on shared queues and ACD groups at once: every message sent is received
// exactly once, whatever the interleaving. Counts are bounded; nothing is timed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "coord/acd_list.h"
#include "coord/msg_list.h"
#include "engine/map_registry.h"

namespace {

using coord::TagMsgFields;
using engine::TagVar;

constexpr int kProducers = 4;
constexpr int kConsumers = 4;
constexpr int kPerProducer = 1500;
constexpr int kTotal = kProducers * kPerProducer;

TagMsgFields Numbered(int producer, int seq) {
    TagMsgFields m;
    m.senderLine = producer;
    m.type.SetInt(producer);
    m.count = 3;
    m.fields[0].SetInt(producer * kPerProducer + seq);
    m.fields[1].SetInt(seq % 7);
    m.fields[2].SetText("payload");
    return m;
}

// Checks that every id 0 .. kTotal - 1 was received once.
void ExpectEachOnce(const std::vector<std::vector<int>>& received) {
    std::vector<int> seen(kTotal, 0);
    int count = 0;
    for (const auto& ids : received) {
        for (int id : ids) {
            ASSERT_GE(id, 0);
            ASSERT_LT(id, kTotal);
            ++seen[static_cast<size_t>(id)];
            ++count;
        }
    }
    EXPECT_EQ(count, kTotal);
    for (int id = 0; id < kTotal; ++id)
        ASSERT_EQ(seen[static_cast<size_t>(id)], 1) << "message " << id;
}

class CoordStressTest : public ::testing::Test {
  protected:
    void TearDown() override {
        coord::ResetMaxMsgNum();
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), 0u);
    }
};

// Producers send into one queue kept small by its limit (they retry when it is full);
// consumers take by front, by type and by field, some while the queue re-sorts itself.
TEST_F(CoordStressTest, SharedQueueLosesAndDuplicatesNothing) {
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted queue" : "plain queue");
        coord::SetMaxMsgNum(32);
        coord::TagMsgList queue;
        if (sorted) queue.SetOrderBy(1, 1);
        std::atomic<int> taken{0};
        std::vector<std::vector<int>> received(kConsumers);
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; ++p) {
            threads.emplace_back([&queue, p] {
                for (int seq = 0; seq < kPerProducer; ++seq) {
                    const TagMsgFields m = Numbered(p, seq);
                    while (queue.Add(m) == 0)
                        std::this_thread::yield();
                }
            });
        }
        for (int c = 0; c < kConsumers; ++c) {
            threads.emplace_back([&, c] {
                TagMsgFields record;
                TagVar key;
                for (int round = 0; taken.load() < kTotal; ++round) {
                    bool got;
                    switch ((round + c) % 3) {
                        case 0:
                            got = queue.PopFront(record);
                            break;
                        case 1:
                            key.SetInt(round % kProducers);
                            got = queue.PopForType(key, record);
                            break;
                        default:
                            key.SetInt(round % 7);
                            got = queue.PopForField(1, key, record);
                            break;
                    }
                    if (got) {
                        received[static_cast<size_t>(c)].push_back(record.fields[0].ToInt());
                        taken.fetch_add(1);
                    } else {
                        std::this_thread::yield();
                    }
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        ExpectEachOnce(received);
        EXPECT_EQ(queue.Count(), 0);
    }
}

// Incoming lines send callers to groups; serving lines read the group waiting longest
// and take the caller they read by its id. Every caller is served once and every group
// goes when its last caller is taken.
TEST_F(CoordStressTest, AcdGroupsServeEveryCallerOnce) {
    coord::TagAcdList acd;
    std::atomic<uint32_t> tick{1};
    std::atomic<int> taken{0};
    std::vector<std::vector<int>> received(kConsumers);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int seq = 0; seq < kPerProducer; ++seq) {
                const std::string group = "group" + std::to_string((p + seq) % 8);
                acd.Send(group, Numbered(p, seq), tick.fetch_add(1));
            }
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            const int line = 100 + c;
            TagMsgFields record;
            TagVar id;
            while (taken.load() < kTotal) {
                if (acd.Read(line, tick.fetch_add(1), record) == 0) {
                    std::this_thread::yield();
                    continue;
                }
                id.Assign(record.fields[0]);
                // Another line may take it first (by field, it needs no ownership).
                if (acd.Recv(line, 0, id, tick.fetch_add(1), record) != 0) {
                    EXPECT_EQ(record.fields[0].ToInt(), id.ToInt());
                    received[static_cast<size_t>(c)].push_back(id.ToInt());
                    taken.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    ExpectEachOnce(received);
    EXPECT_EQ(acd.GroupCount(), 0);
}

}  // namespace
