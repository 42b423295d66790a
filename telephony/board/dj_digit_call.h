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
    int Play(const char* file, int breakOnKey, int local) override;
    int StartLoopPlay(const char* file, int local) override;
    int Record(const char* file, int maxSeconds, int breakOnKey) override;
    int GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) override;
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
    void TakeKeys() override;
    int ChannelPlay(const std::string& file, int offset) override;
    bool ChannelRecord(const char* file, int recPos, int byteLimit) override;
    int ChannelPlayVoice() override;
    int ChannelRecordVoice() override;
};

// Scans the key buffer for GetKeys: copies keys to out until maxLength keys or a
// terminator ("#" always when an end key is set; "*" and "." both for an end key of "*" or
// "."; else the end key itself; a terminator other than "#" is copied). true when the input
// is complete; scanned then holds how many buffer characters it took.
bool ScanKeys(std::string_view buffer, int maxLength, char endKey, std::string& out, size_t& scanned);

}  // namespace telephony
