// The telephony built-ins on a virtual line: number reading and prompts rendered in
// play-to-file mode (the rendered data shows the prompt sequence: every prompt file holds
// its own name), GetKeys on the line's Keys cell, and the settings with documented limits.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "media/wave_file.h"
#include "monitor/display.h"
#include "monitor/line_monitor.h"
#include "platform/clock.h"
#include "telephony/vir_call.h"
#include "tests/app/temp_dir.h"
#include "tests/engine/builtin_cells.h"

namespace {

using engine::TagVar;
using telephony::TagKvCall;

// Each test gets a temporary directory, a virtual channel, an interpreter built on that channel
// without compiling a script, and a one-line monitor that is installed globally for the test.
class TelephonyBuiltins : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        engine::InstanceSetup setup;
        setup.channel = &call_;
        basic_ = std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});
        monitor::SetMonitor(&monitor_);
        // The prompt files go into voc/, and play-to-file renders into voc/t0.WAV there.
        std::filesystem::create_directory("voc");
    }
    void TearDown() override {
        // The monitor is unhooked before the interpreter is destroyed, the reverse of SetUp.
        monitor::SetMonitor(nullptr);
        basic_.reset();
        TempDirTest::TearDown();
    }

    // Runs built-in name with argument cells made from values (int or text).
    int Run(const char* name, const std::vector<BuiltinCells::Value>& values = {}) {
        // cells_ keeps the argument cells after the call, so Cell(i) reads what a built-in wrote
        // back, for example GetKeys into cell 0.
        return cells_.Run(name, values, basic_.get());
    }
    TagVar& Cell(size_t i) { return cells_.Cell(i); }

    // Prompt files voc/NAME.WAV whose sound is "NAME ".
    static void MakePrompts(const std::vector<std::string>& names, const std::string& dir = "voc/") {
        for (const std::string& name : names) {
            // Each prompt's sound is its name plus a space, so a rendering of several prompts
            // reads as words, such as "shi 2 dian ".
            const std::string data = name + " ";
            media::WriteWaveFile(dir + name + ".WAV",
                                 media::HeaderFor(media::kVoiceALaw, data.size(), true),
                                 reinterpret_cast<const uint8_t*>(data.data()), data.size());
        }
    }
    // The sound of the line's rendering voc/t0.WAV.
    static std::string Rendered(const std::string& file = "voc/t0.WAV") {
        const std::string all = ReadAll(file);
        // The first 46 bytes are the wave header. For example, LoadVocFile of "hello " returns 46
        // + 6. A shorter file is shown in angle brackets, so an empty rendering reads "<>".
        return all.size() >= 46 ? all.substr(46) : "<" + all + ">";
    }

    telephony::TagVirCall call_{nullptr, 0, "v"};
    monitor::TagMonitor monitor_{1};
    std::unique_ptr<engine::TagTelBasic> basic_;
    BuiltinCells cells_;
};

// Language 0 reads Chinese units: 12.05 as "shi 2 dian 0 5", and as money (kind 1) 12.5 as "shi 2
// yuan 5 jiao". Language 2 reads 121 as "1 hundred and 20 1". Month 13, duration "90", kind 6, and
// a time in language 2 are all refused.
TEST_F(TelephonyBuiltins, PlayNumberRendersItsPromptSequence) {
    MakePrompts({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "shi", "bai", "qian", "wan",
                 "yyi", "yuan", "dian", "jiao", "fen", "li", "nian", "yue", "ri", "xiaoshi",
                 "miao", "20", "hundred", "and", "thousand"});
    ASSERT_EQ(Run("SetSndDir(", {"voc", "", "voc"}), 0);
    const struct {
        int language;
        const char* value;
        int kind;
        int result;
        const char* sound;
    } cases[] = {
        {0, "10", 0, 0, "shi "},
        {0, "007", 0, 0, "7 "},
        {0, "12.05", 0, 0, "shi 2 dian 0 5 "},
        {0, "12.5", 1, 0, "shi 2 yuan 5 jiao "},
        {0, "", 1, 0, "0 yuan "},
        {0, "20240315", 3, 0, "2 0 2 4 nian 3 yue shi 5 ri "},
        {0, "8:05", 4, 0, "8 dian 5 fen "},
        {0, "0:00:30", 5, 0, "3 shi miao "},
        {2, "121", 0, 0, "1 hundred and 20 1 "},
        {2, "2000", 0, 0, "2 thousand "},
        // rejected: nothing is rendered
        {0, "2024-13-01", 3, -1, ""},
        {0, "90", 5, -1, ""},
        {0, "5", 6, -1, ""},
        {2, "8:05", 4, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " kind " + std::to_string(c.kind));
        // SelectLan returns the language it selected, and SetPlayToFile(1) restarts the rendering,
        // so Rendered shows only this case's sound.
        ASSERT_EQ(Run("SelectLan(", {c.language}), c.language);
        ASSERT_EQ(Run("SetPlayToFile(", {1}), 0);
        EXPECT_EQ(Run("PlayNumber(", {c.value, c.kind}), c.result);
        EXPECT_EQ(Rendered(), *c.sound ? c.sound : "<>");
    }
}

