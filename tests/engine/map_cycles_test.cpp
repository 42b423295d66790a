// The cycle collection of maps: cycles that nothing reaches are freed with what hangs off
// them; every map a cell holds, directly or through other maps, stays with its entries and
// its count; and a script that makes a cycle per call no longer grows without bound.
#include <gtest/gtest.h>

#include <string>

#include "engine/map_registry.h"
#include "engine/tag_var.h"

namespace {

using engine::kTypeMap;
using engine::TagMapObject;
using engine::TagVar;

TagVar Key(int value) {
    TagVar key;
    key.SetInt(value);
    return key;
}

// a = {1: tag, 2: b} and b = {1: a}: a pair that holds each other; a holds the pair.
void MakePair(TagVar& a, const char* tag) {
    TagVar b;
    a.Element(Key(1)).SetText(tag);
    b.Element(Key(1)).Assign(a);
    a.Element(Key(2)).Assign(b);
    b.SetNull();
}

class MapCycles : public ::testing::Test {
  protected:
    void SetUp() override {
        registry_.CollectCycles();  // what earlier tests left unreachable
        before_ = registry_.LiveCount();
    }
    void TearDown() override {
        registry_.CollectCycles();
        EXPECT_EQ(registry_.LiveCount(), before_);
    }
    TagMapObject& registry_ = TagMapObject::Instance();
    size_t before_ = 0;
};

TEST_F(MapCycles, FreesWhatNothingReachesAndKeepsWhatACellHolds) {
    TagVar kept;  // a pair a cell still holds
    MakePair(kept, "kept");
    TagVar shared;  // a plain map held by a cell and by an unreachable pair
    shared.Element(Key(1)).SetText("shared");
    {
        TagVar lost;  // a pair nothing holds, with a plain map and the shared one in it
        MakePair(lost, "lost");
        lost.Element(Key(3)).Element(Key(1)).SetText("hangs off the pair");
        lost.Element(Key(4)).Assign(shared);
        TagVar self;  // a map that holds itself
        self.Element(Key(1)).Assign(self);
        TagVar inner;  // a pair reachable only from a cell-held map: live
        MakePair(inner, "inner");
        kept.Element(Key(5)).Assign(inner);
        // A cell's destructor releases nothing: the cells let go as a script's end of run does.
        for (TagVar* cell : {&lost, &self, &inner})
            cell->SetNull();
    }
    EXPECT_EQ(registry_.LiveCount(), before_ + 2 + 2 + 1 + 1 + 1 + 2);
    EXPECT_EQ(registry_.CollectCycles(), 4u);  // the lost pair, its plain map, the self map
    EXPECT_EQ(registry_.LiveCount(), before_ + 2 + 1 + 2);

    // The kept pair and what it reaches are whole.
    const TagVar& b = kept.ElementForRead(Key(2));
    ASSERT_EQ(b.Type(), kTypeMap);
    EXPECT_EQ(b.ElementForRead(Key(1)).MapHandle(), kept.MapHandle());
    EXPECT_EQ(kept.ElementForRead(Key(1)).ToText(), "kept");
    EXPECT_EQ(kept.ElementForRead(Key(5)).ElementForRead(Key(1)).ToText(), "inner");
    EXPECT_EQ(shared.ElementForRead(Key(1)).ToText(), "shared");
    // Counts are exact: the shared map goes with its last cell, the kept pair once cut.
    EXPECT_EQ(registry_.Acquire(shared.MapHandle()), 2);
    registry_.Release(shared.MapHandle());
    shared.SetNull();
    EXPECT_EQ(registry_.LiveCount(), before_ + 2 + 2);
    kept.SetNull();
    EXPECT_EQ(registry_.CollectCycles(), 4u);
}

// A line whose script makes a pair once per call: every pair used to stay for good.
TEST_F(MapCycles, APairPerCallStaysBounded) {
    for (int call = 0; call < 25000; ++call) {
        TagVar a;
        MakePair(a, "call");
        a.SetNull();
        ASSERT_LE(registry_.LiveCount(), before_ + 2 * TagMapObject::kCollectAtLeast + 2);
    }
}

}  // namespace
