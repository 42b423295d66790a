// An analog channel of the board, `TagDjUserCall`: either an internal user line (an
// extension telephone the system rings, with caller display by FSK, whose call follows the
// handset) or an external analog trunk (which the system takes off hook to dial out).
#pragma once

#include <string>

#include "telephony/board/dj_base_call.h"

namespace telephony {

class TagDjUserCall final : public TagDjBaseCall {
  public:
    TagDjUserCall(TagDjDigitDrive& board, int boardIndex, int lineNo, std::string_view name);

    void ClearKeys() override;
    int OutCall(const char* number) override;
    void Stop() override;
    void Hangup() override;
    int LinkTo(int destLine, int mode) override;
    int UnlinkTo(int destLine, int mode) override;
    int ListenTo(int destLine, int mode) override;
    int MakeRing(const char* text) override;
    int GetHookState() override;
    bool IsOnline() override;

    bool IsUserLine() const { return kind_ == kDjUserLine; }

    // The caller-display message of text at the given local time: 0x04, the length, the
    // text "MMDDhhmm" + text (at most 255 bytes), and a checksum byte that makes the sum
    // of all bytes 0 modulo 256.
    static std::string CallerDisplayMessage(int month, int day, int hour, int minute, const char* text);

  protected:
    const KindRules& Rules() const override;
    void TakeKeys() override;
    int ChannelPlay(const std::string& file, int offset) override;
    bool ChannelRecord(const char* file, int recPos, int byteLimit) override;
    int ChannelPlayVoice() override;
    int ChannelRecordVoice() override;

  private:
    int kind_;
};

}  // namespace telephony
