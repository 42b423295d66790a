// The SIP lines' own parsers and media: session descriptions, RTP headers, telephone
// events, in-band keys, the allowed-address list, and one RTP session paced by the media
// clock against a plain socket.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/g711.h"
#include "platform/clock.h"
#include "telephony/sip/dtmf_detector.h"
#include "telephony/sip/media_clock.h"
#include "telephony/sip/rtp_packet.h"
#include "telephony/sip/rtp_session.h"
#include "telephony/sip/sdp.h"
#include "telephony/sip/sip_settings.h"
#include "tests/telephony/sip/sip_fixture.h"

namespace telephony::sip {
namespace {

TEST(SipSdp, ReadsTheFirstAudioStreamAndRefusesWhatIsNoUsableOffer) {
    SdpMedia m;
    ASSERT_TRUE(ParseSdp("v=0\r\nc=IN IP4 10.0.0.1\r\nm=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 Telephone-Event/8000\r\n"
                         "m=audio 6000 RTP/AVP 8\r\nc=IN IP4 10.9.9.9\r\n",
                         m));
    EXPECT_EQ(m.address, "10.0.0.1");
    EXPECT_EQ(m.port, 4000);
    EXPECT_EQ(m.payloads, (std::vector<int>{0, 8, 101}));
    // The telephone-event payload comes from the rtpmap line, whatever case its name is written
    // in.
    EXPECT_EQ(m.telephoneEvent, 101);
    EXPECT_FALSE(m.hold);
    // The result is the first entry of our preference list that the offer carries; with only 9
    // wanted and not offered, the result is -1.
    EXPECT_EQ(ChooseCodec(m, {8, 0}), 8);
    EXPECT_EQ(ChooseCodec(m, {9}), -1);

    // Bare newline endings are accepted, and the stream's own c= line with a /127 suffix still
    // parses; a=sendonly sets hold.
    ASSERT_TRUE(ParseSdp("c=IN IP4 10.0.0.1\nm=audio 4000 RTP/AVP 8\nc=IN IP4 10.0.0.2/127\na=sendonly\n", m));
    EXPECT_EQ(m.address, "10.0.0.2");  // the stream's own address wins
    EXPECT_TRUE(m.hold);

    // Each of these is refused: empty text, no connection address, port 0, port above 65535, IPv6,
    // an IPv4 part above 255, and a stream that is not audio.
    for (const char* bad : {"", "m=audio 4000 RTP/AVP 8\n", "c=IN IP4 10.0.0.1\nm=audio 0 RTP/AVP 8\n",
                            "c=IN IP4 10.0.0.1\nm=audio 70000 RTP/AVP 8\n", "c=IN IP6 ::1\nm=audio 4000 RTP/AVP 8\n",
                            "c=IN IP4 300.1.1.1\nm=audio 4000 RTP/AVP 8\n", "c=IN IP4 1.1.1.1\nm=video 4000 RTP/AVP 8\n"})
        EXPECT_FALSE(ParseSdp(bad, m)) << bad;

    // Unknown names and repeats are dropped in first-seen order, and a list with nothing usable
    // falls back to 8 then 0.
    EXPECT_EQ(CodecPreference("pcmu,PCMA,G729,pcmu"), (std::vector<int>{0, 8}));
    EXPECT_EQ(CodecPreference("G729"), (std::vector<int>{8, 0}));
    // Our own description reads back.
    ASSERT_TRUE(ParseSdp(MakeSdp("127.0.0.1", 10002, {8}, 101, 7, 1), m));
    EXPECT_EQ(m.port, 10002);
    EXPECT_EQ(m.payloads, (std::vector<int>{8, 101}));
    EXPECT_EQ(m.telephoneEvent, 101);
}

TEST(SipRtp, HeadersWhoseFieldsLieAboutTheLengthAreRefused) {
    uint8_t p[64] = {};
    WriteRtpHeader(p, 8, true, 0x1234, 0xA0B0C0D0u, 0x01020304u);
    RtpHeader h;
    // 52 bytes is the 12-byte header plus 40 of payload, as payloadBytes confirms.
    ASSERT_TRUE(ParseRtp(p, 52, h));
    EXPECT_EQ(h.payloadType, 8);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.sequence, 0x1234);
    EXPECT_EQ(h.timestamp, 0xA0B0C0D0u);
    EXPECT_EQ(h.ssrc, 0x01020304u);
    EXPECT_EQ(h.payloadBytes, 40u);
    struct Case {
        uint8_t first;
        size_t size;
        bool ok;
    } cases[] = {
        {0x80, 11, false},  // shorter than a header
        {0x40, 52, false},  // version 1
        {0x8F, 52, false},  // 15 CSRCs do not fit
        {0x82, 52, true},   // 2 CSRCs do
        {0x90, 52, false},  // an extension of 0x0101 words
        {0xA0, 52, true},   // 4 bytes of padding
    };
    // Each case rewrites only the first byte. Bytes 14-15 make the word after the header read
    // 0x0101 when the extension bit is set, and byte 51, the last, is the padding count when
    // padding is set. For 0x8F, 15 CSRCs need 12 + 60 = 72 bytes, more than the 52 given; for
    // 0x82, 2 CSRCs need only 20.
    for (const Case& c : cases) {
        uint8_t q[64] = {};
        std::copy(p, p + 64, q);
        q[0] = c.first;
        q[14] = 1;
        q[15] = 1;
        q[51] = 4;
        EXPECT_EQ(ParseRtp(q, c.size, h), c.ok) << int(c.first);
    }
    // A padding count of 41 exceeds the 40-byte payload.
    p[0] = 0xA0;
    p[51] = 41;  // more padding than payload
    EXPECT_FALSE(ParseRtp(p, 52, h));
}

TEST(SipRtp, EachKeyPressIsReportedOnceWhateverItsPacketsRepeat) {
    // Builds a 16-byte event packet: byte 12 is the event and bit 0x80 of byte 13 marks its end.
    // The static buffer is reused by every call.
    auto packet = [](uint32_t ts, int event, bool end) {
        static uint8_t p[16];
        WriteRtpHeader(p, 101, false, 0, ts, 1);
        p[12] = static_cast<uint8_t>(event);
        p[13] = end ? 0x8A : 0x0A;
        RtpHeader h;
        ParseRtp(p, sizeof p, h);
        return h;
    };
    TelephoneEvents events;
    std::string keys;
    auto take = [&](uint32_t ts, int event, bool end) {
        char k = events.Take(packet(ts, event, end));
        if (k != 0) keys += k;
    };
    // Five packets of one event at timestamp 100, repeats and ends included, yield a single '1'.
    take(100, 1, false), take(100, 1, false), take(100, 1, true), take(100, 1, true), take(100, 1, true);
    // After an end, the same event at the same timestamp starting again counts as a second press,
    // giving the second '1'.
    take(100, 1, false), take(100, 1, true);  // the same capture played again: a new press
    // An end packet alone still reports its key, event 11 being '#'.
    take(900, 11, true);                      // only its end arrived
    // A different event at the same timestamp is a new press, so 10 and 12 give '*' then 'A'; 16
    // maps to no key.
    take(1200, 10, false), take(1200, 12, false);
    take(1500, 16, false);  // not a key
    EXPECT_EQ(keys, "11#*A");
}

TEST(SipRtp, TonesInTheAudioAreKeysOnceEachAndSpeechIsNot) {
    DtmfDetector detector;
    std::string keys;
    int16_t frame[kFrameSamples];
    // Key 0 feeds silence; the sample offset keeps each tone's phase running across its frames.
    auto feed = [&](char key, int frames) {
        for (int f = 0; f < frames; ++f) {
            if (key != 0) DtmfTone(key, static_cast<size_t>(f) * kFrameSamples, frame, kFrameSamples);
            else std::fill(frame, frame + kFrameSamples, int16_t{0});
            char k = detector.Frame(frame, kFrameSamples);
            if (k != 0) keys += k;
        }
    };
    // Four tone frames, then two of silence, let each key be reported exactly once.
    for (char key : std::string("159#*D0")) {
        feed(key, 4);
        feed(0, 2);
    }
    feed('7', 1);  // 20 ms is too short
    feed(0, 1);
    // A single loud sine is not a key pair, so these ten frames must add nothing.
    for (int f = 0; f < 10; ++f) {  // one loud tone of 1000 Hz
        for (int i = 0; i < kFrameSamples; ++i)
            frame[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 1000 * (f * kFrameSamples + i) / 8000.0));
        char k = detector.Frame(frame, kFrameSamples);
        if (k != 0) keys += k;
    }
    EXPECT_EQ(keys, "159#*D0");
}

