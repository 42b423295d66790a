// The book of conference rooms, driven with a channel that implements the conference
// operations (the system's own channels refuse them) and with the refusing channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coord/conf_ctrl.h"
#include "engine/line_directory.h"
#include "engine/map_registry.h"
#include "platform/clock.h"

namespace {

using coord::TagNameConfCtrl;
using engine::TagVar;

// A channel whose conference operations succeed and are written into calls; rooms get
// ids from 7 on, recordings and plays from 100 on. The play ends after playPolls polls.
class AcceptingChannel final : public engine::ConferenceChannel {
  public:
    // The member id is what MemberChannelId reports, and it shows up in the "member record" calls.
    explicit AcceptingChannel(int memberId) : memberId_(memberId) {}
    // Room ids come from a counter shared by every instance, so they keep rising from test to
    // test; tests compare against the ids they get back rather than fixed numbers.
    int CreateConfRoom(int& sipRoom, int& roomId) override {
        calls.push_back("create");
        sipRoom = 0;
        roomId = nextRoom_++;
        return 0;
    }
    int JoinConfRoom(int roomId, int, int listenOnly) override {
        calls.push_back("join " + std::to_string(roomId) + " " + std::to_string(listenOnly));
        // With refuseJoin set, the join fails after the room was created, which lets a test check
        // that the room is closed again.
        return refuseJoin ? -1 : 0;
    }
    int LeaveConfRoom(int roomId, int) override {
        calls.push_back("leave " + std::to_string(roomId));
        return 0;
    }
    int CloseConfRoom(int roomId, int) override {
        calls.push_back("close " + std::to_string(roomId));
        return 0;
    }
    int StartConfRoomRecord(int, int, const char* file, int& id) override {
        calls.push_back(std::string("record ") + file);
        id = nextId_++;
        return 0;
    }
    int StopConfRoomRecord(int, int, int id) override {
        calls.push_back("stop record " + std::to_string(id));
        return 0;
    }
    int StartConfMemberRecord(int member, const char* file, int& id) override {
        calls.push_back("member record " + std::to_string(member) + " " + file);
        id = nextId_++;
        return 0;
    }
    int StopConfMemberRecord(int id) override {
        calls.push_back("stop member record " + std::to_string(id));
        return 0;
    }
    int StartConfRoomPlay(int, int, const char* file, int& id) override {
        calls.push_back(std::string("play ") + file);
        id = nextId_++;
        return 0;
    }
    // Counts down once per poll and reports the end when the count reaches 0, so the default of 3
    // ends a play on the third poll.
    int IsConfRoomPlayEnd(int, int, int) override { return --playPolls <= 0 ? 1 : 0; }
    int StopConfRoomPlay(int, int, int id) override {
        calls.push_back("stop play " + std::to_string(id));
        return 0;
    }
    int MemberChannelId() override { return memberId_; }
    void SetLastExitConf(int flag) override { lastExit = flag; }
    // Always online and never aborted, so only the stop function passed to PlayConf can cut short
    // a waiting play.
    bool IsOnline() override { return true; }
    bool IsAbort() override { return false; }
    void Log(const char* text) override { logs.push_back(text); }
    std::string VoiceFile(const std::string& name) override { return "voc/" + name; }

    std::vector<std::string> calls;
    std::vector<std::string> logs;
    bool refuseJoin = false;
    int lastExit = 0;
    int playPolls = 3;

  private:
    int memberId_;
    static inline int nextRoom_ = 7;
    static inline int nextId_ = 100;
};

class ConfCtrlTest : public ::testing::Test {
  protected:
    // The book is one object for the whole process, so it is emptied before and after each test so
    // that rooms from other tests are not counted.
    void SetUp() override {
        book.DropAll();
        platform::SetProcessClock(&clock_);
    }
    void TearDown() override {
        platform::SetProcessClock(nullptr);
        book.DropAll();
        // No map objects may remain once the book is dropped.
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), 0u);
    }
    TagNameConfCtrl& book = TagNameConfCtrl::Process();
    // Starts at 1000 ms, so Advance(250) below gives a measured time of exactly 250.
    platform::ManualClock clock_{1000, 0};
    AcceptingChannel one{11};
    AcceptingChannel two{12};
};

TEST_F(ConfCtrlTest, RefusingChannelsCreateNoRoom) {
    coord::RefusingConferenceChannel refusing(3);
    // With the refusing channel, a join returns -2, an exit returns 0, and no room is made.
    EXPECT_EQ(book.JoinConf("\"r\"", 0, 3, refusing), -2);
    EXPECT_EQ(book.ExitConf(3, refusing), 0);
    TagVar map;
    EXPECT_EQ(book.GetConfNum("\"r\"", map), 0);
    EXPECT_EQ(book.RoomCount(), 0);
}

