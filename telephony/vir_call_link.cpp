// Linking a virtual line to a SIP line: the link operations, and the sound card carrying
// the linked line's audio to and from the external media channel in A-law frames of 40 ms.
// This system has no SIP lines, so LinkTo refuses every destination with -200; the rest
// serves a line that links itself to a virtual line.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/format_text.h"
#include "base/log.h"
#include "telephony/call_directory.h"
#include "telephony/vir_call.h"

namespace telephony {

namespace {

constexpr uint32_t kCaptureSettleMs = 80;  // between opening the input and queueing
constexpr uint32_t kEndRtpGraceMs = 90;    // lets notices in flight see media stopped

}  // namespace

// --- Link operations ---

int TagVirCall::LinkTo(int destLine, int /*mode*/) {
    if (destLine < 0 || destLine == ownLineNo) return -1;
    uint8_t kind = kCardNone;
    CallDirectory* directory = GetCallDirectory();
    TagKvCall* dest = directory ? directory->GetCall(destLine, kind) : nullptr;
    if (dest == nullptr) {
        Log("GetCall(destLine=%d) is NULL", destLine);
        return -200;
    }
    if (kind != kCardSip) {
        Log("GetCall(destLine=%d) type=%d", destLine, kind);
        return -200;
    }
    SetLinked(dest);
    return LinkCall(dest);
}

int TagVirCall::UnlinkTo(int destLine, int /*mode*/) {
    if (destLine < 0) return -1;
    TagKvCall* linked = Linked();
    if (linked == nullptr || linked->lineNo != destLine) return -2;
    return UnlinkCall();
}

int TagVirCall::UnlinkAll() {
    UnlinkCall();
    return 0;
}

int TagVirCall::LinkCall(TagKvCall* other) {
    if (other == nullptr) return -1;
    SetLinked(other);
    int result = StartRtp();
    other->LinkTo(ownLineNo, 0);
    return result;
}

int TagVirCall::UnlinkCall() {
    TagKvCall* linked = Linked();
    if (linked == nullptr) return -1;
    // Forgotten before the partner is asked, so that a partner answering with an unlink
    // of its own finds nothing linked here instead of asking back without end.
    SetLinked(nullptr);
    linked->UnlinkTo(ownLineNo, 0);
    Stop();
    EndRtp();
    return 0;
}

// --- The sound card of the link ---

int TagVirCall::StartRtp() {
    if (mediaChannel != 0) EndRtp();
    mediaRunning_.store(0, std::memory_order_release);

    int ret = media_->Create(mediaChannel);
    Log("TagVirCall::StartRtp::ms_external_channel_create : mChannel=%d, ret=%d", mediaChannel,
        ret);
    ret = media_->Start(mediaChannel, kALawPayload);
    Log("TagVirCall::StartRtp::ms_external_channel_start : mChannel=%d, ret=%d", mediaChannel, ret);

    int error = 0;
    capture_ = Devices().OpenWaveIn(-1, media::kALawFormat, captureNotify_, &error);
    if (!capture_) {
        Log("waveInOpen Err. [%d]", error);
        return -1;
    }
    GetClock().SleepMs(kCaptureSettleMs);
    for (int i = 0; i < kLinkBuffers; ++i)
        capture_->Queue(i, captureBuffers_[i].data(), kFrameBytes);
    ret = capture_->Start();
    base::WriteRunLogF("waveInStart: hwi=%d, ret=%d", capture_->Handle(), ret);

    playback_ = Devices().OpenWaveOut(-1, media::kALawFormat, playbackNotify_, &error);
    if (!playback_) {
        Log("waveOutOpen Err. [%d]", error);
        return -2;
    }
    for (int i = 0; i < kLinkBuffers; ++i) {
        playbackBuffers_[i].fill(kALawSilence);
        playback_->Queue(i, playbackBuffers_[i].data(), kFrameBytes);
    }
    Log("wave in=%d, out=%d", capture_->Handle(), playback_->Handle());
    mediaRunning_.store(1, std::memory_order_release);
    return 0;
}

int TagVirCall::EndRtp() {
    mediaRunning_.store(0, std::memory_order_release);
    WriteLog("EndRtp()1...");
    GetClock().SleepMs(kEndRtpGraceMs);
    if (capture_) {
        capture_->Reset();
        int ret = capture_->Close();
        Log("waveInClose(%d)=%d", capture_->Handle(), ret);
        capture_.reset();
    }
    WriteLog("EndRtp()2...");
    if (playback_) {
        int ret = playback_->Close();
        Log("waveOutClose(%d)=%d", playback_->Handle(), ret);
        playback_.reset();
    }
    if (mediaChannel != 0) {
        media_->Stop(mediaChannel);
        media_->Destroy(mediaChannel);
        mediaChannel = 0;
    }
    WriteLog("EndRtp().");
    return 0;
}

// --- Device notices (on the devices' threads) ---

void TagVirCall::CaptureNotify::OnOpen(int handle) {
    base::WriteRunLogF("in WIM_OPEN: %d", handle);
}

void TagVirCall::CaptureNotify::OnClose() {
    base::WriteRunLogF("MM_WIM_CLOSE");
}

// A recorded frame goes to the media channel, and the buffer back to the device.
void TagVirCall::CaptureNotify::OnBlock(media::WaveStream& stream, int index, size_t bytes) {
    if (index < 0 || index >= kLinkBuffers) return;
    if (!call_.IsMediaRunning() || bytes == 0) return;
    Frame& buffer = call_.captureBuffers_[index];
    call_.media_->Write(call_.mediaChannel, buffer.data(),
                        static_cast<int>(bytes < kFrameBytes ? bytes : kFrameBytes));
    stream.Queue(index, buffer.data(), kFrameBytes);
}

void TagVirCall::PlaybackNotify::OnOpen(int /*handle*/) {
    base::WriteRunLogF("MM_WOM_OPEN");
}

void TagVirCall::PlaybackNotify::OnClose() {
    base::WriteRunLogF("MM_WOM_CLOSE");
}

// A played buffer is refilled from the media channel; a short read plays silence.
void TagVirCall::PlaybackNotify::OnBlock(media::WaveStream& stream, int index, size_t /*bytes*/) {
    if (index < 0 || index >= kLinkBuffers) return;
    if (!call_.IsMediaRunning()) return;
    Frame frame{};
    int length = static_cast<int>(kFrameBytes);
    call_.media_->Read(call_.mediaChannel, frame.data(), length);
    if (length < static_cast<int>(kFrameBytes)) frame.fill(kALawSilence);
    Frame& buffer = call_.playbackBuffers_[index];
    buffer = frame;
    stream.Queue(index, buffer.data(), kFrameBytes);
}

}  // namespace telephony