TEST_F(TelephonyBuiltins, PlayRendersResolvedPromptsAfterEachOther) {
    MakePrompts({"hello", "bye"});
    std::filesystem::create_directory("voc/old.v");
    MakePrompts({"x"}, "voc/old.v/");
    Run("SetSndDir(", {"voc", "", ""});
    std::string dir;
    // GetCurSndDir writes the current sound directory into its first cell, ending in a backslash.
    Run("GetCurSndDir(", {"", 0});
    EXPECT_EQ(Cell(0).ToText(), "voc\\");
    // Language 3 is refused with -1.
    EXPECT_EQ(Run("SelectLan(", {3}), -1);
    ASSERT_EQ(Run("SetPlayToFile(", {1}), 0);
    EXPECT_EQ(Run("Play(", {"hello"}), 0);
    EXPECT_EQ(Run("Play(", {"old.v\\x"}), 0);      // the dot is in the directory
    EXPECT_EQ(Run("Play(", {"missing"}), -1);      // logged; the rest still plays
    EXPECT_EQ(Run("Play(", {"voc\\bye.WAV"}), -1);  // not absolute: voc\voc\bye.WAV
    // Failed plays add nothing, and each successful play is appended after the earlier ones.
    EXPECT_EQ(Rendered(), "hello x ");
    EXPECT_EQ(Run("Play(", {"bye"}), 0);
    EXPECT_EQ(Rendered(), "hello x bye ");
    // Turning the mode on again starts an empty rendering.
    ASSERT_EQ(Run("SetPlayToFile(", {1}), 0);
    EXPECT_EQ(ReadAll("voc/t0.WAV"), "");
}

TEST_F(TelephonyBuiltins, MemoryVoicesLoadOnce) {
    MakePrompts({"hello"});
    Run("SetSndDir(", {"voc", "", ""});
    // A successful load returns the file's size, header included. A second load of the same name
    // returns -2, and an empty or numeric name returns -1.
    EXPECT_EQ(Run("LoadVocFile(", {"hello", 0}), 46 + 6);
    EXPECT_EQ(Run("LoadVocFile(", {"hello", 0}), -2);
    EXPECT_EQ(Run("LoadVocFile(", {"", 0}), -1);
    EXPECT_EQ(Run("LoadVocFile(", {5, 0}), -1);
    EXPECT_EQ(Run("LoadVocFile(", {"nothing", 1}), -2);
    // After an unload, the same name loads again. "*" unloads every voice loaded with the matching
    // second argument, and a numeric name is refused.
    EXPECT_EQ(Run("UnloadVocFile(", {"hello", 0}), 0);
    EXPECT_EQ(Run("LoadVocFile(", {"hello", 0}), 46 + 6);
    EXPECT_EQ(Run("UnloadVocFile(", {"*", 0}), 0);
    EXPECT_EQ(Run("UnloadVocFile(", {7, 0}), -1);
    EXPECT_EQ(Run("LoadVocFile(", {"hello", 1}), 46 + 6);
    EXPECT_EQ(Run("UnloadVocFile(", {"*", 1}), 0);
}

TEST_F(TelephonyBuiltins, GetKeysTakesTypedKeys) {
    // The virtual call reads as connected after this, as the time-out test below shows, and
    // GetKeys runs against that call.
    call_.WaitRing(0);
    const struct {
        const char* typed;
        int maxLength;
        int starToPoint;
        const char* endKey;
        int result;
        const char* keys;
        const char* left;  // what stays in the Keys cell
    } cases[] = {
        {"123#45", 10, 1, "#", 3, "123", "45"},
        {"98", 0, 1, "#", 1, "9", "8"},          // max length 0 takes one key
        {"1*2#", 5, 1, "#", 3, "1.2", ""},
        {"1.2#", 5, 0, "#", 3, "1*2", ""},
        {"12345", 3, 1, "", 3, "123", "45"},
    };
    // The end key is consumed but not returned. With SetStarToPoint(1) a star becomes a point, and
    // with 0 a point becomes a star. With an empty end key, reading stops at the maximum length
    // and leaves the rest waiting.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        call_.Keys().Replace(c.typed);
        Run("SetStarToPoint(", {c.starToPoint});
        Run("SetEndKey(", {c.endKey});
        EXPECT_EQ(Run("GetKeys(", {"", c.maxLength, 5}), c.result);
        EXPECT_EQ(Cell(0).ToText(), c.keys);
        EXPECT_EQ(call_.Keys().Waiting(), c.left);
    }

    // A key typed while the script waits reaches it.
    Run("SetEndKey(", {"#"});
    call_.Keys().Clear();
    std::thread typist([&] {
        platform::SleepMs(150);
        call_.AppendKeys("7#");
    });
    // The time-out of 30 is not reached: the typist appends "7#" after 150 ms, and GetKeys returns
    // the one key before the end key.
    EXPECT_EQ(Run("GetKeys(", {"", 4, 30}), 1);
    typist.join();
    EXPECT_EQ(Cell(0).ToText(), "7");
}

