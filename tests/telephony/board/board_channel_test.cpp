// The board channels and SS1 signalling on the software board: incoming calls with their
// numbers, play, record, keys, the far end's release, outgoing calls and their failures,
// and the analog channels' ringing, hook and calls.
#include <algorithm>
#include <cstring>

#include "media/wave_file.h"
#include "telephony/board/dj_digit_call.h"
#include "tests/telephony/board/board_fixture.h"

namespace board_test {
namespace {

using telephony::kAnalogTrunk;
using telephony::kAnalogUser;
using telephony::kCallConnected;
using telephony::kCallDialling;
using telephony::kCallReleased;

TEST_F(BoardTest, AnIncomingCallIsTakenWithItsNumbers) {
    Open(Cfg(30));
    ASSERT_EQ(board_->Ring(3, "8001", "114"), "");
    EXPECT_EQ(Digital(3).WaitRing(10), 0);
    EXPECT_EQ(Digital(3).State(), kCallConnected);
    std::string number;
    EXPECT_EQ(Digital(3).GetCallerId(number), 4);
    EXPECT_EQ(number, "8001");
    EXPECT_EQ(Digital(3).GetCalleeId(number), 3);
    EXPECT_EQ(number, "114");
    EXPECT_EQ(Digital(3).direction, 0);
    EXPECT_NE(board_->Status(3).find("state=CONN"), std::string::npos);
    EXPECT_NE(board_->Ring(3, "1", "2"), "");  // busy now

    Digital(3).Hangup();
    EXPECT_EQ(Digital(3).State(), kCallReleased);
    EXPECT_NE(board_->Status(3).find("state=FREE call=0"), std::string::npos);
}

TEST_F(BoardTest, TheBoardWakesALineWhenItsCallArrives) {
    Open(Cfg(30));
    Digital(0).Wake().TryTake();
    Digital(1).Wake().TryTake();
    ASSERT_EQ(board_->Ring(0, "1", "2"), "");
    EXPECT_TRUE(Digital(0).Wake().TryTake());
    EXPECT_FALSE(Digital(1).Wake().TryTake());
    // A line that is gone is not woken (its wake event went with it).
    lines_[1].reset();
    EXPECT_EQ(board_->Ring(1, "1", "2"), "");
}

TEST_F(BoardTest, WaitRingOfZeroReturnsAtOnce) {
    Open(Cfg(30));
    EXPECT_EQ(Digital(0).WaitRing(0), -1);
    EXPECT_EQ(Digital(0).direction, -1);
    EXPECT_NE(board_->Status(0).find("direction=none"), std::string::npos);
}

TEST_F(BoardTest, WaitRingEndsWhenTheScriptIsStopped) {
    Open(Cfg(30));
    Digital(0).SetAbort(true);
    EXPECT_EQ(Digital(0).WaitRing(10), 0);
    EXPECT_EQ(Digital(0).State(), telephony::kCallIdle);
}

TEST_F(BoardTest, PlayLastsTheSoundAndEndsOnAKeyOrTheFarEndsRelease) {
    Open(Cfg(30));
    WriteVoice("hello.voc", 600);
    WriteVoice("long.voc", 5000);
    Answered(0);
    uint32_t start = clock_.TickCount();
    EXPECT_EQ(Digital(0).Play("hello.voc", 1, 0), 1);
    EXPECT_GE(clock_.TickCount() - start, 600u);
    EXPECT_TRUE(HistoryHas(0, "played HELLO.VOC"));
    // A WAV file plays for the time its header gives: 8000 bytes of 16-bit sound, 500 ms.
    std::vector<uint8_t> pcm(8000, 0);
    ASSERT_TRUE(media::WriteWaveFile("lin.wav", media::HeaderFor(media::kVoiceLinear16, 8000, false), pcm.data(), pcm.size()));
    start = clock_.TickCount();
    EXPECT_EQ(Digital(0).Play("lin.wav", 0, 0), 1);
    EXPECT_GE(clock_.TickCount() - start, 500u);
    EXPECT_LT(clock_.TickCount() - start, 900u);

    // A key pressed during the prompt breaks it; the key stays for GetKeys.
    ASSERT_EQ(board_->SendKeys(0, "5", 0, 300), "");
    EXPECT_EQ(Digital(0).Play("long.voc", 1, 0), 0);
    EXPECT_EQ(Digital(0).Keys().Waiting(), "5");
    // With a key waiting, a breakable play does not start.
    board_->ClearHistory(0);
    EXPECT_EQ(Digital(0).Play("long.voc", 1, 0), 1);
    EXPECT_FALSE(HistoryHas(0, "played"));
    Digital(0).ClearKeys();

    // The far end hangs up half a second into the prompt.
    ASSERT_EQ(board_->FarHangup(0, 500), "");
    EXPECT_EQ(Digital(0).Play("long.voc", 0, 0), 0);
    EXPECT_EQ(Digital(0).State(), kCallReleased);
    EXPECT_LT(clock_.TickCount() - start, 5000u + 600u);
    EXPECT_TRUE(HistoryHas(0, "farhangup"));
    EXPECT_TRUE(HistoryHas(0, "released"));
}

// The script goes on playing before it sees that the caller hung up during a prompt: the
// board's history shows no play after the release, since nobody heard one.
TEST_F(BoardTest, NoPlayIsNotedAfterTheFarEndReleased) {
    Open(Cfg(30));
    WriteVoice("long.voc", 5000);
    WriteVoice("next.voc", 600);
    Answered(0);
    ASSERT_EQ(board_->FarHangup(0, 500), "");
    EXPECT_EQ(Digital(0).Play("long.voc", 0, 0), 0);
    EXPECT_EQ(Digital(0).Play("next.voc", 0, 0), 0);
    const std::vector<std::string> history = board_->History(0);
    const auto gone = std::find(history.begin(), history.end(), "farhangup");
    ASSERT_NE(gone, history.end());
    EXPECT_NE(std::find(history.begin(), gone, "played LONG.VOC"), gone);
    for (auto it = gone; it != history.end(); ++it) EXPECT_NE(it->rfind("played", 0), 0u) << *it;
    EXPECT_NE(board_->Status(0).find("played=1 "), std::string::npos) << board_->Status(0);
}

TEST_F(BoardTest, PlayOfAMissingFileFails) {
    Open(Cfg(30));
    Answered(0);
    EXPECT_LT(Digital(0).Play("nothing.voc", 0, 0), 0);
    EXPECT_EQ(Digital(0).State(), kCallConnected);
}

TEST(ScanKeys, EndKeyCases) {
    struct Case {
        const char* buffer;
        int max;
        char endKey;
        bool complete;
        const char* out;
        size_t scanned;
    } cases[] = {
        {"12.5", 10, '*', true, "12.", 3},   // "*" as end key: "." ends too, and is kept
        {"12*5", 10, '.', true, "12*", 3},
        {"12#5", 10, '#', true, "12", 3},    // "#" is not kept
        {"12#5", 10, '9', true, "12", 3},    // with any end key "#" ends
        {"1295", 10, '9', true, "129", 3},
        {"12#5", 10, 0, false, "12#5", 0},   // without an end key only the length ends it
        {"12345", 3, 0, true, "123", 3},
        {"", 3, '#', false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        std::string out;
        size_t scanned = 0;
        EXPECT_EQ(telephony::ScanKeys(c.buffer, c.max, c.endKey, out, scanned), c.complete);
        EXPECT_EQ(out, c.out);
        if (c.complete) {
            EXPECT_EQ(scanned, c.scanned);
        }
    }
}

TEST_F(BoardTest, GetKeysTakesTheFarEndsKeysUpToTheEndKey) {
    Open(Cfg(30));
    Answered(0);
    ASSERT_EQ(board_->SendKeys(0, "12#5", 0, 100), "");
    std::string keys;
    EXPECT_EQ(Digital(0).GetKeys(keys, 10, 20, '#'), 2);
    EXPECT_EQ(keys, "12");
    EXPECT_EQ(Digital(0).KeysLen(), 1);  // the 5 stays
    // A time-out hands over what came and fails.
    EXPECT_EQ(Digital(0).GetKeys(keys, 10, 2, '#'), -1);
    EXPECT_EQ(keys, "5");
    EXPECT_EQ(Digital(0).KeysLen(), 0);
    // The far end hangs up while the line waits for keys.
    ASSERT_EQ(board_->FarHangup(0, 300), "");
    EXPECT_EQ(Digital(0).GetKeys(keys, 10, 20, '#'), -1);
    EXPECT_EQ(Digital(0).State(), kCallReleased);
}

TEST_F(BoardTest, RecordWritesAWavFileOfTheRecordedTime) {
    Open(Cfg(30));
    Answered(0);
    EXPECT_EQ(Digital(0).Record("msg.wav", 1, 1), 1);  // ran to its limit
    std::string wav = ReadAll("msg.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(wav.size() - wav.find("data") - 8, 8192u);
    EXPECT_TRUE(HistoryHas(0, "recorded msg.wav 8192"));

    // "#" ends a recording.
    ASSERT_EQ(board_->SendKeys(0, "#", 0, 400), "");
    EXPECT_EQ(Digital(0).Record("short.raw", 30, 1), 0);
    size_t bytes = ReadAll("short.raw").size();
    EXPECT_GE(bytes, 3200u);
    EXPECT_LT(bytes, 8000u);
    EXPECT_EQ(Digital(0).Record("/no/such/dir/x.wav", 5, 1), -1);
}

TEST_F(BoardTest, StartRecordIsConvertedWhenStopped) {
    Open(Cfg(30));
    Answered(0);
    EXPECT_EQ(Digital(0).StartRecord("bg.wav", 60), 0);
    clock_.Advance(500);
    Digital(0).Stop();
    std::string wav = ReadAll("bg.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(wav.size() - wav.find("data") - 8, 4000u);
}

TEST_F(BoardTest, OutgoingCallsAndTheirFailures) {
    Open(Cfg(30));
    Digital(0).SetCallerId("22223333");
    // Busy: Dial starts, CheckDial fails and hangs up.
    EXPECT_EQ(Digital(0).Dial("8888"), 0);
    EXPECT_EQ(Digital(0).direction, 1);
    EXPECT_TRUE(HistoryHas(0, "dialled 8888 22223333"));
    EXPECT_EQ(Digital(0).CheckDial(), 0);
    ASSERT_EQ(board_->Refuse(0, telephony::kDialBusy), "");
    EXPECT_EQ(Digital(0).CheckDial(), -3);
    EXPECT_EQ(Digital(0).State(), kCallReleased);
    EXPECT_NE(board_->Status(0).find("state=FREE"), std::string::npos);

    struct Case {
        int progress;
        int result;
    } failures[] = {{telephony::kDialNoUser, -3}, {telephony::kDialLineError, -1}, {telephony::kDialNoAnswer, -3}};
    for (const Case& c : failures) {
        SCOPED_TRACE(c.progress);
        ASSERT_EQ(Digital(0).Dial("8888"), 0);
        ASSERT_EQ(board_->Refuse(0, c.progress), "");
        EXPECT_EQ(Digital(0).CheckDial(), c.result);
        EXPECT_EQ(Digital(0).State(), kCallReleased);
    }

    // Answered: OutCall connects.
    ASSERT_EQ(board_->Ring(1, "1", "2"), "");  // not set for outgoing calls yet
    EXPECT_NE(board_->Ring(0, "1", "2"), "");  // channel 0 now is
    ASSERT_EQ(Digital(0).Dial("8888"), 0);
    ASSERT_EQ(board_->Answer(0), "");
    EXPECT_EQ(Digital(0).CheckDial(), 1);
    EXPECT_EQ(Digital(0).State(), kCallConnected);
    EXPECT_EQ(Digital(0).CheckDial(), 1);
    Digital(0).Hangup();
    EXPECT_EQ(Digital(0).CheckDial(), -3);
}

TEST_F(BoardTest, OutCallThatNobodyAnswersTimesOutAsAFailure) {
    Open(Cfg(30));
    uint32_t start = clock_.TickCount();
    EXPECT_EQ(Digital(0).OutCall("8888"), -2);
    EXPECT_GE(clock_.TickCount() - start, 45000u);
    EXPECT_EQ(Digital(0).State(), kCallReleased);
}

TEST_F(BoardTest, DialOnABlockedChannelFailsAfterTheIdleWait) {
    Open(Cfg(30));
    ASSERT_EQ(board_->Block(0, true), "");
    EXPECT_EQ(Digital(0).Dial("8888"), -1);
    EXPECT_EQ(Digital(0).State(), kCallReleased);
    EXPECT_EQ(Digital(0).Blocked(), 1);  // the main window shows the trunk blocked
    EXPECT_NE(board_->Ring(0, "1", "2"), "");
    ASSERT_EQ(board_->Block(0, false), "");
    EXPECT_NE(board_->Status(0).find("state=FREE"), std::string::npos);
    Digital(0).IsOnline();
    EXPECT_EQ(Digital(0).Blocked(), 0);
}

TEST_F(BoardTest, HangupKeepsTheDialFailedState) {
    Open(Cfg(30));
    for (int kept : {telephony::kCallDialFailedToState, telephony::kCallIdle, telephony::kCallDisconnHandled}) {
        Digital(0).SetState(kept);
        Digital(0).Hangup();
        EXPECT_EQ(Digital(0).State(), kept);
    }
    Digital(0).SetState(kCallDialling);
    Digital(0).Hangup();
    EXPECT_EQ(Digital(0).State(), kCallReleased);
}

TEST_F(BoardTest, SetKeysSendsDtmf) {
    Open(Cfg(30));
    Answered(0);
    EXPECT_EQ(Digital(0).SetKeys("12#"), 0);
    EXPECT_NE(board_->Status(0).find("sent=12#"), std::string::npos);
}

TEST(CallerDisplay, MessageSumsToZero) {
    std::string msg = telephony::TagDjUserCall::CallerDisplayMessage(12, 14, 9, 5, "8001");
    ASSERT_EQ(msg.size(), 15u);
    EXPECT_EQ(msg[0], 0x04);
    EXPECT_EQ(msg[1], 12);
    EXPECT_EQ(msg.substr(2, 12), "121409058001");
    unsigned sum = 0;
    for (unsigned char c : msg) sum += c;
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_EQ(telephony::TagDjUserCall::CallerDisplayMessage(1, 1, 1, 1, std::string(400, '9').c_str()).size(), 258u);
}

TEST_F(BoardTest, AnExtensionIsRungWithCallerDisplayAndAnswered) {
    Open(Cfg(30, {kAnalogUser, kAnalogTrunk}));
    auto& ext = Analog(30);
    EXPECT_EQ(ext.MakeRing("8001"), 0);
    EXPECT_EQ(ext.State(), kCallDialling);
    EXPECT_TRUE(HistoryHas(30, "ringing"));
    bool display = false;
    for (const std::string& h : board_->History(30)) {
        display |= h.size() == 8 + 12 && h.compare(0, 8, "display ") == 0 && h.substr(16) == "8001";
    }
    EXPECT_TRUE(display);
    EXPECT_EQ(ext.GetHookState(), 0);
    ASSERT_EQ(board_->SetHook(30, true), "");
    EXPECT_EQ(ext.GetHookState(), 1);
    EXPECT_EQ(ext.State(), kCallConnected);
    EXPECT_EQ(ext.MakeRing("1"), 0);  // off hook: nothing
    EXPECT_EQ(ext.State(), kCallConnected);
    EXPECT_EQ(ext.OutCall("123"), -1);  // an extension cannot call out
    EXPECT_EQ(ext.State(), kCallReleased);
}

TEST_F(BoardTest, AnExtensionRecordingEndedByHashIsAWavFile) {
    Open(Cfg(30, {kAnalogUser}));
    auto& ext = Analog(30);
    ASSERT_EQ(board_->SetHook(30, true), "");
    ASSERT_EQ(ext.GetHookState(), 1);
    ASSERT_EQ(board_->SendKeys(30, "#", 0, 500), "");
    EXPECT_EQ(ext.Record("x.WAV", 10, 1), 0);
    EXPECT_EQ(ReadAll("x.WAV").compare(0, 4, "RIFF"), 0);
    // The handset goes down during a prompt.
    WriteVoice("long.voc", 5000);
    ASSERT_EQ(board_->FarHangup(30, 400), "");
    EXPECT_EQ(ext.Play("long.voc", 0, 0), 0);
    EXPECT_EQ(ext.State(), kCallReleased);
}

TEST_F(BoardTest, AnAnalogTrunkDialsOut) {
    Open(Cfg(30, {kAnalogTrunk}));
    auto& trunk = Analog(30);
    EXPECT_EQ(trunk.OutCall("5551234"), -2);  // nobody answers
    EXPECT_TRUE(HistoryHas(30, "dialled 5551234"));
    EXPECT_NE(board_->Status(30).find("hook=on"), std::string::npos);
    // The far end answers while the trunk dials: the board's command needs a dialled call.
    EXPECT_NE(board_->Answer(30), "");
}

}  // namespace
}  // namespace board_test
