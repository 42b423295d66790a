// The line-setting, linking and signalling-data built-ins: values stored in the channel or
// passed to its operations, the talk-time limit, the tone table, and the raw signalling
// bytes of the next outgoing call.
#include <cstdio>
#include <string>
#include <vector>

#include "telephony/tel_builtin.h"

namespace telephony {
namespace {

constexpr int kMinTalkTime = 60;
constexpr int kFirstToneCode = 250;
constexpr int kLastToneCode = 256;
constexpr size_t kMinHexText = 7;

TEL_BUILTIN(SetNobkringAns, {
    call.SetNobkringAns(Int(0) != 0 ? 1 : 0);
    return 0;
})
TEL_BUILTIN(SetVolume, {
    call.SetVolume(Int(0), Int(1));
    return 0;
})
TEL_BUILTIN(SetBusyPara, {
    call.SetBusyPara(Int(0), Int(1), Int(2));
    return 0;
})
TEL_BUILTIN(SetRingbackPara, {
    call.SetRingbackPara(Int(0), Int(1), Int(2));
    return 0;
})
TEL_BUILTIN(SetSignalFreqPara, {
    call.SetSignalFreqPara(Int(0), Int(1), Int(2));
    return 0;
})
TEL_BUILTIN(SetCallerId, {
    call.SetCallerId(Text(0).c_str());
    return 0;
})
TEL_BUILTIN(SetFirstCalleeId, {
    call.SetFirstCalleeId(Text(0).c_str(), Int(1));
    return 0;
})
TEL_BUILTIN(SetSubAddr, {
    call.SetSubAddr(Text(0).c_str(), Text(1).c_str());
    return 0;
})
TEL_BUILTIN(SetCharge, { return call.SetCharge(Int(0) != 0 ? 1 : 0); })
TEL_BUILTIN(SetHangupCause, { return call.hangupCause = Int(0); })
TEL_BUILTIN(SetCallType, { return call.callType = Int(0); })
TEL_BUILTIN(SetRecPos, {
    call.recPos = Int(0);
    return 0;
})
// SetMaxTalkTime(seconds): 60 or more restarts the talk clock; 1 to 59 store 60 and leave
// the clock; 0 or less remove the limit. The stored maximum.
TEL_BUILTIN(SetMaxTalkTime, {
    const int seconds = Int(0);
    if (seconds >= kMinTalkTime) {
        call.maxTalkTime = seconds;
        call.SetTalkStart(call.GetClock().Now());
    } else {
        call.maxTalkTime = seconds > 0 ? kMinTalkTime : 0;
    }
    return call.maxTalkTime;
})
TEL_BUILTIN(SetTones, {
    const int code = Int(0);
    if (code < kFirstToneCode || code > kLastToneCode) return -1;
    TagSignalTone tone;
    tone.code = code;
    for (size_t i = 0; i < tone.para.size(); ++i)
        tone.para[i] = Int(i + 1);
    call.SetTone(tone);
    return 0;
})
TEL_BUILTIN(ClearTones, {
    call.ClearTones();
    return 0;
})
// SetSigPara(kind, value): a text goes to SetSigParaText, anything else to SetSigPara as a
// number (an unset variable as -1).
TEL_BUILTIN(SetSigPara, {
    if (IsText(1)) return call.SetSigParaText(Int(0), Arg(1).Text());
    return call.SetSigPara(Int(0), Arg(1).Type() == engine::kTypeNull ? -1 : Int(1));
})

// --- Linking ---

TEL_BUILTIN(LinkTo, { return call.LinkTo(Int(0), Int(1)); })
TEL_BUILTIN(ListenTo, { return call.ListenTo(Int(0), Int(1)); })
TEL_BUILTIN(UnlinkTo, { return call.UnlinkTo(Int(0), Int(1)); })
TEL_BUILTIN(UnlinkAll, { return call.UnlinkAll(); })
// GetLinkList(var a, var b, var c): element i of each list under index i of the variable.
TEL_BUILTIN(GetLinkList, {
    std::vector<int> lists[3];
    const int result = call.GetLinkList(lists[0], lists[1], lists[2]);
    for (size_t k = 0; k < 3; ++k) {
        for (size_t i = 0; i < lists[k].size(); ++i) {
            engine::TagVar key;
            key.SetInt(static_cast<int32_t>(i));
            Arg(k).Element(key).SetInt(lists[k][i]);
        }
    }
    return result;
})

// --- Signalling data ---

// GetSigRawData(var): the raw signalling bytes received, as binary data; the channel's
// buffer is emptied.
TEL_BUILTIN(GetSigRawData, {
    int count = call.sigRawRecvLen;
    if (count <= 0) return 0;
    if (count > static_cast<int>(TagKvCall::kMaxSigRawData))
        count = static_cast<int>(TagKvCall::kMaxSigRawData);
    call.Log("GetSigRawData=%d", count);
    Arg(0).SetBytes(reinterpret_cast<const char*>(call.sigRawData.data()),
                    static_cast<size_t>(count));
    call.sigRawLen = 0;
    call.sigRawRecvLen = 0;
    return count;
})

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Hexadecimal text: blanks skipped, two digits a byte, a last single digit a byte of its
// own. false at a character that is neither.
bool ReadHex(std::string_view text, std::string& bytes) {
    int pending = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (!IsHex(c)) return false;
        if (pending < 0) {
            pending = HexValue(c);
        } else {
            bytes.push_back(static_cast<char>(pending << 4 | HexValue(c)));
            pending = -1;
        }
    }
    if (pending >= 0) bytes.push_back(static_cast<char>(pending));
    return true;
}

// SetSigRawData(data, length): the bytes to send with the next outgoing call; see
// docs/telephony-builtins.md for the hexadecimal form. The count stored; -1 for data that
// is not a long enough text, -2 (the buffer untouched) for more than 300 bytes.
TEL_BUILTIN(SetSigRawData, {
    engine::TagVar& data = Arg(0);
    int length = Int(1);
    const std::string_view text = data.Bytes();
    std::string bytes;
    const bool hexForm = IsText(0) && text.size() >= kMinHexText && IsHex(text[0]) && IsHex(text[1]);
    if (hexForm) {
        if (!ReadHex(text, bytes)) {
            call.Log("SetSigRawData: 参数不对, len=%d, i=%d, type=%d", length,
                     static_cast<int>(text.size()), data.Type());
            return -1;
        }
    } else {
        if (!IsText(0) || static_cast<int64_t>(text.size()) < length) {
            call.Log("SetSigRawData: 参数不对, len=%d, i=%d, type=%d", length,
                     static_cast<int>(text.size()), data.Type());
            return -1;
        }
        bytes.assign(length <= 0 ? text : text.substr(0, static_cast<size_t>(length)));
    }
    if (bytes.size() > TagKvCall::kMaxSigRawData) return -2;
    std::copy(bytes.begin(), bytes.end(), call.sigRawData.begin());
    call.sigRawLen = static_cast<int>(bytes.size());
    return call.sigRawLen;
})

TEL_BUILTIN(SendFskMsg, { return call.SendFskMsg(Int(0), Text(1).c_str(), Int(2)); })
TEL_BUILTIN(RecvFskMsg, {
    int number = 0;
    std::string text;
    const int result = call.RecvFskMsg(number, text, Int(2));
    Arg(0).SetInt(number);
    Arg(1).SetText(text.c_str());
    return result;
})

const engine::BuiltinEntry kEntries[] = {
    {"SetNobkringAns(", &engine::MakeBuiltin<TagSetNobkringAns>},
    {"SetVolume(", &engine::MakeBuiltin<TagSetVolume>},
    {"SetBusyPara(", &engine::MakeBuiltin<TagSetBusyPara>},
    {"SetRingbackPara(", &engine::MakeBuiltin<TagSetRingbackPara>},
    {"SetSignalFreqPara(", &engine::MakeBuiltin<TagSetSignalFreqPara>},
    {"SetCallerId(", &engine::MakeBuiltin<TagSetCallerId>},
    {"SetFirstCalleeId(", &engine::MakeBuiltin<TagSetFirstCalleeId>},
    {"SetSubAddr(", &engine::MakeBuiltin<TagSetSubAddr>},
    {"SetCharge(", &engine::MakeBuiltin<TagSetCharge>},
    {"SetHangupCause(", &engine::MakeBuiltin<TagSetHangupCause>},
    {"SetCallType(", &engine::MakeBuiltin<TagSetCallType>},
    {"SetRecPos(", &engine::MakeBuiltin<TagSetRecPos>},
    {"SetMaxTalkTime(", &engine::MakeBuiltin<TagSetMaxTalkTime>},
    {"SetTones(", &engine::MakeBuiltin<TagSetTones>},
    {"ClearTones(", &engine::MakeBuiltin<TagClearTones>},
    {"SetSigPara(", &engine::MakeBuiltin<TagSetSigPara>},
    {"LinkTo(", &engine::MakeBuiltin<TagLinkTo>},
    {"ListenTo(", &engine::MakeBuiltin<TagListenTo>},
    {"UnlinkTo(", &engine::MakeBuiltin<TagUnlinkTo>},
    {"UnlinkAll(", &engine::MakeBuiltin<TagUnlinkAll>},
    {"GetLinkList(", &engine::MakeBuiltin<TagGetLinkList>},
    {"GetSigRawData(", &engine::MakeBuiltin<TagGetSigRawData>},
    {"SetSigRawData(", &engine::MakeBuiltin<TagSetSigRawData>},
    {"SendFskMsg(", &engine::MakeBuiltin<TagSendFskMsg>},
    {"RecvFskMsg(", &engine::MakeBuiltin<TagRecvFskMsg>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
