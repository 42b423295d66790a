// Coordination between the scripts of several virtual lines of one running host:
// messages through a global queue and through another line's queue, an ACD group read by
// the longest-waiting rule and owned by its reader, the find-and-claim over the lines'
// shared memories, and inter-line calls served by another line. The scripts report into
// the global shared memory, which the test reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "coord/acd_list.h"
#include "coord/conf_ctrl.h"
#include "coord/line_coord.h"
#include "coord/share_mem.h"
#include "engine/conference_channel.h"
#include "engine/line_directory.h"
#include "engine/map_registry.h"
#include "tests/telephony/line_host_fixture.h"

namespace {

using engine::TagVar;

// Fixture for tests that start a host of virtual lines. The global shared memory, the process ACD
// list and the numbered queues are process-wide, so they are emptied before and after each test;
// otherwise a key left by one test would satisfy another test's wait at once.
class CoordLinesTest : public line_host_test::LineHostTest {
  protected:
    void SetUp() override {
        LineHostTest::SetUp();
        coord::TagShareMem::Global().Clear();
        coord::TagAcdList::Process().RemoveAllGroups();
    }
    void TearDown() override {
        // The host is closed and dropped before the stores below are cleared, so the clearing
        // comes after its lines are shut down.
        if (host_) host_->CloseAllTelLine();
        host_.reset();
        coord::TagShareMem::Global().Clear();
        coord::TagAcdList::Process().RemoveAllGroups();
        // Every global and service queue index below kQueueCount is emptied. A message left in
        // queue 5, or a request left for service 9, would otherwise reach the next test.
        for (int q = 0; q < coord::kQueueCount; ++q) {
            coord::GlobalQueue(q).RemoveAll();
            coord::ServiceQueue(q).RemoveAll();
        }
        LineHostTest::TearDown();
    }

    // Starts a host of `lines` virtual lines running the given line sections.
    void Start(int lines, const std::string& sections) {
        // The config puts the line count and load delay before the sections, which map a line or a
        // range of lines to a script: Start(2, "0=send.kvs\n1=recv.kvs\n") yields
        // "VIR_LINES_NUM=2\nLOAD_DELAY=5\n0=send.kvs\n1=recv.kvs\n".
        host_ = MakeHost("VIR_LINES_NUM=" + std::to_string(lines) + "\nLOAD_DELAY=5\n" +
                         sections);
        ASSERT_NE(host_, nullptr);
        ASSERT_EQ(host_->Status(), 0);
        ASSERT_EQ(host_->Run("RoRurRun.cfg"), 0);
    }

    // The text a script stored under key in the global memory, once it is there (empty
    // when it never comes).
    static std::string Reported(const char* key) {
        TagVar k;
        k.SetText(key);
        TagVar value;
        // Get returns a non-negative result once the key exists, and that same call fills value,
        // which is then turned into text; until then WaitFor re-runs the lambda.
        const bool found = WaitFor([&] { return coord::TagShareMem::Global().Get(k, value) >= 0; });
        return found ? value.ToText() : std::string();
    }
    // Writes an integer under key. It seeds counters before the lines start and raises the flags
    // that WaitLine scripts poll for.
    static void Report(const char* key, int value) {
        TagVar k;
        k.SetText(key);
        TagVar v;
        v.SetInt(value);
        coord::TagShareMem::Global().Set(k, v);
    }

