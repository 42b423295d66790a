// The channel's log lines, written through the real run logger into a temporary directory.
#include <gtest/gtest.h>

#include <string>

#include "app/write_log.h"
#include "platform/clock.h"
#include "telephony/kv_call.h"
#include "tests/app/temp_dir.h"

namespace {

class TestCall : public telephony::TagKvCall {
  public:
    explicit TestCall(int line) : TagKvCall(nullptr, line, "TestLine") {}
};

class KvCallLog : public TempDirTest {
  protected:
    // Closing the log file and putting the level back to 0 keeps a failing test from leaving the
    // logger open or the detail level raised for the tests after it.
    void TearDown() override {
        app::DeleteLogFp();
        base::SetLogLevel(0);
        TempDirTest::TearDown();
    }
};

TEST_F(KvCallLog, LinesCarryTheLineNumber) {
    // Each level gets a fresh log file, and the expected count of detail lines equals the level:
    // at 0 WriteLogDetail and LogDetail write nothing, at 1 each writes once.
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        std::filesystem::remove("msg_log.txt");
        base::SetLogLevel(level);
        app::CreateLogFp("msg_log.txt", 2100000, true, true);
        TestCall call(12);
        call.WriteLog("hello");
        call.Log("n=%d, s=%s", -5, "x");
        call.WriteLogDetail("detail");
        call.LogDetail("d=%d", 7);
        app::DeleteLogFp();
        std::string log = ReadAll("msg_log.txt");
        EXPECT_EQ(CountOf(log, " [lcnt=12, hello]\n"), 1) << log;
        EXPECT_EQ(CountOf(log, " [lcnt=12, n=-5, s=x]\n"), 1) << log;
        EXPECT_EQ(CountOf(log, " [lcnt=12, detail]\n"), level) << log;
        EXPECT_EQ(CountOf(log, " [lcnt=12, d=7]\n"), level) << log;
    }
}

TEST_F(KvCallLog, TalkTimeHangupIsLoggedOnce) {
    app::CreateLogFp("msg_log.txt", 2100000, true, true);
    platform::ManualClock clock(0, 1'700'000'000);
    TestCall call(4);
    call.SetClock(clock);
    call.maxTalkTime = 30;
    call.SetState(telephony::kCallConnected);
    ASSERT_TRUE(call.IsOnline());
    // 31 seconds after connecting passes the 30-second limit, so this IsOnline hangs up and logs;
    // the second one, 62 seconds in, must find the call released and write no second line.
    clock.Advance(31'000);
    EXPECT_FALSE(call.IsOnline());
    clock.Advance(31'000);
    EXPECT_FALSE(call.IsOnline());
    app::DeleteLogFp();
    std::string log = ReadAll("msg_log.txt");
    EXPECT_EQ(CountOf(log, " [lcnt=4, Hangup On MaxTalkTime(30).]\n"), 1) << log;
    // Counting the bare word as well catches a repeated message of any wording.
    EXPECT_EQ(CountOf(log, "MaxTalkTime"), 1) << log;
}

}  // namespace
