/*
 * Carries one call's RTP audio between the line's thread and the media clock's thread. Open binds
 * an even RTP port and the RTCP port above it, starting from a shared cursor. On each Tick,
 * Receive drains the socket, latches the far end's source port, hands keys from events or in-band
 * tones to the sink, and stages the caller's audio in heard_. SendFrame then moves a frame of
 * heard_ into the recording, sends one event packet or one 20 ms audio frame, and advances the
 * timestamp on every tick. Audio is held as A-law and converted at the edges for PCMU.
 */
#include "telephony/sip/rtp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "media/g711.h"
#include "telephony/sip/dtmf_detector.h"
#include "telephony/sip/sdp.h"

namespace telephony::sip {
namespace {

constexpr size_t kFrameBytes = kFrameSamples;  // one byte a sample
constexpr size_t kMaxHeard = 5 * kFrameBytes;  // at most 100 ms of the caller kept for the tick
constexpr int kMaxPacketsPerTick = 64;         // more in one tick is a flood: the rest waits
constexpr int kEventTicks = 5;                 // 100 ms of each sent key
constexpr int kEventEndTicks = 3;              // its end packet, three times
constexpr int kEventGapTicks = 3;              // then 60 ms of audio before the next key

// Shared by all sessions, so successive Open calls start at different pairs. If it wraps to a
// negative value, Open corrects the slot.
std::atomic<int> portCursor{0};

int BindUdp(const std::string& address, int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint8_t ToALaw(uint8_t byte, int codec) {
    // Stored and recorded audio is A-law. PCMU bytes pass through linear to reach it, and any
    // other codec passes unchanged.
    return codec == kPayloadPcmu ? media::CompressALaw(media::ExpandG711(byte, false)) : byte;
}

uint8_t FromALaw(uint8_t byte, int codec) {
    return codec == kPayloadPcmu ? media::CompressMuLaw(media::ExpandG711(byte, true)) : byte;
}

}  // namespace

std::unique_ptr<RtpSession> RtpSession::Open(const std::string& address, int minPort, int maxPort) {
    // Rounds minPort up to an even port. For example, 10001..10010 gives first 10002 and
    // (10010-10002+1)/2 = 4 pairs: 10002, 10004, 10006 and 10008.
    int first = (minPort + 1) & ~1;
    int pairs = (maxPort - first + 1) / 2;
    if (pairs <= 0) return nullptr;
    // Tries at most pairs slots. A slot is skipped when either port fails to bind, and the RTP
    // socket is closed in that case.
    for (int i = 0; i < pairs; ++i) {
        int slot = portCursor.fetch_add(1, std::memory_order_relaxed) % pairs;
        if (slot < 0) slot += pairs;
        int port = first + 2 * slot;
        int fd = BindUdp(address, port);
        if (fd < 0) continue;
        int rtcp = BindUdp(address, port + 1);
        if (rtcp < 0) {
            ::close(fd);
            continue;
        }
        std::unique_ptr<RtpSession> session(new RtpSession());
        session->fd_ = fd;
        session->rtcpFd_ = rtcp;
        session->port_ = port;
        // The SSRC, the first sequence number and the first timestamp are random for each session.
        std::random_device random;
        session->ssrc_ = random();
        session->sequence_ = static_cast<uint16_t>(random());
        session->timestamp_ = random();
        return session;
    }
    return nullptr;
}

RtpSession::~RtpSession() {
    if (fd_ >= 0) ::close(fd_);
    if (rtcpFd_ >= 0) ::close(rtcpFd_);
}

void RtpSession::SetRemote(const std::string& address, int port, int codec, int events, bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1 && port > 0;
    // A latched port is kept while the address stays the same. A new address, or one not yet
    // latched, takes the signalled port and waits to be latched again.
    if (ok && (!haveRemote_ || sa.sin_addr.s_addr != remote_.sin_addr.s_addr || !latched_)) {
        remote_ = sa;
        latched_ = false;
    }
    // An unparsable address or port 0 stops all sending and makes Receive drop every packet.
    haveRemote_ = ok;
    hold_ = hold;
    codec_ = codec;
    events_ = events;
    // A negative events type means none was negotiated. The in-band detector is then created once
    // and kept across updates, and it is dropped when an events type appears.
    if (events_ < 0 && !detector_) detector_ = std::make_unique<DtmfDetector>();
    if (events_ >= 0) detector_.reset();
}

int RtpSession::Codec() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return codec_;
}

void RtpSession::SetKeySink(std::function<void(char)> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    keySink_ = std::move(sink);
}

void RtpSession::Play(AudioData audio, bool loop, size_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    play_ = std::move(audio);
    // Null audio, or an offset at or past the end, starts from 0.
    playPos_ = play_ && offset < play_->size() ? offset : 0;
    loop_ = loop;
}

size_t RtpSession::StopPlay() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts only the current pass of looping audio. It returns 0 once non-looping audio has ended
    // by itself.
    size_t played = playPos_;
    play_.reset();
    playPos_ = 0;
    loop_ = false;
    return played;
}

