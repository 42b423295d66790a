// The channel base: slot order, construction, the operations that answer with a fixed
// result, the stored settings, IsRinging, and the online test with the talk-time limit.
#include "telephony/kv_call.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "telephony/kv_card.h"

namespace {

using telephony::TagKvCall;

class TestCall : public TagKvCall {
  public:
    explicit TestCall(int line = 3, std::string_view name = "TestLine")
        : TagKvCall(nullptr, line, name) {}
};

TEST(KvCall, OperationsInSlotOrder) {
    // Every name in the order of kKvCallOperationNames; each numbered comment gives the slot of
    // the name after it, and the last entry is the destructor's slot.
    const std::vector<std::string> documented = {
        "ReLoopPlay", "SetCallerId", "SetSubAddr", "SetFirstCalleeId", "OpenLine", "CloseLine",
        "ClearKeys", "OutCall", "WaitRing", "IsRings", "SetCharge", "Answer", "IsRinging",
        "SipGetPeerMsg", "Reserved14", "Play", "PlayMemVoice", "StartLoopPlay", "PcPlay",
        "IsPcPlayEnd", "Record", "StartRecord", "GetKeys", "SetKeyTime", "SetKeys", "KeysLen",
        "Stop", "Hangup", "Reserved28", "Reserved29", "GetCallerId", "GetCalleeId",
        "GetFirstCalleeId", "SetFaxLocalId", "GetFaxResource", "SendFax", "RecvFax", "Reserved37",
        "TxtSpeak", "TxtSpeakToFile", "SetNobkringAns", "GetNobkringAns", "SetVolume",
        "SetBusyPara", "SetRingbackPara", "SetSignalFreqPara", "EnableLineSpeaker", "LinkTo",
        "UnlinkTo", "UnlinkAll", "ListenTo", "GetLinkList", "SetBreak", "Dial",
        // 54 - 66
        "ImSend", "ImTest", "ImRead", "ImRecv", "ImMsgGetField", "ImMakeAns", "ImMsgFree",
        "ImMakeReq", "ImFileSend", "ImFileRecv", "ImFileCheck", "ImFileEnd", "ImFileProcAnswer",
        // 67
        "CheckDial", "MakeRing", "GetHookState", "TransferTo", "IsOnline", "LinkCall", "UnlinkCall",
        "StartRtp", "EndRtp", "GetCallType", "SendFskMsg", "RecvFskMsg", "SipGetDestAddr",
        "SipGetAccAddr", "SipSetDialRoute", "SipGetRtpCount",
        // 83 - 85
        "SetOnSipGetAccPwd", "SetOnSipGetAccPwdIp", "SetOnSipRegisterNotify",
        // 86 - 96
        "CreateConfRoom", "JoinConfRoom", "LeaveConfRoom", "CloseConfRoom", "StartConfRoomRecord",
        "StopConfRoomRecord", "StartConfMemberRecord", "StopConfMemberRecord", "StartConfRoomPlay",
        "IsConfRoomPlayEnd", "StopConfRoomPlay",
        // 97 - 105
        "SipProxyRecv", "SipProxyGetField", "SipProxyAddField", "SipProxyRemoveField",
        "SipProxySend", "SipProxySendEx", "SipProxyDirAns", "SipProxySendKeepAlives",
        "SipUnregisterSpecUser",
        // 106
        "SipSetRtpAddr", "SetSigPara", "SetSigParaText", "SipGetAccStat", "IsMediaOk", "GetChState",
        "~TagKvCall"};
    // A wrong count in this list fails here rather than as a long whole-vector mismatch.
    ASSERT_EQ(documented.size(), 113u);
    // Copies the built-in array into a vector so the whole list compares with one EXPECT_EQ.
    std::vector<std::string> actual(std::begin(telephony::kKvCallOperationNames),
                                    std::end(telephony::kKvCallOperationNames));
    // Names and order are compared together, so a moved or renamed slot fails here.
    EXPECT_EQ(actual, documented);
    // Fixed slot numbers that other code refers to.
    EXPECT_EQ(actual[28], "Reserved28");
    // ImSend at 54 matches the "54 - 66" comment in the list; the other checks pin the first names
    // of later ranges.
    EXPECT_EQ(actual[54], "ImSend");
    EXPECT_EQ(actual[86], "CreateConfRoom");
    EXPECT_EQ(actual[97], "SipProxyRecv");
}

TEST(KvCall, Construction) {
    // A 100-character name is cut to its first 80 characters.
    TestCall call(7, std::string(100, 'n'));
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.name, std::string(80, 'n'));
    EXPECT_EQ(call.lineNo, 7);
    EXPECT_FALSE(call.IsAbort());
    EXPECT_EQ(call.Blocked(), 0);
    EXPECT_EQ(call.State(), telephony::kCallIdle);
    EXPECT_EQ(call.prevState, -1);
    // All three volume slots start at 100, which SetVolumeLevels relies on when it checks the
    // slots a level leaves alone.
    EXPECT_EQ(call.volume[0], 100);
    EXPECT_EQ(call.volume[1], 100);
    EXPECT_EQ(call.volume[2], 100);
    EXPECT_EQ(call.closed, 0);
    EXPECT_EQ(call.breakOnKey, 1);
    EXPECT_EQ(call.Keys().Length(), 0u);
    EXPECT_EQ(call.sigRawLen, 0);
    EXPECT_EQ(call.sigRawRecvLen, 0);
    // Both signalling parameters stay -1 until SetSigPara stores one.
    EXPECT_EQ(call.sigPara[0], -1);
    EXPECT_EQ(call.sigPara[1], -1);
    EXPECT_EQ(call.Linked(), nullptr);
    EXPECT_EQ(call.IsPcPlayEnd(), 1);  // no player
}

