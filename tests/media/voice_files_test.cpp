// Voice file names, memory voices, speech units with TrimVocFile, and mixing, on small
// generated WAV files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/g711.h"
#include "media/mem_vocs.h"
#include "media/voice_mix.h"
#include "media/voice_names.h"
#include "media/voice_units.h"
#include "media/wave_file.h"

namespace media {
namespace {

namespace fs = std::filesystem;

// A bare name gets the directory and the default extension. A name with its own extension keeps
// it. A name starting with a drive, backslash or slash gets no directory. A dot inside a directory
// component does not count as an extension.
TEST(VoiceNames, ResolvesAsDocumented) {
    const struct {
        const char* name;
        const char* full;
    } cases[] = {
        {"hello", "D:\\voc\\hello.WAV"},
        {"hello.pcm", "D:\\voc\\hello.pcm"},
        {"C:\\x\\a", "C:\\x\\a.WAV"},
        {"voc.old\\greeting", "D:\\voc\\voc.old\\greeting.WAV"},
        {"sub/a.b/c", "D:\\voc\\sub/a.b/c.WAV"},
        {"\\abs\\x", "\\abs\\x.WAV"},
        {"/abs/x.wav", "/abs/x.wav"},
        {"a\\\\b", "a\\\\b.WAV"},
        // a GBK character whose second byte is a backslash is no directory separator
        {"v1.\x95\\x", "D:\\voc\\v1.\x95\\x"},
        {"", "D:\\voc\\.WAV"},
    };
    for (const auto& c : cases) {
        // Tags any failure inside the loop with the name that caused it.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResolveVoiceName(c.name, "D:\\voc\\", ".WAV"), c.full);
    }
    // With an empty directory, only the extension is added.
    EXPECT_EQ(ResolveVoiceName("hello", "", ".wav"), "hello.wav");
    EXPECT_EQ(SoundDirectory("D:\\voc"), "D:\\voc\\");
    EXPECT_EQ(SoundDirectory("D:\\voc\\"), "D:\\voc\\");
    EXPECT_EQ(SoundDirectory(""), "");
    // 0x5C here is the trail byte of a GBK character, not a separator, so another backslash is
    // appended.
    EXPECT_EQ(SoundDirectory("\xd3\\"), "\xd3\\\\");  // the trail byte is not a backslash
}

class VoiceFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/windrelle_voice_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A-law bytes: silence, or a 1 kHz tone of the given amplitude.
    static std::string Silence(size_t n) { return std::string(n, static_cast<char>(kALawSilence)); }
    // sin(i·π/4) repeats every 8 samples, which at 8000 samples per second is a 1 kHz tone. Each
    // sample is then compressed to one A-law byte.
    static std::string Tone(size_t n, double amplitude = 8000) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s.push_back(static_cast<char>(
                CompressALaw(static_cast<int>(amplitude * std::sin(i * M_PI / 4)))));
        return s;
    }
    // HeaderFor with true gives the 46-byte header the trim checks compare against. The mix
    // output, built with false, is compared after a 44-byte header.
    std::string PutWav(const std::string& name, const std::string& data,
                       int format = kVoiceALaw) {
        const std::string path = Path(name);
        EXPECT_TRUE(WriteWaveFile(path, HeaderFor(format, static_cast<uint32_t>(data.size()), true),
                                  reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        return path;
    }
    VoiceLog Sink() {
        return [this](const char* line) { log_.emplace_back(line); };
    }

    fs::path dir_;
    std::vector<std::string> log_;
};

TEST_F(VoiceFileTest, MemoryVoicesLoadOnceAndUnload) {
    const std::string a = PutWav("a.wav", Tone(100));
    std::ofstream(Path("empty.wav")).flush();
    TagMemVocs table;
    // 146 is the 100 data bytes plus the 46-byte header: the whole file is held. Loading the same
    // path again gives -2, an empty file gives -3, and a missing file gives -2. Only the missing
    // file logs a line.
    EXPECT_EQ(table.Load(a, Sink()), 146);
    EXPECT_EQ(table.Load(a, Sink()), -2);
    EXPECT_EQ(table.Load(Path("empty.wav"), Sink()), -3);
    EXPECT_EQ(table.Load(Path("none.wav"), Sink()), -2);
    EXPECT_EQ(log_, std::vector<std::string>{" LoadVocFile() error : " + Path("none.wav")});
    MemVoice held = table.Find(a);
    ASSERT_NE(held, nullptr);
    table.Unload(a);
    EXPECT_EQ(table.Find(a), nullptr);
    // The handle taken by Find keeps the data alive after Unload drops it from the table.
    EXPECT_EQ(held->size(), 146u);  // still valid for whoever plays it
    EXPECT_EQ(table.Load(a, Sink()), 146);
    table.UnloadAll();
    EXPECT_TRUE(table.Empty());
}

// Units here are 20 bytes per frame: Tone(800) is 40 frames, starting at byte 400 and ending at
// 1200. Tone(420) is 21 frames, from 400+800+400 = 1600 to 2020. The final 400 bytes are only 20
// frames and make no unit. Positive runs are counted per eight frames: 40 frames give 5 runs.
TEST_F(VoiceFileTest, SpeechUnitsNeedMoreThanTwentyVoicedFrames) {
    // 40 voiced frames, a gap, 21 voiced frames, a gap, 20 voiced frames (a click).
    const std::string data = Silence(400) + Tone(800) + Silence(400) + Tone(420) + Silence(200) +
                             Tone(400) + Silence(100);
    std::vector<TagVocUnit> units =
        FindSpeechUnits(std::vector<uint8_t>(data.begin(), data.end()), kVoiceALaw);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].start, 400);
    EXPECT_EQ(units[0].frames, 40);
    EXPECT_EQ(units[0].end, 1200);
    EXPECT_EQ(units[0].positive.size(), 5u);
    EXPECT_EQ(units[1].start, 1600);
    EXPECT_EQ(units[1].end, 2020);
    EXPECT_EQ(units[1].positive.size(), 3u);  // two full runs of eight and the last partial
    EXPECT_GT(units[1].energy, 21 * kVoicedLevel);
}

