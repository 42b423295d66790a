// Test fixture of the line host: each test runs in a fresh temporary directory (the
// configuration, scripts, "LinesList.txt" and "RawLog.txt" live there) with operator
// alerts captured, the raw log on, a monitor table in place and a CPU sampler that always
// finds headroom. Also a board driver with lines of given types whose channels and card
// write their destruction into the raw log, and the `Sleep(` built-in as a plain sleep of
// the line thread that looks at no flag (like a long external call).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/closing_flag.h"
#include "app/line_sections.h"
#include "app/run_cfg.h"
#include "app/write_log.h"
#include "engine/builtin_registry.h"
#include "engine/operator_alert.h"
#include "engine/script_file_cache.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "monitor/display.h"
#include "platform/clock.h"
#include "platform/cpu_usage.h"
#include "platform/thread_id.h"
#include "telephony/kv_call.h"
#include "telephony/kv_card.h"
#include "telephony/tel_drive.h"
#include "tests/app/temp_dir.h"

namespace line_host_test {

// A board channel of a given line type that logs its destruction.
class LoggedCall final : public telephony::TagKvCall {
  public:
    LoggedCall(telephony::TagKvCard* card, int lineNo, const std::string& name, uint8_t type)
        : TagKvCall(card, lineNo, name) {
        lineType = type;
    }
    ~LoggedCall() override {
        char text[48];
        std::snprintf(text, sizeof text, "channel %d freed", lineNo);
        base::WriteRawLog(text);
    }
};

// A board with one line per entry of types, named "E1:%02d".
class TestBoard final : public telephony::TagKvCard {
  public:
    explicit TestBoard(std::vector<uint8_t> types) : types_(std::move(types)) {
        status = 0;
        telCount = static_cast<int>(types_.size());
    }
    ~TestBoard() override { base::WriteRawLog("board freed"); }
    int LineName(int index, std::string& name) override {
        char text[16];
        std::snprintf(text, sizeof text, "E1:%02d", index);
        name = text;
        return 0;
    }
    std::unique_ptr<telephony::TagTelLine> MakeLine(int index, int lineNo) override {
        if (index < 0 || index >= telCount) return nullptr;
        std::string name;
        LineName(index, name);
        return std::make_unique<telephony::TagTelLine>(
            lineNo, name, this,
            std::make_unique<LoggedCall>(this, lineNo, name, types_[static_cast<size_t>(index)]));
    }

  private:
    std::vector<uint8_t> types_;
};

// Sleep(ms): sleeps the line's thread ms milliseconds (at most 2 s), whatever happens.
class TestSleep final : public engine::TagOper {
  public:
    TestSleep(engine::BuiltinArgs args, engine::TagTelBasic*) : ms_(args[0]) {}
    int Run() override {
        const int ms = ms_->ToInt();
        platform::SleepMs(static_cast<uint32_t>(ms < 0 ? 0 : ms > 2000 ? 2000 : ms));
        return 0;
    }

  private:
    engine::TagVar* ms_;
};

// What the lines' run loops publish: executed operations and status texts per line.
class TestObserver final : public engine::RunObserver {
  public:
    void OnOperation(engine::TagTelBasic& instance, const engine::TagOper& op, bool,
                     bool) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Line& line = lines_[instance.LineNo()];
        ++line.operations;
        line.texts.insert(op.sourceText);
    }
    void OnStatus(engine::TagTelBasic& instance, const char* status) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_[instance.LineNo()].statuses.push_back(status);
    }
    int Operations(int line) {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_[line].operations;
    }
    // Whether the line has executed a statement written as text.
    bool Seen(int line, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_[line].texts.count(text) != 0;
    }
    std::vector<std::string> Statuses(int line) {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_[line].statuses;
    }

  private:
    struct Line {
        int operations = 0;
        std::set<std::string> texts;
        std::vector<std::string> statuses;
    };
    std::mutex mutex_;
    std::map<int, Line> lines_;
};