TEST(SipSettingsTest, AllowListsTakeAddressesAndNetworksOnly) {
    std::vector<AllowedNet> nets;
    ASSERT_TRUE(ParseAllowList("10.0.0.0/8,192.168.1.7,0.0.0.0/0", nets));
    ASSERT_EQ(nets.size(), 3u);
    EXPECT_TRUE(IsAllowed({nets[0]}, 0x0A010203));
    EXPECT_FALSE(IsAllowed({nets[0]}, 0x0B010203));
    EXPECT_TRUE(IsAllowed({nets[1]}, 0xC0A80107));
    EXPECT_FALSE(IsAllowed({nets[1]}, 0xC0A80108));
    EXPECT_TRUE(IsAllowed({nets[2]}, 0x01020304));
    // A refused list leaves the vector as it was, with neither partial entries added nor the
    // earlier ones cleared.
    for (const char* bad : {"10.0.0.0/33", "10.0.0/8", "host.example", "10.0.0.1/", "10.0.0.1/x"}) {
        std::vector<AllowedNet> kept = nets;
        EXPECT_FALSE(ParseAllowList(bad, kept)) << bad;
        EXPECT_EQ(kept.size(), 3u);
    }
}

TEST(SipSettingsTest, RoutesNameACalledNumberAndItsLines) {
    std::vector<SipRoute> routes;
    // The empty item between commas is skipped, and a single line number sets first and last
    // alike, as routes[1] shows with 7-7.
    ASSERT_TRUE(ParseRoutes("114:0-3,200:7,,*9:4-4", routes));
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].number, "114");
    EXPECT_EQ(routes[0].first, 0);
    EXPECT_EQ(routes[0].last, 3);
    EXPECT_EQ(routes[1].first, 7);
    EXPECT_EQ(routes[1].last, 7);
    EXPECT_EQ(routes[2].number, "*9");
    // These are refused: no colon, empty number, empty range, reversed range, a non-digit, an open
    // range and an overlong line number.
    for (const char* bad : {"114", ":1", "114:", "114:3-1", "114:a", "114:1-", "114:1234567"}) {
        std::vector<SipRoute> kept = routes;
        EXPECT_FALSE(ParseRoutes(bad, kept)) << bad;
        EXPECT_EQ(kept.size(), 3u);
    }
}