TEST_F(TelephonyBuiltins, GetKeysTimeOutPlaysTheVoiceAndHangsUp) {
    MakePrompts({"timeout"});
    Run("SetSndDir(", {"voc", "", ""});
    Run("SetTimeoutVoc(", {"timeout"});
    Run("SetPlayToFile(", {0});
    call_.WaitRing(0);
    // No key arrives within the time-out of 1, so GetKeys returns -1, plays the time-out voice and
    // releases the call.
    EXPECT_EQ(Run("GetKeys(", {"", 4, 1}), -1);
    EXPECT_EQ(call_.State(), telephony::kCallReleased);

    // A number as the time-out voice clears it: nothing is played, the call stays.
    EXPECT_EQ(Run("SetTimeoutVoc(", {5}), -1);
    call_.WaitRing(0);
    EXPECT_EQ(Run("GetKeys(", {"", 4, 1}), -1);
    EXPECT_EQ(call_.State(), telephony::kCallConnected);
}

TEST_F(TelephonyBuiltins, DocumentedLimits) {
    // A number of 100 digits is refused with -100, while 99 digits dial. ImSend refuses a
    // 100-character first argument in the same way.
    EXPECT_EQ(Run("Dial(", {std::string(100, '1')}), -100);
    EXPECT_EQ(Run("Dial(", {std::string(99, '1')}), 0);
    EXPECT_EQ(Run("ImSend(", {std::string(100, 'a'), "x", "y"}), -100);

    call_.SetTalkStart(1);
    // 30 is raised to the 60 minimum and leaves the talk start alone. 90 is taken as given and
    // restarts the talk clock, and 0 returns 0.
    EXPECT_EQ(Run("SetMaxTalkTime(", {30}), 60);
    EXPECT_EQ(call_.TalkStart(), 1);  // the talk clock goes on
    EXPECT_EQ(Run("SetMaxTalkTime(", {90}), 90);
    EXPECT_NE(call_.TalkStart(), 1);  // restarted
    EXPECT_EQ(Run("SetMaxTalkTime(", {0}), 0);

    // Tone numbers below 250 are refused. Setting tone 250 twice replaces its parameters, so the
    // table holds one entry with the later values.
    EXPECT_EQ(Run("SetTones(", {249, 1, 2, 3, 4, 5, 6, 7, 8, 9}), -1);
    EXPECT_EQ(Run("SetTones(", {250, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0);
    EXPECT_EQ(Run("SetTones(", {250, 9, 8, 7, 6, 5, 4, 3, 2, 1}), 0);
    ASSERT_EQ(call_.tones.size(), 1u);
    EXPECT_EQ(call_.tones[250].para[0], 9);
    EXPECT_EQ(Run("ClearTones("), 0);
    EXPECT_TRUE(call_.tones.empty());
}

TEST_F(TelephonyBuiltins, SigRawData) {
    // With length 0 the whole text is taken, up to 300 bytes. A 301-byte text returns -2 and
    // leaves the earlier data in place.
    EXPECT_EQ(Run("SetSigRawData(", {std::string(300, 'x'), 0}), 300);
    EXPECT_EQ(call_.sigRawLen, 300);
    EXPECT_EQ(Run("SetSigRawData(", {std::string(301, 'y'), 0}), -2);
    EXPECT_EQ(call_.sigRawLen, 300);  // left as it was
    EXPECT_EQ(call_.sigRawData[0], 'x');
    EXPECT_EQ(Run("SetSigRawData(", {"abc", 5}), -1);  // shorter than the length
    EXPECT_EQ(Run("SetSigRawData(", {7, 1}), -1);
    // A length shorter than the text takes that many leading bytes. With 99, the text is read as
    // space-separated hex bytes, giving 4 bytes, and a non-hex token returns -1.
    EXPECT_EQ(Run("SetSigRawData(", {"hello", 2}), 2);
    EXPECT_EQ(std::string(call_.sigRawData.begin(), call_.sigRawData.begin() + 2), "he");
    EXPECT_EQ(Run("SetSigRawData(", {"41 42 0a 7", 99}), 4);
    EXPECT_EQ(std::string(call_.sigRawData.begin(), call_.sigRawData.begin() + 4), "AB\n\x07");
    EXPECT_EQ(Run("SetSigRawData(", {"41 42 zz", 0}), -1);

    // Received bytes are handed over once.
    call_.sigRawRecvLen = 2;
    // The received length of 2 hands over the buffer's first two bytes, still "AB" from above. The
    // second call finds nothing left and returns 0.
    EXPECT_EQ(Run("GetSigRawData(", {""}), 2);
    EXPECT_EQ(Cell(0).ToText(), "AB");
    EXPECT_EQ(Run("GetSigRawData(", {""}), 0);
}

TEST_F(TelephonyBuiltins, DialFailuresFollowTheDialFailureMode) {
    // A channel whose dialling fails.
    struct Failing final : TagKvCall {
        Failing() : TagKvCall(nullptr, 0, "f") {}
        int Dial(const char*) override { return -4; }
        int OutCall(const char*) override { return -6; }
    } failing;
    engine::InstanceSetup setup;
    setup.channel = &failing;
    basic_ = std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});

    // Dial and OutCall return the channel's failure code and record it in lastDialFailure.
    EXPECT_EQ(Run("Dial(", {"123"}), -4);
    EXPECT_EQ(failing.lastDialFailure, -4);
    EXPECT_EQ(Run("OutCall(", {"123"}), -6);
    EXPECT_EQ(failing.lastDialFailure, -6);
    // With dial failure mode 1, a failing Dial still returns its code, but it moves the call to
    // kCallDialFailedToState and leaves lastDialFailure untouched.
    EXPECT_EQ(Run("SetDialFailedTo(", {1}), 1);
    failing.lastDialFailure = 0;
    EXPECT_EQ(Run("Dial(", {"123"}), -4);
    EXPECT_EQ(failing.State(), telephony::kCallDialFailedToState);
    EXPECT_EQ(failing.lastDialFailure, 0);
    // The interpreter uses the local channel, so it must be destroyed here, before that channel
    // goes out of scope.
    basic_.reset();
}

