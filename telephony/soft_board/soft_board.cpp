// The software board's channels, its SS1 call control and the control operations that play
// the far end. Media and keys are in soft_board_media.cpp; switching, conference groups, fax
// and FSK in soft_board_groups.cpp; the configuration file in soft_board_config.cpp.
//
// An incoming call: Ring marks the channel in a call in state RCAL; the state settles to CONN
// 100 ms later, as the register signalling would. The line sees the call through InCall and
// reads the numbers once the state has settled. The far end's release marks the call
// released (state OVER) until the line releases it too, which frees the channel (FREE).
// An outgoing call: StartDial puts the channel in DCAL with the progress "sending" until the
// control side answers (CONN, "connected") or refuses it (SFAL with the refusal's code).
#include "telephony/soft_board/soft_board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "telephony/soft_board/board_control_server.h"
#include "telephony/ss1_states.h"

namespace telephony {
namespace {

// Ticks from Ring until an incoming call settles from RCAL to CONN.
constexpr uint32_t kSettleMs = 100;

// Compares ticks by their signed difference, so the answer holds across the 32-bit wrap: with now
// 5 and due 0xFFFFFFF0 the difference is 21, so the event is due.
bool Due(uint32_t now, uint32_t due) {
    return static_cast<int32_t>(now - due) >= 0;
}

// Copies at most size-1 characters and always writes the ending zero: "12345" into a buffer of 4
// gives "123". A null buffer or a size of zero or less is left untouched.
void CopyOut(const std::string& text, char* out, int size) {
    if (out == nullptr || size <= 0) return;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace

// A negative digital count becomes 0. Digital channels come first, then each analog kind at board
// index digital+i: 30 digital and two analog kinds give 32 channels, the analog ones at 30 and 31.
SoftBoard::SoftBoard(SoftBoardConfig cfg, platform::Clock& clock) : cfg_(std::move(cfg)), clock_(clock) {
    cfg_.digital = std::max(0, cfg_.digital);
    chans_.resize(static_cast<size_t>(cfg_.digital) + cfg_.analogKinds.size());
    for (size_t i = 0; i < cfg_.analogKinds.size(); ++i) {
        Chan& c = chans_[static_cast<size_t>(cfg_.digital) + i];
        c.analog = true;
        c.kind = cfg_.analogKinds[i];
    }
}

SoftBoard::~SoftBoard() {
    // The control server stops first, joining its connection threads, which call into this board,
    // before Close and before the members go.
    control_.reset();
    Close();
}

bool SoftBoard::StartControl(const std::string& path, std::string& error) {
    // Any earlier server stops before the new one binds; on failure control_ stays empty.
    control_.reset();
    auto server = std::make_unique<BoardControlServer>(*this);
    if (!server->Start(path, error)) return false;
    control_ = std::move(server);
    return true;
}

// --- Helpers (mu_ held) ---

SoftBoard::Chan* SoftBoard::Digital(int ch) {
    return ch >= 0 && ch < cfg_.digital ? &chans_[static_cast<size_t>(ch)] : nullptr;
}

SoftBoard::Chan* SoftBoard::AnalogChan(int ch) {
    if (ch < 0 || static_cast<size_t>(ch) >= cfg_.analogKinds.size()) return nullptr;
    return &chans_[static_cast<size_t>(cfg_.digital + ch)];
}

SoftBoard::Chan* SoftBoard::Board(int index) {
    return index >= 0 && index < ChannelCount() ? &chans_[static_cast<size_t>(index)] : nullptr;
}

void SoftBoard::Note(int board, std::string text) {
    Chan* c = Board(board);
    if (c == nullptr) return;
    // The history keeps at most 10000 entries, dropping the oldest; an unknown board index notes
    // nothing.
    if (c->history.size() >= 10000) c->history.erase(c->history.begin());
    c->history.push_back(std::move(text));
}

// Takes effect of the far-end events that are due: settling states, delayed hang-ups (of
// channel board, or of every channel when board is kAllChannels), and recordings that
// reached their byte limit. A line's own calls look at its channel only, so that thousands
// of idle lines polling their channels cost each a constant time.
void SoftBoard::RunDue(int board) {
    uint32_t now = Now();
    // kAllChannels takes every channel and a valid index that one; any other value,
    // kRecordingsOnly for one, leaves the range empty so only recordings are checked.
    size_t from = 0, to = 0;
    if (board == kAllChannels) {
        to = chans_.size();
    } else if (board >= 0 && static_cast<size_t>(board) < chans_.size()) {
        from = static_cast<size_t>(board);
        to = from + 1;
    }
    for (size_t i = from; i < to; ++i) {
        Chan& c = chans_[i];
        // Only a call still in RCAL settles; a state the line or the control side changed
        // meanwhile stays.
        if (!c.analog && c.ss1 == kSs1RCal && c.inCall && Due(now, c.settleAt)) c.ss1 = kSs1Conn;
        if (c.hangupPending && Due(now, c.hangupDue)) {
            c.hangupPending = false;
            // An analog hang-up puts the handset down; a digital one marks the call released by
            // the far end, and when the channel has no call any more only the wake remains.
            if (c.analog) {
                c.offHook = false;
                Note(static_cast<int>(i), "onhook");
            } else if (c.inCall) {
                c.released = true;
                c.ss1 = kSs1Over;
                Note(static_cast<int>(i), "farhangup");
            }
            Wake(c);
        }
    }
    if (recordings_.empty()) return;
    // The ids are copied first because the set changes inside the loop; an id whose voice is gone
    // is simply removed.
    std::vector<int> running(recordings_.begin(), recordings_.end());
    for (int id : running) {
        auto it = voices_.find(id);
        if (it == voices_.end()) {
            recordings_.erase(id);
        } else if (Ended(it->second)) {
            FinishRecording(id, it->second);
        }
    }
}

void SoftBoard::ReleaseCall(Chan& c, int board) {
    // The channel returns to FREE, or BLOCKED while blocked, and its play and recording stop;
    // "released" is noted only when there was a call or an outgoing dial.
    if (c.inCall || c.dialling) Note(board, "released");
    c.inCall = false;
    c.released = false;
    c.dialling = false;
    c.hangupPending = false;
    c.progress = 0;
    c.ss1 = c.blocked ? kSs1Blocked : kSs1Free;
    StopVoice(c.playVoice);
    StopVoice(c.recordVoice);
}

// --- Board ---

int SoftBoard::Open(const char* /*promptFile*/) {
    std::lock_guard<std::mutex> lock(mu_);
    if (cfg_.digital <= 0 && cfg_.analogKinds.empty()) return -1;
    open_ = true;
    return 0;
}

void SoftBoard::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    // Recordings still running end here, so their files are complete.
    for (auto& [id, v] : voices_) {
        if (v.record && !v.stopped) FinishRecording(id, v);
    }
    open_ = false;
}

void SoftBoard::Periodic(uint32_t /*elapsedMs*/) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(kAllChannels);
}

int SoftBoard::DigitalCount() {
    return cfg_.digital;
}
long SoftBoard::SerialNumber() {
    return cfg_.serial;
}
int SoftBoard::AnalogCount() {
    return static_cast<int>(cfg_.analogKinds.size());
}
int SoftBoard::AnalogKind(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    return c != nullptr ? c->kind : kAnalogNone;
}
void SoftBoard::StartupParams(int /*a*/, int /*b*/) {}
void SoftBoard::AnalogStartup(int /*ch*/) {}

void SoftBoard::AnalogOffHook(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    // A user line is only prepared by this call; its hook is the telephone's.
    if (c != nullptr && c->kind == kAnalogTrunk) c->offHook = true;
}

void SoftBoard::AnalogOnHook(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = AnalogChan(ch);
    if (c != nullptr && c->kind == kAnalogTrunk) {
        c->offHook = false;
        // Going on hook also clears dialDone, so the next call dialled on the trunk waits for its
        // own answer.
        c->dialDone = false;
    }
}

// --- SS1 ---

void SoftBoard::SetDirection(int ch, int outgoing) {
    std::lock_guard<std::mutex> lock(mu_);
    // Any nonzero value means outgoing (1), zero incoming (0); the initial -1 means never set.
    if (Chan* c = Digital(ch)) c->direction = outgoing != 0 ? 1 : 0;
}

int SoftBoard::Ss1State(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    // Each SS1 query runs this channel's due events first, so a call rung 100 ms ago already reads
    // as CONN; an unknown channel reads as FREE.
    RunDue(ch);
    Chan* c = Digital(ch);
    return c != nullptr ? c->ss1 : kSs1Free;
}

int SoftBoard::InCall(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    return c != nullptr && c->inCall ? 1 : 0;
}

int SoftBoard::Released(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    return c != nullptr && c->released ? 1 : 0;
}

void SoftBoard::Release(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    if (Chan* c = Digital(ch)) ReleaseCall(*c, ch);
}

int SoftBoard::StartDial(int ch, const char* callee, const char* caller) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    // A call goes out only from a FREE channel not in a call, with a callee given; a blocked
    // channel reads BLOCKED and is refused. It then stays DCAL until the control side answers or
    // refuses it.
    if (c == nullptr || c->ss1 != kSs1Free || c->inCall || callee == nullptr || *callee == 0) return 0;
    c->dialling = true;
    c->progress = kDialSending;
    c->ss1 = kSs1DCal;
    c->callee = callee;
    c->caller = caller != nullptr ? caller : "";
    // Counts dials for Status; ClearHistory sets it back to zero.
    ++c->dialled;
    Note(ch, "dialled " + c->callee + (c->caller.empty() ? "" : " " + c->caller));
    return 1;
}

