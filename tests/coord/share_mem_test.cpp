// Shared memory tables: separate integer, text and float keys, exchange, add and
// subtract with the script's operators, find-and-replace.
#include <gtest/gtest.h>

#include "coord/share_mem.h"
#include "engine/map_registry.h"

namespace {

using coord::TagShareMem;
using engine::TagVar;

TagVar Int(int v) {
    TagVar c;
    c.SetInt(v);
    return c;
}
TagVar Float(double v) {
    TagVar c;
    c.SetFloat(v);
    return c;
}
TagVar Text(const char* v) {
    TagVar c;
    c.SetText(v);
    return c;
}

class ShareMemTest : public ::testing::Test {
  protected:
    void TearDown() override {
        mem.Clear();
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), 0u);
    }
    TagShareMem mem;
    TagVar out;
};

// Set and Get return the size of the table that the key's type selects, and Get returns -1 on a
// miss without touching out. For example, after Int(5), Int(6) and NULL (stored as integer 0), the
// integer table has 3 entries, so Get of Int(0) and Int(5) both give 3, while Float(5.0) sits
// alone in the float table and gives 1.
TEST_F(ShareMemTest, KeysOfEachTypeHaveTheirOwnTable) {
    EXPECT_EQ(mem.Set(Int(5), Text("int")), 1);
    EXPECT_EQ(mem.Get(Float(5.0), out), -1);
    EXPECT_EQ(mem.Get(Text("5"), out), -1);
    EXPECT_EQ(mem.Set(Float(5.0), Text("float")), 1);
    EXPECT_EQ(mem.Set(Int(6), Int(1)), 2);  // size of the integer table
    EXPECT_EQ(mem.Set(TagVar(), Int(0)), 3);  // NULL keys the integer 0
    EXPECT_EQ(mem.Get(Int(0), out), 3);
    EXPECT_EQ(mem.Get(Int(5), out), 3);
    EXPECT_EQ(out.ToText(), "int");
    EXPECT_EQ(mem.Get(Float(5.0), out), 1);
    EXPECT_EQ(out.ToText(), "float");
    out.SetText("unchanged");
    EXPECT_EQ(mem.Get(Text("none"), out), -1);
    EXPECT_EQ(out.ToText(), "unchanged");
}

// Each case runs once for an integer, a text and a float key, so every table's arithmetic is
// covered. Add returns 0 on success and writes the result both to out and to the stored value; the
// mixed case 1.5 + 1 stays a float, 2.5.
TEST_F(ShareMemTest, ArithmeticUsesTheScriptOperators) {
    struct Case {
        const char* what;
        TagVar stored, amount;
        bool subtract;
        const char* expected;
    };
    Case cases[] = {
        {"integer add", Int(10), Int(5), false, "15"},
        {"integer subtract", Int(10), Int(5), true, "5"},
        {"text concatenation", Text("ab"), Text("cd"), false, "abcd"},
        {"float add", Float(1.5), Int(1), false, "2.5"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const TagVar& key : {Int(1), Text("k"), Float(0.5)}) {
            mem.Set(key, c.stored);
            EXPECT_EQ(mem.Add(key, c.amount, out, c.subtract), 0);
            EXPECT_EQ(out.ToText(), c.expected);
            TagVar again;
            mem.Get(key, again);
            EXPECT_EQ(again.ToText(), c.expected);
        }
    }
    // Adding to a key that was never set fails with -1 and creates no entry, as the following Get
    // shows.
    EXPECT_EQ(mem.Add(Int(99), Int(1), out, false), -1);
    EXPECT_EQ(mem.Get(Int(99), out), -1);
}

// Exchange on an absent key returns -1 and inserts nothing; on a present key it returns 1 and
// hands back the old value. ReplaceIfEqual writes only when the stored value equals the expected
// one, so "idle" fails against the stored "busy".
TEST_F(ShareMemTest, ExchangeAndReplaceIfEqual) {
    EXPECT_EQ(mem.Exchange(Int(1), out, Int(2)), -1);
    EXPECT_EQ(mem.Get(Int(1), out), -1);
    mem.Set(Int(1), Text("idle"));
    EXPECT_EQ(mem.Exchange(Int(1), out, Text("busy")), 1);
    EXPECT_EQ(out.ToText(), "idle");
    EXPECT_FALSE(mem.ReplaceIfEqual(Int(1), Text("idle"), Text("x")));
    EXPECT_TRUE(mem.ReplaceIfEqual(Int(1), Text("busy"), Text("idle")));
    mem.Get(Int(1), out);
    EXPECT_EQ(out.ToText(), "idle");
    // A NULL expected value does not match an absent key, so no entry is created.
    EXPECT_FALSE(mem.ReplaceIfEqual(Int(2), TagVar(), Int(1)));  // absent stays absent
    EXPECT_EQ(mem.Get(Int(2), out), -1);
}

// After the local TagVar lets go, the live count of 1 shows the memory holds its own reference to
// the map. Clear releases it, and TearDown then checks that no map is left alive.
TEST_F(ShareMemTest, MapValuesAreReleasedWhenCleared) {
    TagVar map;
    map.Element(Int(1)).SetInt(7);
    mem.Set(Text("m"), map);
    map.SetNull();
    EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), 1u);
    EXPECT_EQ(mem.Clear(), 0);
    EXPECT_EQ(mem.Get(Text("m"), out), -1);
}

}  // namespace

namespace {

// A pair of maps that hold each other, stored in a shared memory by a line that then lets
// go of it: the memory's count keeps the pair through any cycle collection.
TEST(ShareMemMapCycles, APairTheMemoryHoldsOutlivesACollection) {
    // The maps a and b refer to each other through element 1 of b and element 2 of a, so once both
    // locals are nulled only the shared memory reaches them.
    engine::TagMapObject& registry = engine::TagMapObject::Instance();
    coord::TagShareMem mem;
    {
        TagVar a;
        TagVar b;
        a.Element(Int(1)).SetText("in memory");
        b.Element(Int(1)).Assign(a);
        a.Element(Int(2)).Assign(b);
        EXPECT_EQ(mem.Set(Int(7), a), 1);
        a.SetNull();
        b.SetNull();
    }
    // While the memory holds the pair, collection frees nothing; once got and the memory let go,
    // the collection frees exactly the two maps.
    EXPECT_EQ(registry.CollectCycles(), 0u);
    TagVar got;
    ASSERT_EQ(mem.Get(Int(7), got), 1);
    EXPECT_EQ(got.ElementForRead(Int(2)).ElementForRead(Int(1)).ElementForRead(Int(1)).ToText(),
              "in memory");
    got.SetNull();
    mem.Clear();
    EXPECT_EQ(registry.CollectCycles(), 2u);
    EXPECT_EQ(registry.LiveCount(), 0u);
}

}  // namespace
