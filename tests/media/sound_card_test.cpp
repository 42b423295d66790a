// The sound card on ALSA, through the tests' own file device (alsa_test_devices.h): what the
// player sends to the device for each kind of voice file, the .VOX copies, loop play, the
// recorder's file and its exact size, and a machine without the device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_alert.h"
#include "media/g711.h"
#include "media/vox_file.h"
#include "media/wave_player.h"
#include "media/wave_recorder.h"
#include "platform/clock.h"
#include "tests/media/alsa_test_devices.h"

namespace {

// Every test process: ALSA reads the tests' configuration, which has no devices.
const bool kTestAlsaConfig = [] {
    ::setenv("ALSA_CONFIG_PATH", WINDRELLE_SOURCE_DIR "/tests/media/alsa-test.conf", 1);
    // The lambda runs during static initialisation, before any test, so even tests without
    // SoundCardTest see a configuration with no devices. SoundCardTest::TearDown sets back this
    // same path.
    return true;
}();

// Writes the low byte first, then the high one. Both are masked, so a negative sample keeps its
// two's-complement bytes: -1000 gives 0x18 then 0xFC.
void Put16(std::string& out, int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// Writes the low 16 bits first, then the high 16 bits, making a little-endian 32-bit value.
void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<int>(v & 0xFFFF));
    Put16(out, static_cast<int>(v >> 16));
}

// The top byte is widened to uint32_t before its shift by 24, so a byte of 0x80 or more cannot
// shift into the sign bit of an int.
uint32_t Get32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

int Get16(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}

// A WAV file of format tag and bits with data, and an extra chunk before the data when
// extraChunk is set.
std::string Wave(int tag, int bits, const std::string& data, bool extraChunk = false) {
    // Builds a mono, 8000 Hz format chunk of 16 bytes. The byte rate is 8000*bits/8 and the block
    // align is bits/8 but at least 1: for 8 bits these are 8000 and 1, for 4 bits 4000 and 1.
    std::string fmt;
    Put16(fmt, tag);
    Put16(fmt, 1);
    Put32(fmt, 8000);
    Put32(fmt, static_cast<uint32_t>(8000 * bits / 8));
    Put16(fmt, bits / 8 > 0 ? bits / 8 : 1);
    Put16(fmt, bits);
    std::string body = "WAVEfmt ";
    Put32(body, static_cast<uint32_t>(fmt.size()));
    body += fmt;
    // A 6-byte LIST chunk placed between "fmt " and "data" checks that the reader skips chunks it
    // does not use.
    if (extraChunk) {
        body += "LIST";
        Put32(body, 6);
        body += "abcdef";
    }
    body += "data";
    Put32(body, static_cast<uint32_t>(data.size()));
    body += data;
    // The RIFF size counts everything after itself, starting at "WAVE", which is the file size
    // minus 8.
    std::string out = "RIFF";
    Put32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

// Steps of 7 modulo 256 repeat only every 256 bytes, so in 200 bytes each value is distinct and a
// dropped or shifted byte shows up.
std::string Bytes(size_t n, int start = 0) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char>((start + static_cast<int>(i) * 7) & 0xFF);
    return out;
}

// 16-bit little-endian bytes of samples.
std::string Samples(const std::vector<int>& samples) {
    std::string out;
    for (int s : samples)
        Put16(out, s);
    return out;
}

// The 16-bit samples the player should produce: each byte is expanded by G.711 (A-law when alaw is
// set, else mu-law), then scaled by volume/100 with integer division.
std::vector<int> Expanded(const std::string& bytes, bool alaw, int volume = 100) {
    std::vector<int> out;
    for (char c : bytes)
        out.push_back(media::ExpandG711(static_cast<uint8_t>(c), alaw) * volume / 100);
    return out;
}