// Every operation whose base behaviour is a fixed result, with the state it leaves
// (kKeep: the state it found).
TEST(KvCall, FixedResults) {
    // A marker outside the state values used here, meaning the state must be the one set before
    // the call.
    constexpr int kKeep = -100;
    // Outputs that some cases write through references; their values afterwards are not checked.
    std::string s1 = "x", s2 = "y", s3 = "z", s4 = "w";
    int i1 = 5, i2 = 6;
    std::vector<int> v1, v2, v3;
    telephony::ImFileSendOutputs out5;
    telephony::ImFileRecvOutputs out6;
    telephony::ImReqFields req{};
    telephony::SipNotifyRoutine routine;
    // result is what run must return; state is the raw state value expected afterwards, or kKeep.
    struct Case {
        const char* name;
        // Takes TagKvCall&, so each lambda calls the operation through the base type.
        std::function<int(TagKvCall&)> run;
        int result;
        int state;
    };
    // Among these cases only OutCall, WaitRing, IsRings, CheckDial and Hangup set a state; every
    // other one keeps what it found.
    const std::vector<Case> cases = {
        {"OutCall", [](TagKvCall& c) { return c.OutCall("123"); }, 0, 1},
        {"WaitRing", [](TagKvCall& c) { return c.WaitRing(10); }, 0, 1},
        {"IsRings", [](TagKvCall& c) { return c.IsRings(0); }, 1, 6},
        {"CheckDial", [](TagKvCall& c) { return c.CheckDial(); }, 1, 1},
        {"Hangup", [](TagKvCall& c) { return c.Hangup(), 0; }, 0, 2},
        {"SetCharge", [](TagKvCall& c) { return c.SetCharge(0); }, 1, kKeep},
        {"Answer 0", [](TagKvCall& c) { return c.Answer(0); }, 0, kKeep},
        {"Answer 7", [](TagKvCall& c) { return c.Answer(7); }, 7, kKeep},
        {"Reserved14", [](TagKvCall& c) { return c.Reserved14(); }, 0, kKeep},
        {"Reserved28", [](TagKvCall& c) { return c.Reserved28(); }, 0, kKeep},
        {"Reserved29", [](TagKvCall& c) { return c.Reserved29(); }, 0, kKeep},
        {"PlayMemVoice",
         [](TagKvCall& c) {
             const unsigned char data[4] = {1, 2, 3, 4};
             return c.PlayMemVoice(data, 0, 4, 0, 1);
         },
         0, kKeep},
        {"Record", [](TagKvCall& c) { return c.Record("a.wav", 5, 1); }, 0, kKeep},
        {"StartRecord", [](TagKvCall& c) { return c.StartRecord("a.wav", 5); }, 0, kKeep},
        {"GetKeys", [&](TagKvCall& c) { return c.GetKeys(s1, 4, 5, '#'); }, 0, kKeep},
        {"SetKeys", [](TagKvCall& c) { return c.SetKeys("123"); }, 0, kKeep},
        {"KeysLen", [](TagKvCall& c) { return c.KeysLen(); }, 0, kKeep},
        {"SendFax", [](TagKvCall& c) { return c.SendFax("f.tif"); }, 0, kKeep},
        {"RecvFax", [](TagKvCall& c) { return c.RecvFax("f.tif"); }, 0, kKeep},
        {"TxtSpeakToFile", [](TagKvCall& c) { return c.TxtSpeakToFile("t", "p", 1, 1); }, 0, kKeep},
        {"TxtSpeak disabled", [](TagKvCall& c) { return c.TxtSpeak("t", 0, 0, 0); }, -1, kKeep},
        {"LinkTo", [](TagKvCall& c) { return c.LinkTo(1, 0); }, 0, kKeep},
        {"UnlinkTo", [](TagKvCall& c) { return c.UnlinkTo(1, 0); }, 0, kKeep},
        {"UnlinkAll", [](TagKvCall& c) { return c.UnlinkAll(); }, 0, kKeep},
        {"ListenTo", [](TagKvCall& c) { return c.ListenTo(1, 0); }, 0, kKeep},
        {"GetLinkList", [&](TagKvCall& c) { return c.GetLinkList(v1, v2, v3); }, 0, kKeep},
        {"Dial", [](TagKvCall& c) { return c.Dial("123"); }, 0, kKeep},
        {"MakeRing", [](TagKvCall& c) { return c.MakeRing("123"); }, 0, kKeep},
        {"GetHookState", [](TagKvCall& c) { return c.GetHookState(); }, 0, kKeep},
        {"TransferTo", [](TagKvCall& c) { return c.TransferTo("123"); }, 0, kKeep},
        {"LinkCall", [](TagKvCall& c) { return c.LinkCall(&c); }, 0, kKeep},
        {"StartRtp", [](TagKvCall& c) { return c.StartRtp(); }, 0, kKeep},
        {"EndRtp", [](TagKvCall& c) { return c.EndRtp(); }, 0, kKeep},
        {"GetCallType", [](TagKvCall& c) { return c.GetCallType(); }, 0, kKeep},
        {"SendFskMsg", [](TagKvCall& c) { return c.SendFskMsg(1, "m", 2); }, 0, kKeep},
        {"IsMediaOk", [](TagKvCall& c) { return c.IsMediaOk() ? 1 : 0; }, 1, kKeep},
        {"GetChState", [](TagKvCall& c) { return c.GetChState(); }, 0, kKeep},
        {"SetSigParaText", [](TagKvCall& c) { return c.SetSigParaText(1, "t"); }, 0, kKeep},
        // SIP, instant messages, SIP conference rooms
        {"SipGetDestAddr", [&](TagKvCall& c) { return c.SipGetDestAddr("a", s1); }, -1, kKeep},
        {"SipGetAccAddr", [&](TagKvCall& c) { return c.SipGetAccAddr("a", "b", s1, i1); }, -1,
         kKeep},
        {"SipSetDialRoute", [](TagKvCall& c) { return c.SipSetDialRoute("a", "b"); }, 0, kKeep},
        {"SipGetRtpCount", [&](TagKvCall& c) { return c.SipGetRtpCount(i1, i2); }, 0, kKeep},
        {"SipSetRtpAddr", [](TagKvCall& c) { return c.SipSetRtpAddr("a", 5060, "b"); }, 0, kKeep},
        {"SipGetAccStat", [](TagKvCall& c) { return c.SipGetAccStat("a"); }, 0, kKeep},
        {"SetOnSipGetAccPwd", [&](TagKvCall& c) { return c.SetOnSipGetAccPwd(routine); }, 0, kKeep},
        {"SetOnSipGetAccPwdIp", [&](TagKvCall& c) { return c.SetOnSipGetAccPwdIp(routine); }, 0,
         kKeep},
        {"SetOnSipRegisterNotify", [&](TagKvCall& c) { return c.SetOnSipRegisterNotify(routine); },
         0, kKeep},
        {"ImSend", [](TagKvCall& c) { return c.ImSend("to", "t", "d"); }, 0, kKeep},
        {"ImTest", [](TagKvCall& c) { return c.ImTest(); }, 0, kKeep},
        {"ImRead", [&](TagKvCall& c) { return c.ImRead(s1, s2, s3, s4); }, 0, kKeep},
        {"ImRecv", [&](TagKvCall& c) { return c.ImRecv(s1, s2); }, 0, kKeep},
        {"ImMsgGetField", [&](TagKvCall& c) { return c.ImMsgGetField("m", "f", "d", s1); }, 0,
         kKeep},
        {"ImMakeAns", [](TagKvCall& c) { return c.ImMakeAns("m", 200, "a", "b", "c", "d"); }, 0,
         kKeep},
        {"ImMsgFree", [](TagKvCall& c) { return c.ImMsgFree("m"); }, 0, kKeep},
        {"ImMakeReq", [&](TagKvCall& c) { return c.ImMakeReq(req, s1); }, 0, kKeep},
        {"ImFileSend", [&](TagKvCall& c) { return c.ImFileSend("t", out5); }, 0, kKeep},
        {"ImFileRecv", [&](TagKvCall& c) { return c.ImFileRecv(1, "t", 2, out6); }, 0, kKeep},
        {"ImFileCheck", [&](TagKvCall& c) { return c.ImFileCheck(1, s1, s2); }, 0, kKeep},
        {"ImFileEnd", [](TagKvCall& c) { return c.ImFileEnd(1); }, 0, kKeep},
        {"ImFileProcAnswer", [](TagKvCall& c) { return c.ImFileProcAnswer("t"); }, 0, kKeep},
        {"SipProxyRecv", [&](TagKvCall& c) { return c.SipProxyRecv(s1, s2, s3, s4); }, 0, kKeep},
        {"SipProxyGetField", [&](TagKvCall& c) { return c.SipProxyGetField("m", "f", "d", s1); }, 0,
         kKeep},
        {"SipProxyAddField", [](TagKvCall& c) { return c.SipProxyAddField("m", "f", "v", 1); }, 0,
         kKeep},
        {"SipProxyRemoveField", [](TagKvCall& c) { return c.SipProxyRemoveField("m", "f"); }, 0,
         kKeep},
        {"SipProxySend", [](TagKvCall& c) { return c.SipProxySend("m", "t"); }, 0, kKeep},
        {"SipProxySendEx", [](TagKvCall& c) { return c.SipProxySendEx("m", "t", 1); }, 0, kKeep},
        {"SipProxyDirAns", [](TagKvCall& c) { return c.SipProxyDirAns("m", 200, "t"); }, 0, kKeep},
        {"SipProxySendKeepAlives", [](TagKvCall& c) { return c.SipProxySendKeepAlives("a", "b"); },
         0, kKeep},
        {"SipUnregisterSpecUser", [](TagKvCall& c) { return c.SipUnregisterSpecUser("u"); }, 0,
         kKeep},
        {"CreateConfRoom", [&](TagKvCall& c) { return c.CreateConfRoom(i1, i2); }, -1, kKeep},
        {"JoinConfRoom", [](TagKvCall& c) { return c.JoinConfRoom(1, 1, 0); }, -1, kKeep},
        {"LeaveConfRoom", [](TagKvCall& c) { return c.LeaveConfRoom(1, 1); }, -1, kKeep},
        {"CloseConfRoom", [](TagKvCall& c) { return c.CloseConfRoom(1, 1); }, -1, kKeep},
        {"StopConfRoomRecord", [](TagKvCall& c) { return c.StopConfRoomRecord(1, 1, 2); }, -1,
         kKeep},
        {"StartConfMemberRecord", [&](TagKvCall& c) { return c.StartConfMemberRecord(1, "f", i1); },
         -1, kKeep},
        {"StopConfMemberRecord", [](TagKvCall& c) { return c.StopConfMemberRecord(2); }, -1, kKeep},
        {"IsConfRoomPlayEnd", [](TagKvCall& c) { return c.IsConfRoomPlayEnd(1, 1, 2); }, -1, kKeep},
        {"StopConfRoomPlay", [](TagKvCall& c) { return c.StopConfRoomPlay(1, 1, 2); }, -1, kKeep},
    };
    // Each case runs on a fresh channel from both idle and connected, so a fixed state must be
    // reached from either and kKeep is checked against two different starting states.
    for (const Case& c : cases) {
        for (int before : {telephony::kCallIdle, telephony::kCallConnected}) {
            TestCall call;
            call.SetState(before);
            // The case name in the message shows which case failed.
            EXPECT_EQ(c.run(call), c.result) << c.name;
            EXPECT_EQ(call.State(), c.state == kKeep ? before : c.state) << c.name;
        }
    }
}

