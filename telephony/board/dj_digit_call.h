// A digital E1 channel of the board, `TagDjDigitCall`: play, record, keys, DTMF sending,
// linking and fax on one time slot of a trunk. Its call control (waiting for calls,
// dialling, release) is the SS1 signalling of `TagDjSs1Call` (dj_ss1_call.h), which derives
// from it; on its own its online test answers false.
#pragma once

#include <string>

#include "telephony/board/dj_base_call.h"

namespace telephony {

class TagDjDigitCall : public TagDjBaseCall {
  public:
    TagDjDigitCall(TagDjDigitDrive& board, int channel, int lineNo, std::string_view name);

    void ClearKeys() override;
    int OutCall(const char* number) override;
    int SetKeys(const char* keys) override;
    void Stop() override;
    int GetCallerId(std::string& number) override;
    int GetCalleeId(std::string& number) override;
    int LinkTo(int destLine, int mode) override;
    int UnlinkTo(int destLine, int mode) override;
    int ListenTo(int destLine, int mode) override;
    bool IsOnline() override;
    void Service() override;
    bool WaitIdle() override;

    static constexpr size_t kMaxNumber = 127;

    int ss1StateSeen = -1;  // the SS1 state code last read
    uint8_t ss1Dialling = 0;
    uint8_t chargeFlag = 1;
    std::string callerNo;
    std::string calleeNo;

  protected:
    const KindRules& Rules() const override;
    void TakeKeys() override;
    int ChannelPlay(const std::string& file, int offset) override;
    bool ChannelRecord(const char* file, int recPos, int byteLimit) override;
    int ChannelPlayVoice() override;
    int ChannelRecordVoice() override;
};

}  // namespace telephony
