// The text-to-speech built-ins on virtual lines: SetTtsPara loading the syllable library
// once it is there, engine 1 rendering and speaking syllables (the temporary file played
// on the sound card, then removed), engine 0 files in each format with no companion file
// left, other engines handed to the channel, and twenty lines rendering at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "media/speech_tts.h"
#include "media/syllable_engine.h"
#include "media/voc_lib.h"
#include "platform/native_path.h"
#include "telephony/vir_call.h"
#include "tests/app/temp_dir.h"
#include "tests/engine/builtin_cells.h"
#include "tests/media/speech_file_check.h"
#include "tests/media/voc_lib_fixture.h"

namespace {

using engine::TagVar;
using namespace speech_check;

// A sound card that keeps a copy of each file it plays; playing ends at once.
class CopyingDevices final : public media::SoundDevices {
  public:
    class Player final : public media::TagWavePlay {
      public:
        explicit Player(CopyingDevices& devices) : devices_(devices) {}
        int Status() const override { return media::kWavePlayOk; }
        void Reopen(const char* file, int, int) override {
            devices_.played.push_back(ReadFile(platform::NativePath(file)));
        }
        void SetLoop(bool) override {}
        bool IsFinished() const override { return true; }
        void Stop() override {}
        int SetVolume(int) override { return 0; }

      private:
        CopyingDevices& devices_;
    };
    std::unique_ptr<media::TagWavePlay> NewWavePlay(const char* file, int, int, int) override {
        played.push_back(ReadFile(platform::NativePath(file)));
        return std::make_unique<Player>(*this);
    }
    std::unique_ptr<media::TagTTS> NewTTS() override { return media::NewSpeechTTS(*this); }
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
    std::vector<std::string> played;
};

// One virtual line with its interpreter, and a way to run a built-in on it.
struct Line {
    explicit Line(int lineNo) : call(nullptr, lineNo, "v") {
        engine::InstanceSetup setup;
        setup.channel = &call;
        setup.lineNo = lineNo;
        basic = std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});
    }
    int Run(const char* name, const std::vector<BuiltinCells::Value>& values) {
        return cells.Run(name, values, basic.get());
    }

    telephony::TagVirCall call;
    std::unique_ptr<engine::TagTelBasic> basic;
    BuiltinCells cells;
};