class SoundCard : public SoundCardTest {
  protected:
    // Waits (bounded) until the player has finished, then destroys it: what it played is
    // then in played.raw.
    static void PlayOut(std::unique_ptr<media::TagWavePlay>& player) {
        // Polls at most 1000 times at 10 ms each, about 10 seconds, before failing the test.
        for (int i = 0; i < 1000 && !player->IsFinished(); ++i)
            platform::SleepMs(10);
        EXPECT_TRUE(player->IsFinished());
        player.reset();
    }
    static size_t FileSize(const std::string& name) {
        struct stat st {};
        // A failed stat counts as size 0, so a played.raw not yet created reads as empty.
        return ::stat(name.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }
    // Sets a file's modification time to seconds since the epoch.
    static void SetTime(const std::string& name, time_t seconds) {
        // Sets the access time and the modification time to the same second.
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    }
};

TEST_F(SoundCard, PlayerSendsEachKindOfFileToTheDevice) {
    std::vector<engine::OperatorAlert> alerts;
    engine::OperatorAlertSink previous =
        engine::SetOperatorAlertSink([&](const engine::OperatorAlert& a) { alerts.push_back(a); });
    const std::string raw = Bytes(200);
    const std::string linear = Samples({1000, -1000, 32767, -32768, 0, 12345});
    const struct {
        const char* name;
        std::string content;  // empty: no such file
        int volume;
        int offset;
        int status;
        std::string played;
    } cases[] = {
        // Headerless files are A-law; a file needs 100 bytes beyond its first 90.
        {"short.voc", Bytes(150), 100, 0, media::kWavePlayTooShort, ""},
        {"raw.voc", raw, 100, 0, media::kWavePlayOk, Samples(Expanded(raw, true))},
        {"offset.voc", raw, 100, 100, media::kWavePlayOk, Samples(Expanded(raw.substr(100), true))},
        {"missing.wav", "", 100, 0, media::kWavePlayNoFile, ""},
        {"mulaw.wav", Wave(7, 8, raw), 100, 0, media::kWavePlayOk, Samples(Expanded(raw, false))},
        {"alaw50.wav", Wave(6, 8, raw), 50, 0, media::kWavePlayOk, Samples(Expanded(raw, true, 50))},
        // A chunk between the format and the data is skipped.
        {"linear.wav", Wave(1, 16, linear + Bytes(200), true), 100, 0, media::kWavePlayOk,
         linear + Bytes(200)},
        // A format this system cannot decode: the output cannot be opened.
        {"msadpcm.wav", Wave(2, 4, raw), 100, 0, media::kWavePlayNoOutput, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty content leaves the file unwritten; this is how missing.wav is made.
        if (!c.content.empty()) WriteAll(c.name, c.content);
        // Clears the last case's output so each comparison sees only this player's samples.
        std::remove("played.raw");
        auto player = devices_.NewWavePlay(c.name, c.volume, -1, c.offset);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->Status(), c.status);
        // A player that failed to open plays nothing, so only its status is checked.
        if (c.status != media::kWavePlayOk) continue;
        PlayOut(player);
        EXPECT_EQ(ReadAll("played.raw"), c.played);
    }
    // Over all the cases only the missing file raises an operator alert. The undecodable format is
    // counted as a log line instead.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "出错了Play()");
    EXPECT_EQ(alerts[0].text, "打不开'missing.wav'");
    EXPECT_EQ(log_.Count("waveOutOpen Err. [32], id=-1"), 1);
    // Restores the previous sink, since the lambda refers to alerts, which goes out of scope when
    // the test ends.
    engine::SetOperatorAlertSink(previous);
}

// Each byte is fed as two nibbles, high first. 0x88 mirrors 0x00 with the sign nibble set and
// gives the negated outputs.
TEST_F(SoundCard, DialogicAdpcmDecodes) {
    const struct {
        uint8_t byte;
        int first;
        int second;
    } cases[] = {
        {0x00, 90, 170},     // step 73 first, then 66
        {0x77, 1360, 4290},  // largest rises: the step index climbs by 8
        {0x88, -90, -170},
    };
    for (const auto& c : cases) {
        // A new decoder for each case, because the signal and step index carry over from one
        // Decode call to the next.
        media::DialogicAdpcm decoder;
        EXPECT_EQ(decoder.Decode(c.byte >> 4), c.first) << int(c.byte);
        EXPECT_EQ(decoder.Decode(c.byte & 0x0F), c.second) << int(c.byte);
    }
    media::DialogicAdpcm decoder;
    int last = 0;
    for (int i = 0; i < 100; ++i)
        last = decoder.Decode(7);
    // The output at the limit is 20470, ten times 2047.
    EXPECT_EQ(last, 20470);  // the 12-bit signal stops at 2047
}

TEST_F(SoundCard, VoxFilesPlayFromTheirWaveCopy) {
    // 200 bytes of 0x07 give nibbles 0 and 7 alternately: 400 samples, or 800 bytes at 16 bits.
    // They sit behind a 46-byte header with an 18-byte format chunk (12 + 8 + 18 + 8).
    WriteAll("a.VOX", std::string(200, '\x07'));
    SetTime("a.VOX", 1700000000);
    auto player = devices_.NewWavePlay("a.VOX", 100, -1, 0);
    ASSERT_EQ(player->Status(), media::kWavePlayOk);
    PlayOut(player);
    const std::string copy = ReadAll("a.VOX.wav");
    ASSERT_EQ(copy.size(), 46u + 800u);
    EXPECT_EQ(copy.substr(0, 4), "RIFF");
    EXPECT_EQ(Get32(copy, 4), copy.size() - 8);
    EXPECT_EQ(Get32(copy, 16), 18u);  // format chunk size
    EXPECT_EQ(Get16(copy, 20), 1);    // linear PCM
    EXPECT_EQ(Get32(copy, 24), 8000u);
    EXPECT_EQ(Get32(copy, 28), 16000u);
    EXPECT_EQ(Get16(copy, 32), 2);
    EXPECT_EQ(Get16(copy, 34), 16);
    EXPECT_EQ(Get32(copy, 42), 800u);
    media::DialogicAdpcm decoder;
    std::vector<int> expected;
    // Decodes the same nibble order as the file, 0 then 7 for each byte, from a fresh decoder.
    for (int i = 0; i < 400; ++i)
        expected.push_back(decoder.Decode(i % 2 == 0 ? 0 : 7));
    EXPECT_EQ(copy.substr(46), Samples(expected));
    // The device receives the copy's data bytes, so playing goes through the WAV copy and not the
    // .VOX itself.
    EXPECT_EQ(ReadAll("played.raw"), copy.substr(46));

    // An up-to-date copy is played as it is.
    const std::string own = Wave(1, 16, Bytes(300));
    WriteAll("a.VOX.wav", own);
    // Newer than the .VOX file's time of 1700000000, so the copy counts as up to date.
    SetTime("a.VOX.wav", 1700000100);
    player = devices_.NewWavePlay("a.vox", 100, -1, 0);  // the extension in any case
    ASSERT_EQ(player->Status(), media::kWavePlayOk);
    PlayOut(player);
    EXPECT_EQ(ReadAll("a.VOX.wav"), own);
    EXPECT_EQ(ReadAll("played.raw"), Bytes(300));

    // An older copy is made again.
    SetTime("a.VOX.wav", 1600000000);
    player = devices_.NewWavePlay("a.VOX", 100, -1, 0);
    ASSERT_EQ(player->Status(), media::kWavePlayOk);
    PlayOut(player);
    EXPECT_EQ(ReadAll("a.VOX.wav"), copy);
}

TEST_F(SoundCard, LoopPlayRepeatsUntilStopped) {
    const std::string raw = Bytes(400);  // 50 ms
    WriteAll("beep.voc", raw);
    auto player = devices_.NewWavePlay("beep.voc", 100, -1, 0);
    ASSERT_EQ(player->Status(), media::kWavePlayOk);
    player->SetLoop(true);
    // Each pass over the 400 A-law bytes sends 800 bytes of 16-bit samples to the device.
    const size_t once = 2 * raw.size();
    // Waits for at least four full passes, for up to about 10 seconds.
    for (int i = 0; i < 1000 && FileSize("played.raw") < 4 * once; ++i)
        platform::SleepMs(10);
    EXPECT_FALSE(player->IsFinished());
    player->Stop();
    EXPECT_TRUE(player->IsFinished());
    player.reset();
    const std::string played = ReadAll("played.raw");
    ASSERT_GE(played.size(), 4 * once);
    const std::string sound = Samples(Expanded(raw, true));
    // Compares each complete pass with the expanded sound. A partial pass left after Stop is not
    // compared.
    for (size_t at = 0; at + once <= played.size(); at += once)
        ASSERT_EQ(played.substr(at, once), sound) << at;
}

TEST_F(SoundCard, RecordingStoppedAfterThreeSecondsHoldsThreeSeconds) {
    // With the test's own clock, the recording's length follows the clock and not real time.
    platform::ManualClock clock(5000, 1700000000);
    media::AlsaSoundDevices devices([] { return std::string("wtest"); }, clock);
    auto recorder = devices.NewWaveRecord("rec.wav", -1);
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(recorder->Status(), 0);
    // The file exists with its zero-size header before Start is called.
    EXPECT_EQ(ReadAll("rec.wav"), media::RecordingHeader(0));  // there from the start
    ASSERT_EQ(recorder->Start(), 0);
    EXPECT_EQ(log_.Count("Rec Start..."), 1);
    EXPECT_FALSE(recorder->IsDone());
    clock.Advance(3000);
    recorder->Stop();
    // Advancing 3000 ms records 3 s * 8000 Hz * 2 bytes = 48000 bytes, taken from the fixture's
    // mic.raw.
    EXPECT_TRUE(recorder->IsDone());
    recorder.reset();

    const std::string file = ReadAll("rec.wav");
    // A 48-byte header (12 + 8 + 20 + 8) and the data. The RIFF size is 48048 - 8 = 48040.
    ASSERT_EQ(file.size(), 48u + 48000u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(Get32(file, 4), 48040u);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Get32(file, 16), 20u);
    EXPECT_EQ(Get16(file, 20), 1);
    EXPECT_EQ(Get16(file, 22), 1);
    EXPECT_EQ(Get32(file, 24), 8000u);
    EXPECT_EQ(Get32(file, 28), 16000u);
    EXPECT_EQ(Get16(file, 32), 2);
    EXPECT_EQ(Get16(file, 34), 16);
    EXPECT_EQ(Get32(file, 36), 0u);  // extra size and two zero bytes
    EXPECT_EQ(file.substr(40, 4), "data");
    EXPECT_EQ(Get32(file, 44), 48000u);
    EXPECT_EQ(file.substr(48), ReadAll("mic.raw").substr(0, 48000));
}

TEST_F(SoundCard, RecorderFailures) {
    std::vector<engine::OperatorAlert> alerts;
    engine::OperatorAlertSink previous =
        engine::SetOperatorAlertSink([&](const engine::OperatorAlert& a) { alerts.push_back(a); });
    // A path that cannot be created still yields a recorder object. Its status and Start both
    // return -1, with one log line and one alert.
    auto recorder = devices_.NewWaveRecord("no/such/dir/rec.wav", -1);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->Status(), -1);
    EXPECT_EQ(recorder->Start(), -1);
    EXPECT_EQ(log_.Count("wavFp==NULL"), 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "出错了Record()");
    EXPECT_EQ(alerts[0].text, "无法创建'no/such/dir/rec.wav'");
    engine::SetOperatorAlertSink(previous);

