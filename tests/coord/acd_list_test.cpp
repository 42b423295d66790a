// The ACD list: groups made by sending and deleted when emptied by receiving or clearing,
// the longest-waiting rule with its strict tick comparison, ownership by the reader.
#include <gtest/gtest.h>

#include "coord/acd_list.h"
#include "engine/map_registry.h"

namespace {

using coord::TagAcdList;
using coord::TagMsgFields;
using engine::TagVar;

TagVar Int(int v) {
    TagVar cell;
    cell.SetInt(v);
    return cell;
}

TagMsgFields Caller(int id, int sender = 0) {
    TagMsgFields m;
    m.senderLine = sender;
    m.type.SetText("call");
    m.count = 2;
    m.fields[0].SetInt(id);
    m.fields[1].SetInt(id * 10);
    return m;
}

class AcdListTest : public ::testing::Test {
  protected:
    void SetUp() override { coord::SetMaxMsgNum(2048); }
    void TearDown() override {
        acd.RemoveAllGroups();
        coord::ResetMaxMsgNum();
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), 0u);
    }
    TagAcdList acd;
    TagMsgFields record;
};

TEST_F(AcdListTest, SendMakesGroupsAndNumCountsThem) {
    EXPECT_EQ(acd.Send("sales", Caller(1), 100), 1);
    EXPECT_EQ(acd.Send("sales", Caller(2), 101), 2);
    EXPECT_EQ(acd.Num("sales"), 2);
    EXPECT_EQ(acd.Num("never"), 0);
    EXPECT_EQ(acd.GroupCount(), 1);

    // A full group drops the message silently and still reports its length.
    coord::SetMaxMsgNum(1);
    EXPECT_EQ(acd.Send("sales", Caller(3), 102), 2);
    EXPECT_EQ(acd.Num("sales"), 2);
}

TEST_F(AcdListTest, ReadChoosesTheGroupWaitingLongestAndOwnsIt) {
    acd.Send("b", Caller(1), 100);
    acd.Send("a", Caller(2), 200);
    // Line 3 reads the group touched longer ago, without taking the message.
    EXPECT_EQ(acd.Read(3, 300, record), 2);
    EXPECT_EQ(record.fields[0].ToInt(), 1);
    EXPECT_EQ(acd.Num("b"), 1);
    // Line 4 no longer sees "b", even though "b" would still come first for line 3.
    EXPECT_EQ(acd.Read(4, 301, record), 2);
    EXPECT_EQ(record.fields[0].ToInt(), 2);
    EXPECT_EQ(acd.Read(4, 400, record), 2);  // "a" is line 4's now
    EXPECT_EQ(record.fields[0].ToInt(), 2);
    EXPECT_EQ(acd.Read(3, 500, record), 2);
    EXPECT_EQ(record.fields[0].ToInt(), 1);
}

TEST_F(AcdListTest, ReadComparesTicksStrictlyAndUnsigned) {
    acd.Send("g", Caller(1), 100);
    EXPECT_EQ(acd.Read(0, 100, record), 0);  // touched in the same millisecond
    EXPECT_EQ(acd.Read(0, 101, record), 2);
    // A tick that wrapped past zero is "later" only by unsigned comparison: a group
    // touched at 0xFFFFFFF0 is not below now = 5.
    acd.Send("h", Caller(2), 0xFFFFFFF0u);
    EXPECT_EQ(acd.Read(1, 5, record), 0);
    // Ties go to the first group in name order.
    acd.Send("x", Caller(3), 50);
    acd.Send("w", Caller(4), 50);
    EXPECT_EQ(acd.Read(2, 60, record), 2);
    EXPECT_EQ(record.fields[0].ToInt(), 4);
}

TEST_F(AcdListTest, RecvAndClearDeleteTheGroupsTheyEmpty) {
    acd.Send("a", Caller(1), 10);
    acd.Send("b", Caller(1), 10);
    acd.Send("b", Caller(2), 10);
    EXPECT_EQ(acd.Read(7, 20, record), 2);  // line 7 owns "a"

    EXPECT_EQ(acd.Recv(5, 0, Int(9), 30, record), 0);
    EXPECT_EQ(acd.Recv(5, 0, Int(1), 30, record), 2);  // from "a", the first in name order
    EXPECT_EQ(acd.Num("a"), 0);
    EXPECT_EQ(acd.GroupCount(), 1);
    // A new send to the name makes a fresh group without an owner.
    acd.Send("a", Caller(3), 40);
    EXPECT_EQ(acd.Read(8, 50, record), 2);  // "b" waited longer
    EXPECT_EQ(record.fields[0].ToInt(), 1);
    EXPECT_EQ(acd.Read(8, 60, record), 2);  // the new "a" is no longer line 7's
    EXPECT_EQ(record.fields[0].ToInt(), 3);

    EXPECT_EQ(acd.Clear(0, Int(2)), 1);
    EXPECT_EQ(acd.Num("b"), 1);
    EXPECT_EQ(acd.Clear(0, Int(2)), 0);
    EXPECT_EQ(acd.Clear(0, Int(1)), 1);
    EXPECT_EQ(acd.GroupCount(), 1);
}

TEST_F(AcdListTest, WriteChangesTheFirstGroupThatHasTheMessage) {
    acd.Send("b", Caller(2), 10);
    acd.Send("a", Caller(1), 10);
    EXPECT_EQ(acd.Write(-1, TagVar(), 1, Int(77)), 1);  // front of "a"
    EXPECT_EQ(acd.Write(0, Int(2), -1, Int(5)), 1);     // found in "b"
    EXPECT_EQ(acd.Write(0, Int(9), 0, Int(5)), 0);
    EXPECT_EQ(acd.Recv(0, 1, Int(77), 20, record), 2);
    EXPECT_EQ(acd.Recv(0, 0, Int(2), 20, record), 2);
    EXPECT_EQ(record.type.ToInt(), 5);
}

TEST_F(AcdListTest, AMessageWithoutFieldsReadsAsNothing) {
    TagMsgFields empty;
    acd.Send("e", empty, 1);
    EXPECT_EQ(acd.Read(0, 2, record), 0);
    EXPECT_EQ(acd.Num("e"), 1);
}

}  // namespace
