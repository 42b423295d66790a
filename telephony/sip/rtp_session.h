// The audio of one SIP call: a pair of UDP ports (RTP and the RTCP port above it, which is
// held and drained), the far end's address, what plays to the caller, what is recorded of
// the caller, and the keys the caller sends. The line's thread sets what plays and what is
// recorded; the media clock's thread (media_clock.h) sends one 20 ms frame a tick and takes
// what arrived. A lock per session guards what both threads touch; it is held only for
// copying a frame or a setting.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telephony/sip/rtp_packet.h"

namespace telephony::sip {

class DtmfDetector;

using AudioData = std::shared_ptr<const std::vector<uint8_t>>;  // A-law bytes

class RtpSession {
  public:
    // Opens an even port and the one above it on address, from the range; null when no
    // pair is free.
    static std::unique_ptr<RtpSession> Open(const std::string& address, int minPort, int maxPort);
    ~RtpSession();
    RtpSession(const RtpSession&) = delete;
    RtpSession& operator=(const RtpSession&) = delete;

    int Port() const { return port_; }

    // Where to send, and the negotiated codec and event types. Until the far end sends
    // from a port of the given address, packets go to the given port; afterwards to where
    // they come from. Packets from other addresses are dropped.
    void SetRemote(const std::string& address, int port, int codec, int events, bool hold);
    int Codec() const;

    // Called on the media clock's thread with each key the caller sends (telephone events,
    // or tones in the audio when the far end sends no events).
    void SetKeySink(std::function<void(char)> sink);

    // Plays audio from its start (replacing what plays); loop replays it at its end.
    void Play(AudioData audio, bool loop, size_t offset = 0);
    // Stops playing; the bytes of the audio played.
    size_t StopPlay();
    bool Playing() const;

    // Records the caller from now, at most maxBytes (0: no limit) of A-law.
    void StartRecord(size_t maxBytes);
    bool RecordFull() const;
    // Ends recording and hands over what was recorded.
    std::vector<uint8_t> StopRecord();

    // Sends keys as telephone events (when negotiated), one after the other.
    void SendKeys(const std::string& keys);
    bool SendingKeys() const;

    // Packets sent and received (accepted) so far.
    int Sent() const { return sent_.load(std::memory_order_relaxed); }
    int Received() const { return received_.load(std::memory_order_relaxed); }

    // The media clock's tick: takes what arrived, then sends one frame.
    void Tick();

  private:
    RtpSession() = default;
    void Receive();
    void Accept(const RtpHeader& header);
    void SendFrame();
    bool SendEventPacket();

    int fd_ = -1;
    int rtcpFd_ = -1;
    int port_ = 0;

    mutable std::mutex mutex_;
    sockaddr_in remote_{};
    bool haveRemote_ = false;
    bool latched_ = false;
    bool hold_ = false;
    int codec_ = 8;
    int events_ = -1;
    AudioData play_;
    size_t playPos_ = 0;
    bool loop_ = false;
    bool recording_ = false;
    size_t recordMax_ = 0;
    std::vector<uint8_t> record_;
    std::vector<uint8_t> heard_;  // A-law of the caller not yet taken by the tick
    std::string keysToSend_;
    int eventTicks_ = 0;
    std::function<void(char)> keySink_;
    TelephoneEvents events_in_;
    std::unique_ptr<DtmfDetector> detector_;

    // The media clock's thread only.
    uint16_t sequence_ = 0;
    uint32_t timestamp_ = 0;
    uint32_t ssrc_ = 0;
    bool marker_ = true;

    std::atomic<int> sent_{0};
    std::atomic<int> received_{0};
};

}  // namespace telephony::sip
