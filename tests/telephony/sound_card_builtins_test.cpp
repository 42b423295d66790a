// The sound-card built-ins on a virtual line whose sound card is the tests' file device:
// PcPlay in its three modes and in play-to-file mode, IsPcPlayEnd, PcGetKeys on the line's
// keys cell, and PcSetKeys by the key display setting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "media/wave_file.h"
#include "monitor/display.h"
#include "monitor/line_monitor.h"
#include "platform/clock.h"
#include "telephony/line_events.h"
#include "telephony/vir_call.h"
#include "tests/engine/builtin_cells.h"
#include "tests/media/alsa_test_devices.h"

namespace {

using engine::TagVar;

class SoundCardBuiltins : public SoundCardTest, public telephony::KeyDisplayModes {
  protected:
    void SetUp() override {
        SoundCardTest::SetUp();
        call_.SetSoundDevices(devices_);
        engine::InstanceSetup setup;
        setup.channel = &call_;
        basic_ = std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});
        monitor_.SetKeyDisplayModes(this);
        monitor::SetMonitor(&monitor_);
        std::filesystem::create_directory("voc");
        Run("SetSndDir(", {"voc", "", ""});
    }
    void TearDown() override {
        monitor::SetMonitor(nullptr);
        monitor_.SetKeyDisplayModes(nullptr);
        basic_.reset();
        call_.Stop();
        SoundCardTest::TearDown();
    }
    int KeyDisplayMode(int) const override { return displayMode_; }

    int Run(const char* name, const std::vector<BuiltinCells::Value>& values = {}) {
        return cells_.Run(name, values, basic_.get());
    }
    TagVar& Cell(size_t i) { return cells_.Cell(i); }

    // voc/NAME.WAV: an A-law WAV file of bytes sound bytes.
    static std::string MakeVoice(const std::string& name, size_t bytes) {
        std::string data;
        for (size_t i = 0; i < bytes; ++i)
            data += static_cast<char>(0x10 + i % 64);
        media::WriteWaveFile("voc/" + name + ".WAV", media::HeaderFor(media::kVoiceALaw, bytes, true),
                             reinterpret_cast<const uint8_t*>(data.data()), data.size());
        return data;
    }
    static size_t FileSize(const std::string& name) {
        struct stat st {};
        return ::stat(name.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }

    telephony::TagVirCall call_{nullptr, 0, "v"};
    base::TagRunCfg cfg_;
    monitor::TagMonitor monitor_{2, cfg_};
    std::unique_ptr<engine::TagTelBasic> basic_;
    BuiltinCells cells_;
    int displayMode_ = 1;
};

TEST_F(SoundCardBuiltins, PcPlayInALoopRepeatsUntilStop) {
    MakeVoice("loop", 400);  // 50 ms
    EXPECT_EQ(Run("PcPlay(", {"loop", 1}), 0);  // at once
    EXPECT_EQ(Run("IsPcPlayEnd(", {0}), 0);
    EXPECT_EQ(Cell(0).ToInt(), 0);
    for (int i = 0; i < 1000 && FileSize("played.raw") < 5 * 800; ++i)
        platform::SleepMs(10);
    EXPECT_GE(FileSize("played.raw"), 5u * 800u);
    EXPECT_EQ(Run("IsPcPlayEnd(", {0}), 0);
    EXPECT_EQ(Run("Stop("), 0);
    EXPECT_EQ(Run("IsPcPlayEnd(", {0}), 1);
    const size_t stopped = FileSize("played.raw");
    platform::SleepMs(150);
    EXPECT_EQ(FileSize("played.raw"), stopped);
}

TEST_F(SoundCardBuiltins, PcPlayModes) {
    const std::string sound = MakeVoice("one", 800);
    // Mode 0 waits for the end.
    EXPECT_EQ(Run("PcPlay(", {"one", 0}), 0);
    EXPECT_EQ(Run("IsPcPlayEnd(", {0}), 1);
    Run("Stop(");
    EXPECT_EQ(FileSize("played.raw"), 2 * sound.size());
    // A negative mode returns at once; the sound ends by itself.
    EXPECT_EQ(Run("PcPlay(", {"one", -1}), 0);
    for (int i = 0; i < 1000 && Run("IsPcPlayEnd(", {0}) == 0; ++i)
        platform::SleepMs(10);
    EXPECT_EQ(Run("IsPcPlayEnd(", {0}), 1);
    // A file the sound card cannot open.
    EXPECT_EQ(Run("PcPlay(", {"none", 0}), -2);
    // Play-to-file mode appends to the line's rendering file instead.
    Run("SetPlayToFile(", {1});
    EXPECT_EQ(Run("PcPlay(", {"one", 0}), 0);
    EXPECT_EQ(ReadAll("voc/t0.WAV").substr(46), sound);
}

