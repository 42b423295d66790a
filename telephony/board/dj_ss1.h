// China No. 1 signalling on the board's digital channels. `TagDjSs1Drive` is the board
// driver the line host creates: the board of `TagDjDigitDrive` whose lines are an SS1
// channel `TagDjSs1Call` for every digital channel and an analog channel `TagDjUserCall`
// for every analog one. `TagDjSs1Call` adds the call control: waiting for and accepting
// incoming calls with their numbers, placing outgoing calls and following their progress,
// noticing the far end's release, and releasing the call.
//
// Threads. An SS1 channel's calls are made on its line's thread (under the board lock, as
// every library call); other threads only read the state and the numbers.
#pragma once

#include <memory>

#include "telephony/board/dj_digit_call.h"
#include "telephony/ss1_states.h"

namespace telephony {

class TagDjSs1Drive final : public TagDjDigitDrive {
  public:
    TagDjSs1Drive(std::shared_ptr<BoardLibrary> board, std::shared_ptr<FskLibrary> fsk,
                  platform::Clock& clock = platform::SystemClock());
    ~TagDjSs1Drive() override;

    std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) override;
    int StartHook() override { return 1; }
    void StopHook() override {}
};

class TagDjSs1Call final : public TagDjDigitCall {
  public:
    TagDjSs1Call(TagDjDigitDrive& board, int channel, int lineNo, std::string_view name);

    int WaitRing(int seconds) override;
    int IsRings(int mode) override;
    int SetCharge(int flag) override;
    void Hangup() override;
    int Dial(const char* number) override;
    int CheckDial() override;
    bool IsOnline() override;
    bool WaitIdle() override;

    int direction = -1;  // -1 not set, 0 incoming, 1 outgoing

  private:
    void PollState();
    void ReadNumbers();
    void SetDirection(int outgoing);
};

}  // namespace telephony
