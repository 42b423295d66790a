// The channel of a virtual line, `TagVirCall`. Most of its behaviour is the channel base
// (kv_call.h): WaitRing and OutCall connect at once, Play plays through the loudspeaker,
// Hangup releases. What it adds:
//   - keys: GetKeys takes the keys of the line's key queue, into which the operator types
//     through the console's key box (TypeLineKeys);
//   - Record: records from the sound card's microphone (vir_call.cpp);
//   - linking: a virtual line may be linked to a SIP line and then carries that line's
//     audio between the sound card and an external media channel (vir_call_link.cpp).
//     This system has no SIP lines, so LinkTo always answers -200.
//
// Threads. The line's script thread runs every operation; a linked line's thread may call
// the link operations. While linked, the wave devices' notification threads exchange the
// audio: they touch only the buffers, the media-running word (atomic) and the external
// media channel, whose id is set before the devices open and cleared after they closed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "media/wave_stream.h"
#include "telephony/external_media.h"
#include "telephony/kv_call.h"

namespace telephony {

class TagVirCall final : public TagKvCall {
  public:
    TagVirCall(TagKvCard* card, int lineNo, std::string_view name);
    // Stops any play, and closes the sound card if a link left it open.
    ~TagVirCall() override;

    int Record(const char* file, int maxSeconds, int breakOnKey) override;
    // Without a sound card a virtual line still takes the time of its sound: Play waits as
    // long as the file would play, Record writes silence for as long as it records
    // (vir_call_media.cpp). GetKeys collects the keys of the line's key queue.
    int Play(const char* file, int breakOnKey, int async) override;
    int GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) override;
    int LinkTo(int destLine, int mode) override;
    int UnlinkTo(int destLine, int mode) override;
    int UnlinkAll() override;
    int LinkCall(TagKvCall* other) override;
    int UnlinkCall() override;
    int StartRtp() override;
    int EndRtp() override;

    // The external media channels the link uses (NullMediaChannels() unless set); must
    // outlive the channel. Set before linking.
    void SetMediaChannels(ExternalMediaChannels& channels) { media_ = &channels; }
    bool IsMediaRunning() const { return mediaRunning_.load(std::memory_order_acquire) != 0; }
    bool HasCaptureDevice() const { return capture_ != nullptr; }
    bool HasPlaybackDevice() const { return playback_ != nullptr; }

    static constexpr int kLinkBuffers = 4;
    static constexpr size_t kFrameBytes = 320;  // 40 ms of A-law
    static constexpr uint8_t kALawSilence = 0xD5;
    static constexpr int kALawPayload = 8;

    // The line number that addresses the line's row in the grid.
    const int ownLineNo;

  private:
    // Waits ms as a play into nothing: 0 when the time passed or a key (with breakOnKey)
    // or the end of the call ended it.
    int PlaySilently(uint32_t ms, int breakOnKey);
    // Records silence into file until the limits of Record; -2 when it cannot be written.
    int RecordSilence(const char* file, int maxSeconds, int breakOnKey);
    // Scans the key queue into keys until the end key or max keys: true when collecting is
    // complete, and then the keys (and the end key) are taken from the queue; so are the
    // keys scanned with takePartial.
    bool TakeQueuedKeys(std::string& keys, size_t max, char endKey, bool takePartial);

    using Frame = std::array<uint8_t, kFrameBytes>;

    class CaptureNotify final : public media::WaveNotify {
      public:
        explicit CaptureNotify(TagVirCall& call) : call_(call) {}
        void OnOpen(int handle) override;
        void OnBlock(media::WaveStream& stream, int index, size_t bytes) override;
        void OnClose() override;

      private:
        TagVirCall& call_;
    };

    class PlaybackNotify final : public media::WaveNotify {
      public:
        explicit PlaybackNotify(TagVirCall& call) : call_(call) {}
        void OnOpen(int handle) override;
        void OnBlock(media::WaveStream& stream, int index, size_t bytes) override;
        void OnClose() override;

      private:
        TagVirCall& call_;
    };

    std::unique_ptr<media::WaveStream> capture_;   // the sound card's wave input, or none
    std::unique_ptr<media::WaveStream> playback_;  // its wave output, or none
    std::array<Frame, kLinkBuffers> captureBuffers_{};
    std::array<Frame, kLinkBuffers> playbackBuffers_{};
    std::atomic<int> mediaRunning_{0};  // 1 while audio is exchanged
    ExternalMediaChannels* media_;
    CaptureNotify captureNotify_{*this};
    PlaybackNotify playbackNotify_{*this};
};

}  // namespace telephony