int SoftBoard::DialProgress(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    return c != nullptr ? c->progress : kDialStarting;
}

void SoftBoard::CalleeNumber(int ch, char* out, int size) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = Digital(ch);
    CopyOut(c != nullptr ? c->callee : std::string(), out, size);
}

void SoftBoard::CallerNumber(int ch, char* out, int size) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = Digital(ch);
    CopyOut(c != nullptr ? c->caller : std::string(), out, size);
}

// --- Control ---

std::string SoftBoard::Ring(int ch, std::string_view caller, std::string_view callee) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    // The checks run in this order and the first that fails names the reason; a direction of -1 or
    // 0 accepts incoming calls.
    if (c == nullptr) return "channel " + std::to_string(ch) + " is not a digital channel";
    if (c->blocked) return "channel " + std::to_string(ch) + " is blocked";
    if (c->direction == 1) return "channel " + std::to_string(ch) + " is set for outgoing calls";
    if (c->ss1 != kSs1Free || c->inCall) return "channel " + std::to_string(ch) + " is busy";
    c->inCall = true;
    c->released = false;
    c->ss1 = kSs1RCal;
    // Until this tick the line sees RCAL; RunDue turns it into CONN at the first look after it.
    c->settleAt = Now() + kSettleMs;
    c->caller.assign(caller.substr(0, 127));
    c->callee.assign(callee.substr(0, 127));
    c->keys.clear();
    Note(ch, "ring " + c->caller + " " + c->callee);
    Wake(*c);
    return {};
}

