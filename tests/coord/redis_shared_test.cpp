// Two servers on one Redis, as two SharedCoord back-ends of this process with their own
// names: a message crosses with its fields and order, competing takers never take one
// message or one ACD entry twice, a shared counter ends exact, and a server that stops
// beating gives back what its lines held and loses the ACD entries it put in.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coord/shared_coord.h"
#include "platform/clock.h"
#include "tests/coord/redis_server.h"

namespace {

using coord::SharedCoord;
using coord::TagMsgFields;
using engine::TagVar;

class RedisShared : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string& status = RedisServer::Get().Status();
        if (status == "absent") GTEST_SKIP() << "redis-server is not installed";
        ASSERT_EQ(status, "ready");
        ns_ = RedisServer::FreshNamespace("shared");
        a_ = Make("alpha");
        b_ = Make("beta");
    }

    std::unique_ptr<SharedCoord> Make(const std::string& name, uint32_t leaseMs = 15000) {
        SharedCoord::Settings s;
        s.address = RedisServer::Get().Socket();
        s.nameSpace = ns_;
        s.serverName = name;
        s.leaseMs = leaseMs;
        s.waitMs = 3000;
        return std::make_unique<SharedCoord>(s);
    }

    static TagMsgFields Message(int id, int count = 3) {
        TagMsgFields m;
        m.senderLine = 7;
        m.type.SetText("call");
        m.count = count;
        m.fields[0].SetInt(id);
        m.fields[1].SetText(("text " + std::to_string(id)).c_str());
        m.fields[2].SetFloat(id + 0.5);
        return m;
    }

    std::string ns_;
    std::unique_ptr<SharedCoord> a_, b_;
};

TEST_F(RedisShared, AMessageCrossesWithItsFieldsAndOrder) {
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(a_->GlobalQueue(5, 1).Add(Message(id)), id);
    // A sorted queue: descending by field 0, sorted by whichever server sends.
    EXPECT_EQ(b_->GlobalQueue(6, 2).SetOrderBy(0, 1), 0);
    a_->GlobalQueue(6, 1).Add(Message(1));
    b_->GlobalQueue(6, 2).Add(Message(3));
    a_->GlobalQueue(6, 1).Add(Message(2));

    for (int id = 1; id <= 3; ++id) {
        TagMsgFields got;
        ASSERT_TRUE(b_->GlobalQueue(5, 2).PopFront(got));
        EXPECT_EQ(got.senderLine, 7);
        EXPECT_EQ(got.type.ToText(), "call");
        EXPECT_EQ(got.count, 3);
        EXPECT_EQ(got.fields[0].ToInt(), id);
        EXPECT_EQ(got.fields[1].ToText(), "text " + std::to_string(id));
        EXPECT_EQ(got.fields[2].Type(), engine::kTypeFloat);
        EXPECT_NE(got.senderServer, 0);  // another server's line 7
    }
    TagMsgFields none;
    EXPECT_FALSE(b_->GlobalQueue(5, 2).PopFront(none));
    for (int id : {3, 2, 1}) {
        TagMsgFields got;
        ASSERT_TRUE(a_->GlobalQueue(6, 1).PopFront(got));
        EXPECT_EQ(got.fields[0].ToInt(), id);
    }
    // A map travels as a copy of its entries.
    TagMsgFields withMap = Message(9, 4);
    TagVar one, k;
    one.SetInt(1);
    k.SetText("k");
    withMap.fields[3].Element(one).SetText("x");
    withMap.fields[3].Element(k).SetFloat(2.5);
    a_->GlobalQueue(8, 1).Add(withMap);
    TagMsgFields got;
    ASSERT_TRUE(b_->GlobalQueue(8, 2).PopFront(got));
    ASSERT_EQ(got.fields[3].Type(), engine::kTypeMap);
    EXPECT_NE(got.fields[3].MapHandle(), withMap.fields[3].MapHandle());
    EXPECT_EQ(got.fields[3].ElementForRead(one).ToText(), "x");
    EXPECT_EQ(got.fields[3].ElementForRead(k).ToFloat(), 2.5);

    // ClearMsgFrom( takes only this server's line: line 7 of alpha is not line 7 of beta.
    a_->GlobalQueue(7, 1).Add(Message(1));
    EXPECT_EQ(b_->GlobalQueue(7, 2).RemoveFrom(7), 0);
    EXPECT_EQ(a_->GlobalQueue(7, 1).RemoveFrom(7), 1);
}

