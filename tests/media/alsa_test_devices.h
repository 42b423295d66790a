// The sound card of the tests: an ALSA configuration of their own, never the machine's
// device. Every test process reads ALSA's configuration from tests/media/alsa-test.conf,
// which has no "default" device, so a line that plays or records on the computer's sound
// card finds none. A SoundCardTest writes a configuration into its temporary directory with
// the device "wtest": a file device over the null device, which writes what is played to
// played.raw and reads what is recorded from mic.raw (16-bit samples as they are).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "media/alsa_sound_devices.h"
#include "platform/clock.h"
#include "tests/app/temp_dir.h"

// Collects the run log lines.
class RunLogLines final : public base::LogSink {
  public:
    void WriteRun(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text);
    }
    void WriteRaw(const char*) override {}
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& line : lines_)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class SoundCardTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const std::string dir = dir_.string();
        WriteAll("asound.conf", "pcm.wtest {\n  type file\n  slave.pcm \"wnull\"\n  file \"" + dir +
                                    "/played.raw\"\n  infile \"" + dir +
                                    "/mic.raw\"\n  format \"raw\"\n}\npcm.wnull {\n  type null\n}\n");
        std::string mic;
        for (int i = 0; i < 60000; ++i) {
            mic += static_cast<char>(i & 0xFF);
            mic += static_cast<char>((i >> 8) & 0x7F);
        }
        WriteAll("mic.raw", mic);
        ::setenv("ALSA_CONFIG_PATH", (dir + "/asound.conf").c_str(), 1);
        previousSink_ = base::SetLogSink(&log_);
    }
    void TearDown() override {
        base::SetLogSink(previousSink_);
        ::setenv("ALSA_CONFIG_PATH", WINDRELLE_SOURCE_DIR "/tests/media/alsa-test.conf", 1);
        TempDirTest::TearDown();
    }

    RunLogLines log_;
    base::LogSink* previousSink_ = nullptr;
    media::AlsaSoundDevices devices_{[] { return std::string("wtest"); }};
};
