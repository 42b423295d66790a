// The line status figures that the channel and the line host own, for
// GetSysInfo( and GetSysInfoVal( (engine/line_figures.h).
#include "engine/line_figures.h"
#include "engine/line_channel.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "telephony/kv_call.h"
#include "telephony/tel_drive.h"

namespace telephony {
namespace {

using engine::TagTelBasic;
using engine::TagVar;

// Each of the first four figures returns false and leaves out unwritten when the line has no
// TagKvCall behind it; the time and count figures always write a value and return true.
bool ChState(TagTelBasic& line, TagVar& out) {
    TagKvCall* call = KvCallOf(line);
    if (call == nullptr) return false;
    out.SetInt(call->GetChState());
    return true;
}

bool CallType(TagTelBasic& line, TagVar& out) {
    TagKvCall* call = KvCallOf(line);
    if (call == nullptr) return false;
    out.SetInt(call->GetCallType());
    return true;
}

bool IsMediaOk(TagTelBasic& line, TagVar& out) {
    TagKvCall* call = KvCallOf(line);
    if (call == nullptr) return false;
    out.SetInt(call->IsMediaOk() ? 1 : 0);
    return true;
}

bool IsBlock(TagTelBasic& line, TagVar& out) {
    TagKvCall* call = KvCallOf(line);
    if (call == nullptr) return false;
    // Blocked() is passed on as it stands, not reduced to 0 or 1 like IsMediaOk.
    out.SetInt(call->Blocked());
    return true;
}

// Seconds since the talk start while connected, else 0.
bool TalkTime(TagTelBasic& line, TagVar& out) {
    TagKvCall* call = KvCallOf(line);
    // A missing call counts as not talking, so the figure reads 0 instead of failing.
    const bool talking = call != nullptr && call->State() == engine::kCallConnected;
    // The difference is in Now()'s units: talk start 1000 and now 1065 give 65.
    out.SetInt(talking ? static_cast<int32_t>(call->GetClock().Now() - call->TalkStart()) : 0);
    return true;
}

bool ConnectedTime1(TagTelBasic& line, TagVar& out) {
    TagKvCall* call = KvCallOf(line);
    const bool talking = call != nullptr && call->State() == engine::kCallConnected;
    // The talk start itself, cast to 32 bits, while connected; 0 otherwise.
    out.SetInt(talking ? static_cast<int32_t>(call->TalkStart()) : 0);
    return true;
}

// Connected lines of a type class from the line host.
template <int kWhich>
bool Connected(TagTelBasic&, TagVar& out) {
    TagTelDrive* drive = GetTelDrive();
    int ex = 0, in = 0, vir = 0, ip = 0;
    // Without a line host every count stays 0, so the figure reports 0.
    if (drive != nullptr) drive->CountConnectedLines(ex, in, vir, ip);
    // kWhich 0 picks the external count, 1 the internal one, and any other value the IP count.
    out.SetInt(kWhich == 0 ? ex : kWhich == 1 ? in : ip);
    return true;
}

// The table ties each figure name to its function; Connected<2> supplies VoipConnectedNum.
const engine::LineFigureRegistrar kFigures[] = {
    {"ChState", ChState},
    {"CallType", CallType},
    {"IsMediaOk", IsMediaOk},
    {"IsBlock", IsBlock},
    {"TalkTime", TalkTime},
    {"ConnectedTime1", ConnectedTime1},
    {"ExLineConnectedNum", Connected<0>},
    {"InLineConnectedNum", Connected<1>},
    {"VoipConnectedNum", Connected<2>},
};

}  // namespace
}  // namespace telephony