TEST(KvCall, PlaceholderOutputs) {
    TestCall call;
    // Presets that show which outputs the base overwrites: the conference room numbers stay, the
    // record and play ids become 0.
    int sipRoom = 1, roomId = 0, id = 99;
    EXPECT_EQ(call.CreateConfRoom(sipRoom, roomId), -1);
    EXPECT_EQ(sipRoom, 1);  // the caller's presets stay
    EXPECT_EQ(roomId, 0);
    EXPECT_EQ(call.StartConfRoomRecord(1, 1, "r.wav", id), -1);
    // The id is zeroed even though the operation fails with -1.
    EXPECT_EQ(id, 0);
    id = 99;
    EXPECT_EQ(call.StartConfRoomPlay(1, 1, "p.wav", id), -1);
    EXPECT_EQ(id, 0);

    std::string a = "old", b = "old";
    // Both strings are emptied, whatever they held before.
    EXPECT_EQ(call.SipGetPeerMsg(a, b, 4096), 0);
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");
    // The FSK message, the fax resources and the three number getters likewise report zeroes and
    // empty strings instead of leaving the caller's values.
    int n = 5;
    a = "old";
    EXPECT_EQ(call.RecvFskMsg(n, a, 100), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(a, "");
    int f1 = 3, f2 = 4;
    call.GetFaxResource(f1, f2);
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 0);
    // Pointers to the three virtual getters, called through .* so each one dispatches on call.
    for (auto get :
         {&TagKvCall::GetCallerId, &TagKvCall::GetCalleeId, &TagKvCall::GetFirstCalleeId}) {
        a = "old";
        EXPECT_EQ((call.*get)(a), 0);
        EXPECT_EQ(a, "");
    }
}