// A clock that really sleeps and records, per thread, every sleep of 50 ms or less (the
// host's pacing steps; its polls are longer).
class RecordingClock final : public platform::Clock {
  public:
    uint32_t TickCount() const override { return platform::TickCount(); }
    int64_t Now() const override { return platform::TimeNow(); }
    void SleepMs(uint32_t ms) override {
        if (ms <= 50) {
            std::lock_guard<std::mutex> lock(mutex_);
            stepped_[platform::CurrentThreadId()] += ms;
        }
        platform::SleepMs(ms);
    }
    // The recorded totals of every thread that slept in steps.
    std::multiset<uint32_t> Totals() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::multiset<uint32_t> totals;
        for (const auto& [thread, ms] : stepped_)
            totals.insert(ms);
        return totals;
    }

  private:
    std::mutex mutex_;
    std::map<uint32_t, uint32_t> stepped_;
};

class LineHostTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        base::SetLogLevel(2);
        engine::TagMemKvs::Process().Empty();
        previousSink_ = engine::SetOperatorAlertSink([this](const engine::OperatorAlert& a) {
            std::lock_guard<std::mutex> lock(alertMutex_);
            alerts_.push_back(a.title + "|" + a.text);
        });
        previousSleep_ =
            engine::ReplaceBuiltinFactoryForTest("Sleep(", &engine::MakeBuiltin<TestSleep>);
        monitor::SetMonitor(&monitor_);
        closingBefore_ = base::IsCloseing();
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& t : RawLog())
                std::printf("raw: %s\n", t.c_str());
        }
        base::SetCloseing(closingBefore_);
        monitor::SetMonitor(nullptr);
        engine::ReplaceBuiltinFactoryForTest("Sleep(", previousSleep_);
        engine::SetOperatorAlertSink(std::move(previousSink_));
        engine::TagMemKvs::Process().Empty();
        base::SetLogLevel(0);
        TempDirTest::TearDown();
    }

    // A host on "RoRurRun.cfg" holding cfgText, with the test's sampler and observer (or
    // the one given).
    std::unique_ptr<telephony::TagTelDrive> MakeHost(const std::string& cfgText,
                                                     std::vector<uint8_t> boardTypes = {},
                                                     platform::Clock* clock = nullptr,
                                                     engine::RunObserver* observer = nullptr) {
        WriteAll("RoRurRun.cfg", cfgText);
        telephony::TagTelDrive::Options options;
        options.sampler = &idleSampler_;
        options.observer = observer != nullptr ? observer : &observer_;
        options.clock = clock;
        if (!boardTypes.empty()) {
            options.makePhysCard = [boardTypes]() -> std::unique_ptr<telephony::TagKvCard> {
                return std::make_unique<TestBoard>(boardTypes);
            };
        }
        options.readLineSections = app::ReadLineSections;
        if (app::ReadHostCfg("RoRurRun.cfg", &cfg_) != 0) return nullptr;
        return std::make_unique<telephony::TagTelDrive>(&cfg_, options);
    }

    std::vector<std::string> Alerts() {
        std::lock_guard<std::mutex> lock(alertMutex_);
        return alerts_;
    }

    // The texts of "RawLog.txt" in order, without their stamps.
    static std::vector<std::string> RawLog() {
        std::vector<std::string> texts;
        const std::string all = ReadAll("RawLog.txt");
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find("]\n", pos);
            if (end == std::string::npos) break;
            size_t open = all.find(" [", pos);
            if (open != std::string::npos && open < end)
                texts.push_back(all.substr(open + 2, end - open - 2));
            pos = end + 2;
        }
        return texts;
    }
    static bool RawLogHas(const std::string& text) {
        for (const std::string& t : RawLog())
            if (t == text) return true;
        return false;
    }

    // Waits (at most 10 s) until done() holds.
    template <class F>
    static bool WaitFor(F done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            platform::SleepMs(10);
        }
        return done();
    }

    base::TagRunCfg cfg_;
    monitor::TagMonitor monitor_{16, cfg_};
    TestObserver observer_;
    platform::CpuSampler idleSampler_{platform::SystemClock(), [] { return uint64_t{0}; }};

  private:
    std::mutex alertMutex_;
    std::vector<std::string> alerts_;
    engine::OperatorAlertSink previousSink_;
    engine::BuiltinFactory previousSleep_ = nullptr;
    bool closingBefore_ = true;
};

}  // namespace line_host_test