// A session sends the audio it plays in 20 ms packets of the negotiated codec, then
// silence; it answers where the far end sends from, records what it hears and takes the
// far end's telephone events as keys, and drops packets from other addresses.
TEST(SipRtpSession, PlaysRecordsAndFollowsTheFarEnd) {
    sip_test::RtpCapture far;
    MediaClock clock;
    auto session = RtpSession::Open("127.0.0.1", sip_test::FreePorts(4), 65535);
    ASSERT_NE(session, nullptr);
    std::string keys;
    std::mutex keyMutex;
    // The sink is called from the session's side, so keyMutex guards keys against the test thread
    // reading them.
    session->SetKeySink([&](char k) {
        std::lock_guard<std::mutex> lock(keyMutex);
        keys += k;
    });
    session->SetRemote("127.0.0.1", far.Port(), kPayloadPcma, 101, false);
    // 800 bytes are exactly five 160-byte packets; the i * 7 + 1 pattern makes order and loss
    // visible in the capture.
    std::vector<uint8_t> prompt(800);
    for (size_t i = 0; i < prompt.size(); ++i) prompt[i] = static_cast<uint8_t>(i * 7 + 1);
    session->Play(std::make_shared<const std::vector<uint8_t>>(prompt), false);
    // Adding the session to the clock starts the paced sending; the loop below allows up to 2 s
    // for the prompt to finish.
    clock.Add(session.get());
    for (int i = 0; i < 100 && session->Playing(); ++i) platform::SleepMs(20);
    EXPECT_FALSE(session->Playing());
    // 1600 bytes is ten 160-byte frames, far more than the 320 bytes of audio sent below.
    session->StartRecord(1600);

    // The far end sends from another socket of the same address: two audio packets, then
    // key 5 (three packets of one event); a stranger on another address sends one too.
    int farSender = sip_test::BindLoopback(0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(session->Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t packet[12 + 160];
    // The two audio packets are filled with 0x10 and 0x11, so their order can be found in the
    // recording.
    for (int i = 0; i < 2; ++i) {
        WriteRtpHeader(packet, kPayloadPcma, false, static_cast<uint16_t>(i), static_cast<uint32_t>(160 * i), 9);
        std::fill(packet + 12, packet + sizeof packet, static_cast<uint8_t>(0x10 + i));
        ::sendto(farSender, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The three event packets share timestamp 320, and only the last carries the end bit, so they
    // make one press of 5.
    for (int i = 0; i < 3; ++i) {
        WriteRtpHeader(packet, 101, false, static_cast<uint16_t>(2 + i), 320, 9);
        packet[12] = 5;
        packet[13] = i == 2 ? 0x8A : 0x0A;
        ::sendto(farSender, packet, 16, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
    WriteRtpHeader(packet, kPayloadPcma, false, 7, 0, 10);
    ::sendto(stranger, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < 100 && !session->RecordFull(); ++i) platform::SleepMs(20);
    clock.Remove(session.get());
    std::vector<uint8_t> heard = session->StopRecord();

    const std::string sent = far.Payload();
    ASSERT_GE(sent.size(), prompt.size());
    // After the 800 prompt bytes the session keeps sending, so only the start of the capture is
    // compared.
    EXPECT_EQ(sent.substr(0, prompt.size()), std::string(prompt.begin(), prompt.end()));
    // Every sent packet, including those after the prompt, holds 160 bytes.
    for (int size : far.Sizes()) EXPECT_EQ(size, 160);
    {
        std::lock_guard<std::mutex> lock(keyMutex);
        EXPECT_EQ(keys, "5");
    }
    ASSERT_EQ(heard.size(), 1600u);
    std::string heardText(heard.begin(), heard.end());
    // The two received payloads appear back to back in the recording.
    EXPECT_NE(heardText.find(std::string(160, '\x10') + std::string(160, '\x11')), std::string::npos);
    // Five counts the two audio packets and the three event packets; the stranger's packet is not
    // among them.
    EXPECT_EQ(session->Received(), 5);
    ::close(farSender);
    ::close(stranger);
}

// Keys a line sends go out as telephone events when the far end takes them, else as tones
// in the audio; either way the far end reads each key once.
TEST(SipRtpSession, SendsKeysAsEventsOrTones) {
    // The first pass has the far end take telephone events on 101; the second, with -1, leaves
    // only tones in the audio.
    for (int events : {101, -1}) {
        sip_test::RtpCapture far;
        MediaClock clock;
        auto session = RtpSession::Open("127.0.0.1", sip_test::FreePorts(4), 65535);
        ASSERT_NE(session, nullptr);
        session->SetRemote("127.0.0.1", far.Port(), kPayloadPcma, events, false);
        clock.Add(session.get());
        session->SendKeys("1#9");
        // The loop waits up to 4 s for the keys to go out; the extra 100 ms lets the last packets
        // reach the capture.
        for (int i = 0; i < 200 && session->SendingKeys(); ++i) platform::SleepMs(20);
        platform::SleepMs(100);
        clock.Remove(session.get());
        EXPECT_FALSE(session->SendingKeys());

        const std::string payload = far.Payload();
        const std::vector<int> sizes = far.Sizes(), types = far.Types();
        std::string keys;
        TelephoneEvents reader;
        DtmfDetector detector;
        size_t at = 0;
        // The capture concatenates payloads, so each packet is cut out by walking its recorded
        // size.
        for (size_t i = 0; i < sizes.size(); ++i) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data() + at);
            if (types[i] == 101) {
                // A minimal header is rebuilt (0x80 is RTP version 2, then payload type 101) so
                // that ParseRtp can read the four event bytes.
                uint8_t packet[16] = {0x80, 101};
                std::copy(bytes, bytes + 4, packet + 12);
                RtpHeader h;
                ParseRtp(packet, sizeof packet, h);
                h.timestamp = static_cast<uint32_t>(bytes[0]);  // one event per key here
                if (char k = reader.Take(h)) keys += k;
            } else if (sizes[i] == kFrameSamples) {
                int16_t linear[kFrameSamples];
                for (int k = 0; k < kFrameSamples; ++k) linear[k] = static_cast<int16_t>(media::ExpandG711(bytes[k], true));
                if (char k = detector.Frame(linear, kFrameSamples)) keys += k;
            }
            at += static_cast<size_t>(sizes[i]);
        }
        EXPECT_EQ(keys, "1#9") << "events " << events;
    }
}

}  // namespace
}  // namespace telephony::sip