TEST(KvCall, StoredSettings) {
    TestCall call;
    // Setters that only store their arguments in the public fields checked below.
    call.SetCallerId("8001");
    call.SetSubAddr("s1", "s2");
    // The second argument is kept in firstCalleeValue.
    call.SetFirstCalleeId("114", 3);
    EXPECT_EQ(call.callerIdOut, "8001");
    EXPECT_EQ(call.subAddr[0], "s1");
    EXPECT_EQ(call.subAddr[1], "s2");
    EXPECT_EQ(call.firstCalleeId, "114");
    EXPECT_EQ(call.firstCalleeValue, 3);

    call.CloseLine();
    EXPECT_EQ(call.closed, 1);
    call.OpenLine();
    EXPECT_EQ(call.closed, 0);
    // SetKeyTime answers with the time it stored.
    EXPECT_EQ(call.SetKeyTime(9), 9);
    EXPECT_EQ(call.keyTime, 9);
    call.SetNobkringAns(1);
    EXPECT_EQ(call.GetNobkringAns(), 1);
    call.SetBreak(0);
    // SetBreak sets breakOnKey, which a waiting play consults for a key press (see
    // KeyStopsWaitingPlay).
    EXPECT_EQ(call.breakOnKey, 0);

    TestCall other;
    // UnlinkCall clears the link set here and answers 0.
    call.SetLinked(&other);
    EXPECT_EQ(call.UnlinkCall(), 0);
    EXPECT_EQ(call.Linked(), nullptr);

    // Tones are keyed by their first value: the second SetTone for 250 replaces the first, leaving
    // one entry whose parameters start with 9.
    call.SetTone({250, {1, 2, 3, 4, 5, 6, 7, 8, 9}});
    call.SetTone({250, {9, 8, 7, 6, 5, 4, 3, 2, 1}});
    ASSERT_EQ(call.tones.size(), 1u);
    EXPECT_EQ(call.tones.at(250).para[0], 9);
    call.ClearTones();
    EXPECT_TRUE(call.tones.empty());
}

