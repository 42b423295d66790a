// The software board: an E1 board with its analog channels, conference groups, fax channels,
// switch and FSK sender, made of software. It answers every board-library operation with the
// library's documented results, so the board driver, its channels and the SS1 signalling run
// unchanged on a machine without boards. Plays take the real time of the file's sound (by the
// board's clock), recordings write real files, and the far end of every channel (the caller
// on a trunk, the telephone on an extension) is driven from outside through the control
// operations below: the control socket (board_control_server.h) and the tests call them.
//
// Control operations address channels by board index: digital channels 0 .. D-1, then the
// analog channels D .. D+A-1 (the order in which the line host numbers the board's lines).
// The library operations address analog channels by their own index 0 .. A-1.
//
// Far-end events may be scheduled for later (keys with their timing, a delayed hang-up); they
// take effect when a library or control operation first looks at the board after they are due.
//
// Threads. Every operation, library or control, takes the board's own mutex, so the line
// threads (which also hold the process-wide board lock) and the control threads may call at
// any time. The clock is fixed at construction and must outlive the board.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "telephony/board_library.h"

namespace telephony {

class BoardControlServer;

struct SoftBoardConfig {
    int digital = 30;               // digital channels, a multiple of 30
    std::vector<int> analogKinds;   // BoardAnalogKind of each analog channel
    int confGeneration = 2;         // 0 no conference card, 1 first, 2 second generation
    int confGroups = 32;            // conference groups
    int faxChannels = 2;            // fax channels
    long serial = 20260001;         // card serial number
    bool fsk = true;                // FSK sender present
    int faxSeconds = 2;             // how long a fax transfer takes
};

// Reads the board's configuration file (see docs/software-board.md). false with a message
// naming the line when the file cannot be read or a line is wrong.
bool ReadSoftBoardConfig(const std::string& path, SoftBoardConfig& cfg, std::string& error);

class SoftBoard final : public BoardLibrary, public FskLibrary {
  public:
    explicit SoftBoard(SoftBoardConfig cfg, platform::Clock& clock = platform::SystemClock());
    ~SoftBoard() override;

    // Serves the control socket at path (board_control_server.h) until the board goes.
    bool StartControl(const std::string& path, std::string& error);

    const SoftBoardConfig& Config() const { return cfg_; }
    platform::Clock& GetClock() const { return clock_; }
    int ChannelCount() const { return static_cast<int>(chans_.size()); }

    // --- Control: the far end of each channel. Each returns an empty text on success,
    // otherwise why it was refused. ---

    // An incoming call on digital channel ch from caller to callee.
    std::string Ring(int ch, std::string_view caller, std::string_view callee);
    // DTMF keys from the far end: the first after delayMs, then one every gapMs.
    std::string SendKeys(int ch, std::string_view keys, uint32_t gapMs, uint32_t delayMs);
    // The far end releases (digital) or puts the handset down (extension), after delayMs.
    std::string FarHangup(int ch, uint32_t delayMs);
    // Answers the outgoing call on ch (digital, analog trunk), or lifts an extension's handset.
    std::string Answer(int ch);
    // Refuses the outgoing call on digital channel ch with a dial progress code.
    std::string Refuse(int ch, int progress);
    std::string Block(int ch, bool blocked);
    std::string SetHook(int ch, bool offHook);
    // Queues a fax file that the far end of ch sends when the line receives a fax.
    std::string QueueFax(int ch, std::string_view file);
    // One line "ch=.. type=.. ss1=.. ..." of key=value pairs (docs/software-board.md).
    std::string Status(int ch);
    // What happened on the channel, in order: "played FILE", "recorded FILE BYTES", ...
    std::vector<std::string> History(int ch);
    void ClearHistory(int ch);

    // --- Board ---
    int Open(const char* promptFile) override;
    void Close() override;
    void Periodic(uint32_t elapsedMs) override;
    int DigitalCount() override;
    long SerialNumber() override;
    int AnalogCount() override;
    int AnalogKind(int ch) override;
    void StartupParams(int a, int b) override;
    void AnalogStartup(int ch) override;
    void AnalogOffHook(int ch) override;
    void AnalogOnHook(int ch) override;

