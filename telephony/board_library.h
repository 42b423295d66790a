// The board library: every operation the digital trunk board driver, its channels and the
// SS1 signalling ask of the E1 board, its analog channels, conference groups, fax channels
// and switch, written once as one interface, with the FSK sender of caller display beside
// it. The software board (telephony/soft_board/soft_board.h) implements both; a hardware library
// would be another implementation behind the same calls.
//
// Channels are addressed by number: digital channels 0 .. D-1, analog channels by their own
// index 0 .. A-1. The "type" argument of conference calls is 0 for a digital channel and 1
// for an analog one. Results follow the library's conventions noted per operation.
//
// Threads. The drivers never call an implementation directly: `TagBoardLib::Call` makes
// every call while holding the process-wide board lock, so the library is entered by one
// line at a time. The lock is recursive, so a driver may hold it across several calls
// (conference group allocation, the fax pool) and still call through `Call`.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/wake_event.h"

namespace telephony {

// Analog channel kinds as the library reports them.
enum BoardAnalogKind : int { kAnalogUser = 0, kAnalogTrunk = 1, kAnalogNone = 2 };

// Dial progress codes of an outgoing SS1 call.
enum BoardDialProgress : int {
    kDialStarting = 0,
    kDialSending = 1,
    kDialBusy = 2,
    kDialWaitAnswer = 3,
    kDialConnected = 4,
    kDialLineError = 5,
    kDialNoUser = 6,
    kDialNoAnswer = 7,  // any other value is "another error"
};

class BoardLibrary {
  public:
    virtual ~BoardLibrary() = default;

    // --- Board ---
    virtual int Open(const char* promptFile) = 0;  // 0 = success
    virtual void Close() = 0;
    virtual void Periodic(uint32_t elapsedMs) = 0;  // periodic processing
    virtual int DigitalCount() = 0;                 // D
    virtual long SerialNumber() = 0;
    virtual int AnalogCount() = 0;         // A
    virtual int AnalogKind(int ch) = 0;    // BoardAnalogKind
    virtual void StartupParams(int a, int b) = 0;
    virtual void AnalogStartup(int ch) = 0;
    virtual void AnalogOffHook(int ch) = 0;  // also prepares a user line at start-up
    virtual void AnalogOnHook(int ch) = 0;

    // --- Digital media and keys ---
    virtual int DigitalPlay(int ch, const char* file, int offset, int length) = 0;  // < 0 = error
    virtual int DigitalRecord(int ch, const char* file, int recPos, int byteLimit) = 0;  // 0 = error
    virtual int DigitalPlayVoice(int ch) = 0;    // the channel's play voice id, -1 none
    virtual int DigitalRecordVoice(int ch) = 0;  // the channel's record voice id, -1 none
    virtual int VoiceEnded(int voiceId) = 0;     // non-zero when ended
    virtual int IsFilePlay(int voiceId) = 0;     // 1: a file play
    virtual int IsIndexPlay(int voiceId) = 0;    // 1: an indexed (memory) play
    virtual void DigitalStopPlay(int ch) = 0;
    virtual void DigitalStopIndexPlay(int ch) = 0;
    virtual void DigitalResetIndex(int ch) = 0;
    virtual void DigitalStopRecord(int ch) = 0;
    virtual void DigitalClearKeys(int ch) = 0;
    virtual int DigitalNextKey(int ch) = 0;  // next received DTMF character, 0 when none
    virtual int DigitalSendKeys(int ch, const char* keys) = 0;
    virtual int DigitalKeysSent(int ch) = 0;  // non-zero when the sending is done

    // --- Analog media, keys, dialling, ringing, hook ---
    virtual int AnalogPlay(int ch, const char* file, int offset, int length) = 0;  // >= 0 = success
    virtual int AnalogStopPlay(int ch) = 0;
    virtual int AnalogRecord(int ch, const char* file, int recPos, int byteLimit) = 0;  // >= 0 = success
    virtual int AnalogStopRecord(int ch) = 0;
    virtual int AnalogPlayVoice(int ch) = 0;
    virtual int AnalogRecordVoice(int ch) = 0;
    virtual void AnalogClearKeys(int ch) = 0;
    virtual int AnalogNextKey(int ch) = 0;
    virtual int AnalogStartDial(int ch, const char* number) = 0;  // > 0 = success
    virtual int AnalogDialDone(int ch) = 0;
    virtual int StartRing(int ch) = 0;
    virtual int StopRing(int ch) = 0;
    virtual int HookState(int ch) = 0;  // non-zero = off hook

    // --- SS1 ---
    virtual void SetDirection(int ch, int outgoing) = 0;
    virtual int Ss1State(int ch) = 0;
    virtual int InCall(int ch) = 0;
    virtual int Released(int ch) = 0;  // 1 when the far end released
    virtual void Release(int ch) = 0;
    virtual int StartDial(int ch, const char* callee, const char* caller) = 0;  // > 0 = success
    virtual int DialProgress(int ch) = 0;                                        // BoardDialProgress
    virtual void CalleeNumber(int ch, char* out, int size) = 0;
    virtual void CallerNumber(int ch, char* out, int size) = 0;

