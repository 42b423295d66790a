// The software board's media: plays that last as long as the file's sound, recordings that
// write real files (A-law silence for as long as they ran, since no far end speaks), the
// keys of the far end, DTMF sent by the line, and the analog channels' dialling, ringing and
// hook.
//
// Voices: every play and recording gets a voice id. A channel keeps the id of its last play
// and of its running recording until they are stopped, as the library reports them; a
// voice ends when its sound has played, when its recording reached the byte limit, or when
// it was stopped. Ids the board no longer knows count as ended.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/wave_file.h"
#include "platform/native_path.h"
#include "telephony/soft_board/soft_board.h"

namespace telephony {
namespace {

// One byte per sample at 8000 samples a second, so 1000 ms is 8000 bytes.
constexpr int kBytesPerSecond = 8000;          // headerless A-law
// Also caps the length of a play.
constexpr uint32_t kMaxRecordMs = 3600 * 1000;  // a recording without a byte limit
constexpr unsigned char kAlawSilence = 0xD5;

// The unsigned subtraction survives clock wrap: a start of 4294967000 and a now of 200 give 496
// ms.
bool TimeUp(uint32_t now, uint32_t start, uint32_t duration) {
    return now - start >= duration;
}

// Lowercase a-d are accepted here; SendKeys stores them as uppercase.
bool IsDtmf(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
}

}  // namespace

// Duration is the data bytes after max(dataOffset, offset) divided by byteRate; with dataOffset
// 44, dataSize 16000 and byteRate 8000, offset 0 gives 2000 ms and offset 8044 gives 1000 ms, and
// an offset past the data gives 0 ms, so the play ends at once.
bool SoftBoard::SoundLength(const std::string& path, int offset, uint32_t& durationMs) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    media::WaveLayout layout;
    int parsed = media::ParseWaveHeader(f, layout, media::VoiceLog());
    std::fclose(f);
    // A zero byteRate is refused before it can become a divisor.
    if (parsed == media::kWaveRejected || layout.byteRate <= 0) return false;
    uint64_t dataEnd = layout.dataOffset + layout.dataSize;
    uint64_t from = std::max<uint64_t>(layout.dataOffset, offset > 0 ? static_cast<uint64_t>(offset) : 0);
    uint64_t bytes = from < dataEnd ? dataEnd - from : 0;
    durationMs = static_cast<uint32_t>(std::min<uint64_t>(bytes * 1000 / static_cast<uint64_t>(layout.byteRate), kMaxRecordMs));
    return true;
}

// --- Voices (mu_ held) ---

bool SoftBoard::Ended(const Voice& v) const {
    return v.stopped || TimeUp(Now(), v.start, v.durationMs);
}

// Called with mu_ held; board >= 0 makes a channel voice, while board -1 with a group makes a
// group voice. It returns -1 for a null or empty file, a record file that cannot be opened, or an
// unreadable sound.
int SoftBoard::StartVoice(int board, int group, bool record, const char* file, int offset, int byteLimit) {
    if (file == nullptr || *file == 0) return -1;
    Voice v;
    v.board = board;
    v.group = group;
    v.record = record;
    v.file = file;
    v.path = platform::NativePath(file);
    v.start = Now();
    if (record) {
        // Fails like the board when the file cannot be written. A record position goes on
        // after what the file holds.
        FILE* f = std::fopen(v.path.c_str(), offset > 0 ? "ab" : "wb");
        if (f == nullptr) return -1;
        std::fclose(f);
        // For example, a limit of 16000 bytes gives 2000 ms.
        v.durationMs = byteLimit > 0 ? static_cast<uint32_t>(std::min<int64_t>(
                                           int64_t{byteLimit} * 1000 / kBytesPerSecond, kMaxRecordMs))
                                     : kMaxRecordMs;
        // A limit of 4 bytes gives 4 * 1000 / 8000 = 0 ms, which is raised here to 1 ms.
        v.durationMs = std::max<uint32_t>(v.durationMs, 1);
    } else if (!SoundLength(v.path, offset, v.durationMs)) {
        return -1;
    }
    int id = nextVoice_++;
    if (nextVoice_ <= 0) nextVoice_ = 1;
    // recordings_ holds the ids of running recordings; FinishRecording removes them.
    if (record) recordings_.insert(id);
    voices_[id] = std::move(v);
    // v has been moved from, so the lambda reads the file name through the stored copy.
    Voice& kept = voices_[id];
    if (!record) {
        // A play is noted where a far end hears it: not on a channel whose call is gone.
        auto heard = [&](int member) {
            Chan& c = chans_[static_cast<size_t>(member)];
            // Only a channel for which HasCall is true is counted and noted.
            if (!HasCall(c)) return;
            ++c.played;
            Note(member, "played " + kept.file);
        };
        if (board >= 0) {
            heard(board);
        } else {
            for (auto [type, ch] : groups_[static_cast<size_t>(group)]) {
                int member = BoardIndex(type, ch);
                if (member >= 0) heard(member);
            }
        }
    }
    return id;
}