    // --- Digital media and keys ---
    int DigitalPlay(int ch, const char* file, int offset, int length) override;
    int DigitalRecord(int ch, const char* file, int recPos, int byteLimit) override;
    int DigitalPlayVoice(int ch) override;
    int DigitalRecordVoice(int ch) override;
    int VoiceEnded(int voiceId) override;
    int IsFilePlay(int voiceId) override;
    int IsIndexPlay(int voiceId) override;
    void DigitalStopPlay(int ch) override;
    void DigitalStopIndexPlay(int ch) override;
    void DigitalResetIndex(int ch) override;
    void DigitalStopRecord(int ch) override;
    void DigitalClearKeys(int ch) override;
    int DigitalNextKey(int ch) override;
    int DigitalSendKeys(int ch, const char* keys) override;
    int DigitalKeysSent(int ch) override;

    // --- Analog ---
    int AnalogPlay(int ch, const char* file, int offset, int length) override;
    int AnalogStopPlay(int ch) override;
    int AnalogRecord(int ch, const char* file, int recPos, int byteLimit) override;
    int AnalogStopRecord(int ch) override;
    int AnalogPlayVoice(int ch) override;
    int AnalogRecordVoice(int ch) override;
    void AnalogClearKeys(int ch) override;
    int AnalogNextKey(int ch) override;
    int AnalogStartDial(int ch, const char* number) override;
    int AnalogDialDone(int ch) override;
    int StartRing(int ch) override;
    int StopRing(int ch) override;
    int HookState(int ch) override;

    // --- SS1 ---
    void SetDirection(int ch, int outgoing) override;
    int Ss1State(int ch) override;
    int InCall(int ch) override;
    int Released(int ch) override;
    void Release(int ch) override;
    int StartDial(int ch, const char* callee, const char* caller) override;
    int DialProgress(int ch) override;
    void CalleeNumber(int ch, char* out, int size) override;
    void CallerNumber(int ch, char* out, int size) override;

    // --- Switching ---
    int LinkTrunkAndTrunk(int a, int b) override;
    int LinkTrunkAndUser(int trunk, int user) override;
    int LinkUserAndUser(int a, int b) override;
    int ClearLinkTrunkAndTrunk(int a, int b) override;
    int ClearLinkTrunkAndUserByTrunk(int trunk) override;
    int ClearLinkUserAndUser(int a, int b) override;
    int LinkedUserOfTrunk(int trunk) override;

    // --- Conference ---
    int ConfOpen() override;
    int ConfGroupCount() override;
    int ConfEnter(int id, int listenOnly, int type, int ch, int volume, int reserved) override;
    int ConfLeave(int type, int ch) override;
    int ConfFree(int id) override;
    int ConfGroupOf(int type, int ch) override;
    int ConfChipFree(int chip) override;
    void ConfClose() override;
    int ConfPlay(int id, const char* file, int offset, int length) override;
    int ConfStopPlay(int voiceId) override;
    int ConfRecord(int id, const char* file, int recPos, int byteLimit) override;
    int ConfStopRecord(int voiceId) override;
    int Conf2Open() override;
    int Conf2GroupCount() override;
    void Conf2Setting(int a, int b) override;
    int Conf2Join(int id, int type, int ch, int mode, int volume, int level, int flag) override;
    int Conf2AfterJoin(int type, int ch, int flag) override;
    int Conf2Exit(int type, int ch, int flag) override;
    int Conf2GroupOf(int type, int ch) override;
    int Conf2Free(int id) override;
    int Conf2LastResult() override;
    void Conf2Close() override;

    // --- Fax ---
    int FaxOpen(int size) override;
    int FaxCount() override;
    int FaxFreeChannel() override;
    int FaxConnectDigital(int fax, int ch) override;
    int FaxConnectAnalog(int fax, int ch) override;
    void FaxSetLocalId(int fax, const char* id) override;
    int FaxSend(int fax, const char* file) override;
    int FaxReceive(int fax, const char* file) override;
    int FaxProgress(int fax) override;
    int FaxResult(int fax) override;
    void FaxStop(int fax) override;
    void FaxDisconnect(int fax, int ch) override;
    void FaxClose() override;

    bool SetChannelWake(int boardIndex, platform::WakeEvent* wake) override;