TEST(KvCall, SetVolumeLevels) {
    struct Case {
        int level;
        int changed;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 0}, {-1, 0}, {3, 0}};
    for (const Case& c : cases) {
        TestCall call;
        // A fresh channel per case, so only this level's change differs from the default 100.
        call.SetVolume(40, c.level);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(call.volume[i], i == c.changed ? 40 : 100) << "level " << c.level;
        }
    }
}

TEST(KvCall, SetSigParaKinds) {
    TestCall call;
    // Kind 1 stores into sigPara[0] and kind 2 into sigPara[1]; any other kind answers -1 and
    // leaves both entries as they were, so 44 never appears.
    EXPECT_EQ(call.SetSigPara(1, 11), 0);
    EXPECT_EQ(call.SetSigPara(2, 22), 0);
    EXPECT_EQ(call.SetSigPara(3, 33), -1);
    EXPECT_EQ(call.SetSigPara(0, 44), -1);
    EXPECT_EQ(call.sigPara[0], 11);
    EXPECT_EQ(call.sigPara[1], 22);
}

// A channel whose ring test and numbers are its own, to see what IsRinging takes from them.
class RingingCall : public TestCall {
  public:
    // The result IsRings gives; IsRinging's answer follows it.
    int rings = 0;
    int IsRings(int mode) override {
        lastMode = mode;
        return rings;
    }
    // Fixed numbers, so the test can tell whether IsRinging copied them.
    int GetCallerId(std::string& number) override {
        number = "8001";
        return 0;
    }
    int GetCalleeId(std::string& number) override {
        number = "114";
        return 0;
    }
    // -1 until IsRinging calls IsRings, so 2 afterwards proves it asked with that mode.
    int lastMode = -1;
};