// Memory voices go to the channel's memory play; other files to its Play, resolved.
TEST_F(TelephonyBuiltins, MemoryVoicesPlayFromMemory) {
    struct Recording final : TagKvCall {
        Recording() : TagKvCall(nullptr, 0, "r") {}
        int PlayMemVoice(const unsigned char* data, int, int length, int, int) override {
            memory.emplace_back(reinterpret_cast<const char*>(data), length);
            return 7;
        }
        int Play(const char* file, int breakOnKey, int) override {
            files.push_back(std::string(file) + " " + std::to_string(breakOnKey));
            return 1;
        }
        std::vector<std::string> memory, files;
    } channel;
    engine::InstanceSetup setup;
    setup.channel = &channel;
    basic_ = std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});
    MakePrompts({"1", "shi", "2"});
    Run("SetSndDir(", {"voc", "", ""});
    // "shi" is loaded with second argument 1 and "1" with 0. Both then play from memory.
    ASSERT_GT(Run("LoadVocFile(", {"shi", 1}), 0);
    ASSERT_GT(Run("LoadVocFile(", {"1", 0}), 0);

    EXPECT_EQ(Run("Play(", {"1"}), 7);
    Run("SetBreak(", {0});
    // "2" is not in memory, so the channel's Play gets the resolved path and the break setting of
    // 0.
    EXPECT_EQ(Run("Play(", {"2"}), 1);
    EXPECT_EQ(channel.files, std::vector<std::string>{"voc\\2.WAV 0"});
    // "shi 1": the first prompt whole, the later ones without their first 90 bytes.
    EXPECT_EQ(Run("PlayNumber(", {"11", 0}), 0);
    // memory[0] is the voice from Play("1") and memory[1] is the whole shi.WAV. The final "1"
    // prompt, 48 bytes long, adds no third entry.
    ASSERT_EQ(channel.memory.size(), 2u);
    EXPECT_EQ(channel.memory[1], ReadAll("voc/shi.WAV"));
    Run("UnloadVocFile(", {"*", 1});
    basic_.reset();
}

TEST_F(TelephonyBuiltins, VirtualLineRecordsSilenceWithoutASoundCard) {
    call_.WaitRing(0);
    // On a virtual line, Record writes linear 16-bit silence to rec.WAV. A path in a directory
    // that does not exist returns -2.
    EXPECT_EQ(Run("Record(", {"rec", 1}), 0);
    std::vector<uint8_t> data;
    int format = -1;
    ASSERT_EQ(media::LoadVoiceData("rec.WAV", data, format, {}), 0);
    EXPECT_EQ(format, media::kVoiceLinear16);
    EXPECT_GE(data.size(), 16000u);  // at least the second it recorded
    EXPECT_EQ(data, std::vector<uint8_t>(data.size(), 0));
    EXPECT_EQ(Run("Record(", {"no/such/dir/rec", 1}), -2);
}

}  // namespace