class SpeechBuiltins : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        TestVocLibDir();
        line_ = std::make_unique<Line>(0);
        line_->call.SetSoundDevices(devices_);
        std::filesystem::create_directory("voc");
        ASSERT_EQ(Run("SetSndDir(", {"voc\\", "", ""}), 0);
    }
    void TearDown() override {
        line_.reset();
        TempDirTest::TearDown();
    }
    int Run(const char* name, const std::vector<BuiltinCells::Value>& values) {
        return line_->Run(name, values);
    }
    // Puts a copy of the test library into dir.
    static void PlaceLibrary(const std::string& dir) {
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(TestVocLibDir() + media::kVocLibName,
                                   dir + "/" + media::kVocLibName,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    CopyingDevices devices_;
    std::unique_ptr<Line> line_;
};

TEST_F(SpeechBuiltins, SetTtsParaLoadsTheLibraryOnceItIsThere) {
    // The syllable engine is the process's: it can be missing only while nothing loaded it.
    if (media::CGetHypy::Shared().State() != 0) {
        EXPECT_EQ(Run("SetTtsPara(", {1, "lib", ""}), -1);
        EXPECT_EQ(line_->call.ttsEngine, 1);
    }
    PlaceLibrary("lib");
    EXPECT_EQ(Run("SetTtsPara(", {1, "lib", ""}), 0);
    EXPECT_EQ(media::CGetHypy::Shared().State(), 0);
    EXPECT_EQ(Run("SetTtsPara(", {0, "", "x"}), 0);
    EXPECT_EQ(line_->call.ttsEngine, 0);
    EXPECT_EQ(Run("SetTtsPara(", {5, "nowhere", ""}), 0);
    EXPECT_EQ(line_->call.ttsEngine, 5);
}

TEST_F(SpeechBuiltins, SyllableEngineRendersAndSpeaks) {
    PlaceLibrary("lib");
    ASSERT_EQ(Run("SetTtsPara(", {1, "lib", ""}), 0);

    // Into a file of the sound directory: the item count.
    EXPECT_EQ(Run("TxtSpeakToFile(", {"1+2", "sum.wav", 0, 1}), 3);
    const std::string sum = ReadFile("voc/sum.wav");
    ASSERT_GT(sum.size(), 46u);
    EXPECT_EQ(U16At(sum, 20), 6);
    EXPECT_EQ(Run("TxtSpeakToFile(", {"#", "none.wav", 0, 1}), -1);
    // Big5 開門 is read as simplified 开门: two syllables (as GBK bytes it reads as "}").
    EXPECT_EQ(Run("TxtSpeakToFile(", {"\xB6\x7D\xAA\xF9", "big5.wav", 0, 1}), 2);

    // Aloud on a virtual line (TxtSpeak behaves as PcTxtSpeak): the rendering is played and
    // the temporary file removed; nothing to say plays nothing.
    EXPECT_EQ(Run("TxtSpeak(", {"1+2", 0, 0}), 3);
    EXPECT_EQ(Run("PcTxtSpeak(", {"1+2", 0, 0}), 3);
    EXPECT_EQ(Run("TxtSpeak(", {"=", 0, 0}), -1);
    ASSERT_EQ(devices_.played.size(), 2u);
    EXPECT_TRUE(devices_.played[0] == sum);  // (not printed: sound bytes)
    EXPECT_TRUE(devices_.played[1] == sum);
    EXPECT_FALSE(std::filesystem::exists("voc/tts0.WAV"));
}

TEST_F(SpeechBuiltins, SpeechEngineWritesEveryFormat) {
    ASSERT_EQ(Run("SetTtsPara(", {0, "", ""}), 0);
    // A-law through a linear file that does not stay behind.
    ASSERT_EQ(Run("TxtSpeakToFile(", {"你好，中国。", "a.wav", 1, 1}), 0);
    ExpectGoodFile("voc/a.wav", 1);
    EXPECT_FALSE(std::filesystem::exists("voc/a.wav.wav"));
    ASSERT_EQ(Run("TxtSpeakToFile(", {"Hello world", "l.wav", 0, 0}), 0);
    ExpectGoodFile("voc/l.wav", 0);
    ASSERT_EQ(Run("TxtSpeakToFile(", {"你好", "u.wav", 2, 1}), 0);
    ExpectGoodFile("voc/u.wav", 2);
    ASSERT_EQ(Run("TxtSpeakToFile(", {"你好", "p.wav", 9, 1}), 0);
    ExpectGoodFile("voc/p.wav", 9);
    // A file that cannot be written: a failure, logged.
    EXPECT_LT(Run("TxtSpeakToFile(", {"你好", "no/dir/a.wav", 1, 1}), 0);
    EXPECT_LT(Run("TxtSpeakToFile(", {"你好", "no/dir/a.wav", 0, 1}), 0);

    // Aloud through the sound card: a 16-bit rendering reaches the player.
    EXPECT_EQ(Run("PcTxtSpeak(", {"你好", 0, 0}), 0);
    ASSERT_EQ(devices_.played.size(), 1u);
    EXPECT_EQ(U16At(devices_.played[0], 34), 16);
}

TEST_F(SpeechBuiltins, OtherEnginesAreTheChannels) {
    ASSERT_EQ(Run("SetTtsPara(", {3, "", ""}), 0);
    EXPECT_EQ(Run("TxtSpeakToFile(", {"你好", "c.wav", 1, 1}), 0);  // the base: nothing
    EXPECT_FALSE(std::filesystem::exists("voc/c.wav"));
}

TEST(SpeechBuiltinsLines, TwentyLinesRenderAtOnce) {
    constexpr int kLines = 20;
    char tmpl[] = "/tmp/windrelle_lines_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = std::string(tmpl) + "/";
    std::vector<std::unique_ptr<Line>> lines;
    for (int i = 0; i < kLines; ++i) {
        lines.push_back(std::make_unique<Line>(i));
        ASSERT_EQ(lines.back()->Run("SetSndDir(", {dir, "", ""}), 0);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kLines; ++i) {
        threads.emplace_back([&, i] {
            const std::string text =
                "第" + std::to_string(i) + "号线路，余额" + std::to_string(i * 37) + "元。";
            if (lines[i]->Run("TxtSpeakToFile(", {text, "line" + std::to_string(i) + ".wav",
                                                  i % 4, 1}) != 0)
                ++failures;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kLines; ++i)
        ExpectGoodFile(dir + "line" + std::to_string(i) + ".wav", i % 4);
    lines.clear();
    std::filesystem::remove_all(dir);
}

}  // namespace