TEST(KvCall, IsRingingFillsNumbersOnlyWhenRinging) {
    RingingCall call;
    std::string caller = "old", callee = "old";
    // IsRinging asks IsRings with mode 2 and, on 0, returns 0 without touching either number.
    EXPECT_EQ(call.IsRinging(caller, callee), 0);
    EXPECT_EQ(call.lastMode, 2);
    EXPECT_EQ(caller, "old");
    EXPECT_EQ(callee, "old");

    call.rings = -1;  // any result but 0 takes the numbers
    // The IsRings result is returned as is, and the numbers come from the overridden getters.
    EXPECT_EQ(call.IsRinging(caller, callee), -1);
    EXPECT_EQ(caller, "8001");
    EXPECT_EQ(callee, "114");

    TestCall base;  // the base rings at once and has empty numbers
    caller = callee = "old";
    // The base IsRings answers 1 and moves the channel to kCallRinging, so IsRinging fetches the
    // base getters' empty numbers.
    EXPECT_EQ(base.IsRinging(caller, callee), 1);
    EXPECT_EQ(base.State(), telephony::kCallRinging);
    EXPECT_EQ(caller, "");
    EXPECT_EQ(callee, "");
}

TEST(KvCard, SipNoneDriveHasNoLines) {
    // A card type with no lines: status 0, no telephone lines, and requests for a line name or a
    // line fail without changing the output.
    telephony::TagSipNoneDrive card;
    EXPECT_EQ(card.status, 0);
    EXPECT_EQ(card.telCount, 0);
    std::string name = "old";
    EXPECT_EQ(card.LineName(0, name), -1);
    EXPECT_EQ(name, "old");
    EXPECT_EQ(card.MakeLine(0, 0), nullptr);
}

}  // namespace