    // --- Switching (non-zero = success) ---
    virtual int LinkTrunkAndTrunk(int a, int b) = 0;
    virtual int LinkTrunkAndUser(int trunk, int user) = 0;
    virtual int LinkUserAndUser(int a, int b) = 0;
    virtual int ClearLinkTrunkAndTrunk(int a, int b) = 0;
    virtual int ClearLinkTrunkAndUserByTrunk(int trunk) = 0;
    virtual int ClearLinkUserAndUser(int a, int b) = 0;
    virtual int LinkedUserOfTrunk(int trunk) = 0;  // the analog channel, or negative

    // --- Conference, first card generation ---
    virtual int ConfOpen() = 0;  // negative = not present
    virtual int ConfGroupCount() = 0;
    virtual int ConfEnter(int id, int listenOnly, int type, int ch, int volume, int reserved) = 0;
    virtual int ConfLeave(int type, int ch) = 0;
    virtual int ConfFree(int id) = 0;
    virtual int ConfGroupOf(int type, int ch) = 0;
    virtual int ConfChipFree(int chip) = 0;  // free resources of one 16-group chip
    virtual void ConfClose() = 0;
    // Play into and record a group (both generations).
    virtual int ConfPlay(int id, const char* file, int offset, int length) = 0;
    virtual int ConfStopPlay(int voiceId) = 0;
    virtual int ConfRecord(int id, const char* file, int recPos, int byteLimit) = 0;
    virtual int ConfStopRecord(int voiceId) = 0;

    // --- Conference, second generation ---
    virtual int Conf2Open() = 0;
    virtual int Conf2GroupCount() = 0;
    virtual void Conf2Setting(int a, int b) = 0;
    virtual int Conf2Join(int id, int type, int ch, int mode, int volume, int level, int flag) = 0;
    virtual int Conf2AfterJoin(int type, int ch, int flag) = 0;
    virtual int Conf2Exit(int type, int ch, int flag) = 0;
    virtual int Conf2GroupOf(int type, int ch) = 0;
    virtual int Conf2Free(int id) = 0;
    virtual int Conf2LastResult() = 0;
    virtual void Conf2Close() = 0;

    // --- Fax ---
    virtual int FaxOpen(int size) = 0;  // 0 = success
    virtual int FaxCount() = 0;
    virtual int FaxFreeChannel() = 0;  // negative when none
    virtual int FaxConnectDigital(int fax, int ch) = 0;
    virtual int FaxConnectAnalog(int fax, int ch) = 0;
    virtual void FaxSetLocalId(int fax, const char* id) = 0;
    virtual int FaxSend(int fax, const char* file) = 0;     // > 0 = started
    virtual int FaxReceive(int fax, const char* file) = 0;  // > 0 = started
    virtual int FaxProgress(int fax) = 0;                   // 1 done, negative failed
    virtual int FaxResult(int fax) = 0;
    virtual void FaxStop(int fax) = 0;
    virtual void FaxDisconnect(int fax, int ch) = 0;
    virtual void FaxClose() = 0;

    // --- Waking waiting lines ---
    // Registers the wake event of the line on board index (null: none). true when the
    // library notifies it whenever something arrives for the channel (a call, keys, the far
    // end's answer or release), so that a line waiting for a call may sleep long between
    // its polls; false (a library that does not) keeps the lines polling at their pace.
    virtual bool SetChannelWake(int /*boardIndex*/, platform::WakeEvent* /*wake*/) { return false; }
};

// The FSK sender of caller display on analog user lines.
class FskLibrary {
  public:
    virtual ~FskLibrary() = default;
    virtual int FskOpen(int mode) = 0;  // negative = error
    virtual int FskSend(int ch, const unsigned char* message, int length, int mode) = 0;  // negative = error
    virtual int FskSent(int ch, int mode) = 0;  // non-zero when sent
    virtual void FskEnd(int ch, int mode) = 0;
    virtual void FskClose() = 0;
};

// The process-wide board lock: every call into the board library, from any line's
// thread, is made while holding it.
std::recursive_mutex& BoardLock();

// The board library and the FSK sender a driver works with; both may be the same object.
// Every call goes through Call, under the board lock.
class TagBoardLib {
  public:
    TagBoardLib(std::shared_ptr<BoardLibrary> board, std::shared_ptr<FskLibrary> fsk)
        : board_(std::move(board)), fsk_(std::move(fsk)) {}

    template <class R, class... P, class... A>
    R Call(R (BoardLibrary::*op)(P...), A&&... args) const {
        std::lock_guard<std::recursive_mutex> lock(BoardLock());
        return ((*board_).*op)(std::forward<A>(args)...);
    }
    template <class R, class... P, class... A>
    R Fsk(R (FskLibrary::*op)(P...), A&&... args) const {
        std::lock_guard<std::recursive_mutex> lock(BoardLock());
        return ((*fsk_).*op)(std::forward<A>(args)...);
    }

  private:
    std::shared_ptr<BoardLibrary> board_;
    std::shared_ptr<FskLibrary> fsk_;
};

}  // namespace telephony
