// What the board's digital and analog channels share: Play, StartLoopPlay, Record and
// GetKeys around the media loops, file play into the channel or its conference group, the
// play-ended and record-ended tests, loop play, StartRecord, the fax transfer, the link
// list, and the conversion of a raw recording into a WAV file.
#include "telephony/board/dj_base_call.h"

#include <cstring>

#include "media/wave_file.h"

namespace telephony {
namespace {

// Turns a record length in seconds into the byte limit given to the board; e.g. 30 seconds allow
// 245760 bytes.
constexpr int kRecordBytesPerSecond = 8192;
// SendFax and RecvFax: lets the stopped media of the channel end before a fax channel is
// connected to it.
constexpr uint32_t kFixedFaxStopSettleMs = 100;
// How often a running fax transfer is looked at.
constexpr uint32_t kFixedFaxPollMs = 120;

// Case-insensitive test of the last four characters, so "A.wav" and "a.WAV" both match. A null or
// shorter name gives false.
bool EndsWithWav(const char* file) {
    size_t n = file != nullptr ? std::strlen(file) : 0;
    return n >= 4 && strncasecmp(file + n - 4, ".WAV", 4) == 0;
}

// Upper-cases a copy, ASCII letters only; a null text gives an empty string.
std::string Upper(const char* text) {
    std::string s = text != nullptr ? text : "";
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

}  // namespace

// Conversion messages go to this call's log.
int ConvertRecordingToWav(TagKvCall& call, const std::string& file) {
    return media::RawToWave(file, [&call](const char* line) { call.WriteLog(line); });
}

TagDjBaseCall::TagDjBaseCall(TagDjDigitDrive& board, int boardIndex, int lineNo, std::string_view name)
    : TagKvCall(&board, lineNo, name), link(lineNo, *this, board), board_(board), boardIndex_(boardIndex) {
    SetClock(board.GetClock());
    // Registers the line's wake event with the board. A nonzero answer sets notified_, and
    // IdleStep then lets an idle line sleep kNotifiedIdleMs between polls.
    notified_ = board_.Lib().Call(&BoardLibrary::SetChannelWake, boardIndex_, &Wake());
}

TagDjBaseCall::~TagDjBaseCall() {
    // Abort is raised first, then the board's wake registration is removed. The board's slot is
    // cleared only if it still points at this channel.
    SetAbort(true);
    board_.Lib().Call(&BoardLibrary::SetChannelWake, boardIndex_, nullptr);
    if (board_.ChannelAt(boardIndex_) == this) board_.SetChannel(boardIndex_, nullptr);
}

void TagDjBaseCall::Nap(uint32_t ms) {
    // Waits on the wake event rather than sleeping, so a board notification can end the wait
    // early. 0 ms or an aborted line return at once.
    if (ms > 0 && !IsAbort()) Wake().Wait(ms, GetClock());
}

int TagDjBaseCall::KeysLen() {
    // Keys the board holds are pulled into the queue first, so they are counted too.
    TakeKeys();
    return static_cast<int>(Keys().Length());
}

// --- Play, record and keys ---

int TagDjBaseCall::Play(const char* file, int breakOnKey, int local) {
    if (file == nullptr) return -1;
    // A local "*.WAV" file is handed to PcPlay and answered -1 without waiting for it.
    if (local && EndsWithWav(file)) {
        PcPlay(file, 0, 0, 0);
        return -1;
    }
    // With breakOnKey, a key already waiting cancels the play before it starts, answered 1.
    if (breakOnKey) {
        const std::string waiting = Keys().Waiting();
        if (!waiting.empty()) {
            if (Rules().logPlayInterrupted) {
                Log("Play Interrupted: [%c:0x%02x] Keys=[%s]", waiting[0], static_cast<unsigned char>(waiting[0]),
                    waiting.c_str());
            }
            return 1;
        }
    }
    // Earlier media is stopped so that only this play is waited on. The Stop after the loop ends
    // the play whatever made the loop return.
    Stop();
    int r = StartFilePlay(file, 0, IsDigital());
    if (r != 0) return r;
    const int result = MediaLoops(*this, *this, Rules().loops).Play(breakOnKey);
    Stop();
    if (Rules().logEndPlay) Log("EndPlay.");
    return result;
}

int TagDjBaseCall::StartLoopPlay(const char* file, int local) {
    if (file == nullptr) return -1;
    if (Rules().stopBeforeLoopPlay) Stop();
    // A channel counts as in a group through its own group or another line's group in the
    // registry. In a group the PcPlay shortcut is skipped and start errors are not logged here.
    bool inGroup = link.group >= 0 || board_.ConfGroupOf(boardIndex_) >= 0;
    if (!inGroup && local && EndsWithWav(file)) {
        PcPlay(file, 0, 0, 0);
        return -1;
    }
    int r = StartFilePlay(file, 0, IsDigital());
    if (r != 0) {
        if (!inGroup) Log("StartPlayFile(%s) Error : %d", file, r);
        return -1;
    }
    // Loop bookkeeping: KeepLoopPlaying restarts the file after each end, and StopCommon turns the
    // elapsed time into loopOffset so ReLoopPlay can resume.
    loopActive = 1;
    loopFile = file;
    loopStart = GetClock().TickCount();
    loopOffset = 0;
    return 0;
}

int TagDjBaseCall::Record(const char* file, int maxSeconds, int breakOnKey) {
    // Record always uses the channel's own recorder, even in a group; e.g. 10 seconds give a limit
    // of 81920 bytes.
    if (file == nullptr || !ChannelRecord(file, recPos, maxSeconds * kRecordBytesPerSecond)) return -1;
    recording = 1;
    const int result = MediaLoops(*this, *this, Rules().loops).Record(breakOnKey);
    Stop();
    // After the loop and Stop, a "*.WAV" name is converted from raw. The kind's rule decides
    // whether the conversion's result or the loop's result is answered.
    if (EndsWithWav(file)) {
        const int converted = ConvertRecordingToWav(*this, file);
        if (Rules().recordAnswersConversion) return converted;
    }
    return result;
}

int TagDjBaseCall::GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) {
    return MediaLoops(*this, *this, Rules().loops).CollectKeys(keys, maxLength, timeoutSeconds, endKey);
}

// --- Starting and ending file plays ---

int TagDjBaseCall::StartFilePlay(const char* file, int offset, bool digitalResult) {
    std::string name = Upper(file);
    // The original name is searched case-sensitively for ".WAV". A match raises the offset by 200
    // on digital channels and 90 on analog ones. Group plays do not use the offset.
    if (file != nullptr && std::strstr(file, ".WAV") != nullptr) offset += IsDigital() ? 200 : 90;
    // The channel's own group comes first, otherwise the group of another line it was joined to.
    int group = link.group >= 0 ? link.group : board_.ConfGroupOf(boardIndex_);
    if (group >= 0) {
        int voice = board_.ConfPlay(group, name.c_str());
        if (voice < 0) {
            Log("ConfPlay(%d, %s) Error : %d", group, name.c_str(), voice);
            return -1;
        }
        // Keeping the group voice id makes PlayEnded ask the conference voice instead of the
        // channel's.
        groupPlayVoice = voice;
    } else {
        int r = ChannelPlay(name, offset);
        if (r < 0) {
            Log("Play '%s' Err: %d", name.c_str(), r);
            // A channel failure passes on the board's result only when digitalResult is set;
            // otherwise the answer is -1.
            return digitalResult ? r : -1;
        }
    }
    WriteLogDetail(name.c_str());
    playing = 1;
    return 0;
}

bool TagDjBaseCall::VoiceEnded(int voiceId) {
    // A negative voice id hangs the line up and counts as ended, so waiting loops stop.
    if (voiceId < 0) {
        Log("VoiceID<0: %d", voiceId);
        Hangup();
        return true;
    }
    return board_.Lib().Call(&BoardLibrary::VoiceEnded, voiceId) != 0;
}

bool TagDjBaseCall::PlayEnded() {
    // With no play started, the play counts as ended. A group voice takes precedence over the
    // channel's voice.
    if (!playing) return true;
    if (groupPlayVoice >= 0) return board_.ConfVoiceEnded(groupPlayVoice);
    return VoiceEnded(ChannelPlayVoice());
}

bool TagDjBaseCall::RecordEnded() {
    if (!recording) return true;
    if (groupRecordVoice >= 0) return board_.ConfVoiceEnded(groupRecordVoice);
    return VoiceEnded(ChannelRecordVoice());
}

void TagDjBaseCall::KeepLoopPlaying() {
    // The loop restarts at offset 0 with a fresh start tick. If the restart fails, loopActive
    // stays set, so the next call tries again.
    if (!loopActive || !PlayEnded()) return;
    if (StartFilePlay(loopFile.c_str(), 0, IsDigital()) == 0) {
        loopStart = GetClock().TickCount();
        loopOffset = 0;
    }
}

int TagDjBaseCall::ReLoopPlay() {
    // Answers -1 while a loop runs, -2 when no loop file was ever set, and -3 inside a group or
    // when the play fails to start. Otherwise the loop resumes from the offset StopCommon saved.
    if (loopActive) return -1;
    if (loopFile.empty()) return -2;
    if (link.group >= 0 || board_.ConfGroupOf(BoardIndex()) >= 0) return -3;
    if (StartFilePlay(loopFile.c_str(), loopOffset, IsDigital()) != 0) return -3;
    loopActive = 1;
    loopStart = GetClock().TickCount();
    return 0;
}

void TagDjBaseCall::StopCommon() {
    if (loopActive) {
        // The stopped loop's position advances by eight per elapsed clock tick; e.g. 250 ticks add
        // 2000 to loopOffset.
        loopOffset += static_cast<int>((GetClock().TickCount() - loopStart) * 8);
        loopActive = 0;
    }
    dialWait = 0;
    // Group voices are stopped and their ids reset to -1, so PlayEnded and RecordEnded fall back
    // to the channel's own voices.
    if (groupRecordVoice >= 0) board_.ConfStopRecord(groupRecordVoice);
    if (groupPlayVoice >= 0) board_.ConfStopPlay(groupPlayVoice);
    groupRecordVoice = -1;
    groupPlayVoice = -1;
}

// --- Recording ---

int TagDjBaseCall::StartRecord(const char* file, int maxSeconds) {
    // Cleared first, so a failed start leaves no file name behind.
    recordFile.clear();
    if (file == nullptr) return -1;
    int limit = maxSeconds * kRecordBytesPerSecond;
    int group = link.group >= 0 ? link.group : board_.ConfGroupOf(boardIndex_);
    if (group < 0) {
        if (!ChannelRecord(file, recPos, limit)) {
            Log("Record(%s) Error : %d", file, -1);
            return -1;
        }
    } else {
        // Inside a group the group is recorded, and the conference voice id is kept for
        // RecordEnded.
        int voice = board_.ConfRecord(group, file, recPos, limit);
        if (voice < 0) {
            Log("ConfRecord(%d, %s) Error : %d", group, file, voice);
            return -1;
        }
        groupRecordVoice = voice;
    }
    // Nothing waits for the recording here; the flags and the name mark it as started and pending.
    recording = 1;
    recordPending = 1;
    recordFile = file;
    return 0;
}

// --- Fax ---

void TagDjBaseCall::SetFaxLocalId(const char* id) {
    faxLocalId.assign(id != nullptr ? id : "");
    // Null becomes empty, and ids longer than 20 characters are cut to 20.
    if (faxLocalId.size() > 20) faxLocalId.resize(20);
}

void TagDjBaseCall::GetFaxResource(int& busy, int& total) {
    board_.FaxUsage(busy, total);
}

int TagDjBaseCall::FaxTransfer(const char* file, bool send) {
    Stop();
    Nap(kFixedFaxStopSettleMs);
    int fax = board_.AllocFax();
    // Answers -1 when no fax channel is free, -2 when it cannot be connected (it is released
    // again), and -3 when the transfer does not start.
    if (fax < 0) return -1;
    if (!board_.ConnectFax(fax, boardIndex_)) {
        board_.ReleaseFax(fax, boardIndex_);
        return -2;
    }
    faxChannel = fax;
    if (send) board_.SetFaxLocalId(fax, faxLocalId.c_str());
    int r = send ? board_.FaxSend(fax, file) : board_.FaxReceive(fax, file);
    if (r <= 0) {
        board_.ReleaseFax(fax, boardIndex_);
        faxChannel = -1;
        return -3;
    }
    int progress = 0;
    // Polls until progress is 1 or negative, the line is aborted, or a digital line goes offline.
    // Between polls a digital channel runs Service and an analog one keeps its loop playing.
    while (!IsAbort()) {
        if (IsDigital()) Service();
        else KeepLoopPlaying();
        progress = board_.FaxProgress(fax);
        if (progress == 1 || progress < 0) break;
        if (IsDigital() && !IsOnline()) {
            Log("IsOnline(): false");
            break;
        }
        Nap(kFixedFaxPollMs);
    }
    // A receive with positive progress answers FaxResult. Otherwise the last progress is answered,
    // which is 0 when aborted before the first poll.
    if (!send && progress > 0) progress = board_.FaxResult(fax);
    // The fax channel is released and faxChannel reset however the loop ended.
    board_.ReleaseFax(fax, boardIndex_);
    faxChannel = -1;
    return progress;
}

int TagDjBaseCall::SendFax(const char* file) {
    return FaxTransfer(file, true);
}
int TagDjBaseCall::RecvFax(const char* file) {
    return FaxTransfer(file, false);
}

// --- Links ---

bool TagDjBaseCall::StopForLink() {
    // Only a channel that is playing or recording is stopped.
    bool busy = playing || recording;
    if (busy) Stop();
    return busy;
}

int TagDjBaseCall::UnlinkAll() {
    Log("[%d] : UnlinkAll()", lineNo);
    // Always answers 0.
    link.FreeAll();
    return 0;
}

int TagDjBaseCall::GetLinkList(std::vector<int>& lines, std::vector<int>& listen, std::vector<int>& modes) {
    lines.clear();
    listen.clear();
    modes.clear();
    // Fills three parallel lists, one entry per member. The answer is the own group, or -1 for
    // switch links or when there is no group.
    for (const ConfMember& m : link.members) {
        lines.push_back(m.line);
        listen.push_back(m.listenOnly);
        modes.push_back(m.mode);
    }
    return link.group;
}

}  // namespace telephony
