// The digital channel's media, keys, outgoing call loop and links. Every wait polls: it
// sleeps in short steps (waking at once when the abort flag is set) and tests the abort
// flag and the online state between them.
#include "telephony/board/dj_digit_call.h"

#include <cstring>


namespace telephony {
namespace {

constexpr int kRecordBytesPerSecond = 8192;
constexpr uint32_t kConnectTimeoutMs = 45000;

bool EndsWithWav(const char* file) {
    size_t n = file != nullptr ? std::strlen(file) : 0;
    return n >= 4 && strncasecmp(file + n - 4, ".WAV", 4) == 0;
}

}  // namespace

bool ScanKeys(std::string_view buffer, int maxLength, char endKey, std::string& out, size_t& scanned) {
    if (maxLength <= 0) maxLength = static_cast<int>(TagKvCall::kMaxKeys);
    out.clear();
    for (size_t i = 0; i < buffer.size(); ++i) {
        char k = buffer[i];
        bool terminator = endKey != 0 && (k == '#' || k == endKey ||
                                          ((endKey == '*' || endKey == '.') && (k == '*' || k == '.')));
        if (terminator) {
            if (k != '#') out += k;
            scanned = i + 1;
            return true;
        }
        out += k;
        if (static_cast<int>(out.size()) >= maxLength) {
            scanned = i + 1;
            return true;
        }
    }
    return false;
}

TagDjDigitCall::TagDjDigitCall(TagDjDigitDrive& board, int channel, int lineNo, std::string_view name)
    : TagDjBaseCall(board, channel, lineNo, name) {
    lineType = kLineDig;
    volume = {100, 100, 100};
}

// --- Keys ---

void TagDjDigitCall::TakeKeys() {
    IsOnline();
    bool any = false;
    for (;;) {
        int c = Board().Lib().Call(&BoardLibrary::DigitalNextKey, ChannelNo());
        bool key = c == '#' || c == '*' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
        if (!key) break;
        const char upper = static_cast<char>(c >= 'a' && c <= 'd' ? c - 'a' + 'A' : c);
        if (Keys().Length() < kMaxKeys) AppendKeys(std::string_view(&upper, 1));
        any = true;
        Nap(50);
    }
    if (any) LogDetail("Keys=[%s]", Keys().Waiting().c_str());
}

void TagDjDigitCall::ClearKeys() {
    TakeKeys();
    Keys().Clear();
    keyPos = 0;
    Board().Lib().Call(&BoardLibrary::DigitalClearKeys, ChannelNo());
}

int TagDjDigitCall::GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) {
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
            Log("GetKeys('%s'), len=%d.", keys.c_str(), static_cast<int>(keys.size()));
            return static_cast<int>(keys.size());
        }
        if (!IsOnline()) {
            Log("GetKeys('%s'), len=%d.", keys.c_str(), -1);
            return -1;
        }
        uint32_t now = clock.TickCount();
        if ((keyTime > 0 && now - lastKey >= static_cast<uint32_t>(keyTime) * 1000) ||
            (timeoutSeconds > 0 && now - start >= static_cast<uint32_t>(timeoutSeconds) * 1000)) {
            keys = Keys().TakeAll();
            keys.resize(std::min(keys.size(), static_cast<size_t>(maxLength > 0 ? maxLength : kMaxKeys)));
            ClearKeys();
            Log("GetKeys() timeout");
            return -1;
        }
        const size_t len = Keys().Length();
        if (len != seen) {
            seen = len;
            lastKey = now;
        } else {
            Nap(65);
        }
    }
    return -1;
}

int TagDjDigitCall::SetKeys(const char* keys) {
    Board().Lib().Call(&BoardLibrary::DigitalSendKeys, ChannelNo(), keys != nullptr ? keys : "");
    while (!IsAbort() && IsOnline() && Board().Lib().Call(&BoardLibrary::DigitalKeysSent, ChannelNo()) == 0) Nap(100);
    return 0;
}

// --- Play and record ---

int TagDjDigitCall::ChannelPlay(const std::string& file, int offset) {
    return Board().Lib().Call(&BoardLibrary::DigitalPlay, ChannelNo(), file.c_str(), offset, -1);
}
bool TagDjDigitCall::ChannelRecord(const char* file, int recPos, int byteLimit) {
    return Board().Lib().Call(&BoardLibrary::DigitalRecord, ChannelNo(), file, recPos, byteLimit) != 0;
}
int TagDjDigitCall::ChannelPlayVoice() {
    return Board().Lib().Call(&BoardLibrary::DigitalPlayVoice, ChannelNo());
}
int TagDjDigitCall::ChannelRecordVoice() {
    return Board().Lib().Call(&BoardLibrary::DigitalRecordVoice, ChannelNo());
}

int TagDjDigitCall::Play(const char* file, int breakOnKey, int local) {
    if (file == nullptr) return -1;
    if (local && EndsWithWav(file)) {
        PcPlay(file, 0, 0, 0);
        return -1;
    }
    if (breakOnKey) {
        const std::string waiting = Keys().Waiting();
        if (!waiting.empty()) {
            Log("Play Interrupted: [%c:0x%02x] Keys=[%s]", waiting[0], static_cast<unsigned char>(waiting[0]),
                waiting.c_str());
            return 1;
        }
    }
    Stop();
    int r = StartFilePlay(file, 0, true);
    if (r != 0) return r;
    int result = 0;
    while (!IsAbort() && IsOnline()) {
        Nap(40);
        if (PlayEnded()) {
            result = 1;
            break;
        }
        Nap(40);
        TakeKeys();
        if (breakOnKey && Keys().Length() != 0) {
            Log("Keys()");
            result = 0;
            break;
        }
        Nap(100);
    }
    Stop();
    return result;
}

