// Virtual lines: the card's names and lines, keys taken from the line's key queue,
// and the link operations (refused for every line of this system, logged through the real
// run logger in a temporary directory).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/run_cfg.h"
#include "app/write_log.h"
#include "monitor/display.h"
#include "monitor/line_monitor.h"
#include "platform/clock.h"
#include "telephony/call_directory.h"
#include "telephony/vir_call.h"
#include "telephony/vir_card.h"
#include "tests/app/temp_dir.h"

namespace {

using telephony::TagKvCall;
using telephony::TagVirCall;
using telephony::TagVirCard;

// A card's line count and name language come from its constructor arguments.
TEST(VirCard, CountsAndNames) {
    struct Case {
        int count;
        int english;
        int telCount;
        int index;
        const char* name;
    };
    // A count of -3 yields one line and 0 yields none. english 1 gives the VirtualLine names and 0
    // the other naming. Each name ends with the index and '#'.
    const Case cases[] = {
        {-3, 1, 1, 0, "VirtualLine0#"},
        {2, 1, 2, 1, "VirtualLine1#"},
        {2, 0, 2, 1, "虚拟线路1#"},
        {0, 0, 0, 0, "虚拟线路0#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagVirCard card(c.count, c.english);
        EXPECT_EQ(card.status, 0);
        EXPECT_EQ(card.telCount, c.telCount);
        std::string name;
        EXPECT_EQ(card.LineName(c.index, name), 0);
        EXPECT_EQ(name, c.name);
    }
}

// Indices outside 0..telCount-1 give null, with no line made.
TEST(VirCard, MakeLineWithinTheCardOnly) {
    TagVirCard card(2, 1);
    for (int index : {-1, 2, 100})
        EXPECT_EQ(card.MakeLine(index, 30), nullptr) << index;

    // The made line takes the given lineNo (31), not its index. Its call object is a TagVirCall
    // whose name, line numbers and card match, and which starts idle.
    std::unique_ptr<telephony::TagTelLine> line = card.MakeLine(1, 31);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->lineNo, 31);
    EXPECT_EQ(line->name, "VirtualLine1#");
    EXPECT_EQ(line->card, &card);
    EXPECT_EQ(line->loaded.load(), 1);
    EXPECT_EQ(line->pBasic.load(), nullptr);
    EXPECT_TRUE(line->scriptFile.empty());
    auto* call = dynamic_cast<TagVirCall*>(line->pKvCall.get());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->name, "VirtualLine1#");
    EXPECT_EQ(call->lineNo, 31);
    EXPECT_EQ(call->ownLineNo, 31);
    EXPECT_EQ(call->card, &card);
    EXPECT_EQ(call->lineType, telephony::kLineVir);
    EXPECT_EQ(call->status, 0);
    EXPECT_EQ(call->State(), telephony::kCallIdle);
}

TEST(VirCall, KeysAreTheLinesQueueShownInItsKeysCell) {
    // One mode is returned for every line. The test changes it to see how the keys cell shows the
    // queue.
    struct Modes final : telephony::KeyDisplayModes {
        int KeyDisplayMode(int) const override { return mode; }
        int mode = 1;
    } modes;
    base::TagRunCfg cfg;
    monitor::TagMonitor m(3, cfg);
    m.SetKeyDisplayModes(&modes);
    monitor::SetMonitor(&m);
    TagVirCall call(nullptr, 2, "v");
    TagVirCall other(nullptr, 1, "w");
    EXPECT_EQ(call.KeysLen(), 0);
    EXPECT_EQ(call.AppendKeys("12#"), 3);
    other.AppendKeys("9");
    EXPECT_EQ(call.KeysLen(), 3);
    EXPECT_EQ(m.CellText(2, monitor::kCellKeys), "12#");  // mode 1: the keys waiting
    std::string keys;
    // Taking stops at '#' and returns 2 for "12". The cell is empty afterwards, so the '#' was
    // taken too, since mode 1 shows the waiting keys.
    EXPECT_EQ(call.GetKeys(keys, 4, 1, '#'), 2);
    EXPECT_EQ(keys, "12");
    EXPECT_EQ(m.CellText(2, monitor::kCellKeys), "");
    // Mode 2 shows the taken keys as stars, so taking 2 of "345" shows "**".
    modes.mode = 2;  // the keys taken, as stars
    call.AppendKeys("345");
    EXPECT_EQ(call.GetKeys(keys, 2, 1, '#'), 2);
    EXPECT_EQ(m.CellText(2, monitor::kCellKeys), "**");
    call.ClearKeys();
    EXPECT_EQ(call.KeysLen(), 0);
    EXPECT_EQ(other.KeysLen(), 1);  // only its own line's keys
    // The monitor is removed before the modes object goes out of scope.
    monitor::SetMonitor(nullptr);
    m.SetKeyDisplayModes(nullptr);
}

// A line of another card, recording what is asked of it.
class PartnerCall : public TagKvCall {
  public:
    // Each LinkTo and UnlinkTo request is recorded as (dest, mode) and returns 0.
    explicit PartnerCall(int line) : TagKvCall(nullptr, line, "partner") {}
    int LinkTo(int dest, int mode) override {
        links.push_back({dest, mode});
        return 0;
    }
    int UnlinkTo(int dest, int mode) override {
        unlinks.push_back({dest, mode});
        return 0;
    }
    std::vector<std::pair<int, int>> links;
    std::vector<std::pair<int, int>> unlinks;
};

