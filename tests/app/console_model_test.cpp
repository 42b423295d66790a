// The web console's model: a page that loads the state and then follows the events sees
// every cell change with its colours (a line's texts from its record without waiting for
// the grid's paced refresh); a page that fell behind the kept events, or a grid
// that changed its size, is told to load the state again; Stop wakes a waiting page.
#include <gtest/gtest.h>

#include "app/operator_alerts.h"
#include "app/web/console_model.h"
#include "base/run_cfg.h"
#include "monitor/line_monitor.h"

namespace app::web {
namespace {

class ConsoleModelTest : public ::testing::Test {
  protected:
    void SetUp() override { OperatorAlerts().Clear(); }
    void TearDown() override { OperatorAlerts().Clear(); }

    // Events after seq without waiting.
    std::vector<std::string> After(uint64_t seq, bool* reset) {
        uint64_t last = 0;
        return model_.EventsAfter(seq, 0, reset, &last);
    }

    base::TagRunCfg cfg_;
    monitor::TagMonitor monitor_{3, cfg_};
    ConsoleModel model_{ConsoleFacts{true, true, "Title", "Ver", {true, false, true}}};
};

TEST_F(ConsoleModelTest, EventsCarryChangedCellsStatusAndAlerts) {
    monitor_.Grid().SetSize(8, 4);
    model_.Update(&monitor_);  // first look: the grid's size is new
    const uint64_t loaded = model_.Seq();
    EXPECT_NE(model_.SnapshotJson().find("\"virtualLines\":[0,2]"), std::string::npos);

    bool reset = false;
    EXPECT_TRUE(After(loaded, &reset).empty());
    EXPECT_FALSE(reset);

    // A line's cell is read from its record, with no refresh of the grid between, the Keys
    // cell too.
    monitor_.SetCellText("count 7", 1, 5);
    monitor_.SetCellText("12#", 2, monitor::kCellKeys);
    ConsoleStatus status;
    status.clock = "12:00:01";
    status.warning = true;
    status.warningText = "Err: Lines Block or Quit!";
    model_.SetStatus(status);
    PostOperatorAlert("Title", "运行");
    model_.Update(&monitor_);
    std::vector<std::string> events = After(loaded, &reset);
    ASSERT_EQ(events.size(), 1u);
    const std::string& e = events[0];
    EXPECT_NE(e.find("[2,5,\"count 7\",0,16777215]"), std::string::npos) << e;
    EXPECT_NE(e.find("[3,3,\"12#\","), std::string::npos) << e;
    EXPECT_NE(e.find("\"warning\":true"), std::string::npos) << e;
    EXPECT_NE(e.find("\"text\":\"\xe8\xbf\x90\xe8\xa1\x8c\""), std::string::npos) << e;  // UTF-8

    // Nothing changed: no event.
    model_.Update(&monitor_);
    EXPECT_EQ(model_.Seq(), loaded + 1);
    // The snapshot holds the change and the alert once.
    const std::string snapshot = model_.SnapshotJson();
    EXPECT_NE(snapshot.find("\"count 7\""), std::string::npos);
    EXPECT_NE(snapshot.find("\"alerts\":[{\"id\":1,"), std::string::npos) << snapshot;
}

TEST_F(ConsoleModelTest, APageTooFarBehindOrAResizedGridStartsAgain) {
    monitor_.Grid().SetSize(8, 4);
    model_.Update(&monitor_);
    const uint64_t loaded = model_.Seq();
    for (size_t i = 0; i <= ConsoleModel::kKeptEvents; ++i) {
        monitor_.SetCellText("statement " + std::to_string(i), 0, 4);
        model_.Update(&monitor_);
    }
    bool reset = false;
    EXPECT_TRUE(After(loaded, &reset).empty());
    EXPECT_TRUE(reset);
    EXPECT_EQ(After(model_.Seq() - 1, &reset).size(), 1u);
    EXPECT_FALSE(reset);
    // A number from another run of the system.
    After(model_.Seq() + 5, &reset);
    EXPECT_TRUE(reset);

    monitor_.Grid().SetSize(16, 3);
    model_.Update(&monitor_);
    std::vector<std::string> events = After(model_.Seq() - 1, &reset);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"reset\":true"), std::string::npos);
}

TEST_F(ConsoleModelTest, StopWakesAWaitingPage) {
    model_.Update(&monitor_);
    model_.Stop();
    bool reset = false;
    uint64_t last = 0;
    // Would wait a minute if Stop did not end the wait.
    EXPECT_TRUE(model_.EventsAfter(model_.Seq(), 60000, &reset, &last).empty());
    EXPECT_TRUE(model_.Stopped());
}

}  // namespace
}  // namespace app::web