int TagDjDigitCall::StartLoopPlay(const char* file, int local) {
    if (file == nullptr) return -1;
    Stop();
    bool inGroup = link.group >= 0 || Board().ConfGroupOf(BoardIndex()) >= 0;
    if (!inGroup && local && EndsWithWav(file)) {
        PcPlay(file, 0, 0, 0);
        return -1;
    }
    int r = StartFilePlay(file, 0, true);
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

int TagDjDigitCall::Record(const char* file, int maxSeconds, int breakOnKey) {
    if (file == nullptr || !ChannelRecord(file, recPos, maxSeconds * kRecordBytesPerSecond)) return -1;
    recording = 1;
    int result = 0;
    while (!IsAbort()) {
        if (!IsOnline()) {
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
        Nap(220);
    }
    Stop();
    if (EndsWithWav(file)) ConvertRecordingToWav(*this, file);
    return result;
}

// The board's media are stopped before a StartRecord file is converted, so that the
// conversion sees the whole recording.
void TagDjDigitCall::Stop() {
    StopCommon();
    {
        std::lock_guard<std::recursive_mutex> lock(BoardLock());
        const TagBoardLib& lib = Board().Lib();
        int ch = ChannelNo();
        if (lib.Call(&BoardLibrary::LinkedUserOfTrunk, ch) >= 0) lib.Call(&BoardLibrary::ClearLinkTrunkAndUserByTrunk, ch);
        if (lib.Call(&BoardLibrary::DigitalRecordVoice, ch) < 0) {
            int voice = lib.Call(&BoardLibrary::DigitalPlayVoice, ch);
            if (lib.Call(&BoardLibrary::IsFilePlay, voice) == 1) lib.Call(&BoardLibrary::DigitalStopPlay, ch);
            if (lib.Call(&BoardLibrary::IsIndexPlay, voice) == 1) {
                lib.Call(&BoardLibrary::DigitalStopIndexPlay, ch);
                lib.Call(&BoardLibrary::DigitalStopPlay, ch);
                lib.Call(&BoardLibrary::DigitalResetIndex, ch);
            }
        } else {
            lib.Call(&BoardLibrary::DigitalStopRecord, ch);
        }
    }
    playing = 0;
    recording = 0;
    if (recordPending && !recordFile.empty()) ConvertRecordingToWav(*this, recordFile);
    recordPending = 0;
    recordFile.clear();
}

// --- Numbers, call control ---

int TagDjDigitCall::GetCallerId(std::string& number) {
    number = callerNo;
    return static_cast<int>(number.size());
}

int TagDjDigitCall::GetCalleeId(std::string& number) {
    number = calleeNo;
    return static_cast<int>(number.size());
}

bool TagDjDigitCall::IsOnline() {
    return false;
}

void TagDjDigitCall::Service() {
    Board().Periodic();
    KeepLoopPlaying();
}

bool TagDjDigitCall::WaitIdle() {
    return true;
}

int TagDjDigitCall::OutCall(const char* number) {
    int r = Dial(number);
    Log("Dial(%s) : %d, conn=%d", number != nullptr ? number : "", r, State());
    if (r < 0) return r;
    dialWait = 1;
    uint32_t start = GetClock().TickCount();
    while (!IsAbort() && dialWait && State() == kCallDialling) {
        r = CheckDial();
        if (r != 0) {
            if (r != 2 || dialOn) {
                Log("CheckDial() : %d, conn=%d", r, State());
                break;
            }
            Nap(120);
        } else if (GetClock().TickCount() - start > kConnectTimeoutMs) {
            // A call nobody answered is a failure, not the 0 of a connected call.
            Log("Connect TimeOut");
            Hangup();
            r = -2;
            break;
        } else {
            Nap(220);
        }
    }
    dialWait = 0;
    if (State() == kCallConnected) {
        Log("Connect OK");
        return 0;
    }
    return r;
}

// --- Links ---

int TagDjDigitCall::LinkTo(int destLine, int mode) {
    if (destLine < 0 || destLine >= Board().telCount) return -1;
    if (link.group < 0) {
        Stop();
        Nap(50);
    }
    TagDjBaseCall* dest = Board().ChannelAt(destLine);
    if (dest != nullptr && dest != this && dest->StopForLink()) Nap(360);
    int r = link.Add(destLine, mode, false);
    if (r < 0) {
        Nap(200);
        r = link.Add(destLine, mode, false);
    }
    Log("[%d] : LinkTo(%d, %d): %d", lineNo, destLine, mode, r);
    return r;
}

int TagDjDigitCall::ListenTo(int destLine, int mode) {
    Log("[%d] : ListenTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0 || destLine == lineNo || destLine >= Board().telCount) return -1;
    if (Board().ConfGroupCount() <= 0) return -2;
    return link.Add(destLine, mode, true);
}

int TagDjDigitCall::UnlinkTo(int destLine, int mode) {
    Log("[%d] : UnlinkTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0) return -1;
    return link.Remove(destLine);
}

}  // namespace telephony
