// The windrelle binary with its monitoring port on loopback, polled by the
// `windrelle monitor` client: the line rows, the cells of the first reply, a
// port that is not open with MONITOR_MAX_CONN 0, and the exposure warning.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "tests/app/free_port.h"
#include "tests/app/temp_dir.h"
#include "tests/platform/instance_env.h"

extern char** environ;

namespace {

constexpr uint32_t kStartTimeoutMs = 60000;  // sanitizer builds on a busy machine

class MonitorBinary : public TempDirTest {
  protected:
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 300 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                platform::SleepMs(50);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (HasFailure()) {
            std::printf("stdout:\n%s\nstderr:\n%s\nclient:\n%s\n", ReadAll("out.txt").c_str(),
                        ReadAll("err.txt").c_str(), ReadAll("client.txt").c_str());
        }
        TempDirTest::TearDown();
    }

    void Start(int maxConn) {
        port_ = FreePort();
        WriteAll("RoRurRun.cfg", "VIR_LINES_NUM = 2\nLANGUAGE_TYPE = ENGLISH\nDISP_DELAY = 100\n"
                                 "IS_WRITE_LOG = 1\nMONITOR_PORT = " +
                                     std::to_string(port_) + "\nMONITOR_MAX_CONN = " +
                                     std::to_string(maxConn) + "\n0-1 = line.kvs\n");
        WriteAll("line.kvs",
                 "DispInfo(0, \"user \" + _lineNo)\nPrint(\"started\")\nwhile(1)\n{\nSleep(0.05)\n}\n");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(WINDRELLE_BINARY), nullptr};
        ASSERT_EQ(posix_spawn(&pid_, WINDRELLE_BINARY, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        for (const char* file : {"_stdout0.txt", "_stdout1.txt"})
            ASSERT_TRUE(WaitForText(file, "started")) << file;
    }

    bool WaitForText(const std::string& file, const std::string& text) {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < kStartTimeoutMs) {
            if (ReadAll(file).find(text) != std::string::npos) return true;
            platform::SleepMs(50);
        }
        return false;
    }

    // Runs `windrelle monitor` with args; its exit status (output in client.txt).
    int Client(const std::string& args) {
        const std::string cmd = std::string("timeout -s KILL 30 '") + WINDRELLE_BINARY +
                                "' monitor " + args + " >client.txt 2>&1";
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    ScopedInstanceSuffix instance_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST_F(MonitorBinary, TheClientShowsEveryLine) {
    Start(2);
    const std::string target = "127.0.0.1:" + std::to_string(port_);
    // The user texts are shown once the lines ran their first statement.
    std::string rows;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Client(target + " --lines"), 0);
        rows = ReadAll("client.txt");
        if (rows.find("user 1") != std::string::npos) break;
        platform::SleepMs(100);
    }
    EXPECT_EQ(rows.find("LINE"), 0u) << rows;
    EXPECT_NE(rows.find("\n0 "), std::string::npos) << rows;
    EXPECT_NE(rows.find("\n1 "), std::string::npos) << rows;
    EXPECT_NE(rows.find("line.kvs"), std::string::npos) << rows;
    EXPECT_NE(rows.find("user 0"), std::string::npos) << rows;
    EXPECT_NE(rows.find("user 1"), std::string::npos) << rows;

    // The first reply: 2 lines × 8 cells, then the summary.
    ASSERT_EQ(Client(target + " --once"), 0);
    const std::string once = ReadAll("client.txt");
    EXPECT_EQ(CountOf(once, "\nline ") + (once.rfind("line ", 0) == 0 ? 1 : 0), 16) << once;
    EXPECT_NE(once.find("line 1 cell 7 colours"), std::string::npos) << once;
    EXPECT_NE(once.find("summary: "), std::string::npos) << once;
    // The summary names the coordination back-end and this server.
    EXPECT_NE(once.find("coord: in process, server "), std::string::npos) << once;
    // Two polls: the second carries only what changed since the first.
    ASSERT_EQ(Client(target + " --count 2 --interval 50"), 0);
    EXPECT_EQ(CountOf(ReadAll("client.txt"), "summary: "), 2);

    // No list of allowed clients: the run log says the port is open.
    bool warned = false;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        warned = warned || ReadAll(entry.path().string()).find("is open to every address") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(MonitorBinary, NoPortWithoutConnections) {
    Start(0);
    EXPECT_EQ(Client("127.0.0.1:" + std::to_string(port_) + " --once"), 1);
    EXPECT_NE(ReadAll("client.txt").find("cannot connect"), std::string::npos);
    EXPECT_EQ(Client("127.0.0.1:notaport"), 2);
}

}  // namespace