// Writes a recording's sound: as many bytes as the time it ran, up to its limit.
void SoftBoard::FinishRecording(int id, Voice& v) {
    // The id leaves recordings_ even when the voice is already stopped.
    recordings_.erase(id);
    // The stopped flag makes the silence get written once, even if ConfFree and StopVoice both
    // reach this voice.
    if (v.stopped) return;
    v.stopped = true;
    // With a 2000 ms limit, stopping after 5000 ms writes 16000 bytes, and stopping after 1500 ms
    // writes 12000.
    uint32_t ran = std::min(Now() - v.start, v.durationMs);
    size_t bytes = static_cast<size_t>(uint64_t{ran} * kBytesPerSecond / 1000);
    // Appends after what StartVoice created or kept; if the open fails, nothing is written but the
    // recording is still counted and noted.
    FILE* f = std::fopen(v.path.c_str(), "ab");
    if (f != nullptr) {
        std::string silence(bytes, static_cast<char>(kAlawSilence));
        std::fwrite(silence.data(), 1, silence.size(), f);
        std::fclose(f);
    }
    int owner = v.board;
    std::string note = "recorded " + v.file + " " + std::to_string(bytes);
    if (owner >= 0) {
        ++chans_[static_cast<size_t>(owner)].recorded;
        Note(owner, note);
    } else if (v.group >= 0 && static_cast<size_t>(v.group) < groups_.size()) {
        for (auto [type, ch] : groups_[static_cast<size_t>(v.group)]) {
            int member = BoardIndex(type, ch);
            if (member < 0) continue;
            ++chans_[static_cast<size_t>(member)].recorded;
            Note(member, note);
        }
    }
}

// Stops a channel's voice and forgets its id.
void SoftBoard::StopVoice(int& voiceId) {
    // An unknown id is just reset to -1; a play is erased without writing anything.
    auto it = voices_.find(voiceId);
    if (it != voices_.end()) {
        if (it->second.record) FinishRecording(it->first, it->second);
        voices_.erase(it);
    }
    voiceId = -1;
}

int SoftBoard::VoiceEnded(int voiceId) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(kRecordingsOnly);
    auto it = voices_.find(voiceId);
    // Ids the board does not hold count as ended.
    return it == voices_.end() || Ended(it->second) ? 1 : 0;
}

int SoftBoard::IsFilePlay(int voiceId) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = voices_.find(voiceId);
    return it != voices_.end() && !it->second.record ? 1 : 0;
}

int SoftBoard::IsIndexPlay(int /*voiceId*/) {
    return 0;  // the board plays files only
}

// --- Digital media ---

int SoftBoard::DigitalPlay(int ch, const char* file, int offset, int /*length*/) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    if (c == nullptr) return -1;
    // The previous play is stopped even when the new one fails to start.
    StopVoice(c->playVoice);
    int id = StartVoice(ch, -1, false, file, offset, 0);
    // Returns -1 for a bad channel and -2 for a bad file; on success it returns the voice id.
    if (id < 0) return -2;
    c->playVoice = id;
    return id;
}

int SoftBoard::DigitalRecord(int ch, const char* file, int recPos, int byteLimit) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    // Unlike DigitalPlay, failures return 0 here.
    if (c == nullptr) return 0;
    StopVoice(c->recordVoice);
    int id = StartVoice(ch, -1, true, file, recPos, byteLimit);
    if (id < 0) return 0;
    c->recordVoice = id;
    return id;
}

int SoftBoard::DigitalPlayVoice(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = Digital(ch);
    return c != nullptr ? c->playVoice : -1;
}

int SoftBoard::DigitalRecordVoice(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    return c != nullptr ? c->recordVoice : -1;
}

void SoftBoard::DigitalStopPlay(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    if (Chan* c = Digital(ch)) StopVoice(c->playVoice);
}
void SoftBoard::DigitalStopIndexPlay(int /*ch*/) {}
void SoftBoard::DigitalResetIndex(int /*ch*/) {}

void SoftBoard::DigitalStopRecord(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    if (Chan* c = Digital(ch)) StopVoice(c->recordVoice);
}

// --- Keys ---

int SoftBoard::NextKey(Chan& c) {
    // Only a key whose due time has come is given; the signed difference handles clock wrap, and 0
    // means no key.
    if (c.keys.empty() || static_cast<int32_t>(Now() - c.keys.front().due) < 0) return 0;
    char key = c.keys.front().key;
    c.keys.pop_front();
    return static_cast<unsigned char>(key);
}

void SoftBoard::ClearKeys(Chan& c) {
    // Only what has arrived: keys the far end presses later are not there yet.
    while (NextKey(c) != 0) {
    }
}

void SoftBoard::DigitalClearKeys(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    if (Chan* c = Digital(ch)) ClearKeys(*c);
}

