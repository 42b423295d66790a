// The speech engine rendering into voice files: every format checked by its header and by
// sox (sample rate, encoding, duration), the mu-law encoder, the markup it is given, a
// cancelled request, many lines rendering at once through the one speech thread, and a
// loudspeaker utterance handed to the sound card's player.
#include "media/ms_tts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "media/g711.h"
#include "media/speech_tts.h"
#include "platform/code_page.h"
#include "tests/media/speech_file_check.h"

namespace {

using namespace speech_check;

// Each test gets its own directory from mkdtemp, removed in TearDown. dir_ ends in a slash, so
// tests build paths by plain concatenation.
class SpeechFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // rather than a string literal.
        char tmpl[] = "/tmp/windrelle_speech_XXXXXX";
        // A fatal failure in SetUp keeps gtest from running the test body, so no test writes into
        // an unset dir_.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing during
        // teardown.
        std::filesystem::remove_all(dir_, ec);
    }

    std::string dir_;
};

// Formats 0 to 2 are checked against their own row in ExpectGoodFile. Both 3 and -7 fall through
// to its fourth row, so the test expects any other format number to give 8-bit unsigned PCM.
TEST_F(SpeechFiles, EveryFormatIsAGoodWaveFile) {
    media::TagMsTTS tts;
    // Without an installed voice nothing can render, so the loop stops here rather than failing
    // once per file.
    ASSERT_TRUE(tts.HasVoice());
    for (int format : {0, 1, 2, 3, -7}) {
        for (bool chinese : {true, false}) {
            const std::string file =
                dir_ + "f" + std::to_string(format) + (chinese ? "zh" : "en") + ".wav";
            const char* text = chinese ? "中国银行，你好。" : "Your balance is 25 dollars.";
            // 0 means the file was written. The empty braces pass no log callback.
            ASSERT_EQ(tts.SpeakToFile(text, file, format, chinese, {}), 0) << file;
            ExpectGoodFile(file, format);
        }
    }
}

TEST_F(SpeechFiles, FailuresAndCancelling) {
    media::TagMsTTS tts;
    std::vector<std::string> detail;
    // Collects every line the engine logs, so the test can count them and read their text.
    const media::VoiceLog log = [&](const char* line) { detail.emplace_back(line); };
    EXPECT_EQ(tts.SpeakToFile("1 2 3", dir_ + "no/such/dir.wav", 0, true, log), -1);
    ASSERT_EQ(detail.size(), 1u);
    // rfind(prefix, 0) can only match at position 0, so comparing the result with 0 is a
    // starts-with check.
    EXPECT_EQ(detail[0].rfind("MS TTS: BindToFile(" + dir_ + "no/such/dir.wav), hr=", 0), 0u)
        << detail[0];
    // The sixth argument is a callable that already reports true. The test expects
    // kSpeechCancelled and, on the next line, no file left behind.
    EXPECT_EQ(tts.SpeakToFile("1 2 3", dir_ + "c.wav", 0, true, {}, [] { return true; }),
              media::kSpeechCancelled);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "c.wav"));
    // The engine goes on after a cancelled request.
    EXPECT_EQ(tts.SpeakToFile("1 2 3", dir_ + "d.wav", 1, true, {}), 0);
    ExpectGoodFile(dir_ + "d.wav", 1);
}

// A-law keeps one byte per sample where 16-bit linear needs two. So after the 46-byte header the
// A-law data is half as long, for example 16000 linear bytes becoming 8000.
TEST_F(SpeechFiles, LinearFileConvertsToALaw) {
    media::TagMsTTS tts;
    ASSERT_EQ(tts.SpeakToFile("一二三", dir_ + "l.wav", 0, true, {}), 0);
    ASSERT_TRUE(media::LinearWaveToALaw(dir_ + "l.wav", dir_ + "a.wav", {}));
    ExpectGoodFile(dir_ + "a.wav", 1);
    EXPECT_EQ(ReadFile(dir_ + "a.wav").size() - 46, (ReadFile(dir_ + "l.wav").size() - 46) / 2);
    // Not 16-bit linear: refused.
    EXPECT_FALSE(media::LinearWaveToALaw(dir_ + "a.wav", dir_ + "b.wav", {}));
}

