// The board driver on the software board: line names, "Card.ini", conference gains and
// group allocation on both card generations, links through groups and the switch, fax.
#include <fstream>
#include <thread>

#include "media/fax_code.h"
#include "media/fax_page.h"

#include "tests/telephony/board/board_fixture.h"

namespace board_test {
namespace {

using telephony::kAnalogNone;
using telephony::kAnalogTrunk;
using telephony::kAnalogUser;
using telephony::TagDjDigitDrive;

// 60 digital and 8 analog lines. Each analog kind gets its own prefix, and the undefined kind 7 is
// named like kAnalogNone.
TEST_F(BoardTest, NamesSixtyDigitalAndEightAnalogLines) {
    Open(Cfg(60, {kAnalogUser, kAnalogUser, kAnalogTrunk, kAnalogNone, kAnalogUser, kAnalogTrunk, 7, kAnalogNone}));
    ASSERT_EQ(drive_->status, 0);
    // The count covers digital and analog lines together: 60 + 8.
    ASSERT_EQ(drive_->telCount, 68);
    std::string name;
    for (int i = 0; i < 60; ++i) {
        char want[16];
        std::snprintf(want, sizeof want, "E1:%02d", i);
        ASSERT_EQ(drive_->LineName(i, name), 0);
        EXPECT_EQ(name, want);
    }
    const char* analog[] = {"A_IN:60", "A_IN:61", "A_EX:62", "A_UN:63", "A_IN:64", "A_EX:65", "A_UN:66", "A_UN:67"};
    for (int i = 0; i < 8; ++i) {
        drive_->LineName(60 + i, name);
        EXPECT_EQ(name, analog[i]);
        // The drive's name and the line object's own name must agree.
        EXPECT_EQ(lines_[60 + i]->name, analog[i]);
    }
    // One past the last line fails and leaves the name empty; -1 fails too.
    EXPECT_EQ(drive_->LineName(68, name), -1);
    EXPECT_EQ(name, "");
    EXPECT_EQ(drive_->LineName(-1, name), -1);
    EXPECT_EQ(Digital(0).lineType, telephony::kLineDig);
    EXPECT_EQ(Analog(60).lineType, telephony::kLineAIn);
    EXPECT_EQ(Analog(62).lineType, telephony::kLineAEx);
    // Asking for a line outside the board yields no line object.
    EXPECT_EQ(drive_->MakeLine(68, 68), nullptr);
}

TEST_F(BoardTest, ABoardWithoutChannelsIsNotUsable) {
    Open(Cfg(0));
    // With zero digital channels the drive reports status -1 and makes no lines.
    EXPECT_EQ(drive_->status, -1);
    EXPECT_EQ(drive_->telCount, 0);
}

TEST(CardIni, OptionsAreOnUnlessTurnedOff) {
    struct Case {
        const char* text;
        bool conf, fax;
    } cases[] = {
        {"", true, true},
        {"conf = no\n", false, true},
        {"FAX=maybe\n", true, true},
        {"\tFax=\t0\nCONF=FALSE\n", false, false},
        {"CONF=NO\nCONF=yes\n", true, true},
        {"XCONF=NO\n", true, true},
    };
    // mkdtemp replaces the XXXXXX in place with a fresh directory name.
    char dir[] = "/tmp/windrelle_cardini_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/Card.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is read. Each case overwrites the file.
        std::ofstream(path) << c.text;
        // Both start false, so the empty case shows that ReadCardIni itself sets an option that is
        // not turned off.
        bool conf = false, fax = false;
        // The cases show the rules: keys and values ignore case and surrounding blanks, an unknown
        // value like "maybe" leaves the option on, a later line overrides an earlier one, and
        // "XCONF" is not taken as CONF.
        TagDjDigitDrive::ReadCardIni(path, conf, fax);
        EXPECT_EQ(conf, c.conf);
        EXPECT_EQ(fax, c.fax);
    }
    std::remove(path.c_str());
    ::rmdir(dir);
}

TEST_F(BoardTest, CardIniTurnsConferencesOff) {
    // The file is written before Open so the drive finds it when it starts.
    WriteAll("Card.ini", "conf = no\n");
    Open(Cfg(30));
    EXPECT_EQ(drive_->ConfGroupCount(), 0);
    // Turning conferences off leaves the fax channels as they were.
    EXPECT_EQ(drive_->FaxCount(), 2);
}

TEST(JoinGain, ByCardGenerationVolumeAndLineType) {
    using telephony::kLineAEx;
    using telephony::kLineAIn;
    using telephony::kLineDig;
    struct Case {
        bool second;
        int volume;
        int lineType;
        int gain;
    } cases[] = {
        {true, 100, kLineDig, -8},  {true, 100, kLineAEx, -1}, {true, 100, kLineAIn, -16},
        {false, 100, kLineDig, 0},  {false, 100, kLineAIn, 0}, {true, 50, kLineDig, -19},
        {true, 150, kLineDig, 3},   {false, 50, kLineDig, -63}, {false, 150, kLineDig, 63},
        {true, 0, kLineDig, -30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.second << " " << c.volume << " " << c.lineType);
        // On the second generation the gain depends on volume and line type: at 100 a digital line
        // gives -8 and an extension -16, and volume 0 gives -30. The first generation gives 0 at
        // 100 and reaches -63 and 63 at volumes 50 and 150.
        EXPECT_EQ(TagDjDigitDrive::JoinGain(c.second, c.volume, c.lineType), c.gain);
    }
}

TEST_F(BoardTest, SecondGenerationAllocatesAfterTheLastGroup) {
    // Second card generation with 8 conference groups.
    Open(Cfg(30, {}, 2, 8));
    ASSERT_TRUE(drive_->SecondGeneration());
    // The search starts after the last allocated group, 0 at first.
    for (int id = 1; id <= 5; ++id) EXPECT_EQ(drive_->AllocConfGroup(), id);
    EXPECT_EQ(drive_->AllocConfGroup(), 6);  // group 0 is free, but 6 comes first
    EXPECT_EQ(drive_->AllocConfGroup(), 7);
    // After 7 the search wraps round to group 0, the last free one.
    EXPECT_EQ(drive_->AllocConfGroup(), 0);  // round again
    // All 8 groups are taken.
    EXPECT_EQ(drive_->AllocConfGroup(), -1);
    // Freeing a group id outside 0 to 7 changes nothing, so the call must not fail or crash.
    drive_->FreeConfGroup(99);  // outside: ignored
}

TEST_F(BoardTest, FirstGenerationPrefersTheChipWithMostFreeResources) {
    // First card generation with 32 groups; the jump to 16 below shows chip 1's groups start at
    // 16.
    Open(Cfg(30, {}, 1, 32));
    ASSERT_FALSE(drive_->SecondGeneration());
    ASSERT_EQ(drive_->ConfGroupCount(), 32);
    EXPECT_EQ(drive_->AllocConfGroup(), 0);
    // Chip 0 gets busy: the next group comes from chip 1.
    for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(drive_->AddToConf(0, ch, false), 0);
    EXPECT_EQ(drive_->AllocConfGroup(), 16);
    EXPECT_EQ(drive_->AllocConfGroup(), 17);
}

TEST_F(BoardTest, JoiningAChannelOfAnotherGroupMovesIt) {
    Open(Cfg(30));
    // The first two allocations on a fresh board.
    int a = drive_->AllocConfGroup(), b = drive_->AllocConfGroup();
    ASSERT_EQ(drive_->AddToConf(a, 3, false), 0);
    EXPECT_EQ(board_->ConfGroupOf(0, 3), a);
    // The board answers -5 (in another group): the channel is taken out and joined again.
    ASSERT_EQ(drive_->AddToConf(b, 3, false), 0);
    EXPECT_EQ(board_->ConfGroupOf(0, 3), b);
    // Channel 3 has already left group a, so taking it out of a fails.
    EXPECT_EQ(drive_->SubFromConf(a, 3), -1);  // not in that group
    EXPECT_EQ(drive_->SubFromConf(b, 3), 0);
}

TEST_F(BoardTest, LinkingThroughConferenceGroups) {
    Open(Cfg(30));
    Answered(0);
    Answered(1);
    EXPECT_EQ(Digital(0).LinkTo(1, 0), 0);
    EXPECT_EQ(Digital(0).LinkTo(1, 0), 1);  // already a member: its line number
    std::vector<int> lines, listen, modes;
    // Returns the group's id and fills lines with every member, the owner included.
    int group = Digital(0).GetLinkList(lines, listen, modes);
    EXPECT_GE(group, 0);
    EXPECT_EQ(lines, (std::vector<int>{0, 1}));
    EXPECT_EQ(drive_->ConfGroupOf(1), group);
    EXPECT_EQ(drive_->ConfOwnerOf(1), 0);
    EXPECT_EQ(Digital(2).ListenTo(2, 0), -1);  // itself
    EXPECT_EQ(Digital(2).ListenTo(30, 0), -1);  // outside the board

    // The joined line's UnlinkAll asks the owner to let it go; the owner's group closes.
    EXPECT_EQ(Digital(1).UnlinkAll(), 0);
    // Afterwards no line, the owner's link record or the board still refers to a group.
    EXPECT_EQ(drive_->ConfGroupOf(1), -1);
    EXPECT_EQ(Digital(0).link.group, -1);
    EXPECT_TRUE(Digital(0).link.members.empty());
    EXPECT_EQ(board_->ConfGroupOf(0, 0), -1);
    // With no link left, unlinking gives -2.
    EXPECT_EQ(Digital(0).UnlinkTo(1, 0), -2);
}

TEST_F(BoardTest, LinkingThroughTheSwitchTakesOnePair) {
    // Without conference groups every link goes through the switch, which holds one pair at a
    // time.
    WriteAll("Card.ini", "CONF=NO\n");
    Open(Cfg(30, {kAnalogUser, kAnalogUser}));
    EXPECT_EQ(Digital(0).LinkTo(1, 0), 0);
    EXPECT_TRUE(HistoryHas(0, "linked 1"));
    // The one pair is taken by the 0–1 link.
    EXPECT_EQ(Digital(0).LinkTo(2, 0), -2);
    EXPECT_EQ(Digital(0).ListenTo(2, 0), -2);  // no groups
    EXPECT_EQ(Digital(0).UnlinkTo(1, 0), 0);
    EXPECT_TRUE(HistoryHas(0, "unlinked 1"));
    EXPECT_EQ(Analog(30).LinkTo(0, 0), -1);  // an extension cannot take a trunk
    // One extension can link to another.
    EXPECT_EQ(Analog(30).LinkTo(31, 0), 0);
    EXPECT_TRUE(HistoryHas(31, "linked 30"));
    EXPECT_EQ(Digital(2).LinkTo(31, 0), -1);  // the extension is linked already
}

// A one-page fax file of a few black rows.
void WriteFaxFile(const std::string& name) {
    // A page written with the standard code table. Each of the 5 rows is kFaxRowBytes bytes of
    // 0x0F. An ASSERT failure returns only from this helper, not from the test.
    media::FaxPageFile page(media::FaxCodeTable::Standard(), true);
    ASSERT_TRUE(page.Create(name));
    std::string row(media::kFaxRowBytes, '\x0F');
    for (int i = 0; i < 5; ++i) page.AddRow(reinterpret_cast<const uint8_t*>(row.data()));
    ASSERT_TRUE(page.Finish());
}

TEST_F(BoardTest, FaxSendAndReceive) {
    Open(Cfg(30));
    Answered(0);
    WriteFaxFile("out.tif");
    Digital(0).SetFaxLocalId("0123456789012345678901234");
    // Sending a good one-page file returns 1.
    EXPECT_EQ(Digital(0).SendFax("out.tif"), 1);
    EXPECT_TRUE(HistoryHas(0, "faxsent out.tif"));
    EXPECT_EQ(Digital(0).SendFax("missing.tif"), -3);
    // Seven bytes that begin like a TIFF header but hold no fax.
    WriteAll("junk.tif", std::string("II*\0fax", 7));
    EXPECT_EQ(Digital(0).SendFax("junk.tif"), -3);  // no fax file
    // With nothing queued at the far end, receiving gives -1.
    EXPECT_EQ(Digital(0).RecvFax("in.tif"), -1);  // nobody sends
    // Queues a file for the far end to send; a bad file then gives -3 on the receiving side.
    ASSERT_EQ(board_->QueueFax(0, "junk.tif"), "");
    EXPECT_EQ(Digital(0).RecvFax("in.tif"), -3);
    ASSERT_EQ(board_->QueueFax(0, "out.tif"), "");
    EXPECT_EQ(Digital(0).RecvFax("in.tif"), 1);  // pages
    // The received file is byte for byte the file that was sent.
    EXPECT_EQ(ReadAll("in.tif"), ReadAll("out.tif"));
    int busy = -1, total = -1;
    Digital(0).GetFaxResource(busy, total);
    // After each fax its channel is free again; there are 2 in all.
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(total, 2);
}

TEST_F(BoardTest, WithoutAFreeFaxChannelAFaxGivesMinusOne) {
    telephony::SoftBoardConfig cfg = Cfg(30);
    // The board has no fax channels, so neither direction can get one.
    cfg.faxChannels = 0;
    Open(cfg);
    Answered(0);
    WriteFaxFile("out.tif");
    EXPECT_EQ(Digital(0).SendFax("out.tif"), -1);
    EXPECT_EQ(Digital(0).RecvFax("in.tif"), -1);
    int busy = -1, total = -1;
    Digital(0).GetFaxResource(busy, total);
    EXPECT_EQ(total, 0);
}

// Line 0 linked to line 1 sends while line 1 receives, on the real clock: each side waits
// for the other machine. While lines 1 and 2 wait with both fax channels, line 0 finds none.
TEST_F(BoardTest, AFaxPassesBetweenTwoLinkedChannels) {
    telephony::SoftBoardConfig cfg = Cfg(30);
    // A one-second fax time keeps the test short on the system clock.
    cfg.faxSeconds = 1;
    // The board, driver and three lines are built by hand on the system clock, so the threads
    // really wait for each other.
    board_ = std::make_shared<telephony::SoftBoard>(cfg, platform::SystemClock());
    drive_ = std::make_unique<telephony::TagDjSs1Drive>(board_, board_, platform::SystemClock());
    for (int i = 0; i < 3; ++i) lines_.push_back(drive_->MakeLine(i, i));
    for (int ch : {0, 1, 2}) {
        ASSERT_EQ(board_->Ring(ch, "8001", "114"), "");
        // Each of the three channels gets a call and answers it.
        ASSERT_EQ(Digital(ch).WaitRing(10), 0);
    }
    ASSERT_EQ(Digital(0).LinkTo(1, 0), 0);
    WriteFaxFile("page.tif");
    int received = 0, farReceived = 0;
    // While they wait, each receiving thread holds one of the two fax channels.
    std::thread receiver([&] { received = Digital(1).RecvFax("got.tif"); });
    std::thread farReceiver([&] { farReceived = Digital(2).RecvFax("far.tif"); });
    int busy = 0, total = 0;
    // Polls every 10 ms, for at most about 10 s, until both channels are busy.
    for (int i = 0; i < 1000 && busy < 2; ++i) {
        platform::SleepMs(10);
        Digital(0).GetFaxResource(busy, total);
    }
    EXPECT_EQ(busy, 2);
    EXPECT_EQ(Digital(0).SendFax("page.tif"), -1);
    ASSERT_EQ(board_->QueueFax(2, "page.tif"), "");  // line 2's far end sends
    farReceiver.join();
    EXPECT_EQ(farReceived, 1);
    EXPECT_EQ(Digital(0).SendFax("page.tif"), 1);
    receiver.join();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(ReadAll("got.tif"), ReadAll("page.tif"));
    EXPECT_EQ(ReadAll("far.tif"), ReadAll("page.tif"));
    EXPECT_TRUE(HistoryHas(0, "faxsent page.tif"));
    EXPECT_TRUE(HistoryHas(1, "faxreceived got.tif"));
    EXPECT_TRUE(HistoryHas(2, "faxreceived far.tif"));
}

}  // namespace
}  // namespace board_test

