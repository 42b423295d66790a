// SIP lines called by SIPp: the windrelle binary in a temporary directory, its line
// scripts answering, playing, collecting keys and hanging up, seen only from outside.
#include <string>

#include "tests/telephony/sip/sip_fixture.h"

namespace sip_test {
namespace {

// The callee number chooses what the call does: "slow" rings for 3 s before the answer,
// "long" plays a 10 s prompt, "quick" waits for the caller to hang up; every call then
// plays the prompt, collects keys up to "#" and hangs up.
const char* const kIvrScript =
    "SetEndKey(\"#\")\n"
    "k = \"\"\n"
    "n = \"\"\n"
    "d = \"\"\n"
    "Print(\"ready\")\n"
    "WaitRing(60)\n"
    "GetCallerId(n)\n"
    "GetCalleeId(d)\n"
    "Print(\"call from \" + n + \" to \" + d)\n"
    "if(d == \"slow\")\n{\nSleep(3)\n}\n"
    "Answer(1)\n"
    "if(d == \"long\")\n{\nPlay(\"long.voc\")\nPrint(\"prompt ended\")\n}\n"
    "if(d == \"quick\")\n{\nSleep(0)\n}\n"
    "Play(\"prompt.voc\")\n"
    "GetKeys(k, 8, 20)\n"
    "Print(\"keys \" + k)\n"
    "Hangup()\n"
    "OnDisconn()\n"
    "Print(\"gone\")\n";

// One second of A-law that is not silence, different in every byte position.
std::string Prompt() {
    std::string prompt(8000, '\0');
    uint32_t x = 12345;
    for (char& c : prompt) {
        x = x * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(x >> 16);
        c = static_cast<char>(b == 0xD5 ? 0x55 : b);
    }
    return prompt;
}

class SipLines : public SipSystem {
  protected:
    // SIPp's exit status for a call that must be refused with status, offering codec.
    int Refused(const std::string& status, const std::string& codec) {
        return SippWith(Instantiate("refused.xml", {{"[refusal]", status}, {"[codec]", codec}}), "114", "-m 1");
    }

    void StartIvr(int lines = 1, const std::string& keys = "", int rtpPorts = 40) {
        WriteAll("prompt.voc", Prompt());
        WriteAll("long.voc", std::string(80000, '\x55'));
        Start(lines, kIvrScript, keys, rtpPorts, true);
        ASSERT_TRUE(WaitForText("_stdout0.txt", "ready"));
    }

    // What the scripts of lines 0 and 1 printed.
    std::string Printed() { return ReadAll("_stdout0.txt") + ReadAll("_stdout1.txt"); }

    // A whole call with keys; the audio the line sent is checked against the prompt.
    void CallWithKeys(int calls) {
        RtpCapture capture;
        ASSERT_EQ(Sipp("call_keys.xml", "114", "-m 1 -key capport " + std::to_string(capture.Port()) + " -d 2500"), 0);
        const uint32_t start = platform::TickCount();
        while (CountOf(Printed(), "keys 123") < calls && platform::TickCount() - start < kWaitMs) platform::SleepMs(50);
        ASSERT_EQ(CountOf(Printed(), "keys 123"), calls) << Printed();
        const std::string heard = capture.Payload();
        EXPECT_NE(heard.find(Prompt()), std::string::npos) << "the prompt did not arrive whole, " << heard.size() << " bytes";
        for (int size : capture.Sizes()) EXPECT_EQ(size, 160);
        for (int type : capture.Types()) EXPECT_EQ(type, 8);
    }
};

TEST_F(SipLines, ACallIsAnsweredHearsThePromptAndItsKeysReachTheScript) {
    StartIvr();
    const std::string list = ReadAll("LinesList.txt");
    EXPECT_NE(list.find("     0  SIP   SIP:00\n"), std::string::npos) << list;
    EXPECT_NE(list.find("     1  VIR   VirtualLine0#\n"), std::string::npos) << list;
    CallWithKeys(1);
    EXPECT_NE(ReadAll("_stdout0.txt").find("call from 8001 to 114"), std::string::npos);
}

TEST_F(SipLines, ACallerWhoGivesUpOrHangsUpEarlyLeavesTheLineToTheNextCall) {
    StartIvr();
    // CANCEL while it rings: 487. Either the script took the call (then it sees the
    // caller gone and waits again) or the call ended before the line took it.
    ASSERT_EQ(Sipp("cancel.xml", "slow", "-m 1"), 0);
    const uint32_t start = platform::TickCount();
    while (platform::TickCount() - start < kWaitMs && CountOf(ReadAll("_stdout0.txt"), "gone") == 0 &&
           RunLog().find("ended before the line took it") == std::string::npos)
        platform::SleepMs(50);
    if (CountOf(ReadAll("_stdout0.txt"), "call from 8002") > 0) {
        ASSERT_TRUE(WaitForText("_stdout0.txt", "gone"));
        ASSERT_TRUE(WaitForText("_stdout0.txt", "ready", 2));
    } else {
        ASSERT_NE(RunLog().find("ended before the line took it"), std::string::npos);
    }
    // BYE during a long prompt: the prompt ends at once and OnDisconn() runs.
    ASSERT_EQ(Sipp("short_call.xml", "long", "-m 1 -d 600"), 0);
    ASSERT_TRUE(WaitForText("_stdout0.txt", "gone", 2));
    EXPECT_EQ(ReadAll("_stdout0.txt").find("prompt ended"), std::string::npos);
    CallWithKeys(1);
}

TEST_F(SipLines, CallsNoLineCanTakeAreRefused) {
    // The only SIP line's script never waits for a call.
    Start(1, "Print(\"ready\")\nSleep(600)\n");
    ASSERT_TRUE(WaitForText("_stdout0.txt", "ready"));
    EXPECT_EQ(Refused("486", "8"), 0);
    // No codec in common.
    EXPECT_EQ(Refused("488", "9"), 0);
}

TEST_F(SipLines, CallsFromOutsideSipAllowAreRefused) {
    WriteAll("prompt.voc", Prompt());
    Start(1, kIvrScript, "SIP_ALLOW = 10.0.0.0/8, 192.168.1.7\n");
    ASSERT_TRUE(WaitForText("_stdout0.txt", "ready"));
    EXPECT_EQ(Refused("403", "8"), 0);
    EXPECT_NE(RunLog().find("refused (not in SIP_ALLOW)"), std::string::npos);
    EXPECT_EQ(ReadAll("_stdout0.txt").find("call from"), std::string::npos);
}

TEST_F(SipLines, AHundredCallsInARowLeaveNoLineBusyAndNoPortTaken) {
    // Two lines (one takes a call while the other returns to waiting) and two RTP port
    // pairs: a call that kept its line or its ports would stop the calls after it.
    StartIvr(2, "", 4);
    ASSERT_TRUE(WaitForText("_stdout1.txt", "ready"));
    ASSERT_EQ(Sipp("short_call.xml", "quick", "-m 100 -l 1 -r 20 -d 50"), 0);
    const uint32_t start = platform::TickCount();
    while (CountOf(Printed(), "gone") < 100 && platform::TickCount() - start < kWaitMs) platform::SleepMs(50);
    EXPECT_EQ(CountOf(Printed(), "gone"), 100);
    CallWithKeys(1);
    EXPECT_EQ(RunLog().find("no RTP port free"), std::string::npos);
}

}  // namespace
}  // namespace sip_test