std::string SoftBoard::FarHangup(int ch, uint32_t delayMs) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    // Uses the board index: an analog channel must be an extension off hook, a digital one a call
    // not yet released by the far end.
    Chan* c = Board(ch);
    if (c == nullptr) return "no channel " + std::to_string(ch);
    if (c->analog) {
        if (c->kind != kAnalogUser) return "channel " + std::to_string(ch) + " is not an extension";
        if (!c->offHook) return "channel " + std::to_string(ch) + " is on hook";
    } else if (!c->inCall || c->released) {
        return "no call on channel " + std::to_string(ch);
    }
    c->hangupPending = true;
    // With delayMs 0 the RunDue below takes the hang-up at once; with 500 it takes effect at the
    // first look 500 ms later.
    c->hangupDue = Now() + delayMs;
    RunDue(ch);
    return {};
}

std::string SoftBoard::Answer(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Board(ch);
    if (c == nullptr) return "no channel " + std::to_string(ch);
    // Three cases: an extension's handset is lifted, an analog trunk's dialled call is answered
    // once, or a digital outgoing call connects.
    if (c->analog) {
        if (c->kind == kAnalogUser) {
            if (c->offHook) return "channel " + std::to_string(ch) + " is already off hook";
            c->offHook = true;
            c->ringing = false;
            Note(ch, "offhook");
            Wake(*c);
            return {};
        }
        // A trunk needs to be off hook, to have dialled at least once and not to be answered
        // already.
        if (c->kind != kAnalogTrunk || !c->offHook || c->dialled == 0 || c->dialDone)
            return "no outgoing call on channel " + std::to_string(ch);
        c->dialDone = true;
        Note(ch, "answered");
        Wake(*c);
        return {};
    }
    if (!c->dialling) return "no outgoing call on channel " + std::to_string(ch);
    c->dialling = false;
    c->inCall = true;
    c->released = false;
    c->progress = kDialConnected;
    c->ss1 = kSs1Conn;
    Note(ch, "answered");
    Wake(*c);
    return {};
}