int SoftBoard::DigitalNextKey(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    return c != nullptr ? NextKey(*c) : 0;
}

int SoftBoard::DigitalSendKeys(int ch, const char* keys) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = Digital(ch);
    if (c == nullptr || keys == nullptr) return -1;
    c->sentKeys += keys;
    // Only the last 4096 sent characters are kept.
    if (c->sentKeys.size() > 4096) c->sentKeys.erase(0, c->sentKeys.size() - 4096);
    Note(ch, std::string("sent ") + keys);
    return 0;
}

int SoftBoard::DigitalKeysSent(int /*ch*/) {
    return 1;
}

// Returns an empty string on success, or else the reason for refusing. New keys follow any that
// are still queued: with now 1000, delay 500, gap 100 and the last queued key due at 1800, "12" is
// due at 1900 and 2000, while with an empty queue they are due at 1500 and 1600.
std::string SoftBoard::SendKeys(int ch, std::string_view keys, uint32_t gapMs, uint32_t delayMs) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Board(ch);
    if (c == nullptr) return "no channel " + std::to_string(ch);
    if (keys.empty()) return "no keys given";
    for (char k : keys) {
        if (!IsDtmf(k)) return std::string("'") + k + "' is not a DTMF key";
    }
    if (!HasCall(*c)) return "no call on channel " + std::to_string(ch);
    if (c->keys.size() + keys.size() > 4096) return "too many keys waiting on channel " + std::to_string(ch);
    uint32_t due = Now() + delayMs;
    if (!c->keys.empty() && static_cast<int32_t>(c->keys.back().due - due) > 0) due = c->keys.back().due + gapMs;
    for (char k : keys) {
        c->keys.push_back({due, static_cast<char>(k >= 'a' && k <= 'd' ? k - 'a' + 'A' : k)});
        due += gapMs;
    }
    Wake(*c);
    return {};
}

// --- Analog ---

int SoftBoard::AnalogPlay(int ch, const char* file, int offset, int /*length*/) {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns 0 rather than the voice id on success.
    RunDue(cfg_.digital + ch);
    Chan* c = AnalogChan(ch);
    if (c == nullptr) return -1;
    StopVoice(c->playVoice);
    int id = StartVoice(cfg_.digital + ch, -1, false, file, offset, 0);
    if (id < 0) return -1;
    c->playVoice = id;
    return 0;
}

int SoftBoard::AnalogStopPlay(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    if (c == nullptr) return -1;
    StopVoice(c->playVoice);
    return 0;
}

int SoftBoard::AnalogRecord(int ch, const char* file, int recPos, int byteLimit) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(cfg_.digital + ch);
    Chan* c = AnalogChan(ch);
    if (c == nullptr) return -1;
    StopVoice(c->recordVoice);
    int id = StartVoice(cfg_.digital + ch, -1, true, file, recPos, byteLimit);
    if (id < 0) return -1;
    c->recordVoice = id;
    return 0;
}

int SoftBoard::AnalogStopRecord(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    if (c == nullptr) return -1;
    StopVoice(c->recordVoice);
    return 0;
}

int SoftBoard::AnalogPlayVoice(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    return c != nullptr ? c->playVoice : -1;
}

int SoftBoard::AnalogRecordVoice(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(cfg_.digital + ch);
    Chan* c = AnalogChan(ch);
    return c != nullptr ? c->recordVoice : -1;
}

void SoftBoard::AnalogClearKeys(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    if (Chan* c = AnalogChan(ch)) ClearKeys(*c);
}

int SoftBoard::AnalogNextKey(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(cfg_.digital + ch);
    Chan* c = AnalogChan(ch);
    return c != nullptr ? NextKey(*c) : 0;
}

int SoftBoard::AnalogStartDial(int ch, const char* number) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    // Dialling needs a trunk-kind channel that is off hook and a non-empty number; dialDone is
    // cleared for AnalogDialDone, and the call returns 1 when it is accepted.
    if (c == nullptr || c->kind != kAnalogTrunk || !c->offHook || number == nullptr || *number == 0) return 0;
    c->dialDone = false;
    ++c->dialled;
    Note(cfg_.digital + ch, std::string("dialled ") + number);
    return 1;
}

int SoftBoard::AnalogDialDone(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    return c != nullptr && c->dialDone ? 1 : 0;
}

int SoftBoard::StartRing(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    if (c == nullptr || c->kind != kAnalogUser) return -1;
    // Only the start of a ring is noted, so repeated calls while ringing add nothing.
    if (!c->ringing) Note(cfg_.digital + ch, "ringing");
    c->ringing = true;
    return 0;
}

int SoftBoard::StopRing(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    if (c == nullptr) return -1;
    c->ringing = false;
    return 0;
}

int SoftBoard::HookState(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(cfg_.digital + ch);
    Chan* c = AnalogChan(ch);
    return c != nullptr && c->offHook ? 1 : 0;
}

}  // namespace telephony
