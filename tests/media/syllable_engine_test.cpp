// The syllable speech engine on a real library: how texts read as items (signs, numbers,
// polyphones, pauses), joining the items' audio into voice files, loading and reloading,
// the library layout, the pinyin names, and Big5 text made simplified GBK.
#include "media/syllable_engine.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/chinese_text.h"
#include "media/voc_lib.h"
#include "media/voc_lib_builder.h"
#include "media/wave_file.h"
#include "platform/code_page.h"
#include "tests/media/voc_lib_fixture.h"

namespace {

using Items = std::vector<std::string>;

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t U32At(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

class SyllableEngine : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(hypy_.Load(TestVocLibDir()), 0); }
    // The table reading of one character.
    std::string ReadingOf(const char* ch) {
        Items items = hypy_.TextToItems(ch);
        return items.size() == 1 ? items[0] : "?";
    }
    media::CGetHypy hypy_;
};

TEST_F(SyllableEngine, TextsReadAsItems) {
    const std::string hang = ReadingOf("行");
    const struct {
        const char* text;
        Items items;
    } cases[] = {
        // signs between and before digits
        {"1+2=3", {"1", "JIA1", "2", "3"}},
        {"-5", {"FU4", "5"}},
        {"+5", {"ZHENG4", "5"}},
        {"7-5", {"7", "JIAN3", "5"}},
        {"a-b", {"A", "JIAN3", "B"}},
        // points: decimal, run of points, pause
        {"3.14", {"3", "DIAN3", "1", "4"}},
        {"1..2", {"1", "mute", "2"}},
        {"x.", {"X", "mute"}},
        // pauses and letters; other single bytes give nothing
        {"a,b:c;d", {"A", "mute", "B", "mute", "C", "mute", "D"}},
        {"ok!", {"O", "K", "mute", "mute"}},
        {"why?", {"W", "H", "Y", "mute", "mute"}},
        {"#=@ \t", {}},
        // full-width digits and letters, parenthesised numbers, Chinese pauses
        {"１２ａＺ", {"1", "2", "A", "Z"}},
        {"⑴⑼", {"1", "9"}},
        {"，：；。？！．", {"mute", "mute", "mute", "mute", "mute", "mute", "mute"}},
        // other symbols of the first rows are pauses too
        {"★", {"mute"}},
        // polyphones: the word's reading on its first or second character only
        {"银行", {"YIN2", "HANG2"}},
        {"行走", {hang, "ZOU3"}},
        {"你好！", {"NI2", "HAO3", "mute"}},
        {"你", {"NI3"}},
        {"重庆", {"CHONG2", "QING4"}},
        {"大厦", {"DA4", "SHA4"}},
        // a lead byte before a single byte: the single byte alone
        {"\xB0"
         "5",
         {"5"}},
        // a lead byte cut off at the end
        {"中\xD6", {"ZHONG1"}},
    };
    EXPECT_EQ(hang, "XING2");
    for (const auto& c : cases)
        EXPECT_EQ(hypy_.TextToItems(c.text), c.items) << platform::GbkToUtf8(c.text);
}

TEST_F(SyllableEngine, ReadsOnlyTheFirst2048Bytes) {
    const std::string text = std::string(2047, '1') + "23";
    const Items items = hypy_.TextToItems(text);
    ASSERT_EQ(items.size(), 2048u);
    EXPECT_EQ(items.back(), "2");
}

