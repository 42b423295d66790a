// The shell's timer tick with the show and quit events, the exit sequence and its raw log
// lines, the first start-up steps, and Exit().
#include "app/shell_sequence.h"

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "base/closing_flag.h"
#include "app/run_cfg.h"
#include "app/shell_messages.h"
#include "app/write_log.h"
#include "tests/app/temp_dir.h"
#include "tests/platform/instance_env.h"

namespace {

// Each test starts with the closing flag set, the shell message queue empty and the log level at
// 2; the closing flag, the log level and the run configuration are put back afterwards, and any
// log file is closed.
class ShellSequence : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // A set closing flag stands for start-up. Tests that need a started shell clear it
        // themselves, and the exit sequence refuses to run while it is set.
        base::SetCloseing(true);
        app::ShellMessage m;
        // Drains messages left by an earlier test, so that Messages() sees only what this test
        // posts.
        while (app::TakeShellMessage(&m)) {
        }
        base::SetLogLevel(2);
    }
    void TearDown() override {
        app::DeleteLogFp();
        base::SetLogLevel(0);
        base::SetCloseing(true);
        // Tests change isImmediateLog and InitShell reads a configuration file, so the defaults
        // are restored for the next test.
        base::RunCfg() = base::TagRunCfg();
        TempDirTest::TearDown();
    }

    // The raw log lines without their time stamps.
    static std::vector<std::string> RawLines() {
        std::vector<std::string> out;
        std::istringstream in(ReadAll("RawLog.txt"));
        std::string line;
        while (std::getline(in, line)) {
            // Keeps only the text between the first '[' and a closing ']' at the end of the line.
            // For "x [ab]": size 6, open 2, so substr(3, 2) is "ab". Lines without such brackets
            // are dropped.
            size_t open = line.find('[');
            if (open != std::string::npos && line.size() > open + 1 && line.back() == ']') {
                out.push_back(line.substr(open + 1, line.size() - open - 2));
            }
        }
        return out;
    }

    // Takes every queued message, so a second call right after returns an empty vector.
    static std::vector<app::ShellMessage> Messages() {
        std::vector<app::ShellMessage> out;
        app::ShellMessage m;
        while (app::TakeShellMessage(&m))
            out.push_back(m);
        return out;
    }

    ScopedInstanceSuffix instance_;
};

TEST_F(ShellSequence, ExitSequenceRunsItsStepsInOrderOnce) {
    app::ShellEvents events;
    ASSERT_TRUE(events.Create());
    // The exit sequence must close this log, so HasLogFp() is false afterwards, and it must write
    // "System Closed." into it.
    app::CreateLogFp("msg_log.txt", 2100000, true, true);
    // The sequence runs only while the flag is clear; the sequence sets it again itself.
    base::SetCloseing(false);
    // Each step writes its own name to the raw log, so the expected list shows where each step
    // falls between the sequence's own lines.
    auto hook = [](const char* name) { return [name] { base::WriteRawLog(name); }; };
    app::ExitSteps steps{hook("pages"),  hook("icon"),    hook("post"),    hook("host"),
                         hook("remote"), hook("monitor"), hook("sockets"), hook("window")};
    // The sequence's pauses go through this clock, so TickCount() afterwards adds them up; the
    // single pause here gives 150.
    platform::ManualClock clock(0, 0);

    EXPECT_TRUE(app::RunExitSequence(steps, &events, nullptr, clock));
    const std::vector<std::string> expected = {"isCloseing = true;",
                                               "delete pCtrlPages...",
                                               "pages",
                                               "ModifyTrayIcon()...",
                                               "icon",
                                               "SavePost()...",
                                               "post",
                                               "delete pTelDrive;",
                                               "host",
                                               "delete pRemoteCtrl;",
                                               "remote",
                                               "delete pMonitor;",
                                               "monitor",
                                               "delete _logFp ...",
                                               "Close Ok.",
                                               "sockets",
                                               "window"};
    EXPECT_EQ(RawLines(), expected);
    EXPECT_TRUE(base::IsCloseing());
    EXPECT_FALSE(app::HasLogFp());
    EXPECT_NE(ReadAll("msg_log.txt").find("System Closed."), std::string::npos);
    EXPECT_FALSE(platform::NamedEvent::OpenExisting(app::kQuitEventName));
    EXPECT_FALSE(platform::NamedEvent::OpenExisting(app::kShowEventName));
    EXPECT_EQ(clock.TickCount(), 150u);  // the pause after the line host

    // A second request while exiting, like one while starting, does nothing.
    EXPECT_FALSE(app::RunExitSequence(steps, &events, nullptr, clock));
    // The refused call writes no raw line, so the count is unchanged.
    EXPECT_EQ(RawLines().size(), expected.size());
}

TEST_F(ShellSequence, ExitWaitsForABusyTickAtMostTwoSeconds) {
    app::ShellEvents events;
    ASSERT_TRUE(events.Create());
    platform::ManualClock clock(0, 0);
    bool ran = false;
    // The exit sequence run from inside a tick (the timer is busy throughout).
    std::unique_ptr<app::ShellTimer> timer;
    app::ShellTimer::Hooks hooks;
    // The exit sequence runs inside the tick, so the timer stays busy. It waits 20 rounds of 100
    // for the tick, gives up, and then takes its 150 pause: 2000 + 150 = 2150.
    hooks.checkLines = [&] { ran = app::RunExitSequence({}, nullptr, timer.get(), clock); };
    timer = std::make_unique<app::ShellTimer>(events, hooks);
    base::SetCloseing(false);
    timer->Tick();
    EXPECT_TRUE(ran);
    EXPECT_EQ(clock.TickCount(), 20 * 100u + 150u);
    // Busy() drops once Tick() returns.
    EXPECT_FALSE(timer->Busy());
}