TEST_F(RedisShared, CompetingTakersNeverTakeOneMessageTwice) {
    constexpr int kMessages = 60;
    for (int id = 0; id < kMessages; ++id)
        a_->GlobalQueue(9, 0).Add(Message(id));
    // Half the takers filter by field (the read-decide-write path), half take the front.
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::multiset<int> taken;
    for (int t = 0; t < 20; ++t) {
        threads.emplace_back([&, t] {
            SharedCoord& side = t % 2 == 0 ? *a_ : *b_;
            for (int id = t; id < kMessages + 20; id += 1) {
                TagMsgFields got;
                TagVar value;
                value.SetInt(id % kMessages);
                const bool ok = t % 4 < 2 ? side.GlobalQueue(9, t).PopFront(got)
                                          : side.GlobalQueue(9, t).PopForField(0, value, got);
                if (ok) {
                    std::lock_guard<std::mutex> lock(mutex);
                    taken.insert(got.fields[0].ToInt());
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Whatever is left is taken now; every message exactly once in all.
    TagMsgFields got;
    while (b_->GlobalQueue(9, 99).PopFront(got))
        taken.insert(got.fields[0].ToInt());
    ASSERT_EQ(taken.size(), static_cast<size_t>(kMessages));
    for (int id = 0; id < kMessages; ++id)
        EXPECT_EQ(taken.count(id), 1u) << id;
}

TEST_F(RedisShared, AnAgentIsTakenExactlyOnceByTwentyCompetingLines) {
    constexpr int kAgents = 5;
    for (int id = 0; id < kAgents; ++id)
        a_->AcdSend("agents", Message(100 + id, 1));
    EXPECT_EQ(b_->AcdNum("agents"), kAgents);
    std::atomic<int> wins[kAgents] = {};
    std::vector<std::thread> threads;
    for (int line = 0; line < 20; ++line) {
        threads.emplace_back([&, line] {
            for (int id = 0; id < kAgents; ++id) {
                TagMsgFields got;
                TagVar value;
                value.SetInt(100 + id);
                if (b_->AcdRecv(line, 0, value, got) > 0) {
                    EXPECT_EQ(got.fields[0].ToInt(), 100 + id);
                    ++wins[id];
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int id = 0; id < kAgents; ++id)
        EXPECT_EQ(wins[id].load(), 1) << id;
    EXPECT_EQ(a_->AcdNum("agents"), 0);
}

TEST_F(RedisShared, ASharedCounterEndsExact) {
    TagVar key, zero, one, result;
    key.SetText("counter");
    zero.SetInt(0);
    one.SetInt(1);
    a_->MemSet(key, zero);
    std::vector<std::thread> threads;
    for (int t = 0; t < 20; ++t) {
        threads.emplace_back([&, t] {
            SharedCoord& side = t % 2 == 0 ? *a_ : *b_;
            TagVar out;
            for (int i = 0; i < 25; ++i)
                EXPECT_EQ(side.MemAdd(key, one, out, false), 0);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_GE(b_->MemGet(key, result), 1);
    EXPECT_EQ(result.ToInt(), 500);
}

TEST_F(RedisShared, AServerThatStopsBeatingGivesBackWhatItHeldAndLosesItsAgents) {
    std::unique_ptr<SharedCoord> gamma = Make("gamma", 1000);
    gamma->GlobalQueue(3, 0).Add(Message(1));
    gamma->GlobalQueue(3, 0).Add(Message(2));
    gamma->AcdSend("agents", Message(500, 1));
    TagMsgFields got;
    ASSERT_TRUE(gamma->GlobalQueue(3, 4).PopFront(got));  // line 4 holds message 1
    EXPECT_EQ(got.fields[0].ToInt(), 1);
    // A crash: the heartbeat stops without giving anything back; after the lease the
    // next look of a live server finds it gone.
    gamma->StopBeating();
    EXPECT_EQ(b_->GlobalQueue(3, 1).Count(), 1);
    platform::SleepMs(1300);
    a_->Beat();
    ASSERT_TRUE(b_->GlobalQueue(3, 1).PopFront(got));
    EXPECT_EQ(got.fields[0].ToInt(), 1);  // back at the front, once
    ASSERT_TRUE(b_->GlobalQueue(3, 1).PopFront(got));
    EXPECT_EQ(got.fields[0].ToInt(), 2);
    EXPECT_FALSE(b_->GlobalQueue(3, 1).PopFront(got));
    EXPECT_EQ(b_->AcdNum("agents"), 0);
}

}  // namespace