// 4000 bytes of leading silence and 3000 trailing are cut. The 2000-byte gap between the two units
// is kept, leaving 800+2000+600 = 3400 bytes. The rewrite leaves no .tmp file behind.
TEST_F(VoiceFileTest, TrimKeepsTheSpanOfTheUnits) {
    const std::string speech = Tone(800) + Silence(2000) + Tone(600);
    const std::string alaw = PutWav("a.wav", Silence(4000) + speech + Silence(3000));
    EXPECT_EQ(TrimVoiceFile(alaw, Sink()), 1);
    EXPECT_EQ(Get(alaw), WaveHeaderBytes(HeaderFor(kVoiceALaw, 3400, true)) + speech);
    EXPECT_FALSE(fs::exists(alaw + ".tmp"));

    // 16-bit linear: the span in bytes is twice the samples.
    std::string linear;
    // Samples 1000 to 1499 are voiced, which is bytes 2000 to 2999. The expected span is therefore
    // 1000 bytes, twice the sample count.
    for (int i = 0; i < 3000; ++i) {
        const int s = (i >= 1000 && i < 1500) ? static_cast<int>(9000 * std::sin(i * M_PI / 4)) : 0;
        linear.push_back(static_cast<char>(s & 0xFF));
        linear.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    const std::string pcm = PutWav("b.wav", linear, kVoiceLinear16);
    EXPECT_EQ(TrimVoiceFile(pcm, Sink()), 0);
    const std::string trimmed = Get(pcm);
    EXPECT_EQ(trimmed.substr(0, 46), WaveHeaderBytes(HeaderFor(kVoiceLinear16, 1000, true)));
    EXPECT_EQ(trimmed.substr(46), linear.substr(2000, 1000));
}

// Each refusal returns -2. The click of 20 frames leaves the file byte for byte as it was. The
// small and the missing file each log exactly one line.
TEST_F(VoiceFileTest, TrimRefusesAndLeavesTheFileAlone) {
    const std::string click = PutWav("click.wav", Silence(2000) + Tone(400) + Silence(2000));
    const std::string before = Get(click);
    EXPECT_EQ(TrimVoiceFile(click, Sink()), -2);
    EXPECT_EQ(Get(click), before);

    const std::string tiny = PutWav("tiny.wav", Tone(600));  // below 1000 bytes
    EXPECT_EQ(TrimVoiceFile(tiny, Sink()), -2);

    log_.clear();
    const std::string small = PutWav("small.wav", Tone(50));
    EXPECT_EQ(TrimVoiceFile(small, Sink()), -2);
    EXPECT_EQ(log_, std::vector<std::string>{"'" + small + "' 太小!"});

    log_.clear();
    EXPECT_EQ(TrimVoiceFile(Path("none.wav"), Sink()), -2);
    EXPECT_EQ(log_, std::vector<std::string>{"Open '" + Path("none.wav") + "' Error!"});
}

// Both files are 1000 bytes, so the offset of 500 has no effect. Each output byte is the first
// file's byte expanded and recompressed. The output carries the 44-byte header.
TEST_F(VoiceFileTest, MixOfEqualLengthsGoesIntoTheSecondAndIgnoresTheOffset) {
    const std::string tone = Tone(1000);
    const std::string a = PutWav("a.wav", tone);
    const std::string b = PutWav("b.wav", Silence(1000));
    MixVoiceFiles(a, 1.0, 500, b, 1.0, Path("out.wav"), Sink());
    std::string expected = WaveHeaderBytes(HeaderFor(kVoiceALaw, 1000, false));
    for (char c : tone)
        expected.push_back(static_cast<char>(CompressALaw(ExpandG711(c, true))));
    EXPECT_EQ(Get(Path("out.wav")), expected);
    EXPECT_EQ(log_.back(), "Mix 3.");
}

// The output is as long as the first file. The offset of 100 places the 400 tone bytes at byte
// 800, eight bytes per unit at 8000 A-law bytes per second.
TEST_F(VoiceFileTest, MixOfAShorterSecondStartsAtTheOffset) {
    const std::string a = PutWav("a.wav", Silence(4000));
    const std::string b = PutWav("b.wav", Tone(400));
    MixVoiceFiles(a, 1.0, 100, b, 1.0, Path("out.wav"), Sink());
    const std::string out = Get(Path("out.wav"));
    ASSERT_EQ(out.size(), 44u + 4000);
    EXPECT_EQ(out.substr(44, 800), Silence(800));
    EXPECT_NE(out.substr(44 + 800, 400), Silence(400));
    EXPECT_EQ(out.substr(44 + 1200), Silence(2800));
}

// A gain of 10 on amplitude 30000 goes far beyond 16 bits. The test checks that each non-zero
// sample keeps its sign after mixing.
TEST_F(VoiceFileTest, LoudVolumesAreLimitedInsteadOfWrappingAround) {
    const std::string tone = Tone(800, 30000);
    const std::string a = PutWav("a.wav", tone);
    const std::string b = PutWav("b.wav", Silence(800));
    MixVoiceFiles(a, 10.0, 0, b, 1.0, Path("out.wav"), Sink());
    const std::string out = Get(Path("out.wav")).substr(44);
    ASSERT_EQ(out.size(), tone.size());
    for (size_t i = 0; i < tone.size(); ++i) {
        const int original = ExpandG711(tone[i], true);
        const int mixed = ExpandG711(out[i], true);
        if (original != 0) {
            EXPECT_EQ(original > 0, mixed > 0) << i;
        }
    }
}

// The second source is missing, so no output file is created and one line is logged.
TEST_F(VoiceFileTest, MixWritesNothingWhenASourceIsUnusable) {
    const std::string a = PutWav("a.wav", Tone(400));
    MixVoiceFiles(a, 1.0, 0, Path("none.wav"), 1.0, Path("out.wav"), Sink());
    EXPECT_FALSE(fs::exists(Path("out.wav")));
    EXPECT_EQ(log_.back(), "Mix: 至少有一个文件不正确.");
}

// At 8000 samples per second a 20 ms block is 160 samples. Twenty blocks of level-2 noise come
// first. Then ten blocks of ±300 speech, then thirty blocks of silence. Index 20·160 is the first
// speech sample.
TEST_F(VoiceFileTest, AutoGainRaisesQuietSpeech) {
    // Quiet speech (amplitude about 300) followed by 30 silent blocks of 20 ms.
    std::vector<int16_t> samples;
    for (int i = 0; i < 1600; ++i)
        samples.push_back(static_cast<int16_t>(i % 2 == 0 ? 300 : -300));
    samples.resize(samples.size() + 30 * 160, 0);
    // Quiet room noise first, so that the speech stands out against the learnt level.
    std::vector<int16_t> withNoise(20 * 160, 2);
    withNoise.insert(withNoise.end(), samples.begin(), samples.end());
    EXPECT_EQ(AutoGain(withNoise), 1);
    // 6553/300 is about 21.8, but the gain is capped at 10, so the sample must reach at least
    // 3000.
    EXPECT_GT(withNoise[20 * 160], 300 * 10 - 1);  // gain 6553/300 limited to 10
}

}  // namespace
}  // namespace media