TEST_F(SoundCardBuiltins, PcGetKeysTakesTheKeysCell) {
    call_.WaitRing(0);
    const std::string longCell(1500, '1');
    const struct {
        std::string cell;
        const char* endKey;
        int maxLength;
        int starToPoint;
        int result;
        std::string keys;
        std::string left;
    } cases[] = {
        {"123#4", "#", 10, 1, 4, "123", "4"},
        {"12", "#", 0, 1, 0, "", "12"},  // max length 0, no terminator: at once, cell kept
        {"", "#", 0, 1, 0, "", ""},
        {"1#", "#", 1, 1, 2, "1", ""},          // the terminator before the length
        {"12*3", "*", 10, 1, 3, "12.", "3"},    // "*" as end key is kept, then star to point
        {"12.3", "*", 10, 0, 3, "12*", "3"},    // "." ends it too
        {"12#5", "5", 10, 1, 3, "12", "5"},     // "#" always ends the input
        {"125#", "5", 10, 1, 3, "125", "#"},
        {"12345", "", 3, 1, 3, "123", "45"},    // no end key: by length only
        {"12#45", "", 3, 1, 3, "12#", "45"},
        {"12345", "#", -5, 1, 0, "", "12345"},  // a negative length counts as 0
        {longCell, "#", 5000, 1, 1027, std::string(1027, '1'), std::string(473, '1')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell.substr(0, 12) + " / " + c.endKey);
        call_.Keys().Replace(c.cell);
        Run("SetStarToPoint(", {c.starToPoint});
        Run("SetEndKey(", {c.endKey});
        EXPECT_EQ(Run("PcGetKeys(", {"x", c.maxLength, 5}), c.result);
        EXPECT_EQ(Cell(0).ToText(), c.keys);
        EXPECT_EQ(call_.Keys().Waiting(), c.left);
    }
}

TEST_F(SoundCardBuiltins, PcGetKeysTimeOutsAndEnds) {
    platform::ManualClock clock(1000, 1700000000);
    call_.SetClock(clock);
    call_.WaitRing(0);
    Run("SetEndKey(", {"#"});
    // The overall time-out, and the inter-key time-out of the channel.
    call_.Keys().Replace("");
    EXPECT_EQ(Run("PcGetKeys(", {"x", 4, 2}), -1);
    EXPECT_EQ(Cell(0).ToText(), "");
    Run("SetKeyTime(", {1});
    call_.Keys().Replace("12");
    EXPECT_EQ(Run("PcGetKeys(", {"x", 4, 0}), -1);
    EXPECT_EQ(call_.Keys().Waiting(), "12");
    // A call that ended.
    call_.Hangup();
    EXPECT_EQ(Run("PcGetKeys(", {"x", 4, 0}), -2);
    EXPECT_EQ(Cell(0).ToText(), "");
    call_.SetClock(platform::SystemClock());
}

TEST_F(SoundCardBuiltins, PcSetKeysFollowsTheKeyDisplay) {
    const struct {
        int mode;
        const char* shown;
    } cases[] = {{1, "88"}, {2, "**"}, {0, "old"}};
    for (const auto& c : cases) {
        displayMode_ = c.mode;
        monitor_.SetKeysCell(1, "old");
        EXPECT_EQ(Run("PcSetKeys(", {1, "88"}), 0);
        monitor_.RefreshGrid();  // what the main window's timer does
        EXPECT_EQ(monitor_.GetKeysCell(1), c.shown) << c.mode;
    }
}

TEST_F(SoundCardBuiltins, VirtualLineRecordsAndLinksThroughTheSoundCard) {
    call_.WaitRing(0);
    EXPECT_EQ(Run("Record(", {"rec", 1}), 0);
    const std::string file = ReadAll("voc/rec.WAV");
    ASSERT_GE(file.size(), 48u + 16000u);  // at least the second it recorded
    const auto get32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(file[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(file[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(file[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(file[at + 3])) << 24;
    };
    EXPECT_EQ(get32(44), file.size() - 48);
    EXPECT_EQ(get32(4), file.size() - 8);
    EXPECT_EQ(file.substr(48), ReadAll("mic.raw").substr(0, file.size() - 48));

    // The link opens the sound card both ways and closes it again.
    EXPECT_EQ(call_.StartRtp(), 0);
    EXPECT_TRUE(call_.HasCaptureDevice());
    EXPECT_TRUE(call_.HasPlaybackDevice());
    EXPECT_TRUE(call_.IsMediaRunning());
    EXPECT_EQ(call_.EndRtp(), 0);
    EXPECT_FALSE(call_.HasCaptureDevice());
    EXPECT_FALSE(call_.HasPlaybackDevice());
}

}  // namespace
