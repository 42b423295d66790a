// The SIP and instant-message built-ins. They pass their arguments to the channel operation
// of the same name and store its outputs; no channel of this system has a SIP stack, so
// every one answers at once (see kv_call.cpp). The two field getters are used as values.
#include <mutex>
#include <string>

#include "telephony/tel_builtin.h"

namespace telephony {
namespace {

// ImSend refuses a recipient address of this many characters or more before the channel sees it: a
// 99-character address is passed on, while a 100-character one returns kImAddressTooLong at once.
constexpr size_t kMaxImAddress = 100;
// The result ImSend gives a script for a too-long address, in place of the channel's own result.
constexpr int kImAddressTooLong = -100;
// The room offered to the channel for the peer's message, passed as SipGetPeerMsg's last argument.
constexpr int kPeerMessageRoom = 4096;
// Starting value of SipGetAccAddr's number output, so argument 3 receives it when the channel
// leaves the number untouched.
constexpr int kNoAccountNumber = 999999;

// Each built-in here has the same shape: read inputs with Text/Int, call the channel operation,
// copy its outputs into the argument variables and return its result. Outputs are stored whatever
// the result, holding whatever the channel left in them, which is empty text if it left them
// untouched.
TEL_BUILTIN(SipGetDestAddr, {
    std::string addr;
    const int result = call.SipGetDestAddr(Text(0).c_str(), addr);
    Arg(1).SetText(addr.c_str());
    return result;
})
TEL_BUILTIN(SipGetAccAddr, {
    std::string text;
    int number = kNoAccountNumber;
    const int result = call.SipGetAccAddr(Text(0).c_str(), Text(1).c_str(), text, number);
    Arg(2).SetText(text.c_str());
    Arg(3).SetInt(number);
    return result;
})
TEL_BUILTIN(SipGetPeerMsg, {
    std::string first, second;
    const int result = call.SipGetPeerMsg(first, second, kPeerMessageRoom);
    Arg(0).SetText(first.c_str());
    Arg(1).SetText(second.c_str());
    return result;
})
TEL_BUILTIN(SipSetDialRoute, { return call.SipSetDialRoute(Text(0).c_str(), Text(1).c_str()); })
TEL_BUILTIN(SipSetRtpAddr,
            { return call.SipSetRtpAddr(Text(0).c_str(), Int(1), Text(2).c_str()); })
TEL_BUILTIN(SipGetRtpCount, {
    int a = 0, b = 0;
    const int result = call.SipGetRtpCount(a, b);
    Arg(0).SetInt(a);
    Arg(1).SetInt(b);
    return result;
})

// The handler of a SIP notification: the variable naming the script's function and the
// line it belongs to, one process-wide slot per built-in. Kept for a SIP stack to call;
// the routine the channel is handed only reports that no handler runs here.
struct SipHandlerSlot {
    // Guards the two pointers, which every line running this built-in overwrites.
    std::mutex lock;
    // The script variable given as argument 0; null until the built-in first runs.
    engine::TagVar* handler = nullptr;
    // The line that last set the handler; one slot is shared by all lines, so the last caller
    // wins.
    engine::TagTelBasic* line = nullptr;
};

// Each pair of template arguments is a class of its own with its own static slot, so the three
// setters below keep separate handlers.
template <int kSlot, int (TagKvCall::*kSet)(const SipNotifyRoutine&)>
class TagSetOnSip final : public TelOper {
  public:
    using TelOper::TelOper;
    // The handler is recorded before the channel is looked up, so the slot is filled even when the
    // line has no call and -1 is returned.
    int Run() override {
        // A function-local static: one per instantiation, shared by every line, constructed on
        // first run.
        static SipHandlerSlot slot;
        {
            // The guard's scope closes before the channel call, so the lock is never held while
            // the channel runs.
            std::lock_guard<std::mutex> guard(slot.lock);
            slot.handler = &Arg(0);
            slot.line = &Line();
        }
        TagKvCall* call = CallOrNull();
        // No call on this line: the handler stays recorded, but nothing is handed to a channel.
        if (call == nullptr) return -1;
        // The routine handed over ignores its arguments and always returns -1; the setter's own
        // result becomes the built-in's result.
        return (call->*kSet)([](const std::vector<std::string>&) { return -1; });
    }
};
using TagSetOnSipGetAccPwd = TagSetOnSip<0, &TagKvCall::SetOnSipGetAccPwd>;
using TagSetOnSipGetAccPwdIp = TagSetOnSip<1, &TagKvCall::SetOnSipGetAccPwdIp>;
using TagSetOnSipRegisterNotify = TagSetOnSip<2, &TagKvCall::SetOnSipRegisterNotify>;

// The address is copied once so that the length check and the call see the same text.
TEL_BUILTIN(ImSend, {
    const std::string to = Text(0);
    if (to.size() >= kMaxImAddress) return kImAddressTooLong;
    return call.ImSend(to.c_str(), Text(1).c_str(), Text(2).c_str());
})
TEL_BUILTIN(ImTest, { return call.ImTest(); })
TEL_BUILTIN(ImRead, {
    std::string out[4];
    const int result = call.ImRead(out[0], out[1], out[2], out[3]);
    if (result > 0) {
        // The four outputs are stored only for a positive result; for zero or a negative result
        // the script's variables keep their earlier values.
        for (size_t i = 0; i < 4; ++i)
            Arg(i).SetText(out[i].c_str());
    }
    return result;
})
TEL_BUILTIN(ImRecv, {
    std::string a, b;
    const int result = call.ImRecv(a, b);
    Arg(0).SetText(a.c_str());
    Arg(1).SetText(b.c_str());
    return result;
})
TEL_BUILTIN(ImMakeAns, {
    return call.ImMakeAns(Text(0).c_str(), Int(1), Text(2).c_str(), Text(3).c_str(),
                          Text(4).c_str(), Text(5).c_str());
})
TEL_BUILTIN(ImMsgFree, { return call.ImMsgFree(Text(0).c_str()); })
// ImMakeReq(8 texts, var id): the id is filled only when the variable was empty.
TEL_BUILTIN(ImMakeReq, {
    std::string texts[8];
    ImReqFields fields{};
    for (size_t i = 0; i < 8; ++i) {
        // fields keeps pointers into texts, so texts must stay unchanged until ImMakeReq returns.
        texts[i] = Text(i);
        // Indices 0 to 7 are written, so ImReqFields must hold at least eight entries.
        fields[i] = texts[i].c_str();
    }
    const bool wasEmpty = Arg(8).ToText().empty();
    std::string id = Arg(8).ToText();
    const int result = call.ImMakeReq(fields, id);
    if (wasEmpty) Arg(8).SetText(id.c_str());
    return result;
})
TEL_BUILTIN(ImFileSend, {
    ImFileSendOutputs out;
    const int result = call.ImFileSend(Text(0).c_str(), out);
    for (size_t i = 0; i < out.size(); ++i)
        Arg(i + 1).SetText(out[i].c_str());
    return result;
})
TEL_BUILTIN(ImFileRecv, {
    ImFileRecvOutputs out;
    const int result = call.ImFileRecv(Int(0), Text(1).c_str(), Int(2), out);
    for (size_t i = 0; i < out.size(); ++i)
        Arg(i + 3).SetText(out[i].c_str());
    return result;
})
TEL_BUILTIN(ImFileCheck, {
    std::string a, b;
    const int result = call.ImFileCheck(Int(0), a, b);
    Arg(1).SetText(a.c_str());
    Arg(2).SetText(b.c_str());
    return result;
})
TEL_BUILTIN(ImFileEnd, { return call.ImFileEnd(Int(0)); })
TEL_BUILTIN(ImFileProcAnswer, { return call.ImFileProcAnswer(Text(0).c_str()); })
TEL_BUILTIN(SipProxyRecv, {
    std::string out[4];
    const int result = call.SipProxyRecv(out[0], out[1], out[2], out[3]);
    for (size_t i = 0; i < 4; ++i)
        Arg(i).SetText(out[i].c_str());
    return result;
})
TEL_BUILTIN(SipProxyAddField, {
    return call.SipProxyAddField(Text(0).c_str(), Text(1).c_str(), Text(2).c_str(), Int(3));
})
TEL_BUILTIN(SipProxyRemoveField,
            { return call.SipProxyRemoveField(Text(0).c_str(), Text(1).c_str()); })
TEL_BUILTIN(SipProxySend, { return call.SipProxySend(Text(0).c_str(), Text(1).c_str()); })
TEL_BUILTIN(SipProxySendEx,
            { return call.SipProxySendEx(Text(0).c_str(), Text(1).c_str(), Int(2)); })
TEL_BUILTIN(SipProxyDirAns,
            { return call.SipProxyDirAns(Text(0).c_str(), Int(1), Text(2).c_str()); })
TEL_BUILTIN(SipProxySendKeepAlives,
            { return call.SipProxySendKeepAlives(Text(0).c_str(), Text(1).c_str()); })
TEL_BUILTIN(SipUnregisterSpecUser, { return call.SipUnregisterSpecUser(Text(0).c_str()); })
TEL_BUILTIN(SipGetAccStat, { return call.SipGetAccStat(Text(0).c_str()); })

// ImMsgGetField(message, name, default) and SipProxyGetField(...), used as values: the
// field the channel finds (the default when it finds none).
template <int (TagKvCall::*kGet)(const char*, const char*, const char*, std::string&)>
class TagFieldValue final : public TelOper {
  public:
    using TelOper::TelOper;
    // The engine reads the built-in's value through this cell, which is what lets these two be
    // used as values.
    engine::TagVar* ValueCell() override { return &value_; }
    int Run() override {
        TagKvCall* call = CallOrNull();
        const std::string fallback = Text(2);
        // value starts as the default, so it is the default whenever no channel changes it.
        std::string value = fallback;
        // Without a call the result is -1 and the value is the default: ImMsgGetField(m, "x",
        // "none") on a line without a channel yields "none".
        const int result =
            call == nullptr ? -1
                            : (call->*kGet)(Text(0).c_str(), Text(1).c_str(), fallback.c_str(), value);
        // Stored whatever the result, so a failed lookup shows what the channel left in value.
        value_.SetText(value.c_str());
        return result;
    }