    // --- FSK ---
    int FskOpen(int mode) override;
    int FskSend(int ch, const unsigned char* message, int length, int mode) override;
    int FskSent(int ch, int mode) override;
    void FskEnd(int ch, int mode) override;
    void FskClose() override;

    // How long the sound of the voice file at path (a native path) plays from byte offset:
    // WAV files by their header, anything else as headerless A-law at 8000 bytes a second.
    // false when the file cannot be read or is a WAV file of no telephone audio.
    static bool SoundLength(const std::string& path, int offset, uint32_t& durationMs);

  private:
    struct Voice {
        int board = -1;      // board index of the channel, or -1 for a group's voice
        int group = -1;      // conference group of a group voice
        bool record = false;
        std::string file;    // as the library was given it
        std::string path;    // native path (recordings)
        uint32_t start = 0;
        uint32_t durationMs = 0;  // plays: length of the sound; recordings: the byte limit's time
        bool stopped = false;
    };
    struct PendingKey {
        uint32_t due;
        char key;
    };
    struct Chan {
        bool analog = false;
        int kind = kAnalogNone;  // analog channels
        // SS1 (digital)
        int ss1 = 0;
        uint32_t settleAt = 0;  // an incoming call's state settles to CONN at this tick
        bool inCall = false;
        bool released = false;
        bool blocked = false;
        int direction = -1;
        int progress = 0;
        bool dialling = false;  // an outgoing call waits for the far end's answer
        std::string caller, callee;
        // analog
        bool offHook = false;
        bool ringing = false;
        bool dialDone = false;
        // media and keys
        std::deque<PendingKey> keys;
        int playVoice = -1;
        int recordVoice = -1;
        std::string sentKeys;
        bool hangupPending = false;
        uint32_t hangupDue = 0;
        std::string faxFile;  // queued by the far end
        std::vector<std::string> history;
        int played = 0, recorded = 0, dialled = 0;
        platform::WakeEvent* wake = nullptr;  // the line's, notified when something arrives
    };
    struct Fax {
        bool busy = false;
        int board = -1;
        std::string localId;
        int op = 0;  // 1 send, 2 receive
        std::string file;
        uint32_t start = 0;
        int result = 0;  // 1 done, negative failed
        int pages = 0;   // pages received
    };

    // Caller holds mu_.
    uint32_t Now() const { return clock_.TickCount(); }
    static constexpr int kAllChannels = -1;
    static constexpr int kRecordingsOnly = -2;
    void RunDue(int board);
    Chan* Digital(int ch);
    Chan* AnalogChan(int ch);
    Chan* Board(int index);
    int StartVoice(int board, int group, bool record, const char* file, int offset, int byteLimit);
    bool Ended(const Voice& v) const;
    void StopVoice(int& voiceId);
    void FinishRecording(int id, Voice& v);
    void Note(int board, std::string text);
    // A far end is there: an analog channel off hook, a digital one in a call it has not
    // released.
    static bool HasCall(const Chan& c) { return c.analog ? c.offHook : (c.inCall && !c.released); }
    void Wake(Chan& c) {
        if (c.wake != nullptr) c.wake->Notify();
    }
    void ReleaseCall(Chan& c, int board);
    int NextKey(Chan& c);
    void ClearKeys(Chan& c);
    int GroupOf(int type, int ch) const;
    int BoardIndex(int type, int ch) const;
    std::string StatusLocked(int index);
    // Fax between linked channels (soft_board_fax.cpp).
    bool Connected(int a, int b) const;
    bool LinkedToAny(int board) const;
    Fax* FaxPeer(const Fax& f, int op);
    void FinishFax(Fax& f);
    void DeliverFax(Fax& send, Fax& recv);

    SoftBoardConfig cfg_;
    platform::Clock& clock_;
    std::mutex mu_;
    bool open_ = false;
    std::vector<Chan> chans_;
    std::map<int, Voice> voices_;
    std::set<int> recordings_;  // voice ids of the recordings still running
    int nextVoice_ = 1;
    std::vector<std::vector<std::pair<int, int>>> groups_;  // members (type, ch) per group
    int confLastResult_ = 0;
    std::vector<std::pair<int, int>> links_;  // board indices of linked pairs
    std::vector<Fax> faxes_;
    std::unique_ptr<BoardControlServer> control_;  // stopped first when the board goes
};

}  // namespace telephony