namespace board_test {
namespace {

using telephony::kAnalogNone;
using telephony::kAnalogTrunk;
using telephony::kAnalogUser;
using telephony::TagDjDigitDrive;

TEST_F(BoardTest, TheBoardsConfigurationFile) {
    struct Case {
        const char* text;
        // An empty string here means the file must parse, and the first case must then give the
        // values checked below.
        const char* error;  // part of the message, or "" when the file is good
    } cases[] = {
        {"DIGITAL = 60 // two trunks\nanalog=2*USER,trunk,NONE\nConference=1\nGROUPS=64\nFAX=0\nFSK=no\nSERIAL=77\n", ""},
        {"DIGITAL=45\n", "line 1: DIGITAL must be a multiple of 30"},
        {"DIGITAL=1950\n", "DIGITAL must be"},
        {"\n\nANALOG=USER,PHONE\n", "line 3: ANALOG lists"},
        {"ANALOG=300*USER\n", "ANALOG lists"},
        {"ANALOG=USER,,USER\n", "ANALOG lists"},
        {"CONFERENCE=3\n", "CONFERENCE is 0, 1 or 2"},
        {"GROUPS=0\n", "GROUPS is 1 to 512"},
        {"FSK=maybe\n", "FSK is YES or NO"},
        {"COLOUR=RED\n", "unknown key COLOUR"},
        {"DIGITAL\n", "not KEY=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteAll("SoftBoard.cfg", c.text);
        telephony::SoftBoardConfig cfg;
        std::string error;
        bool ok = telephony::ReadSoftBoardConfig("SoftBoard.cfg", cfg, error);
        // A parse succeeds exactly when the case expects no error.
        EXPECT_EQ(ok, *c.error == 0);
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(cfg.digital, 60);
            EXPECT_EQ(cfg.analogKinds, (std::vector<int>{kAnalogUser, kAnalogUser, kAnalogTrunk, kAnalogNone}));
            EXPECT_EQ(cfg.confGeneration, 1);
            EXPECT_EQ(cfg.confGroups, 64);
            EXPECT_EQ(cfg.faxChannels, 0);
            EXPECT_FALSE(cfg.fsk);
            EXPECT_EQ(cfg.serial, 77);
        }
    }
    telephony::SoftBoardConfig cfg;
    std::string error;
    // A missing file is a failure, not an empty configuration.
    EXPECT_FALSE(telephony::ReadSoftBoardConfig("missing.cfg", cfg, error));
    // The board opens with the serial number it was given.
    cfg.serial = 4321;
    Open(cfg);
    // The serial number reaches the driver's static card number as text.
    EXPECT_EQ(TagDjDigitDrive::CardSerialNumber(), "4321");
}

}  // namespace
}  // namespace board_test