class Directory : public telephony::CallDirectory {
  public:
    // Only the one stored call is known; any other line number, or no call, gives kCardNone and
    // null.
    TagKvCall* GetCall(int lineNo, uint8_t& kind) override {
        if (call == nullptr || lineNo != call->lineNo) {
            kind = telephony::kCardNone;
            return nullptr;
        }
        kind = this->kind;
        return call;
    }
    TagKvCall* call = nullptr;
    uint8_t kind = telephony::kCardPhys;
};

class VirLink : public TempDirTest {
  protected:
    // TearDown clears the global call directory, because tests install one that lives on their
    // stack.
    void SetUp() override {
        TempDirTest::SetUp();
        app::CreateLogFp("msg_log.txt", 2100000, true, true);
        call.SetClock(clock);
    }
    void TearDown() override {
        telephony::SetCallDirectory(nullptr);
        app::DeleteLogFp();
        TempDirTest::TearDown();
    }
    std::string Log() {
        app::DeleteLogFp();
        return ReadAll("msg_log.txt");
    }

    platform::ManualClock clock{0, 1'700'000'000};
    TagVirCall call{nullptr, 2, "v"};
};

TEST_F(VirLink, LinkToIsRefusedForEveryLineOfThisSystem) {
    // A link to itself or to a negative line fails with -1 before any lookup, so destLine=2 is
    // never logged.
    EXPECT_EQ(call.LinkTo(2, 0), -1);  // itself
    EXPECT_EQ(call.LinkTo(-1, 0), -1);
    // With no directory installed, the lookup fails with -200.
    EXPECT_EQ(call.LinkTo(5, 0), -200);  // no line host
    Directory directory;
    PartnerCall board(7);
    directory.call = &board;
    telephony::SetCallDirectory(&directory);
    EXPECT_EQ(call.LinkTo(6, 0), -200);  // no such line
    // A physical line (type 1) and a virtual line (type 2) are both refused and logged with their
    // type, and the partner is never asked.
    EXPECT_EQ(call.LinkTo(7, 1), -200);  // a board line
    directory.kind = telephony::kCardVir;
    EXPECT_EQ(call.LinkTo(7, 0), -200);
    EXPECT_EQ(call.Linked(), nullptr);
    EXPECT_TRUE(board.links.empty());

    std::string log = Log();
    EXPECT_NE(log.find(" [lcnt=2, GetCall(destLine=5) is NULL]\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" [lcnt=2, GetCall(destLine=6) is NULL]\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" [lcnt=2, GetCall(destLine=7) type=1]\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" [lcnt=2, GetCall(destLine=7) type=2]\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("destLine=2"), std::string::npos) << log;
}

TEST_F(VirLink, LinkToASipLineWithoutSoundCard) {
    Directory directory;
    PartnerCall sip(7);
    directory.call = &sip;
    directory.kind = telephony::kCardSip;
    telephony::SetCallDirectory(&directory);
    // The link is made and the partner asked, but the sound card cannot be opened.
    EXPECT_EQ(call.LinkTo(7, 0), -1);
    EXPECT_EQ(call.Linked(), &sip);
    EXPECT_EQ(sip.links, (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_FALSE(call.IsMediaRunning());

    // A negative line gives -1. Another line gives -2 and keeps the link.
    EXPECT_EQ(call.UnlinkTo(-1, 0), -1);
    EXPECT_EQ(call.UnlinkTo(8, 0), -2);  // not the linked line: the link stays
    EXPECT_EQ(call.Linked(), &sip);
    // Unlinking the linked line asks the partner once, with (2, 0).
    EXPECT_EQ(call.UnlinkTo(7, 0), 0);
    EXPECT_EQ(call.Linked(), nullptr);
    EXPECT_EQ(sip.unlinks, (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_EQ(call.UnlinkTo(7, 0), -2);  // nothing linked
    // UnlinkCall with nothing linked returns -1, while UnlinkAll still returns 0.
    EXPECT_EQ(call.UnlinkCall(), -1);
    EXPECT_EQ(call.UnlinkAll(), 0);

    std::string log = Log();
    // The channel is created and started as channel 0, the input open fails, and EndRtp runs
    // through its logged steps.
    for (const char* line : {
             " [lcnt=2, TagVirCall::StartRtp::ms_external_channel_create : mChannel=0, ret=0]\n",
             " [lcnt=2, TagVirCall::StartRtp::ms_external_channel_start : mChannel=0, ret=0]\n",
             " [lcnt=2, waveInOpen Err. [2]]\n",
             " [lcnt=2, EndRtp()1...]\n",
             " [lcnt=2, EndRtp()2...]\n",
             " [lcnt=2, EndRtp().]\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    EXPECT_EQ(log.find("waveOutOpen"), std::string::npos) << log;
}

TEST_F(VirLink, LinesLinkedBothWaysUnlinkOnce) {
    TagVirCall other(nullptr, 3, "w");
    other.SetClock(clock);
    // The lines are linked to each other directly, without the directory.
    call.LinkCall(&other);
    other.LinkCall(&call);
    ASSERT_EQ(call.Linked(), &other);
    ASSERT_EQ(other.Linked(), &call);
    // UnlinkAll on one side clears both links.
    EXPECT_EQ(call.UnlinkAll(), 0);
    EXPECT_EQ(call.Linked(), nullptr);
    EXPECT_EQ(other.Linked(), nullptr);
    // A null link is refused with -1.
    EXPECT_EQ(call.LinkCall(nullptr), -1);
}

}  // namespace