bool RtpSession::Playing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return play_ != nullptr;
}

void RtpSession::StartRecord(size_t maxBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing heard_ keeps audio that arrived before the start out of the recording.
    record_.clear();
    recordMax_ = maxBytes;
    recording_ = true;
    heard_.clear();
}

bool RtpSession::RecordFull() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recordMax_ > 0 && record_.size() >= recordMax_;
}

std::vector<uint8_t> RtpSession::StopRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = false;
    // The moved-from record_ is cleared again by the next StartRecord.
    return std::move(record_);
}

void RtpSession::SendKeys(const std::string& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    keysToSend_ += keys;
}

bool RtpSession::SendingKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !keysToSend_.empty();
}

void RtpSession::Tick() {
    Receive();
    SendFrame();
}

void RtpSession::Receive() {
    uint8_t packet[2048];
    std::string keys;
    // The socket is nonblocking, so recvfrom fails and ends the loop once nothing is waiting.
    for (int i = 0; i < kMaxPacketsPerTick; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        RtpHeader header;
        if (!ParseRtp(packet, static_cast<size_t>(n), header)) continue;
        // The lock is taken per packet, so the line's thread waits for at most one packet, not a
        // whole burst.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!haveRemote_ || from.sin_addr.s_addr != remote_.sin_addr.s_addr) continue;  // not the far end
        if (header.payloadType != codec_ && header.payloadType != events_) continue;
        // The first accepted packet, or one from a new port, moves sending to its source port.
        if (!latched_ || from.sin_port != remote_.sin_port) {
            remote_.sin_port = from.sin_port;  // symmetric: answer where it sends from
            latched_ = true;
        }
        received_.fetch_add(1, std::memory_order_relaxed);
        if (header.payloadType == events_) {
            char key = events_in_.Take(header);
            if (key != 0) keys += key;
            continue;
        }
        // Payload beyond 100 ms is dropped. The detector sees only whole 160-sample frames, so a
        // 240-byte payload gives one frame and leaves 80 samples unexamined.
        size_t count = std::min(header.payloadBytes, kMaxHeard);
        if (detector_) {
            int16_t linear[kMaxHeard];
            for (size_t k = 0; k < count; ++k) linear[k] = static_cast<int16_t>(media::ExpandG711(header.payload[k], codec_ == kPayloadPcma));
            for (size_t k = 0; k + kFrameSamples <= count; k += kFrameSamples) {
                char key = detector_->Frame(linear + k, kFrameSamples);
                if (key != 0) keys += key;
            }
        }
        if (recording_) {
            // heard_ keeps only the newest 800 bytes. With 700 held and 160 arriving, the oldest
            // 60 are erased.
            if (heard_.size() + count > kMaxHeard) heard_.erase(heard_.begin(), heard_.begin() + static_cast<long>(heard_.size() + count - kMaxHeard));
            for (size_t k = 0; k < count; ++k) heard_.push_back(ToALaw(header.payload[k], codec_));
        }
    }
    for (int i = 0; i < 16; ++i) {  // RTCP: read and dropped
        if (::recv(rtcpFd_, packet, sizeof packet, 0) < 0) break;
    }
    // The sink is copied under the lock and called outside it. A sink that calls back into the
    // session therefore does not deadlock on the non-recursive mutex.
    if (!keys.empty()) {
        std::function<void(char)> sink;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sink = keySink_;
        }
        if (sink)
            for (char k : keys) sink(k);
    }
}

