// The analog channel: media and keys with the analog ordinals, calls out on a trunk, ringing
// an extension with caller display, the hook of an extension, links.
#include "telephony/board/dj_user_call.h"

#include <cstring>

#include "platform/local_time.h"
#include "telephony/board/dj_digit_call.h"

namespace telephony {
namespace {

constexpr int kRecordBytesPerSecond = 8192;
constexpr uint32_t kConnectTimeoutMs = 45000;

bool EndsWithWav(const char* file) {
    size_t n = file != nullptr ? std::strlen(file) : 0;
    return n >= 4 && strncasecmp(file + n - 4, ".WAV", 4) == 0;
}

}  // namespace

TagDjUserCall::TagDjUserCall(TagDjDigitDrive& board, int boardIndex, int lineNo, std::string_view name)
    : TagDjBaseCall(board, boardIndex, lineNo, name), kind_(board.AnalogKindOf(boardIndex - board.DigitalCount())) {
    if (kind_ == kDjUserLine) lineType = kLineAIn;
    if (kind_ == kDjTrunk) lineType = kLineAEx;
    SetBlocked(0);
}

std::string TagDjUserCall::CallerDisplayMessage(int month, int day, int hour, int minute, const char* text) {
    char head[16];
    std::snprintf(head, sizeof head, "%02d%02d%02d%02d", month % 100, day % 100, hour % 100, minute % 100);
    std::string body = std::string(head) + (text != nullptr ? text : "");
    if (body.size() > 255) body.resize(255);
    std::string msg;
    msg += static_cast<char>(0x04);
    msg += static_cast<char>(body.size());
    msg += body;
    unsigned sum = 0;
    for (unsigned char c : msg) sum += c;
    msg += static_cast<char>((256 - (sum & 0xFF)) & 0xFF);
    return msg;
}

// --- Keys ---

void TagDjUserCall::TakeKeys() {
    bool any = false;
    for (;;) {
        int c = Board().Lib().Call(&BoardLibrary::AnalogNextKey, ChannelNo());
        if (!(c == '#' || c == '*' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D'))) break;
        char key = static_cast<char>(c);
        if (Keys().Length() < kMaxKeys) AppendKeys(std::string_view(&key, 1));
        any = true;
    }
    if (any) LogDetail("Keys=[%s]", Keys().Waiting().c_str());
}

void TagDjUserCall::ClearKeys() {
    Keys().Clear();
    keyPos = 0;
    Board().Lib().Call(&BoardLibrary::AnalogClearKeys, ChannelNo());
}

int TagDjUserCall::GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) {
    platform::Clock& clock = GetClock();
    uint32_t start = clock.TickCount(), lastKey = start;
    size_t seen = Keys().Length();
    keys.clear();
    while (!IsAbort()) {
        TakeKeys();
        bool complete = false;
        Keys().TakeScanned([&](std::string_view waiting) {
            size_t scanned = 0;
            complete = ScanKeys(waiting, maxLength, endKey, keys, scanned);
            return complete ? scanned : size_t{0};
        });
        if (complete) {
            return static_cast<int>(keys.size());
        }
        if (!GetHookState()) return -1;
        IsOnline();
        uint32_t now = clock.TickCount();
        if ((keyTime > 0 && now - lastKey >= static_cast<uint32_t>(keyTime) * 1000) ||
            (timeoutSeconds > 0 && now - start >= static_cast<uint32_t>(timeoutSeconds) * 1000)) {
            keys = Keys().TakeAll();
            keys.resize(std::min(keys.size(), static_cast<size_t>(maxLength > 0 ? maxLength : kMaxKeys)));
            ClearKeys();
            return -1;
        }
        const size_t len = Keys().Length();
        if (len != seen) {
            seen = len;
            Nap(100);
            lastKey = clock.TickCount();
        }
        Nap(130);
    }
    return -1;
}

// --- Media ---

int TagDjUserCall::ChannelPlay(const std::string& file, int offset) {
    return Board().Lib().Call(&BoardLibrary::AnalogPlay, ChannelNo(), file.c_str(), offset, -1);
}
bool TagDjUserCall::ChannelRecord(const char* file, int recPos, int byteLimit) {
    return Board().Lib().Call(&BoardLibrary::AnalogRecord, ChannelNo(), file, recPos, byteLimit) >= 0;
}
int TagDjUserCall::ChannelPlayVoice() {
    return Board().Lib().Call(&BoardLibrary::AnalogPlayVoice, ChannelNo());
}
int TagDjUserCall::ChannelRecordVoice() {
    return Board().Lib().Call(&BoardLibrary::AnalogRecordVoice, ChannelNo());
}

int TagDjUserCall::Play(const char* file, int breakOnKey, int local) {
    if (file == nullptr) return -1;
    if (local && EndsWithWav(file)) {
        PcPlay(file, 0, 0, 0);
        return -1;
    }
    if (breakOnKey && Keys().Length() != 0) return 1;
    Stop();
    int r = StartFilePlay(file, 0, false);
    if (r != 0) return r;
    int result = 0;
    while (!IsAbort() && GetHookState()) {
        IsOnline();
        if (PlayEnded()) {
            result = 1;
            break;
        }
        TakeKeys();
        if (breakOnKey && Keys().Length() != 0) {
            result = 0;
            break;
        }
        Nap(220);
    }
    Stop();
    Log("EndPlay.");
    return result;
}

int TagDjUserCall::StartLoopPlay(const char* file, int local) {
    if (file == nullptr) return -1;
    bool inGroup = link.group >= 0 || Board().ConfGroupOf(BoardIndex()) >= 0;
    if (!inGroup && local && EndsWithWav(file)) {
        PcPlay(file, 0, 0, 0);
        return -1;
    }
    int r = StartFilePlay(file, 0, false);
    if (r != 0) {
        if (!inGroup) Log("StartPlayFile(%s) Error : %d", file, r);
        return -1;
    }
    loopActive = 1;
    loopFile = file;
    loopStart = GetClock().TickCount();
    loopOffset = 0;
    return 0;
}

int TagDjUserCall::Record(const char* file, int maxSeconds, int breakOnKey) {
    if (file == nullptr || !ChannelRecord(file, recPos, maxSeconds * kRecordBytesPerSecond)) return -1;
    recording = 1;
    int result = 0;
    while (!IsAbort()) {
        if (!GetHookState()) {
            result = -1;
            break;
        }
        TakeKeys();
        if (breakOnKey && Keys().Waiting().find('#') != std::string::npos) {
            IsOnline();
            Stop();
            for (uint32_t waited = 0; waited < 900 && !RecordEnded(); waited += 180) {
                Nap(100);
                IsOnline();
                Nap(80);
            }
            result = 0;
            break;
        }
        if (RecordEnded()) {
            result = 1;
            break;
        }
        Nap(200);
    }
    Stop();
    if (EndsWithWav(file)) return ConvertRecordingToWav(*this, file);
    return result;
}

void TagDjUserCall::Stop() {
    StopCommon();
    {
        std::lock_guard<std::recursive_mutex> lock(BoardLock());
        const TagBoardLib& lib = Board().Lib();
        if (IsUserLine()) lib.Call(&BoardLibrary::StopRing, ChannelNo());
        if (playing) lib.Call(&BoardLibrary::AnalogStopPlay, ChannelNo());
        if (recording) lib.Call(&BoardLibrary::AnalogStopRecord, ChannelNo());
    }
    if (recordPending && !recordFile.empty()) ConvertRecordingToWav(*this, recordFile);
    recordPending = 0;
    recordFile.clear();
    playing = 0;
    recording = 0;
}

// --- Calls ---

void TagDjUserCall::Hangup() {
    Stop();
    SetState(kCallReleased);
    if (kind_ == kDjTrunk) Board().Lib().Call(&BoardLibrary::AnalogOnHook, ChannelNo());
}

int TagDjUserCall::OutCall(const char* number) {
    if (kind_ != kDjTrunk) {
        Hangup();
        return -1;
    }
    const TagBoardLib& lib = Board().Lib();
    lib.Call(&BoardLibrary::AnalogOnHook, ChannelNo());
    Nap(450);
    lib.Call(&BoardLibrary::AnalogOffHook, ChannelNo());
    SetState(kCallDialling);
    Nap(2000);
    if (lib.Call(&BoardLibrary::AnalogStartDial, ChannelNo(), number != nullptr ? number : "") <= 0) {
        Hangup();
        return -1;
    }
    uint32_t start = GetClock().TickCount();
    while (!IsAbort() && GetClock().TickCount() - start < kConnectTimeoutMs) {
        if (lib.Call(&BoardLibrary::AnalogDialDone, ChannelNo()) != 0) {
            lib.Call(&BoardLibrary::AnalogStopPlay, ChannelNo());
            SetState(kCallConnected);
            break;
        }
        KeepLoopPlaying();
        Nap(120);
    }
    int s = State();
    if (s == kCallConnected) {
        Log("Connect OK");
        return 0;
    }
    if (s == kCallReleased || s == kCallDialFailed || s == 5) {
        Log("Connect Failed");
        return -3;
    }
    if (s != kCallDialling) return -4;
    Hangup();
    Log("Connect Failed, TimeOut");
    return -2;
}

int TagDjUserCall::GetHookState() {
    if (kind_ != kDjUserLine) return State() == kCallConnected ? 1 : 0;
    int hook = Board().Lib().Call(&BoardLibrary::HookState, ChannelNo());
    int derived = hook != 0 ? kCallConnected : kCallReleased;
    if (derived != State()) {
        Log("%s", hook != 0 ? "Off" : "On");
        ClearKeys();
        SetState(derived);
    }
    return hook;
}

bool TagDjUserCall::IsOnline() {
    KeepLoopPlaying();
    TagKvCall::IsOnline();
    Nap(20);
    if (kind_ == kDjUserLine) return GetHookState() != 0;
    return State() == kCallConnected;
}

int TagDjUserCall::MakeRing(const char* text) {
    if (kind_ != kDjUserLine) return 0;
    const TagBoardLib& lib = Board().Lib();
    if (lib.Call(&BoardLibrary::HookState, ChannelNo()) != 0) return 0;
    Log("DJUser_StartRing(): %d", lib.Call(&BoardLibrary::StartRing, ChannelNo()));
    if (text != nullptr && *text != 0) {
        for (int i = 0; i < 15 && !IsAbort(); ++i) {
            KeepLoopPlaying();
            Nap(100);
        }
        platform::LocalTime t = platform::LocalTimeNow();
        std::string msg = CallerDisplayMessage(t.month, t.day, t.hour, t.minute, text);
        int r = lib.Fsk(&FskLibrary::FskSend, ChannelNo(), reinterpret_cast<const unsigned char*>(msg.data()),
                        static_cast<int>(msg.size()), 1);
        if (r < 0) {
            Log("DJFsk_SendFSK('%s') : %d", text, r);
        } else {
            for (int i = 0; i < 50 && lib.Fsk(&FskLibrary::FskSent, ChannelNo(), 1) == 0; ++i) Nap(70);
            lib.Fsk(&FskLibrary::FskEnd, ChannelNo(), 1);
        }
    }
    SetState(kCallDialling);
    return 0;
}

// --- Links ---

int TagDjUserCall::LinkTo(int destLine, int mode) {
    Log("[%d] : LinkTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0 || destLine >= Board().telCount) return -1;
    TagDjBaseCall* dest = Board().ChannelAt(destLine);
    if (dest != nullptr && dest != this) dest->StopForLink();
    Nap(150);
    return link.Add(destLine, mode, false);
}

int TagDjUserCall::ListenTo(int destLine, int mode) {
    Log("[%d] : ListenTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0 || destLine == lineNo || destLine >= Board().telCount) return -1;
    return link.Add(destLine, mode, true);
}

int TagDjUserCall::UnlinkTo(int destLine, int mode) {
    Log("[%d] : UnlinkTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0 || destLine >= Board().telCount) return -1;
    return link.Remove(destLine);
}

}  // namespace telephony
