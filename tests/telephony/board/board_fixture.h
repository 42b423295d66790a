// Test fixture of the board drivers: a software board of a given size on a manual clock,
// the SS1 board driver opened on it in a fresh temporary directory (where "Card.ini" and
// the voice files live), and the lines it makes. Waits of the channels run against the
// manual clock, so a 45-second time-out passes without waiting.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "telephony/board/dj_ss1.h"
#include "telephony/board/dj_user_call.h"
#include "telephony/soft_board/soft_board.h"
#include "tests/app/temp_dir.h"

namespace board_test {

class BoardTest : public TempDirTest {
  protected:
    // Opens a board of cfg and makes every line (line number = board index).
    void Open(telephony::SoftBoardConfig cfg) {
        board_ = std::make_shared<telephony::SoftBoard>(cfg, clock_);
        drive_ = std::make_unique<telephony::TagDjSs1Drive>(board_, board_, clock_);
        for (int i = 0; i < drive_->telCount; ++i) lines_.push_back(drive_->MakeLine(i, i));
    }
    void TearDown() override {
        lines_.clear();
        drive_.reset();
        board_.reset();
        TempDirTest::TearDown();
    }

    static telephony::SoftBoardConfig Cfg(int digital, std::vector<int> analog = {}, int generation = 2,
                                          int groups = 32) {
        telephony::SoftBoardConfig cfg;
        cfg.digital = digital;
        cfg.analogKinds = std::move(analog);
        cfg.confGeneration = generation;
        cfg.confGroups = groups;
        return cfg;
    }

    telephony::TagDjSs1Call& Digital(int i) { return static_cast<telephony::TagDjSs1Call&>(*lines_[i]->pKvCall); }
    telephony::TagDjUserCall& Analog(int i) { return static_cast<telephony::TagDjUserCall&>(*lines_[i]->pKvCall); }

    // A headerless A-law file of ms milliseconds of sound.
    static void WriteVoice(const std::string& name, int ms) { WriteAll(name, std::string(ms * 8, '\xD5')); }

    // Whether the channel's history holds an entry starting with text.
    bool HistoryHas(int ch, const std::string& text) {
        for (const std::string& h : board_->History(ch)) {
            if (h.compare(0, text.size(), text) == 0) return true;
        }
        return false;
    }

    // Rings digital channel ch and lets its line take the call.
    void Answered(int ch, const char* caller = "8001", const char* callee = "114") {
        ASSERT_EQ(board_->Ring(ch, caller, callee), "");
        ASSERT_EQ(Digital(ch).WaitRing(10), 0);
        ASSERT_EQ(Digital(ch).State(), telephony::kCallConnected);
    }

    platform::ManualClock clock_{1000, 1700000000};
    std::shared_ptr<telephony::SoftBoard> board_;
    std::unique_ptr<telephony::TagDjSs1Drive> drive_;
    std::vector<std::unique_ptr<telephony::TagTelLine>> lines_;
};

}  // namespace board_test