bool RtpSession::SendEventPacket() {
    // Called with the lock held, while keys wait to be sent as events.
    int tick = eventTicks_++;
    // Ticks 0-4 send the event with a growing duration, ticks 5-7 repeat its end packet, and ticks
    // 8-10 leave the frame to audio. Tick 11 drops the key without sending. An unknown character
    // is dropped at once.
    char key = keysToSend_[0];
    int event = key >= '0' && key <= '9' ? key - '0' : key == '*' ? 10 : key == '#' ? 11 : key >= 'A' && key <= 'D' ? 12 + key - 'A' : -1;
    if (event < 0 || tick >= kEventTicks + kEventEndTicks + kEventGapTicks) {
        keysToSend_.erase(0, 1);
        eventTicks_ = 0;
        return false;
    }
    if (tick >= kEventTicks + kEventEndTicks) return false;  // the gap: audio
    uint8_t packet[kRtpHeaderBytes + 4];
    // Every packet of one key carries the timestamp of its first.
    uint32_t start = timestamp_ - static_cast<uint32_t>(tick) * kFrameSamples;
    // The marker bit flags only the first packet of a key. For example, tick 3 subtracts 480
    // samples, which gives back the timestamp of tick 0, because SendFrame adds 160 every tick.
    WriteRtpHeader(packet, events_, tick == 0, sequence_++, start, ssrc_);
    bool end = tick >= kEventTicks;
    int duration = (std::min(tick, kEventTicks - 1) + 1) * kFrameSamples;
    packet[12] = static_cast<uint8_t>(event);
    // Byte 13 holds the end bit and a volume of 10. The duration is in 8 kHz samples, reaching 800
    // for the 100 ms key.
    packet[13] = static_cast<uint8_t>((end ? 0x80 : 0) | 10);
    packet[14] = static_cast<uint8_t>(duration >> 8);
    packet[15] = static_cast<uint8_t>(duration);
    ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&remote_), sizeof remote_);
    sent_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void RtpSession::SendFrame() {
    uint8_t packet[kRtpHeaderBytes + kFrameBytes];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (recording_) {
            // Each tick moves exactly one frame into the recording and pads it with A-law silence
            // when less arrived, so the recording keeps pace with the clock through gaps.
            size_t take = std::min(heard_.size(), kFrameBytes);
            record_.insert(record_.end(), heard_.begin(), heard_.begin() + static_cast<long>(take));
            record_.insert(record_.end(), kFrameBytes - take, media::kALawSilence);
            heard_.erase(heard_.begin(), heard_.begin() + static_cast<long>(take));
            // A limited recording is cut back to recordMax_, which RecordFull then reports.
            if (recordMax_ > 0 && record_.size() > recordMax_) record_.resize(recordMax_);
        }
        bool event = false;
        // Event packets wait while on hold or while there is no remote. In-band keys, handled
        // below, advance regardless.
        if (!keysToSend_.empty() && haveRemote_ && !hold_) {
            if (events_ >= 0) event = SendEventPacket();
        }
        uint8_t* audio = packet + kRtpHeaderBytes;
        size_t filled = 0;
        if (play_) {
            const std::vector<uint8_t>& data = *play_;
            while (filled < kFrameBytes && play_) {
                size_t n = std::min(kFrameBytes - filled, data.size() - playPos_);
                for (size_t k = 0; k < n; ++k) audio[filled + k] = FromALaw(data[playPos_ + k], codec_);
                filled += n;
                playPos_ += n;
                if (playPos_ >= data.size()) {
                    // Empty looping audio ends instead of restarting, so the fill loop always
                    // stops.
                    if (loop_ && !data.empty()) {
                        playPos_ = 0;
                    } else {
                        play_.reset();
                        playPos_ = 0;
                    }
                }
            }
        }
        uint8_t silence = FromALaw(media::kALawSilence, codec_);
        for (size_t k = filled; k < kFrameBytes; ++k) audio[k] = silence;
        // For in-band keys, the tone replaces the frame for the first five ticks of each key,
        // continuing its phase from eventTicks_ * 160 samples. Three ticks of ordinary audio then
        // separate one key from the next.
        if (!keysToSend_.empty() && events_ < 0 && eventTicks_ < kEventTicks) {
            int16_t tone[kFrameSamples];
            DtmfTone(keysToSend_[0], static_cast<size_t>(eventTicks_) * kFrameSamples, tone, kFrameSamples);
            for (int k = 0; k < kFrameSamples; ++k) audio[k] = codec_ == kPayloadPcmu ? media::CompressMuLaw(tone[k]) : media::CompressALaw(tone[k]);
        }
        if (!keysToSend_.empty() && events_ < 0 && ++eventTicks_ >= kEventTicks + kEventGapTicks) {
            keysToSend_.erase(0, 1);
            eventTicks_ = 0;
        }
        // On an event tick, the event packet goes out instead of audio. The timestamp below still
        // advances on every tick, even when nothing is sent.
        if (haveRemote_ && !hold_ && !event) {
            WriteRtpHeader(packet, codec_, marker_, sequence_++, timestamp_, ssrc_);
            marker_ = false;
            ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&remote_), sizeof remote_);
            sent_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    timestamp_ += kFrameSamples;
}

}  // namespace telephony::sip
