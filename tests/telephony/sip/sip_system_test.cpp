// SIP lines called by SIPp: the windrelle binary in a temporary directory, its line
// scripts answering, playing, collecting keys and hanging up, seen only from outside.
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/telephony/sip/sip_fixture.h"

namespace sip_test {
namespace {

// The callee number chooses what the call does: "slow" rings for 3 s before the answer,
// "long" plays a 10 s prompt, "quick" waits for the caller to hang up; every call then
// plays the prompt, collects keys up to "#" ("twice" a second time) and hangs up.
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
    "if(d == \"twice\")\n{\nGetKeys(k, 8, 20)\nPrint(\"tones \" + k)\n}\n"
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

TEST_F(SipLines, ARoutedNumberReachesOnlyItsLines) {
    StartIvr(2, "SIP_ROUTES = 114:1\n");
    ASSERT_TRUE(WaitForText("_stdout1.txt", "ready"));
    CallWithKeys(1);
    EXPECT_NE(ReadAll("_stdout1.txt").find("call from 8001 to 114"), std::string::npos);
    EXPECT_EQ(ReadAll("_stdout0.txt").find("call from"), std::string::npos);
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

TEST_F(SipLines, CallsNoLineCanTakeAreRefusedAndHostileInputIsDropped) {
    // The only SIP line's script never waits for a call.
    Start(1, "Print(\"ready\")\nSleep(600)\n", "SIP_INVITE_RATE = 5\n");
    ASSERT_TRUE(WaitForText("_stdout0.txt", "ready"));
    EXPECT_EQ(Refused("486", "8"), 0);
    // No codec in common.
    EXPECT_EQ(Refused("488", "9"), 0);

    // Garbage, truncated requests and an INVITE whose description lies, straight to the
    // SIP port; then a flood of INVITEs: beyond 5 a second they get 503.
    int fd = BindLoopback(0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(sipPort_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::string> junk = {std::string(1400, '\xff'), "INVITE", "INVITE sip:x SIP/2.0\r\nVia: ;;;\r\n\r\n",
                                     "SIP/2.0 200 OK\r\nCSeq: 99999999999999999999 INVITE\r\n\r\n",
                                     "INVITE sip:114@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKx\r\n"
                                     "From: <sip:a@b>;tag=1\r\nTo: <sip:114@127.0.0.1>\r\nCall-ID: junk1\r\nCSeq: 1 INVITE\r\n"
                                     "Content-Type: application/sdp\r\nContent-Length: 5000\r\n\r\nv=0\r\nm=audio 99999"};
    for (int round = 0; round < 20; ++round)
        for (const std::string& j : junk) ::sendto(fd, j.data(), j.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    SippWith(Instantiate("refused.xml", {{"[refusal]", "503"}, {"[codec]", "8"}}), "114", "-m 40 -r 200");
    EXPECT_NE(RunLog().find("too many INVITEs from 127.0.0.1"), std::string::npos);
    platform::SleepMs(1100);  // a new second: the rate counts again
    EXPECT_EQ(Refused("486", "8"), 0);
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

// A phone without telephone events: a re-INVITE moves its audio to another port, it
// sends keys as SIP INFO and then as tones in its audio.
TEST_F(SipLines, ReInvitesAreFollowedAndKeysComeBySipInfoAndInTheAudio) {
    StartIvr();
    RtpCapture first, second;
    int rc = -1;
    std::thread caller([&] {
        rc = Sipp("call_info.xml", "twice",
                  "-m 1 -key capport " + std::to_string(first.Port()) + " -key capport2 " + std::to_string(second.Port()) +
                      " -d 1500");
    });
    bool keys = WaitForText("_stdout0.txt", "keys 45");
    const std::string log = RunLog();
    size_t at = log.find("answered, RTP ");
    int port = at != std::string::npos ? std::atoi(log.c_str() + at + 14) : 0;
    if (keys && port > 0) first.SendTones(port, "78#");
    bool tones = WaitForText("_stdout0.txt", "tones 78");
    caller.join();
    ASSERT_TRUE(keys);
    EXPECT_TRUE(tones) << ReadAll("_stdout0.txt");
    EXPECT_EQ(rc, 0);
    EXPECT_GT(second.Sizes().size(), 10u);  // the audio followed the re-INVITE
}

// A line dials out through SIPp called parties: one that answers, one that is busy, one
// that never answers (the line gives up after SIP_DIAL_TIMEOUT) and a port where nobody
// listens; the results are the board's.
TEST_F(SipLines, OutgoingCallsGiveTheBoardsResults) {
    const int answer = FreePorts(1), busy = FreePorts(1), silent = FreePorts(1), dead = FreePorts(1);
    pid_t answering = StartSippServer(ScenarioPath("uas_answer.xml"), answer, "uas_answer.txt");
    pid_t refusing = StartSippServer(ScenarioPath("uas_busy.xml"), busy, "uas_busy.txt");
    pid_t ringing = StartSippServer(ScenarioPath("uas_noanswer.xml"), silent, "uas_noanswer.txt");
    platform::SleepMs(500);  // SIPp binds its ports
    auto route = [](int port) { return "SipSetDialRoute(\"127.0.0.1:" + std::to_string(port) + "\", \"\")\n"; };
    WriteAll("prompt.voc", Prompt());
    Start(1,
          "Print(\"ready\")\n" + route(answer) + "r = OutCall(\"200\")\nPrint(\"answered \" + r)\n"
              "Play(\"prompt.voc\")\nHangup()\n" + route(busy) + "r = OutCall(\"201\")\nPrint(\"busy \" + r)\n" +
              route(silent) + "r = OutCall(\"202\")\nPrint(\"no answer \" + r)\n" + route(dead) +
              "r = OutCall(\"203\")\nPrint(\"nobody \" + r)\nSleep(600)\n",
          "SIP_DIAL_TIMEOUT = 4\n");
    ASSERT_TRUE(WaitForText("_stdout0.txt", "nobody "));
    const std::string out = ReadAll("_stdout0.txt");
    EXPECT_NE(out.find("answered 0"), std::string::npos) << out;
    EXPECT_NE(out.find("busy -3"), std::string::npos) << out;
    EXPECT_NE(out.find("no answer -2"), std::string::npos) << out;
    EXPECT_NE(out.find("nobody -1"), std::string::npos) << out;
    EXPECT_EQ(WaitSipp(answering), 0) << ReadAll("uas_answer.txt");
    EXPECT_EQ(WaitSipp(refusing), 0) << ReadAll("uas_busy.txt");
    EXPECT_EQ(WaitSipp(ringing), 0) << ReadAll("uas_noanswer.txt");
}

// The card registers at a SIPp registrar that challenges; the password is used, never
// written anywhere.
TEST_F(SipLines, TheAccountRegistersWithDigestAuthentication) {
    const int port = FreePorts(1);
    pid_t registrar = StartSippServer(
        Instantiate("registrar.xml", {{"[user]", "alice"}, {"[password]", "s3cret-pw"}}), port, "registrar.txt");
    platform::SleepMs(500);
    Start(1,
          "Print(\"ready\")\ns = 0\ni = 0\nwhile(i < 300)\n{\ns = SipGetAccStat(\"\")\nif(s != 0)\n{\nbreak;\n}\n"
          "Sleep(0.1)\ni++\n}\nPrint(\"registration \" + s)\nSleep(600)\n",
          "SIP_REGISTRAR = 127.0.0.1:" + std::to_string(port) + "\nSIP_USER = alice\nSIP_PASSWORD = s3cret-pw\n");
    ASSERT_TRUE(WaitForText("_stdout0.txt", "registration "));
    EXPECT_NE(ReadAll("_stdout0.txt").find("registration 1"), std::string::npos) << ReadAll("_stdout0.txt");
    EXPECT_EQ(WaitSipp(registrar), 0) << ReadAll("registrar.txt");
    for (const std::string& text : {RunLog(), ReadAll("RawLog.txt"), ReadAll("out.txt"), ReadAll("err.txt")})
        EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
}

}  // namespace
}  // namespace sip_test
