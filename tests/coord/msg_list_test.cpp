// The message queue: copy rules, the limit, every way of taking, finding, changing,
// counting and joining messages, and the stable sort by order columns.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "coord/msg_list.h"
#include "engine/map_registry.h"

namespace {

using coord::TagMsgFields;
using coord::TagMsgList;
using engine::TagVar;

// Wraps an integer in a cell, for keys and values passed to the queue.
TagVar Int(int v) {
    TagVar cell;
    cell.SetInt(v);
    return cell;
}
// Wraps text in a cell; the take cases use it to show that text never equals an integer type.
TagVar Text(const char* v) {
    TagVar cell;
    cell.SetText(v);
    return cell;
}

// A message of the given type and integer fields.
TagMsgFields Msg(int type, std::vector<int> fields, int sender = 0) {
    TagMsgFields m;
    m.type.SetInt(type);
    m.senderLine = sender;
    // count is the number of listed fields; fields past it keep their default state.
    m.count = static_cast<int>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
        m.fields[i].SetInt(fields[i]);
    return m;
}

// The types of all messages, front to back, taken out of the queue.
std::vector<int> Drain(TagMsgList& q) {
    std::vector<int> types;
    TagMsgFields m;
    // PopFront returns false once the queue is empty, which ends the drain.
    while (q.PopFront(m))
        types.push_back(m.type.ToInt());
    return types;
}

// Each test gets a fresh queue and a limit of 2048, well above any count it reaches. TearDown
// restores the default limit and requires that no map object from the test is still alive, which
// catches references kept by the queue.
class MsgListTest : public ::testing::Test {
  protected:
    void SetUp() override { coord::SetMaxMsgNum(2048); }
    void TearDown() override {
        coord::ResetMaxMsgNum();
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), 0u);
    }
    TagMsgList q;
};

TEST_F(MsgListTest, CopiesTheCountedFieldsOnlyAndKeepsTheRestOfAnExistingRecord) {
    TagMsgFields five = Msg(1, {10, 11, 12, 13, 14});
    TagMsgFields two = Msg(2, {20, 21});
    two.fields[3].SetInt(99);  // beyond the count: not carried
    q.Add(five);
    q.Add(two);

    TagMsgFields record;
    // The same record takes both messages, so the second pop overwrites only its count and its two
    // fields.
    ASSERT_TRUE(q.PopFront(record));
    ASSERT_TRUE(q.PopFront(record));
    EXPECT_EQ(record.count, 2);
    EXPECT_EQ(record.fields[1].ToInt(), 21);
    // Fields 2 to 4 still hold the older message's values.
    EXPECT_EQ(record.fields[2].ToInt(), 12);
    EXPECT_EQ(record.fields[3].ToInt(), 13);
    EXPECT_EQ(record.fields[4].ToInt(), 14);

    // A new queue entry has empty fields beyond its count.
    q.Add(two);
    TagMsgFields fresh;
    ASSERT_TRUE(q.Peek(-1, TagVar(), fresh));
    EXPECT_EQ(fresh.fields[3].Type(), engine::kTypeNull);
}