TEST_F(ConfCtrlTest, TwoLinesShareARoomThatClosesWithTheLastOne) {
    EXPECT_EQ(book.JoinConf("\"r\"", 0, 1, one), 1);
    // calls[1] is "join <room> <listen>", and substr(5) skips "join ", so the room id parsed from
    // it must match the session id in the first log line.
    EXPECT_EQ(one.logs.front(), "CreateConfRoom(isSipConf=0): ret=0, sess=" +
                                    std::to_string(std::stoi(one.calls[1].substr(5))));
    EXPECT_EQ(book.JoinConf("\"r\"", 1, 2, two), 2);
    // The second line's only call is its join; the room already existed.
    EXPECT_EQ(two.calls, (std::vector<std::string>{two.calls[0]}));  // joined, no create
    std::string name;
    int listen = -1;
    // IsInConf returns 1 and fills the room name and the listen flag given at the join.
    EXPECT_EQ(book.IsInConf(2, name, listen), 1);
    EXPECT_EQ(name, "\"r\"");
    EXPECT_EQ(listen, 1);
    TagVar map;
    // Returns the member count and fills the map with each member's line number as the key and its
    // listen flag as the value.
    EXPECT_EQ(book.GetConfNum("\"r\"", map), 2);
    TagVar key;
    key.SetInt(2);
    EXPECT_EQ(map.ElementForRead(key).ToInt(), 1);
    // The map is emptied here so that its objects are gone before TearDown counts live maps.
    map.SetNull();

    // An exit returns the room id; the first line to leave is not told that it was the last, and
    // the room stays.
    const int roomId = book.ExitConf(1, one);
    EXPECT_GT(roomId, 0);
    EXPECT_EQ(one.lastExit, 0);
    EXPECT_EQ(book.RoomCount(), 1);
    EXPECT_EQ(book.ExitConf(2, two), roomId);
    EXPECT_EQ(two.lastExit, 1);
    EXPECT_EQ(two.calls.back(), "close " + std::to_string(roomId));
    EXPECT_EQ(two.logs.back(), "ExitNameConf (session=" + std::to_string(roomId) +
                                   ", isSipConf=0, isClosed=1, rec=0, play=0)");
    EXPECT_EQ(book.RoomCount(), 0);
    // Once out of every room, IsInConf returns 0 and clears the name and the listen flag.
    EXPECT_EQ(book.IsInConf(2, name, listen), 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(listen, 0);
}

TEST_F(ConfCtrlTest, AFailedJoinClosesTheRoomItCreated) {
    one.refuseJoin = true;
    // A refused join returns -3, and a close is sent for the room the join created.
    EXPECT_EQ(book.JoinConf("\"r\"", 0, 1, one), -3);
    EXPECT_EQ(one.calls.back().rfind("close ", 0), 0u);
    EXPECT_EQ(book.RoomCount(), 0);
}

TEST_F(ConfCtrlTest, RecordingAndPlayingRooms) {
    // Recording a room that does not exist gives -1, and starting a second recording of the same
    // room gives -2.
    EXPECT_EQ(book.RecConf("\"none\"", "f", one), -1);
    book.JoinConf("\"r\"", 0, 1, one);
    const int rec = book.RecConf("\"r\"", "room.wav", one);
    EXPECT_GT(rec, 0);
    EXPECT_EQ(book.RecConf("\"r\"", "room.wav", one), -2);

    // A line that is not a member gives -1, and an empty file name with no recording running gives
    // 0. After a start, an empty file name returns the milliseconds since that start, 250 on the
    // manual clock.
    EXPECT_EQ(book.RecConfCh("\"r\"", 5, "m.wav", one), -1);  // not a member
    EXPECT_EQ(book.RecConfCh("\"r\"", 1, "", one), 0);        // starts nothing
    EXPECT_EQ(book.RecConfCh("\"r\"", 1, "m.wav", one), 0);
    EXPECT_EQ(one.calls.back(), "member record 11 m.wav");
    clock_.Advance(250);
    EXPECT_EQ(book.RecConfCh("\"r\"", 1, "", one), 250);

    // A play with wait returns once the channel reports its end, and can start again.
    const int play = book.PlayConf("\"r\"", "p.wav", true, one, [] { return false; });
    // The waiting play polls until the end is reported and then stops it, as the last call shows.
    EXPECT_GT(play, 0);
    EXPECT_EQ(one.calls.back(), "stop play " + std::to_string(play));
    const int again = book.PlayConf("\"r\"", "p.wav", false, one, [] { return false; });
    EXPECT_GT(again, 0);
    // A third play while the non-waiting one still runs is refused with -2.
    EXPECT_EQ(book.PlayConf("\"r\"", "p.wav", false, one, [] { return false; }), -2);

    // The last member leaving stops its own recording, then the room's and its play.
    book.ExitConf(1, one);
    // These are the last five channel calls, in the order the exit made them.
    const std::vector<std::string> tail(one.calls.end() - 5, one.calls.end());
    EXPECT_EQ(tail[0].rfind("stop member record", 0), 0u);
    EXPECT_EQ(tail[1].rfind("leave", 0), 0u);
    EXPECT_EQ(tail[2], "stop record " + std::to_string(rec));
    EXPECT_EQ(tail[3], "stop play " + std::to_string(again));
    EXPECT_EQ(tail[4].rfind("close", 0), 0u);
}

TEST_F(ConfCtrlTest, AWaitingPlayEndsWhenTheLineIsAskedToStop) {
    book.JoinConf("\"r\"", 0, 1, one);
    one.playPolls = 1000000;
    int polls = 0;
    // The stop function is asked on each poll and first returns true on its fourth call; the play
    // still returns its id.
    EXPECT_GT(book.PlayConf("\"r\"", "p", true, one, [&polls] { return ++polls > 3; }), 0);
    EXPECT_EQ(polls, 4);
}

TEST_F(ConfCtrlTest, TheBookEmptiesWhenTheLineHostGoes) {
    // A directory that has no lines; removing it below empties the book of rooms.
    struct NoLines final : engine::LineDirectory {
        int LineCount() const override { return 0; }
        int WithLine(int, int (*)(engine::TagTelBasic&, void*), void*) override { return -2; }
    } host;
    engine::SetLineDirectory(&host);
    book.JoinConf("\"r\"", 0, 1, one);
    EXPECT_EQ(book.RoomCount(), 1);
    engine::SetLineDirectory(nullptr);
    EXPECT_EQ(book.RoomCount(), 0);
}

}  // namespace