TEST_F(SyllableEngine, RendersTheItemsAudioIntoAWaveFile) {
    const std::string out = ScratchDir() + "out.wav";
    ASSERT_EQ(hypy_.RenderToFile("中国，1+2", out), 6);
    const std::string file = ReadFile(out);
    ASSERT_GE(file.size(), 46u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(file, 4), file.size() - 8);           // data length + 38
    EXPECT_EQ(U32At(file, 16), 18u);                       // format chunk with extra size
    EXPECT_EQ(static_cast<uint8_t>(file[20]), 6);          // A-law
    EXPECT_EQ(U32At(file, 24), 8000u);
    EXPECT_EQ(file.substr(38, 4), "data");
    EXPECT_EQ(U32At(file, 42), file.size() - 46);

    // The data is the items' audio in order, each at most 10240 bytes.
    uint32_t total = 0;
    for (const char* name : {"ZHONG1", "GUO2", "mute", "1", "JIA1", "2"}) {
        uint32_t offset = 0;
        uint32_t length = 0;
        ASSERT_TRUE(hypy_.Find(name, offset, length)) << name;
        EXPECT_GT(length, 0u) << name;
        EXPECT_LE(length, media::kMaxSyllableBytes) << name;
        total += length;
    }
    EXPECT_EQ(file.size() - 46, total);

    // Without ".wav" the file is headerless; an item without audio in the library (the
    // test library has none for 的) is left out but counted.
    const std::string raw = ScratchDir() + "out.vox";
    const std::string de = ReadingOf("的");
    uint32_t offset = 0;
    uint32_t length = 0;
    ASSERT_FALSE(hypy_.Find(de, offset, length)) << de;
    ASSERT_TRUE(hypy_.Find("ZHONG1", offset, length));
    ASSERT_EQ(hypy_.RenderToFile("的中", raw), 2);
    EXPECT_EQ(ReadFile(raw).size(), length);
}

TEST_F(SyllableEngine, RenderingFailures) {
    EXPECT_EQ(hypy_.RenderToFile("#@", ScratchDir() + "none.wav"), -1);  // no items
    EXPECT_FALSE(std::filesystem::exists(ScratchDir() + "none.wav"));
    EXPECT_EQ(hypy_.RenderToFile("1", "/nonexistent-dir/x.wav"), -1);

    // The library went away after loading: -2.
    const std::string dir = ScratchDir() + "moved/";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(TestVocLibDir() + "KvVocLib.dat", dir + "KvVocLib.dat");
    media::CGetHypy other;
    ASSERT_EQ(other.Load(dir), 0);
    std::filesystem::remove(dir + "KvVocLib.dat");
    EXPECT_EQ(other.RenderToFile("1", dir + "x.wav"), -2);
}