    // Nothing recorded: the header keeps its zero sizes.
    recorder = devices_.NewWaveRecord("empty.wav", -1);
    recorder.reset();
    EXPECT_EQ(ReadAll("empty.wav"), media::RecordingHeader(0));
}

TEST_F(SoundCard, WithoutTheDeviceThereIsNoPlayerAndOneLogLine) {
    media::AlsaSoundDevices none([] { return std::string("nosuch"); });
    WriteAll("raw.voc", Bytes(200));
    // Three attempts give a single log line per direction, so each failure does not log again.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(none.NewWavePlay("raw.voc", 100, -1, 0), nullptr);
        EXPECT_EQ(none.NewWaveRecord("rec.wav", -1), nullptr);
    }
    EXPECT_EQ(log_.Count("Sound card: no wave output device 'nosuch'"), 1);
    EXPECT_EQ(log_.Count("Sound card: no wave input device 'nosuch'"), 1);
    int error = 0;
    // A notify that ignores every callback, needed only to call OpenWaveOut directly.
    struct Quiet final : media::WaveNotify {
        void OnOpen(int) override {}
        void OnBlock(media::WaveStream&, int, size_t) override {}
        void OnClose() override {}
    } notify;
    EXPECT_EQ(none.OpenWaveOut(-1, media::kALawFormat, notify, &error), nullptr);
    EXPECT_EQ(error, media::kWaveErrNoDevice);
    // The name is built from the index alone, so it does not depend on this object's "nosuch"
    // device.
    EXPECT_EQ(none.DeviceName(2), "plughw:2");
}

}  // namespace