    // Null until Start builds it, which is why TearDown checks it before closing the lines.
    std::unique_ptr<telephony::TagTelDrive> host_;
};

// Waits for a flag in the global memory, then goes on.
constexpr const char* kWaitFor =
    "w = 0\nr = -1\nwhile(r < 0)\n{\nSleep(5)\nr = GetShareMem(-1, \"%s\", w)\n}\n";

// Puts the flag name into kWaitFor, giving script text that sleeps 5 ms between GetShareMem calls
// until the flag exists. Prepended to a script, it holds that line back until the test or another
// line writes the flag; snprintf cuts a name too long for the 128-byte buffer.
std::string WaitLine(const char* flag) {
    char text[128];
    std::snprintf(text, sizeof text, kWaitFor, flag);
    return text;
}

TEST_F(CoordLinesTest, AMessageSentToAGlobalQueueIsReceivedByAnotherLine) {
    WriteAll("send.kvs",
             "SetMsgField(0, \"hello\")\nSendMsg(-1, 5, \"greet\", 1)\n"
             "while(1)\n{\nSleep(20)\n}\n");
    WriteAll("recv.kvs",
             "s = 0\nt = 0\nf = 0\nn = 0\nok = 0\n"
             "while(ok == 0)\n{\nRecvMsg(-1, 5, s, t, f, n, ok)\nSleep(5)\n}\n"
             "SetShareMem(-1, \"got\", t + \":\" + f + \":\" + s + \":\" + n)\n"
             "while(1)\n{\nSleep(20)\n}\n");
    Start(2, "0=send.kvs\n1=recv.kvs\n");
    EXPECT_EQ(Reported("got"), "greet:hello:0:1");
}

TEST_F(CoordLinesTest, AcdGroupGoesToTheLongestWaitingAndStaysWithItsReader) {
    // Two groups touched long ago: "late" before "early" in name order, "early" older.
    coord::TagMsgFields m;
    // Only field 0 is counted, so each group's message carries just its text.
    m.count = 1;
    m.fields[0].SetText("from early");
    coord::TagAcdList::Process().Send("early", m, 1);
    m.fields[0].SetText("from late");
    coord::TagAcdList::Process().Send("late", m, 2);
    const std::string reader =
        "AcdListRead()\nv = GetMsgFieldVal(0)\nSetShareMem(-1, \"read\" + _lineNo, v)\n"
        "SetShareMem(-1, \"done\" + _lineNo, 1)\nwhile(1)\n{\nSleep(20)\n}\n";
    WriteAll("first.kvs", reader);
    WriteAll("second.kvs", WaitLine("done3") + reader);
    WriteAll("idle.kvs", "while(1)\n{\nSleep(20)\n}\n");
    Start(5, "0-2=idle.kvs\n3=first.kvs\n4=second.kvs\n");
    EXPECT_EQ(Reported("read3"), "from early");
    EXPECT_EQ(Reported("read4"), "from late");
}

TEST_F(CoordLinesTest, FindShareMemClaimsTheLowestMatchingLine) {
    const std::string agent =
        "if(_lineNo == 1)\n{\nSetShareMem(_lineNo, \"state\", \"busy\")\n}\nelse\n{\n"
        "SetShareMem(_lineNo, \"state\", \"idle\")\n}\n"
        "n = 0\nIncShareMem(-1, \"agents\", 1, n)\nwhile(1)\n{\nSleep(20)\n}\n";
    WriteAll("agent.kvs", agent);
    WriteAll("claim.kvs",
             WaitLine("go") +
                 "a = FindShareMem(\"state\", \"idle\", \"claimed\")\n"
                 "b = FindShareMem(\"state\", \"idle\", \"claimed\")\n"
                 "c = FindShareMem(\"state\", \"idle\", \"claimed\")\n"
                 "s = 0\nGetShareMem(0, \"state\", s)\n"
                 "SetShareMem(-1, \"claims\", \"\" + a + \",\" + b + \",\" + c + \",\" + s)\n"
                 "while(1)\n{\nSleep(20)\n}\n");
    // Seeded before the lines start so the count begins at zero.
    Report("agents", 0);
    Start(4, "0-2=agent.kvs\n3=claim.kvs\n");
    // Waiting until all three agents have counted themselves means every state is written before
    // the claims begin.
    ASSERT_TRUE(WaitFor([] {
        TagVar k, v;
        k.SetText("agents");
        coord::TagShareMem::Global().Get(k, v);
        return v.ToInt() == 3;
    }));
    Report("go", 1);
    EXPECT_EQ(Reported("claims"), "0,2,-1,claimed");
}

TEST_F(CoordLinesTest, InterLineCallIsServedByAnotherLine) {
    // The server's add() is never called in its own script: serving keeps it.
    WriteAll("server.kvs",
             "function add(a, b)\n{\nb = a + 100\nreturn(a * 2)\n}\n"
             "while(1)\n{\nInterLineServer(7)\nSleep(2)\n}\n");
    // Its own add(21, x) goes to service 7 with the caller's arguments. The two other functions
    // call a name the server lacks and a service no line serves.
    WriteAll("caller.kvs",
             "function add(a, b)\n{\nresult = 0\nr = InterLineCall(7, 5, 1, result)\n"
             "SetShareMem(-1, \"call\", \"\" + r + \"/\" + result + \"/\" + b)\n}\n"
             "function missing(a)\n{\nresult = 0\nr = InterLineCall(7, 5, 0, result)\n"
             "SetShareMem(-1, \"missing\", r)\n}\n"
             "function unserved(a)\n{\nresult = 0\nr = InterLineCall(9, 1, 0, result)\n"
             "SetShareMem(-1, \"unserved\", r)\n}\n"
             "x = 0\nadd(21, x)\nSetShareMem(-1, \"x\", x)\nmissing(1)\nunserved(1)\n"
             "while(1)\n{\nSleep(20)\n}\n");
    // Also named add, but with three parameters against the server's two.
    WriteAll("other.kvs",
             "function add(a, b, c)\n{\nresult = 0\nr = InterLineCall(7, 5, 0, result)\n"
             "SetShareMem(-1, \"count\", r)\n}\nadd(1, 2, 3)\nwhile(1)\n{\nSleep(20)\n}\n");
    Start(3, "0=server.kvs\n1=caller.kvs\n2=other.kvs\n");
    // r is 1, and result is 21 * 2 from the server's add. b is 21 + 100, the value the server
    // assigned to its parameter, carried back to the caller.
    EXPECT_EQ(Reported("call"), "1/42/121");
    // x, passed as b, also holds 121 afterwards, so the change reaches the caller's own variable.
    EXPECT_EQ(Reported("x"), "121");
    // -3 comes back both for a function the server does not have and, in the next check, for a
    // same-named one whose parameter count differs.
    EXPECT_EQ(Reported("missing"), "-3");
    EXPECT_EQ(Reported("count"), "-3");
    // No line serves 9, so the call yields -4 and, as the next check shows, leaves no request
    // behind in that service queue.
    EXPECT_EQ(Reported("unserved"), "-4");
    EXPECT_EQ(coord::ServiceQueue(9).Count(), 0);
}

// Two lines send numbered messages into line 2's queue 0 while line 2 and line 3 both
// receive from it (line 3 through line 2's number): every message is counted once.
TEST_F(CoordLinesTest, LinesSendingAndReceivingAtOnceLoseNothing) {
    const int perSender = 300;
    // SendMsg is retried while it returns 0, so no number is dropped; only after its last send
    // does a sender add one to "senders".
    const std::string sender =
        "for(i = 1; i <= " + std::to_string(perSender) +
        "; i++)\n{\nSetMsgField(0, i)\nr = 0\nwhile(r == 0)\n{\nr = SendMsg(2, 0, \"n\", 1)\n}\n}\n"
        "n = 0\nIncShareMem(-1, \"senders\", 1, n)\nwhile(1)\n{\nSleep(20)\n}\n";
    const std::string receiver =
        "s = 0\nt = 0\nf = 0\nn = 0\nok = 0\nv = 0\nwhile(1)\n{\nRecvMsg(2, 0, s, t, f, n, ok)\nif(ok == 1)\n{\n"
        "IncShareMem(-1, \"sum\", f, v)\nIncShareMem(-1, \"count\", 1, v)\n}\nelse\n{\n"
        "Sleep(1)\n}\n}\n";
    WriteAll("sender.kvs", sender);
    WriteAll("receiver.kvs", receiver);
    // Counters are seeded before any line starts, so every IncShareMem adds to zero.
    Report("sum", 0);
    Report("count", 0);
    Report("senders", 0);
    Start(4, "0-1=sender.kvs\n2-3=receiver.kvs\n");
    const int total = 2 * perSender;
    auto value = [](const char* key) {
        TagVar k, v;
        k.SetText(key);
        coord::TagShareMem::Global().Get(k, v);
        return v.ToInt();
    };
    // Each receiver adds to "sum" before "count", so once count reaches total every sum is in too.
    EXPECT_TRUE(WaitFor([&] { return value("count") == total; }));
    EXPECT_EQ(value("senders"), 2);
    // With 300 per sender the sum is 2 * 300 * 301 / 2 = 90300. A lost or doubled message moves
    // count or sum away from it.
    EXPECT_EQ(value("sum"), 2 * perSender * (perSender + 1) / 2);
    EXPECT_EQ(value("count"), total);
}

// A channel whose conference operations all succeed: rooms numbered from 1; closings
// are counted.
class AcceptingChannel final : public engine::ConferenceChannel {
  public:
    explicit AcceptingChannel(int line) : line_(line) {}
    // Room ids come from the shared nextRoom counter, so rooms opened through different lines'
    // channels get different ids; the SIP room is always 0.
    int CreateConfRoom(int& sipRoom, int& roomId) override {
        sipRoom = 0;
        roomId = nextRoom.fetch_add(1);
        return 0;
    }
    int JoinConfRoom(int, int, int) override { return 0; }
    int LeaveConfRoom(int, int) override { return 0; }
    int CloseConfRoom(int, int) override {
        closed.fetch_add(1);
        return 0;
    }
    int StartConfRoomRecord(int, int, const char*, int& id) override {
        id = 1;
        return 0;
    }
    int StopConfRoomRecord(int, int, int) override { return 0; }
    int StartConfMemberRecord(int, const char*, int& id) override {
        id = 1;
        return 0;
    }
    int StopConfMemberRecord(int) override { return 0; }
    int StartConfRoomPlay(int, int, const char*, int& id) override {
        id = 1;
        return 0;
    }
    // Reports every play as ended at once.
    int IsConfRoomPlayEnd(int, int, int) override { return 1; }
    int StopConfRoomPlay(int, int, int) override { return 0; }
    int MemberChannelId() override { return line_; }
    void SetLastExitConf(int) override {}
    bool IsOnline() override { return true; }
    bool IsAbort() override { return false; }
    void Log(const char*) override {}
    std::string VoiceFile(const std::string& name) override { return name; }