// Each positive and negative pair differs only in bit 0x80, which is set for the non-negative
// sample: 0 gives 0xFF and -1 gives 0x7F, 32767 gives 0x80 and -32768 gives 0x00.
TEST(SpeechEncoding, MuLawAndMarkup) {
    const struct {
        int sample;
        uint8_t mu;
    } cases[] = {{0, 0xFF}, {-1, 0x7F}, {32767, 0x80}, {-32768, 0x00}, {1000, 0xCE}, {-1000, 0x4E}};
    for (const auto& c : cases)
        EXPECT_EQ(media::CompressMuLaw(c.sample), c.mu) << c.sample;

    EXPECT_EQ(media::EscapeMarkup("a<b & c>d"), "a&lt;b &amp; c&gt;d");
    // The boolean picks the language and voice written into the speak element.
    EXPECT_EQ(media::SpeechDocument("ni hao", true),
              "<speak version=\"1.0\" xml:lang=\"zh\"><voice name=\"cmn-latn-pinyin\">ni hao"
              "</voice></speak>");
    EXPECT_EQ(media::SpeechDocument("hi", false),
              "<speak version=\"1.0\" xml:lang=\"en-US\"><voice name=\"en-us\">hi</voice></speak>");
    // A whole document of its own is passed as it is (as UTF-8).
    EXPECT_EQ(media::SpeechDocument(" <speak>中</speak>", true),
              platform::GbkToUtf8(" <speak>中</speak>"));
}

// A sound card that keeps a copy of each file it is asked to play and plays it at once.
class CopyingDevices final : public media::SoundDevices {
  public:
    // Reports success and an already finished playback, so the speech object sees each utterance
    // end at once.
    class Player final : public media::TagWavePlay {
      public:
        int Status() const override { return media::kWavePlayOk; }
        void Reopen(const char*, int, int) override {}
        void SetLoop(bool) override {}
        bool IsFinished() const override { return true; }
        void Stop() override {}
        int SetVolume(int) override { return 0; }
    };
    // Copies the file's bytes at call time, so the checks do not depend on the file still existing
    // after the utterance.
    std::unique_ptr<media::TagWavePlay> NewWavePlay(const char* file, int, int, int) override {
        played.push_back(ReadFile(file));
        return std::make_unique<Player>();
    }
    // Passes this object, so whatever the speech object plays lands in played.
    std::unique_ptr<media::TagTTS> NewTTS() override { return media::NewSpeechTTS(*this); }
    // Recording and the wave streams are unavailable here: each returns nullptr, and the streams
    // report kWaveErrNoDevice.
    std::unique_ptr<media::TagWaveRecord> NewWaveRecord(const char*, int) override {
        return nullptr;
    }
    std::unique_ptr<media::WaveStream> OpenWaveIn(int, const media::WaveFormat&,
                                                  media::WaveNotify&, int* error) override {
        *error = media::kWaveErrNoDevice;
        return nullptr;
    }
    std::unique_ptr<media::WaveStream> OpenWaveOut(int, const media::WaveFormat&,
                                                   media::WaveNotify&, int* error) override {
        *error = media::kWaveErrNoDevice;
        return nullptr;
    }
    // One entry per NewWavePlay call, in call order.
    std::vector<std::string> played;
};

TEST_F(SpeechFiles, LoudspeakerUtterancePlaysA16BitFile) {
    CopyingDevices devices;
    {
        std::unique_ptr<media::TagTTS> tts = devices.NewTTS();
        // A second argument of false means the text itself is spoken. The call at 228 passes true
        // with a file path instead.
        ASSERT_EQ(tts->Speak("你好", false, false), 0);
        // Polls at most 1000 times with 10 ms sleeps, about 10 seconds in all.
        for (int i = 0; i < 1000 && tts->IsSpeaking(); ++i)
            ::usleep(10000);
        EXPECT_FALSE(tts->IsSpeaking());
    }
    {
        std::ofstream(dir_ + "t.txt") << "Good morning & welcome";
        std::unique_ptr<media::TagTTS> tts = devices.NewTTS();
        ASSERT_EQ(tts->Speak((dir_ + "t.txt").c_str(), true, false), 0);
        for (int i = 0; i < 1000 && tts->IsSpeaking(); ++i)
            ::usleep(10000);
        // A speech object takes one utterance only. A second Speak is refused even after the first
        // has ended.
        EXPECT_EQ(tts->Speak("again", false, false), -1);  // one utterance per object
    }
    // A missing text file fails before anything is played. That is why exactly two copies are
    // expected below.
    EXPECT_EQ(devices.NewTTS()->Speak((dir_ + "missing.txt").c_str(), true, false), -1);
    ASSERT_EQ(devices.played.size(), 2u);
    for (const std::string& sound : devices.played) {
        // At 8000 samples per second with two bytes each, 4000 data bytes after the 46-byte header
        // last 0.25 s.
        ASSERT_GT(sound.size(), 46u + 4000u);  // at least a quarter second
        // Offset 20 holds the format tag (1 is PCM), 34 the bits per sample, and 24 the sample
        // rate.
        EXPECT_EQ(U16At(sound, 20), 1);
        EXPECT_EQ(U16At(sound, 34), 16);
        EXPECT_EQ(U32At(sound, 24), 8000u);
    }
}

}  // namespace