TEST_F(ShellSequence, TickLooksAtQuitOnlyOnceStarted) {
    app::ShellEvents events;
    ASSERT_TRUE(events.Create());
    std::vector<std::string> calls;
    app::ShellTimer::Hooks hooks;
    hooks.showClock = [&](const std::string& text) { calls.push_back("clock " + text); };
    hooks.showWindow = [&] { calls.push_back("show"); };
    hooks.checkLines = [&] { calls.push_back("lines"); };
    hooks.refreshGrid = [&] { calls.push_back("grid"); };
    hooks.showCounts = [&] { calls.push_back("counts"); };
    // The last argument fixes the local time, so the clock text is always 07:05:09, each field
    // padded to two digits.
    app::ShellTimer timer(events, hooks, nullptr, [] {
        platform::LocalTime t;
        t.hour = 7;
        t.minute = 5;
        t.second = 9;
        return t;
    });
    // With immediate logging off, "queued line" stays queued until a started tick writes it out,
    // as checked below.
    base::RunCfg().isImmediateLog = 0;
    app::CreateLogFp("msg_log.txt", 2100000, false, true);
    base::WriteRunLog("queued line");

    // Starting: the show event is answered, the quit event waits for later.
    events.Show()->Set();
    // Both events are set while the flag still says start-up.
    events.Quit()->Set();
    timer.Tick();
    EXPECT_EQ(calls, (std::vector<std::string>{"clock 07:05:09", "show"}));
    EXPECT_FALSE(events.Show()->Wait(0));
    EXPECT_TRUE(events.Quit()->Wait(0));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(ReadAll("msg_log.txt").find("queued line"), std::string::npos);

    calls.clear();
    // Once started, the tick runs lines, grid and counts instead of showing the window, because
    // the show event was already reset. It writes the queued log, resets the quit event, posts
    // kSysQuit and logs "HasQuitEvent!".
    base::SetCloseing(false);
    timer.Tick();
    EXPECT_EQ(calls, (std::vector<std::string>{"clock 07:05:09", "lines", "grid", "counts"}));
    EXPECT_NE(ReadAll("msg_log.txt").find("queued line"), std::string::npos);
    EXPECT_FALSE(events.Quit()->Wait(0));
    EXPECT_EQ(Messages(), std::vector<app::ShellMessage>{app::ShellMessage::kSysQuit});
    EXPECT_EQ(RawLines(), std::vector<std::string>{"HasQuitEvent!"});
}

TEST_F(ShellSequence, SigtermReachesTheExitThroughTheQuitEvent) {
    app::ShellEvents events;
    ASSERT_TRUE(events.Create());
    // The signal catcher sets this quit event and has an empty reload hook.
    app::ShellSignals signals(events.Quit(), {});
    ASSERT_TRUE(signals.ok()) << signals.Error();
    app::ShellTimer timer(events, {}, &signals);
    base::SetCloseing(false);
    // raise() delivers the signal before it returns. The tick then polls the catcher, which sets
    // the quit event, and handles that event in the same tick, hence both raw lines in this order.
    std::raise(SIGTERM);
    timer.Tick();
    EXPECT_EQ(Messages(), std::vector<app::ShellMessage>{app::ShellMessage::kSysQuit});
    EXPECT_EQ(RawLines(), (std::vector<std::string>{"Signal SIGTERM: quit.", "HasQuitEvent!"}));
}

TEST_F(ShellSequence, InitShellCreatesEventsAndTheRunLog) {
    WriteAll("RoRurRun.cfg", "LOG_FILE = run.txt\nIS_IMMEDIATE_LOG = 0\n");
    app::ShellEvents events;
    EXPECT_TRUE(app::InitShell("RoRurRun.cfg", &events));
    EXPECT_TRUE(platform::NamedEvent::OpenExisting(app::kQuitEventName));
    EXPECT_TRUE(platform::NamedEvent::OpenExisting(app::kShowEventName));
    EXPECT_EQ(base::RunCfg().isImmediateLog, 0);
    EXPECT_EQ(app::LogFpFileName(), "run.txt");  // IS_WRITE_LOG 0: the name is fixed
}

TEST_F(ShellSequence, CreateFailureTexts) {
    // The flag picks one of two texts; both end with the return value.
    EXPECT_EQ(app::CreateFailureText(-3, true), "Initialize failed. return : -3");
    EXPECT_EQ(app::CreateFailureText(-1, false), "初始化系统失败: 返回值=-1");
    // The version text is the label followed by a fixed suffix.
    EXPECT_EQ(app::kVersionText, std::string(app::kVersionLabel) + "-DjSs1");
}

TEST_F(ShellSequence, ExitPostsTheQuitMessage) {
    app::Exit();
    // Exit() both wakes the message loop and queues kSysQuit; TryTake() takes the wake-up.
    EXPECT_TRUE(app::ShellMessageWake().TryTake());
    EXPECT_EQ(Messages(), std::vector<app::ShellMessage>{app::ShellMessage::kSysQuit});
    EXPECT_EQ(RawLines(), std::vector<std::string>{"Exit()!"});
}

}  // namespace
