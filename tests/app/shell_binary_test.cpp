// The windrelle binary's --quit and --show against a running instance (this test process
// holding the mutex and the events) and without one, and a second start.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/shell_events.h"
#include "platform/single_instance.h"
#include "tests/app/temp_dir.h"
#include "tests/platform/instance_env.h"

namespace {

class ShellBinary : public TempDirTest {
  protected:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(lockPath_, ec);
        TempDirTest::TearDown();
    }

    // Runs the binary with args in the current directory; the exit status, stdout and
    // stderr go to status_, out_ and err_.
    void RunBinary(const std::string& args) {
        std::string cmd = std::string("'") + WINDRELLE_BINARY + "' " + args + " >out.txt 2>err.txt";
        int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        status_ = WEXITSTATUS(raw);
        out_ = ReadAll("out.txt");
        err_ = ReadAll("err.txt");
    }

    ScopedInstanceSuffix instance_;
    const std::string lockPath_ = platform::LockFilePath(app::kInstanceMutexName);
    int status_ = -1;
    std::string out_, err_;
};

TEST_F(ShellBinary, QuitAndShowWithoutARunningInstanceFail) {
    for (const char* arg : {"--quit", "--show"}) {
        SCOPED_TRACE(arg);
        RunBinary(arg);
        EXPECT_EQ(status_, 1);
        EXPECT_NE(err_.find("no running instance"), std::string::npos) << err_;
    }
    // The mutex is held but the events are not made yet.
    platform::SingleInstanceGuard guard(lockPath_);
    ASSERT_EQ(guard.Acquire(), platform::SingleInstanceGuard::Result::kAcquired);
    RunBinary("--quit");
    EXPECT_EQ(status_, 1);
    EXPECT_NE(err_.find("RoRur Quit"), std::string::npos) << err_;
}

TEST_F(ShellBinary, QuitAndShowSetTheRunningInstancesEvents) {
    platform::SingleInstanceGuard guard(lockPath_);
    ASSERT_EQ(guard.Acquire(), platform::SingleInstanceGuard::Result::kAcquired);
    app::ShellEvents events;
    ASSERT_TRUE(events.Create());

    RunBinary("--show");
    EXPECT_EQ(status_, 0) << err_;
    EXPECT_TRUE(events.Show()->Wait(0));
    EXPECT_FALSE(events.Quit()->Wait(0));

    RunBinary("--quit");
    EXPECT_EQ(status_, 0) << err_;
    EXPECT_TRUE(events.Quit()->Wait(0));

    // Once the instance has closed its events, nothing is set any more.
    events.Close();
    guard.Release();
    RunBinary("--quit");
    EXPECT_EQ(status_, 1);
}

TEST_F(ShellBinary, SecondStartShowsTheRunningInstanceAndEnds) {
    platform::SingleInstanceGuard guard(lockPath_);
    ASSERT_EQ(guard.Acquire(), platform::SingleInstanceGuard::Result::kAcquired);
    app::ShellEvents events;
    ASSERT_TRUE(events.Create());

    RunBinary("");
    EXPECT_EQ(status_, 255);  // exit code -1
    EXPECT_TRUE(events.Show()->Wait(0));
    const std::string text = reinterpret_cast<const char*>(u8"程序已经启动！");
    EXPECT_NE(err_.find(text), std::string::npos) << err_;
}

}  // namespace