    // Static, so one counter is shared by every channel FindAccepting makes, and atomic because
    // several lines may use their channels at once. nextRoom is never reset, so the test compares
    // room ids with each other, not with a fixed number.
    static inline std::atomic<int> nextRoom{1};
    static inline std::atomic<int> closed{0};

  private:
    int line_;
};

// Installed as the conference channel finder; it makes a fresh accepting channel for the line it
// is given.
std::unique_ptr<engine::ConferenceChannel> FindAccepting(engine::TagTelBasic& line) {
    return std::make_unique<AcceptingChannel>(line.LineNo());
}

TEST_F(CoordLinesTest, TwoLinesShareAConferenceRoomUntilTheLastLeaves) {
    // The earlier finder is kept so it can be restored at the end of the test.
    const auto previous = engine::SetConferenceChannelFinder(&FindAccepting);
    // Reset because closed is static and outlives earlier tests.
    AcceptingChannel::closed = 0;
    WriteAll("first.kvs",
             "r = JoinConf(\"room\", 0)\nSetShareMem(-1, \"join0\", r)\n" + WaitLine("exit1") +
                 "r = ExitConf()\nSetShareMem(-1, \"exit0\", r)\nwhile(1)\n{\nSleep(20)\n}\n");
    WriteAll("second.kvs",
             WaitLine("join0") +
                 "r = JoinConf(\"room\", 1)\nSetShareMem(-1, \"join1\", r)\n"
                 "name = 0\nl = 0\nm = 0\nr = IsInConf(1, name, l)\n"
                 "SetShareMem(-1, \"in1\", \"\" + r + \" \" + name + \" \" + l)\n"
                 "r = GetConfNum(\"room\", m)\nSetShareMem(-1, \"num\", \"\" + r + \" \" + m[0] + m[1])\n"
                 "r = ExitConf()\nSetShareMem(-1, \"exit1\", r)\nwhile(1)\n{\nSleep(20)\n}\n");
    Start(2, "0=first.kvs\n1=second.kvs\n");
    EXPECT_EQ(Reported("join0"), "1");
    EXPECT_EQ(Reported("join1"), "2");
    // IsInConf gives 1, the quoted room name and 1 in l.
    EXPECT_EQ(Reported("in1"), "1 \"room\" 1");
    // GetConfNum returns 2, and m[0] and m[1] print as 0 and 1 side by side.
    EXPECT_EQ(Reported("num"), "2 01");
    const std::string room = Reported("exit1");
    EXPECT_NE(room, "0");
    EXPECT_EQ(Reported("exit0"), room);
    EXPECT_EQ(AcceptingChannel::closed.load(), 1);  // only the last member closes the room
    // Once the last member leaves, no room is left in the process control.
    EXPECT_EQ(coord::TagNameConfCtrl::Process().RoomCount(), 0);
    engine::SetConferenceChannelFinder(previous);
}

}  // namespace
