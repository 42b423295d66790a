// The channels of the board: `TagDjBaseCall`, their common base (a channel with a link
// manager and the play and record activity flags), and `TagConfLine`, the link manager that
// links a board channel with other lines through a conference group of the board (when the
// board has groups) or through the board's switch.
//
// The base holds what the digital channel (dj_digit_call.h) and the analog channel
// (dj_user_call.h) share: Play, StartLoopPlay, Record and GetKeys (their waiting loops are
// the media loops of telephony/media_loops.h, paced by each kind's rules), starting a file
// play (into the channel's conference group when it is in one), the play-ended and
// record-ended tests, loop play, StartRecord, the fax transfer and the link operations. The
// kind-specific steps are the virtual hooks below.
//
// Threads. A channel is used by its line's thread; `LinkTo` touches the destination
// channel (stop, registration) from the linking line's thread, and `UnlinkAll` asks the
// owner line's channel to unlink. Board calls go through the drive, under the board lock.
#pragma once

#include <string>
#include <vector>

#include "telephony/board/dj_digit_drive.h"
#include "telephony/kv_call.h"
#include "telephony/media_loops.h"

namespace telephony {

class TagDjBaseCall;

struct ConfMember {
    int line = -1;
    uint8_t listenOnly = 0;
    int mode = 0;
};

class TagConfLine {
  public:
    TagConfLine(int lineNo, TagDjBaseCall& call, TagDjDigitDrive& board)
        : lineNo_(lineNo), call_(call), board_(board) {}

    // Adds dest to this line's links: 0 on success; a positive number (the board's result
    // negated) or a negative one when it failed; dest's line number when already a member.
    int Add(int dest, int mode, bool listenOnly);
    // Removes dest from the links.
    int Remove(int dest);
    // Removes every member, then leaves another line's group this channel was joined to.
    void FreeAll();

    int group = -1;  // the conference group this channel's links use, -1 when none
    int owner = -1;  // the line owning the group this channel was joined to, -1 when none
    std::vector<ConfMember> members;

  private:
    int AddToGroup(int dest, int mode, bool listenOnly);
    int RemoveFromGroup(int dest);
    int AddBySwitch(int dest, int mode);
    int RemoveBySwitch();
    void CloseOwnGroup();

    int lineNo_;
    TagDjBaseCall& call_;
    TagDjDigitDrive& board_;
};

class TagDjBaseCall : public TagKvCall, protected LoopMedia {
  public:
    ~TagDjBaseCall() override;

    // The two operations board channels add after the destructor: the board's periodic
    // processing (keeping a loop playing), and waiting for the SS1 channel to be free.
    virtual void Service() {}
    virtual bool WaitIdle() { return true; }

    int Play(const char* file, int breakOnKey, int local) override;
    int StartLoopPlay(const char* file, int local) override;
    int Record(const char* file, int maxSeconds, int breakOnKey) override;
    int GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) override;
    int ReLoopPlay() override;
    int StartRecord(const char* file, int maxSeconds) override;
    int KeysLen() override;
    void SetFaxLocalId(const char* id) override;
    void GetFaxResource(int& busy, int& total) override;
    int SendFax(const char* file) override;
    int RecvFax(const char* file) override;
    int UnlinkAll() override;
    int GetLinkList(std::vector<int>& lines, std::vector<int>& listen, std::vector<int>& modes) override;

    TagDjDigitDrive& Board() const { return board_; }
    int BoardIndex() const { return boardIndex_; }
    bool IsDigital() const { return boardIndex_ < board_.DigitalCount(); }
    // The channel number within its kind (digital or analog).
    int ChannelNo() const { return IsDigital() ? boardIndex_ : boardIndex_ - board_.DigitalCount(); }

    // Stops this channel's media when another line links to it; true when it was busy.
    bool StopForLink();

    // What the two kinds do differently around the shared media operations.
    struct KindRules {
        LoopPacing loops;                    // how the media loops look and wait
        bool logPlayInterrupted = false;     // "Play Interrupted: ..." when a key waits already
        bool logEndPlay = false;             // "EndPlay." after every play that started
        bool stopBeforeLoopPlay = false;     // StartLoopPlay stops the channel first
        bool recordAnswersConversion = false;  // Record of "*.WAV" answers the conversion's result
    };

    TagConfLine link;
    uint8_t playing = 0;
    uint8_t recording = 0;

  protected:
    TagDjBaseCall(TagDjDigitDrive& board, int boardIndex, int lineNo, std::string_view name);

    // --- Steps of the channel's kind ---
    virtual const KindRules& Rules() const = 0;
    // Reads the keys the board has received into the line's key queue.
    void TakeKeys() override = 0;
    // Starts the channel's own play of file (already upper-cased) at offset; the voice id
    // or a negative result.
    virtual int ChannelPlay(const std::string& file, int offset) = 0;
    // Starts the channel's own recording: true when it started.
    virtual bool ChannelRecord(const char* file, int recPos, int byteLimit) = 0;
    virtual int ChannelPlayVoice() = 0;
    virtual int ChannelRecordVoice() = 0;
    // Keeps a loop playing: starts the loop file again when its play has ended.
    void KeepLoopPlaying();

    // Starts a file play (into the conference group when the channel is in one): 0 or the
    // failure result.
    int StartFilePlay(const char* file, int offset, bool digitalResult);
    bool PlayEnded() override;
    bool RecordEnded() override;
    // Stops group play and recording, converts a StartRecord file; the loop bookkeeping.
    void StopCommon();
    // Sleeps ms (not at all for 0), waking early when the abort flag is set.
    void Nap(uint32_t ms) override;
    // How long a line waiting for a call sleeps between its polls: pollMs, or much longer
    // when the board wakes the line as soon as something arrives for its channel.
    uint32_t IdleStep(uint32_t pollMs) const { return notified_ ? kNotifiedIdleMs : pollMs; }
    static constexpr uint32_t kNotifiedIdleMs = 5000;
    // The transfer loop shared by SendFax and RecvFax.
    int FaxTransfer(const char* file, bool send);

    int groupPlayVoice = -1;
    int groupRecordVoice = -1;
    uint8_t recordPending = 0;
    std::string recordFile;
    uint8_t dialWait = 0;
    int faxChannel = -1;
    std::string faxLocalId;

  private:
    bool VoiceEnded(int voiceId);

    bool notified_ = false;  // the board notifies the wake event (SetChannelWake)

    TagDjDigitDrive& board_;
    int boardIndex_;
};

// Gives a raw A-law recording named "*.WAV" its WAV header (other names are left): 0, or
// -1 when the conversion failed (logged on the call's log).
int ConvertRecordingToWav(TagKvCall& call, const std::string& file);

}  // namespace telephony