// With a limit of 2 the first three adds succeed, each returning the new count; the fourth returns
// 0 and the queue keeps three. A limit of 0 lifts it, and ten more adds return 4 to 13.
TEST_F(MsgListTest, LimitAcceptsOneMoreThanItsValueAndZeroMeansNone) {
    coord::SetMaxMsgNum(2);
    EXPECT_EQ(q.Add(Msg(1, {})), 1);
    EXPECT_EQ(q.Add(Msg(2, {})), 2);
    EXPECT_EQ(q.Add(Msg(3, {})), 3);
    EXPECT_EQ(q.Add(Msg(4, {})), 0);
    EXPECT_EQ(q.Count(), 3);

    coord::SetMaxMsgNum(0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(q.Add(Msg(5, {})), 4 + i);
}

TEST_F(MsgListTest, SortsByOrderColumnsKeepingArrivalOrderOfEqualKeys) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> columns;  // index, order
        std::vector<int> expected;                 // types in receive order
    };
    // Messages: type = arrival number, field 0 and field 1 as listed.
    const std::vector<std::vector<int>> fields = {{3, 1}, {1, 2}, {2, 1}, {3, 0}, {1, 1}};
    // Worked case for field 0 descending: field 0 reads 3, 1, 2, 3, 1 for types 1 to 5. So the 3s
    // come first in arrival order (1, 4), then 3, then the 1s (2, 5). An order of -1 removes a
    // column, and index -1 sorts by type. In the last case, changing column 0 to ascending keeps
    // it ahead of column 1; moving it to the end would give 4, 5, 3, 1, 2.
    const Case cases[] = {
        {"field 0 descending", {{0, 1}}, {1, 4, 3, 2, 5}},
        {"field 0 ascending", {{0, 0}}, {2, 5, 3, 1, 4}},
        {"field 0 then field 1", {{0, 0}, {1, 0}}, {5, 2, 3, 4, 1}},
        {"field 1 descending then type descending", {{1, 1}, {-1, 1}}, {2, 5, 3, 1, 4}},
        {"a field beyond the count reads empty", {{7, 0}}, {1, 2, 3, 4, 5}},
        {"column added then removed", {{0, 1}, {0, -1}}, {1, 2, 3, 4, 5}},
        {"direction changed in place", {{0, 1}, {1, 0}, {0, 0}}, {5, 2, 3, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagMsgList list;
        for (const auto& [index, order] : c.columns)
            EXPECT_EQ(list.SetOrderBy(index, order), 0);
        for (size_t i = 0; i < fields.size(); ++i)
            list.Add(Msg(static_cast<int>(i + 1), fields[i]));
        EXPECT_EQ(Drain(list), c.expected);
    }
}

// Indexes 20 and -2 are refused with -1.
TEST_F(MsgListTest, SetOrderByChecksTheIndexAndSortsOnlyAtTheNextChange) {
    EXPECT_EQ(q.SetOrderBy(20, 0), -1);
    EXPECT_EQ(q.SetOrderBy(-2, 0), -1);
    q.Add(Msg(1, {2}));
    q.Add(Msg(2, {1}));
    // Setting a column leaves the messages already queued in arrival order.
    EXPECT_EQ(q.SetOrderBy(0, 0), 0);
    TagMsgFields front;
    ASSERT_TRUE(q.Peek(-1, TagVar(), front));
    EXPECT_EQ(front.type.ToInt(), 1);  // not sorted yet
    EXPECT_EQ(q.Modify(-1, TagVar(), 5, Int(0)), 1);  // a change (of nothing) sorts
    ASSERT_TRUE(q.Peek(-1, TagVar(), front));
    EXPECT_EQ(front.type.ToInt(), 2);
    // Removing the column keeps the present order, also after the next send.
    EXPECT_EQ(q.SetOrderBy(0, -1), 0);
    q.Add(Msg(3, {0}));
    // Message 3 has field 0 = 0 and would come first under the removed column; it lands last, so
    // no sorting remains.
    EXPECT_EQ(Drain(q), (std::vector<int>{2, 1, 3}));
}

TEST_F(MsgListTest, TakesTheFirstMatchingMessage) {
    struct Case {
        const char* what;
        std::function<bool(TagMsgList&, TagMsgFields&)> take;
        int expected;  // type taken; 0 nothing
    };
    // The list, rebuilt for each case, holds types 1 to 4 with fields {1,1}, {2,7}, {5,5} plus
    // field 2 set past its count, and {5,7}. The first message that matches is taken. "Either"
    // takes type 2, the earliest with field 1 = 7, while "both" needs type 4. In the last case
    // every count is 2, so the index-2 test fails on each message and sinks the whole "either"
    // match, even for message 3 whose field 0 is 5.
    const Case cases[] = {
        {"front", [](TagMsgList& l, TagMsgFields& r) { return l.PopFront(r); }, 1},
        {"type", [](TagMsgList& l, TagMsgFields& r) { return l.PopForType(Int(3), r); }, 3},
        {"type text never equals", [](TagMsgList& l, TagMsgFields& r) {
             return l.PopForType(Text("x"), r);
         }, 0},
        {"field 1 == 7", [](TagMsgList& l, TagMsgFields& r) {
             return l.PopForField(1, Int(7), r);
         }, 2},
        {"field beyond its count", [](TagMsgList& l, TagMsgFields& r) {
             return l.PopForField(2, Int(0), r);  // message 3 has field 2 set but count 2
         }, 0},
        {"negative field index", [](TagMsgList& l, TagMsgFields& r) {
             return l.PopForField(-1, Int(1), r);
         }, 0},
        {"two fields, both", [](TagMsgList& l, TagMsgFields& r) {
             return l.PopFor2Field(0, Int(5), false, 1, Int(7), r);
         }, 4},
        {"two fields, either", [](TagMsgList& l, TagMsgFields& r) {
             return l.PopFor2Field(0, Int(5), true, 1, Int(7), r);
         }, 2},
        {"type and field", [](TagMsgList& l, TagMsgFields& r) {
             return l.PopFor2Field(-1, Int(4), false, 0, Int(5), r);
         }, 4},
        {"count not above an index never matches", [](TagMsgList& l, TagMsgFields& r) {
             return l.PopFor2Field(0, Int(5), true, 2, Int(0), r);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagMsgList list;
        list.Add(Msg(1, {1, 1}));
        list.Add(Msg(2, {2, 7}));
        TagMsgFields three = Msg(3, {5, 5});
        three.fields[2].SetInt(0);
        list.Add(three);
        list.Add(Msg(4, {5, 7}));
        TagMsgFields record;
        const bool taken = c.take(list, record);
        EXPECT_EQ(taken ? record.type.ToInt() : 0, c.expected);
        // Only a successful take removes a message.
        EXPECT_EQ(list.Count(), taken ? 3 : 4);
    }
}

TEST_F(MsgListTest, PeekFindsWithoutRemovingAndModifyChangesInPlace) {
    q.Add(Msg(1, {1, 1}));
    q.Add(Msg(2, {2, 7}));
    TagMsgFields record;
    EXPECT_TRUE(q.Peek(-2, Int(2), record));
    EXPECT_EQ(record.fields[1].ToInt(), 7);
    EXPECT_TRUE(q.Peek(1, Int(1), record));
    EXPECT_EQ(record.type.ToInt(), 1);
    EXPECT_FALSE(q.Peek(-3, Int(1), record));
    // Neither lookup removed anything.
    EXPECT_EQ(q.Count(), 2);

    // The message whose field 0 is 2 gets field 1 = 70; Modify returns how many messages it
    // changed.
    EXPECT_EQ(q.Modify(0, Int(2), 1, Int(70)), 1);
    // A target index of -1 changes the type, here of message 1.
    EXPECT_EQ(q.Modify(-2, Int(1), -1, Text("one")), 1);
    EXPECT_EQ(q.Modify(-1, TagVar(), 2, Int(5)), 1);  // at the count: nothing changes
    // No field 0 holds 9, so nothing changes and 0 comes back.
    EXPECT_EQ(q.Modify(0, Int(9), 0, Int(5)), 0);
    ASSERT_TRUE(q.PopFront(record));
    EXPECT_EQ(record.type.ToText(), "one");
    // The change at index 2 did not lengthen the message's count.
    EXPECT_EQ(record.count, 2);
    ASSERT_TRUE(q.PopFront(record));
    EXPECT_EQ(record.fields[1].ToInt(), 70);
}

TEST_F(MsgListTest, RemovesAndCountsBySenderTypeAndField) {
    // Type, fields and sender line: (1, {5}, 3), (2, {6}, 4), (1, {6, 0}, 3), (3, {}, 4).
    q.Add(Msg(1, {5}, 3));
    q.Add(Msg(2, {6}, 4));
    q.Add(Msg(1, {6, 0}, 3));
    q.Add(Msg(3, {}, 4));
    EXPECT_EQ(q.CountForType(Int(1)), 2);
    EXPECT_EQ(q.CountForField(0, Int(6)), 2);
    EXPECT_EQ(q.CountForField(0, TagVar()), 0);  // message 4 has no field 0
    // Messages 2 and 3 go. RemoveFrom then takes message 4, the only sender-4 message left, and
    // type 2 is already gone, so that removal returns 0.
    EXPECT_EQ(q.RemoveForField(0, Int(6)), 2);
    EXPECT_EQ(q.RemoveFrom(4), 1);
    EXPECT_EQ(q.RemoveForType(Int(2)), 0);
    EXPECT_EQ(q.Count(), 1);
    // RemoveAll returns how many it removed: 1 here, then 0 on the empty queue.
    EXPECT_EQ(q.RemoveAll(), 1);
    EXPECT_EQ(q.RemoveAll(), 0);
}

TEST_F(MsgListTest, JoinValuesJoinsMatchingKeysUpToItsLimit) {
    q.Add(Msg(1, {10, 100}));
    q.Add(Msg(2, {20}));
    q.Add(Msg(1, {30, 300}));
    std::string text;
    // Index -2 with a null key matches every message; the value index picks field 0, field 1 or,
    // with -1, the type.
    EXPECT_EQ(q.JoinValues(-2, TagVar(), 0, text), 3);
    EXPECT_EQ(text, "10,20,30");
    EXPECT_EQ(q.JoinValues(-1, Int(1), 1, text), 2);
    EXPECT_EQ(text, "100,300");
    EXPECT_EQ(q.JoinValues(-2, TagVar(), -1, text), 3);
    EXPECT_EQ(text, "1,2,1");
    EXPECT_EQ(q.JoinValues(1, Int(100), 1, text), 2);  // message 2 has no field 1: it matches
    EXPECT_EQ(text, "100,");
    // Nothing matches, and text comes back empty rather than keeping the last result.
    EXPECT_EQ(q.JoinValues(0, Int(99), 0, text), 0);
    EXPECT_EQ(text, "");

    // An item that would bring the text to the limit is skipped (the comma is not
    // counted); later shorter ones still fit.
    TagMsgList big;
    TagMsgFields m = Msg(0, {0});
    m.fields[0].SetText(std::string(2000, 'a').c_str());
    big.Add(m);
    m.fields[0].SetText(std::string(47, 'b').c_str());
    big.Add(m);
    m.fields[0].SetText("c");
    big.Add(m);
    // Three is returned though the 47-character item was skipped, so the count covers every match,
    // not only those joined.
    EXPECT_EQ(big.JoinValues(-2, TagVar(), 0, text), 3);
    EXPECT_EQ(text, std::string(2000, 'a') + ",c");
}

TEST_F(MsgListTest, CountDistinctMarksNewKeysInAMap) {
    q.Add(Msg(1, {5}));
    q.Add(Msg(2, {6}));
    q.Add(Msg(1, {5}));
    q.Add(Msg(1, {}));
    TagVar map;
    // Field 0 holds 5, 6 and 5, and message 4 has none, so two new keys are marked, each with 1.
    EXPECT_EQ(q.CountDistinct(0, map), 2);
    EXPECT_EQ(map.ElementForRead(Int(5)).ToInt(), 1);
    EXPECT_EQ(q.CountDistinct(0, map), 0);  // already marked
    // The types go into the same map as the field values, where 1 and 2 are not yet keys.
    EXPECT_EQ(q.CountDistinct(-1, map), 2);  // the types 1 and 2 are new keys
    EXPECT_EQ(q.CountDistinct(-1, map), 0);
    // Releases the map so TearDown's live count reaches zero.
    map.SetNull();
}

TEST_F(MsgListTest, MapValuesKeepTheirReferencesWhileQueued) {
    TagMsgFields m = Msg(1, {0});
    // Writing an element into field 0 creates the one live map object.
    m.fields[0].Element(Int(1)).SetText("x");
    EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), 1u);
    q.Add(m);
    m.fields[0].SetNull();
    EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), 1u);  // the queue holds it
    TagMsgFields record;
    ASSERT_TRUE(q.PopFront(record));
    // The popped record carries the map with its element intact.
    EXPECT_EQ(record.fields[0].ElementForRead(Int(1)).ToText(), "x");
    // The record's reference is dropped and the queue ends empty before TearDown counts live maps.
    record.fields[0].SetNull();
    q.Add(Msg(2, {}));
    q.RemoveAll();
}

}  // namespace