TEST(SyllableEngineLoad, MissingLibraryFailsUntilItIsThere) {
    const std::string dir = ScratchDir() + "later";
    std::filesystem::create_directories(dir);
    media::CGetHypy hypy;
    EXPECT_EQ(hypy.Load(dir), -1);
    EXPECT_EQ(hypy.State(), -1);
    // Not a library: too short for its own index.
    std::ofstream(dir + "/KvVocLib.dat") << "\x10\x00\x00\x00";
    EXPECT_EQ(hypy.Load(dir), -1);
    std::filesystem::copy_file(TestVocLibDir() + "KvVocLib.dat", dir + "/KvVocLib.dat",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(hypy.Load(dir), 0);
    EXPECT_EQ(hypy.State(), 0);
    EXPECT_EQ(hypy.TextToItems("中"), Items{"ZHONG1"});
    EXPECT_EQ(media::VocLibPath("C:\\voc"), "C:\\voc\\KvVocLib.dat");
    EXPECT_EQ(media::VocLibPath("C:\\voc\\"), "C:\\voc\\KvVocLib.dat");
}

TEST(VocLib, LayoutAndShiftedNames) {
    const std::string dir = ScratchDir() + "layout/";
    std::filesystem::create_directories(dir);
    media::VocLibContent content;
    content.syllables["A1"] = {1, 2, 3};
    content.syllables["ZHUANG13"] = {4, 5};  // eight bytes: no zero end
    content.charTable = media::BuildCharTable([](uint8_t lead, uint8_t trail) -> std::string {
        return lead == 0xD6 && trail == 0xD0 ? "ZHONG1" : "";
    });
    ASSERT_TRUE(media::WriteVocLib(dir + "KvVocLib.dat", content));
    const std::string file = ReadFile(dir + "KvVocLib.dat");
    EXPECT_EQ(U32At(file, 0), 2u);
    EXPECT_EQ(U32At(file, 4), 12u + 32u);
    EXPECT_EQ(U32At(file, 8), 5u);
    EXPECT_NE(file.substr(12, 2), "A1");  // names are not stored as plain text
    EXPECT_EQ(file.size(), 44u + 5u + media::kCharTableBytes);
    EXPECT_EQ(file.substr(44 + 5 + (0xD6 - 0xB0) * 940 + (0xD0 - 0xA1) * 10, 10), "ZHONG1    ");

    media::CGetHypy hypy;
    ASSERT_EQ(hypy.Load(dir), 0);
    uint32_t offset = 0;
    uint32_t length = 0;
    ASSERT_TRUE(hypy.Find("ZHUANG13", offset, length));
    EXPECT_EQ(offset, 3u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(hypy.TextToItems("中国"), (Items{"ZHONG1", "mute"}));  // no reading: a pause
}

TEST(VocLib, RecordingsComeBeforeSynthesis) {
    const std::string recordings = ScratchDir() + "recordings";
    const std::string dir = ScratchDir() + "recorded/";
    std::filesystem::create_directories(recordings);
    std::filesystem::create_directories(dir);
    // One syllable recorded as A-law, one as 16-bit linear (converted to A-law).
    const std::vector<uint8_t> alaw = {0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(media::WriteWaveFile(recordings + "/zhong1.WAV",
                                     media::HeaderFor(media::kVoiceALaw, 4, true), alaw.data(),
                                     alaw.size()));
    const std::vector<uint8_t> linear = {0, 0, 0, 0};  // two silent samples
    ASSERT_TRUE(media::WriteWaveFile(recordings + "/GUO2.wav",
                                     media::HeaderFor(media::kVoiceLinear16, 4, true),
                                     linear.data(), linear.size()));
    media::VocLibOptions options;
    options.recordings = recordings;
    options.only = "中国人";
    std::string error;
    ASSERT_EQ(media::BuildVocLib(options, dir, &error, nullptr), 0) << error;

    media::CGetHypy hypy;
    ASSERT_EQ(hypy.Load(dir), 0);
    const std::string out = dir + "out.vox";
    ASSERT_EQ(hypy.RenderToFile("中国", out), 2);
    EXPECT_EQ(ReadFile(out), std::string("\x11\x22\x33\x44\xD5\xD5"));
    uint32_t offset = 0;
    uint32_t length = 0;
    EXPECT_TRUE(hypy.Find("REN2", offset, length));  // synthesised
    EXPECT_GT(length, 800u);
    EXPECT_FALSE(hypy.Find("HAO3", offset, length));  // not in the text
}

TEST(VocLib, PinyinNames) {
    // The readings as the Han database writes them: UTF-8.
    const struct {
        const char8_t* pinyin;
        const char* name;
    } cases[] = {
        {u8"zhōng", "ZHONG1"}, {u8"xíng", "XING2"}, {u8"hǎo", "HAO3"}, {u8"lǜ", "LV4"},
        {u8"nǚ", "NV3"},       {u8"lüè", "LVE4"},   {u8"de", "DE5"},   {u8"ń", "N2"},
        {u8"", ""},            {u8"abc1", ""},      {u8"zhuàngg", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::PinyinToSyllable(reinterpret_cast<const char*>(c.pinyin)), c.name)
            << c.name;
}

// Big5 bytes of a UTF-8 text.
std::string Big5Of(const std::string& utf8) {
    iconv_t cd = iconv_open("BIG5", "UTF-8");
    std::string out(utf8.size() * 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t left = utf8.size();
    char* to = out.data();
    size_t room = out.size();
    iconv(cd, &in, &left, &to, &room);
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

TEST(ChineseText, Big5BecomesSimplifiedGbk) {
    // 銀行開門 in Big5: 開 (0xB6 0x7D) has a second byte below 0x7F.
    const std::string big5 = Big5Of(platform::GbkToUtf8("銀行開門"));
    ASSERT_EQ(big5.size(), 8u);
    EXPECT_TRUE(media::LooksLikeBig5(big5));
    EXPECT_EQ(media::PrepareSpeechText(big5), "银行开门");
    // GBK text (no second byte in 0x40..0x7E) is left alone, whatever it holds.
    for (const char* gbk : {"银行开门", "中国 ABC 1+2", "\xB0\xA1\xFE\xFE"}) {
        EXPECT_FALSE(media::LooksLikeBig5(gbk));
        EXPECT_EQ(media::PrepareSpeechText(gbk), gbk);
    }
}

}  // namespace