std::string SoftBoard::Refuse(int ch, int progress) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    if (c == nullptr) return "channel " + std::to_string(ch) + " is not a digital channel";
    if (!c->dialling) return "no outgoing call on channel " + std::to_string(ch);
    c->dialling = false;
    // The code is stored as given and read back by DialProgress; the channel stays SFAL until the
    // line releases it.
    c->progress = progress;
    c->ss1 = kSs1SFal;
    Note(ch, "refused " + std::to_string(progress));
    Wake(*c);
    return {};
}

std::string SoftBoard::Block(int ch, bool blocked) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    Chan* c = Digital(ch);
    if (c == nullptr) return "channel " + std::to_string(ch) + " is not a digital channel";
    c->blocked = blocked;
    // Only FREE and BLOCKED swap; a channel in a call keeps its state, and ReleaseCall later picks
    // BLOCKED from the flag.
    if (blocked && c->ss1 == kSs1Free) c->ss1 = kSs1Blocked;
    if (!blocked && c->ss1 == kSs1Blocked) c->ss1 = kSs1Free;
    Note(ch, blocked ? "blocked" : "unblocked");
    return {};
}

std::string SoftBoard::SetHook(int ch, bool offHook) {
    // Off hook is Answer; on hook is an immediate FarHangup, which on a digital channel releases
    // the call's far end.
    if (offHook) return Answer(ch);
    return FarHangup(ch, 0);
}

std::string SoftBoard::QueueFax(int ch, std::string_view file) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = Board(ch);
    if (c == nullptr) return "no channel " + std::to_string(ch);
    if (file.empty()) return "no fax file given";
    c->faxFile.assign(file);
    return {};
}

bool SoftBoard::SetChannelWake(int boardIndex, platform::WakeEvent* wake) {
    std::lock_guard<std::mutex> lock(mu_);
    Chan* c = Board(boardIndex);
    if (c == nullptr) return false;
    // Wake notifies this event whenever the far end changes the channel; a null event stops the
    // notifications.
    c->wake = wake;
    return true;
}

std::vector<std::string> SoftBoard::History(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    // Due events run first, so a hang-up that has come due is already in the copy returned.
    RunDue(ch);
    Chan* c = Board(ch);
    return c != nullptr ? c->history : std::vector<std::string>();
}

void SoftBoard::ClearHistory(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    if (Chan* c = Board(ch)) {
        c->history.clear();
        // The counters and the keys sent go too, so Status starts from zero; the call's state is
        // left as it is.
        c->played = c->recorded = c->dialled = 0;
        c->sentKeys.clear();
    }
}

std::string SoftBoard::Status(int ch) {
    std::lock_guard<std::mutex> lock(mu_);
    RunDue(ch);
    return StatusLocked(ch);
}

std::string SoftBoard::StatusLocked(int index) {
    Chan* c = Board(index);
    if (c == nullptr) return {};
    // A voice counts as running only while its id exists and it has not ended; an id of -1 finds
    // nothing.
    auto voiceRunning = [this](int id) {
        auto it = voices_.find(id);
        return it != voices_.end() && !Ended(it->second) ? 1 : 0;
    };
    char head[160];
    std::string out;
    if (!c->analog) {
        std::snprintf(head, sizeof head, "ch=%d type=E1 ss1=%d state=%s call=%d released=%d blocked=%d direction=%s progress=%d",
                      index, c->ss1, Ss1StateName(c->ss1), c->inCall ? 1 : 0, c->released ? 1 : 0,
                      c->blocked ? 1 : 0, c->direction < 0 ? "none" : (c->direction == 0 ? "in" : "out"),
                      c->progress);
        out = head;
        // An empty number prints as "-", so every key=value pair stays one word.
        out += " caller=" + (c->caller.empty() ? std::string("-") : c->caller);
        out += " callee=" + (c->callee.empty() ? std::string("-") : c->callee);
    } else {
        const char* kind = c->kind == kAnalogUser ? "A_IN" : (c->kind == kAnalogTrunk ? "A_EX" : "A_UN");
        std::snprintf(head, sizeof head, "ch=%d type=%s hook=%s ringing=%d", index, kind,
                      c->offHook ? "off" : "on", c->ringing ? 1 : 0);
        out = head;
    }
    // keys= counts the far-end keys still in the queue, not those already read.
    std::snprintf(head, sizeof head, " playing=%d recording=%d played=%d recorded=%d dialled=%d keys=%d",
                  voiceRunning(c->playVoice), voiceRunning(c->recordVoice), c->played, c->recorded,
                  c->dialled, static_cast<int>(c->keys.size()));
    out += head;
    out += " sent=" + (c->sentKeys.empty() ? std::string("-") : c->sentKeys);
    return out;
}

}  // namespace telephony
