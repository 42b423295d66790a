// The call-control built-ins: waiting for and answering calls, dialling out, hanging up,
// and the numbers of the call. Each passes its arguments to the channel operation of the
// same name; the dialling ones also keep the line's last dial failure code, which
// OnDisconn() returns.
//
// Hangup() releases the call through the channel's Hangup: the channel's state becomes 2
// (released), so the run loop diverts the script to its OnDisconn() handler right after
// the statement, as for a hang-up of the far end.
#include "telephony/line_sound.h"
#include "telephony/tel_builtin.h"

namespace telephony {
namespace {

// Numbers of this length or longer are refused with kNumberTooLong, the channel untouched.
constexpr size_t kMaxNumber = 100;
constexpr int kNumberTooLong = -100;

// A failed Dial or CheckDial: the dial-failure state in mode 1, else the failure code.
void DialFailed(TagKvCall& call, int result) {
    if (call.dialFailedMode == 1) {
        call.SetState(kCallDialFailedToState);
    } else {
        call.lastDialFailure = result;
    }
}

// GetCallerId and the like: the number into the variable, a non-empty one also logged.
int StoreNumber(TagKvCall& call, engine::TagVar& out, const char* what,
                int (TagKvCall::*get)(std::string&)) {
    std::string number;
    const int result = (call.*get)(number);
    if (!number.empty()) call.Log("%s=%s", what, number.c_str());
    out.SetText(number.c_str());
    return result;
}

TEL_BLOCKING_BUILTIN(WaitRing, { return call.WaitRing(Int(0)); })
TEL_BUILTIN(IsRings, { return call.IsRings(Int(0)); })
TEL_BUILTIN(IsRinging, {
    std::string caller, callee;
    const int result = call.IsRinging(caller, callee);
    if (result > 0) {
        Arg(0).SetText(caller.c_str());
        Arg(1).SetText(callee.c_str());
    }
    return result;
})
TEL_BUILTIN(Answer, { return call.Answer(Int(0) != 0 ? 1 : 0); })
TEL_BUILTIN(OutCall, {
    const int result = call.OutCall(Text(0).c_str());
    call.lastDialFailure = result;
    if (result < 0 && call.dialFailedMode == 1) call.SetState(kCallDialFailedToState);
    return result;
})
TEL_BUILTIN(Dial, {
    const std::string number = Text(0);
    if (number.size() >= kMaxNumber) return kNumberTooLong;
    const int result = call.Dial(number.c_str());
    if (result < 0) DialFailed(call, result);
    return result;
})
TEL_BUILTIN(CheckDial, {
    const int result = call.CheckDial();
    if (result < 0) DialFailed(call, result);
    return result;
})
TEL_BUILTIN(SetDialOn, {
    call.dialOn = Int(0);
    call.dialOnValue = Int(1);
    return call.dialOn;
})
TEL_BUILTIN(SetDialFailedTo, { return call.dialFailedMode = Int(0); })
TEL_BUILTIN(Hangup, {
    call.Hangup();
    return 0;
})
TEL_BUILTIN(MakeRing, { return call.MakeRing(Text(0).c_str()); })
TEL_BUILTIN(GetHookState, { return call.GetHookState(); })
TEL_BUILTIN(TransferTo, { return call.TransferTo(Text(0).c_str()); })
TEL_BUILTIN(OpenLine, {
    call.OpenLine();
    return 0;
})
TEL_BUILTIN(CloseLine, {
    call.CloseLine();
    return 0;
})
TEL_BUILTIN(GetCallerId, { return StoreNumber(call, Arg(0), "CallerId", &TagKvCall::GetCallerId); })
TEL_BUILTIN(GetCalleeId, { return StoreNumber(call, Arg(0), "CalleeId", &TagKvCall::GetCalleeId); })
TEL_BUILTIN(GetFirstCalleeId,
            { return StoreNumber(call, Arg(0), "FirstCalleeId", &TagKvCall::GetFirstCalleeId); })

const engine::BuiltinEntry kEntries[] = {
    {"WaitRing(", &engine::MakeBuiltin<TagWaitRing>},
    {"IsRings(", &engine::MakeBuiltin<TagIsRings>},
    {"IsRinging(", &engine::MakeBuiltin<TagIsRinging>},
    {"Answer(", &engine::MakeBuiltin<TagAnswer>},
    {"OutCall(", &engine::MakeBuiltin<TagOutCall>},
    {"Dial(", &engine::MakeBuiltin<TagDial>},
    {"CheckDial(", &engine::MakeBuiltin<TagCheckDial>},
    {"SetDialOn(", &engine::MakeBuiltin<TagSetDialOn>},
    {"SetDialFailedTo(", &engine::MakeBuiltin<TagSetDialFailedTo>},
    {"Hangup(", &engine::MakeBuiltin<TagHangup>},
    {"MakeRing(", &engine::MakeBuiltin<TagMakeRing>},
    {"GetHookState(", &engine::MakeBuiltin<TagGetHookState>},
    {"TransferTo(", &engine::MakeBuiltin<TagTransferTo>},
    {"OpenLine(", &engine::MakeBuiltin<TagOpenLine>},
    {"CloseLine(", &engine::MakeBuiltin<TagCloseLine>},
    {"GetCallerId(", &engine::MakeBuiltin<TagGetCallerId>},
    {"GetCalleeId(", &engine::MakeBuiltin<TagGetCalleeId>},
    {"GetFirstCalleeId(", &engine::MakeBuiltin<TagGetFirstCalleeId>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
