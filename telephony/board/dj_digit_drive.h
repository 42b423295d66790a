// The card driver of the E1 digital trunk board and the analog channels attached to it,
// `TagDjDigitDrive`. It opens the board library, counts the channels, prepares each analog
// channel for its kind, sets up the optional fax and conference resources ("Card.ini"),
// names the lines, and owns what the board channels share: the periodic processing of the
// library, the pool of conference groups with the registry of who joined which group, and
// the pool of fax channels. `TagDjSs1Drive` (dj_ss1_drive.h) derives from it and makes the
// lines.
//
// Board indices: digital channels 0 .. D-1, analog channel i at D + i. The board's lines
// come first in the host's table, so a board line's number is its board index.
//
// Threads. Every library call goes through `Lib().Call`, under the process-wide board lock;
// the group and fax pools, the registry and the periodic tick are changed under the same
// lock. The channel table is filled while the host makes the lines and read afterwards.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "telephony/board_library.h"
#include "telephony/kv_card.h"

namespace telephony {

class TagDjBaseCall;

// Analog channel kinds as the driver records them.
enum DjAnalogKind : int { kDjUserLine = 1, kDjTrunk = 0, kDjAbsent = -1, kDjUnknown = -2 };

class TagDjDigitDrive : public TagKvCard {
  public:
    static constexpr int kMaxAnalog = 200;
    static constexpr int kMaxConfGroups = 512;

    // Opens the board through board and fsk (the same object may be both). The clock is
    // the drive's and its channels'; it must outlive them.
    TagDjDigitDrive(std::shared_ptr<BoardLibrary> board, std::shared_ptr<FskLibrary> fsk,
                    platform::Clock& clock = platform::SystemClock());
    ~TagDjDigitDrive() override;

    int LineName(int index, std::string& name) override;

    // The hooks called when the board is opened and when it is closed. This driver's do
    // nothing; a negative start answer marks the driver -100.
    virtual int StartHook() { return 0; }
    virtual void StopHook() {}

    const TagBoardLib& Lib() const { return lib_; }
    platform::Clock& GetClock() const { return clock_; }
    int DigitalCount() const { return digital_; }
    int AnalogCount() const { return analog_; }
    int AnalogKindOf(int analogIndex) const;
    int FaxCount() const { return static_cast<int>(faxBusy_.size()); }

    // The channel of board index, or null.
    TagDjBaseCall* ChannelAt(int index) const;
    void SetChannel(int index, TagDjBaseCall* call);

    // --- Conference groups ---
    int ConfGroupCount() const { return confCount_; }
    bool SecondGeneration() const { return secondGen_ != 0; }
    int AllocConfGroup();
    void FreeConfGroup(int id);
    // Joins the channel of board index to group id: 0, or a negative library code.
    int AddToConf(int id, int index, bool listenOnly);
    int SubFromConf(int id, int index);
    int ConfPlay(int id, const char* file);
    int ConfRecord(int id, const char* file, int recPos, int byteLimit);
    void ConfStopPlay(int voiceId);
    void ConfStopRecord(int voiceId);
    bool ConfVoiceEnded(int voiceId);
    // The conference registry: the group a channel belongs to and the line owning it.
    void SetConfOf(int index, int group, int owner);
    int ConfGroupOf(int index) const;
    int ConfOwnerOf(int index) const;
    // The gain a channel of line type lineType with volume level v joins with.
    static int JoinGain(bool secondGeneration, int v, int lineType);

    // --- Fax pool ---
    int AllocFax();
    bool ConnectFax(int fax, int index);
    void SetFaxLocalId(int fax, const char* id);
    int FaxSend(int fax, const char* file);
    int FaxReceive(int fax, const char* file);
    int FaxProgress(int fax);
    int FaxResult(int fax);
    void ReleaseFax(int fax, int index);
    int FaxUsage(int& busy, int& total) const;

    // Drives the library's periodic processing, at most every 200 ms.
    void Periodic();

    // The "Card.ini" options: conferences and fax, both on unless turned off.
    static void ReadCardIni(const std::string& path, bool& conf, bool& fax);
    // The card serial number of the open board, as decimal text.
    static std::string CardSerialNumber();

  protected:
    // (type, channel number within its kind) of board index.
    int TypeOf(int index) const { return index < digital_ ? 0 : 1; }
    int NumberOf(int index) const { return index < digital_ ? index : index - digital_; }

  private:
    void SetUpConference();

    TagBoardLib lib_;
    platform::Clock& clock_;
    int faxCount_ = 0;
    int digital_ = 0;
    std::vector<TagDjBaseCall*> channels_;
    std::vector<uint8_t> faxBusy_;
    uint8_t secondGen_ = 0;
    int analog_ = 0;
    int confCount_ = 0;
    std::array<int, kMaxAnalog> analogKinds_{};
    int lastConf_ = 0;
    std::array<uint8_t, kMaxConfGroups> confUsed_{};
    std::vector<std::pair<int, int>> confOf_;  // per board index: group, owner line
    uint32_t lastPeriodic_ = 0;
    bool fskOpen_ = false;
};

}  // namespace telephony