  private:
    // Owned by this built-in, one per use in the script, and rewritten on each Run.
    engine::TagVar value_;
};
using TagImMsgGetField = TagFieldValue<&TagKvCall::ImMsgGetField>;
using TagSipProxyGetField = TagFieldValue<&TagKvCall::SipProxyGetField>;

// Names carry the opening parenthesis, in the same form as the other built-in tables such as
// Sleep(.
const engine::BuiltinEntry kEntries[] = {
    {"SipGetDestAddr(", &engine::MakeBuiltin<TagSipGetDestAddr>},
    {"SipGetAccAddr(", &engine::MakeBuiltin<TagSipGetAccAddr>},
    {"SipGetPeerMsg(", &engine::MakeBuiltin<TagSipGetPeerMsg>},
    {"SipSetDialRoute(", &engine::MakeBuiltin<TagSipSetDialRoute>},
    {"SipSetRtpAddr(", &engine::MakeBuiltin<TagSipSetRtpAddr>},
    {"SipGetRtpCount(", &engine::MakeBuiltin<TagSipGetRtpCount>},
    {"SetOnSipGetAccPwd(", &engine::MakeBuiltin<TagSetOnSipGetAccPwd>},
    {"SetOnSipGetAccPwdIp(", &engine::MakeBuiltin<TagSetOnSipGetAccPwdIp>},
    {"SetOnSipRegisterNotify(", &engine::MakeBuiltin<TagSetOnSipRegisterNotify>},
    {"ImSend(", &engine::MakeBuiltin<TagImSend>},
    {"ImTest(", &engine::MakeBuiltin<TagImTest>},
    {"ImRead(", &engine::MakeBuiltin<TagImRead>},
    {"ImRecv(", &engine::MakeBuiltin<TagImRecv>},
    {"ImMsgGetField(", &engine::MakeBuiltin<TagImMsgGetField>},
    {"ImMakeAns(", &engine::MakeBuiltin<TagImMakeAns>},
    {"ImMsgFree(", &engine::MakeBuiltin<TagImMsgFree>},
    {"ImMakeReq(", &engine::MakeBuiltin<TagImMakeReq>},
    {"ImFileSend(", &engine::MakeBuiltin<TagImFileSend>},
    {"ImFileRecv(", &engine::MakeBuiltin<TagImFileRecv>},
    {"ImFileCheck(", &engine::MakeBuiltin<TagImFileCheck>},
    {"ImFileEnd(", &engine::MakeBuiltin<TagImFileEnd>},
    {"ImFileProcAnswer(", &engine::MakeBuiltin<TagImFileProcAnswer>},
    {"SipProxyRecv(", &engine::MakeBuiltin<TagSipProxyRecv>},
    {"SipProxyGetField(", &engine::MakeBuiltin<TagSipProxyGetField>},
    {"SipProxyAddField(", &engine::MakeBuiltin<TagSipProxyAddField>},
    {"SipProxyRemoveField(", &engine::MakeBuiltin<TagSipProxyRemoveField>},
    {"SipProxySend(", &engine::MakeBuiltin<TagSipProxySend>},
    {"SipProxySendEx(", &engine::MakeBuiltin<TagSipProxySendEx>},
    {"SipProxyDirAns(", &engine::MakeBuiltin<TagSipProxyDirAns>},
    {"SipProxySendKeepAlives(", &engine::MakeBuiltin<TagSipProxySendKeepAlives>},
    {"SipUnregisterSpecUser(", &engine::MakeBuiltin<TagSipUnregisterSpecUser>},
    {"SipGetAccStat(", &engine::MakeBuiltin<TagSipGetAccStat>},
};
// A namespace-scope object whose construction during static initialization registers kEntries.
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
