// The windrelle binary running a system in a temporary directory: start-up with the line
// host, the quit event and SIGTERM ending it through the exit sequence, a script's Exit(,
// a second start refused, a line blocked in Sleep stopped at once, and a configuration
// whose line host cannot be built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/app/temp_dir.h"
#include "tests/platform/instance_env.h"

extern char** environ;

namespace {

constexpr uint32_t kStartTimeoutMs = 60000;  // sanitizer builds on a busy machine
constexpr uint32_t kQuitTimeoutMs = 15000;

class SystemRun : public TempDirTest {
  protected:
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (HasFailure()) {
            std::printf("stdout:\n%s\nstderr:\n%s\nRawLog.txt:\n%s\n", ReadAll("out.txt").c_str(),
                        ReadAll("err.txt").c_str(), ReadAll("RawLog.txt").c_str());
        }
        TempDirTest::TearDown();
    }

    // Writes the configuration and the script of lines 0-1 and starts the system.
    void Start(const std::string& script, const std::string& extraCfg = "",
               const std::string& sections = "0-1 = line.kvs\n") {
        WriteAll(
            "RoRurRun.cfg",
            "VIR_LINES_NUM = 2\nLANGUAGE_TYPE = ENGLISH\nDISP_DELAY = 100\nIS_WRITE_LOG = 2\n" +
                extraCfg + sections);
        WriteAll("line.kvs", script);
        for (const char* old : {"_stdout0.txt", "_stdout1.txt", "LinesList.txt", "RawLog.txt"}) {
            std::error_code ec;
            std::filesystem::remove(old, ec);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        char* argv[] = {const_cast<char*>(WINDRELLE_BINARY), nullptr};
        int rc = posix_spawn(&pid_, WINDRELLE_BINARY, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
    }

    // Polls until file holds text; false after timeoutMs.
    bool WaitForText(const std::string& file, const std::string& text,
                     uint32_t timeoutMs = kStartTimeoutMs) {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < timeoutMs) {
            if (ReadAll(file).find(text) != std::string::npos) return true;
            platform::SleepMs(50);
        }
        return false;
    }

    // Waits for the system to end: its exit status, or -1000 after timeoutMs.
    int WaitExit(uint32_t timeoutMs = kQuitTimeoutMs) {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < timeoutMs) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(raw) ? WEXITSTATUS(raw) : -2000 - WTERMSIG(raw);
            }
            platform::SleepMs(20);
        }
        return -1000;
    }

    // Runs windrelle with args to its end (at most 30 s); the exit status.
    static int RunBinary(const std::string& args) {
        std::string cmd = std::string("timeout -s KILL 30 '") + WINDRELLE_BINARY + "' " + args +
                          " >>cmd.txt 2>&1";
        int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // The raw log's lines of the start and exit sequences appear in order, and the exit
    // sequence saved "FormPos.dat" with its keys in byte order.
    void ExpectExitSequenceLogged() {
        const std::string raw = ReadAll("RawLog.txt");
        size_t at = 0;
        for (const char* line : {"InitSystem() OK.", "new TagCtrlPages()...",
                                 "new TagCtrlPages() OK.", "isCloseing = true;", "SavePost()...",
                                 "delete pTelDrive;", "delete pMonitor;", "delete _logFp ...",
                                 "Close Ok."}) {
            size_t found = raw.find(line, at);
            EXPECT_NE(found, std::string::npos) << line;
            if (found != std::string::npos) at = found;
        }
        std::vector<std::string> keys;
        std::istringstream pos(ReadAll("FormPos.dat"));
        for (std::string line; std::getline(pos, line);) keys.push_back(line.substr(0, line.find(" = ")));
        EXPECT_EQ(keys, (std::vector<std::string>{"GridWid0", "GridWid1", "GridWid2", "GridWid3",
                                                  "GridWid4", "GridWid5", "GridWid6", "GridWid7",
                                                  "WinHeight", "WinWidth", "WinX", "WinY"}));
    }

    ScopedInstanceSuffix instance_;
    pid_t pid_ = -1;
};

const char* const kCountingScript =
    "Print(\"started\")\nn = 0\nwhile(1)\n{\nn++\nSleep(0.05)\n}\nreturn(0)\n";

TEST_F(SystemRun, RunsTheLinesAndEndsOnTheQuitEventOrSigterm) {
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "--quit");
        Start(kCountingScript);
        ASSERT_TRUE(WaitForText("_stdout1.txt", "started"));
        ASSERT_TRUE(WaitForText("_stdout0.txt", "started"));
        const std::string list = ReadAll("LinesList.txt");
        EXPECT_FALSE(list.empty());

        // A second start is refused while this one runs.
        EXPECT_EQ(RunBinary(""), 255);

        if (bySignal) {
            ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        } else {
            ASSERT_EQ(RunBinary("--quit"), 0) << ReadAll("cmd.txt");
        }
        EXPECT_EQ(WaitExit(), 0);
        ExpectExitSequenceLogged();
        EXPECT_EQ(ReadAll("err.txt").find("ERROR"), std::string::npos);
    }
}

// Under a service manager of the notify kind: ready once the lines are set up, stopping on
// quit.
TEST_F(SystemRun, TellsTheServiceManagerWhenReadyAndWhenStopping) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const std::string name = "@windrelle-notify-test-" + std::to_string(::getpid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    address.sun_path[0] = '\0';
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    Start(kCountingScript);
    ::unsetenv("NOTIFY_SOCKET");
    auto receive = [fd]() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(kStartTimeoutMs)) != 1) return std::string("(none)");
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("(error)");
    };
    EXPECT_EQ(receive().rfind("READY=1\nSTATUS=", 0), 0u);
    ASSERT_EQ(RunBinary("--quit"), 0) << ReadAll("cmd.txt");
    EXPECT_EQ(receive(), "STOPPING=1");
    EXPECT_EQ(WaitExit(), 0);
    ::close(fd);
}

TEST_F(SystemRun, QuitStopsALineBlockedInSleepAtOnce) {
    Start("Print(\"sleeping\")\nSleep(100)\nPrint(\"woke\")\nreturn(0)\n");
    ASSERT_TRUE(WaitForText("_stdout0.txt", "sleeping"));
    ASSERT_TRUE(WaitForText("_stdout1.txt", "sleeping"));
    const uint32_t asked = platform::TickCount();
    ASSERT_EQ(RunBinary("--quit"), 0) << ReadAll("cmd.txt");
    EXPECT_EQ(WaitExit(), 0);
    // A Sleep that missed the stop request would hold the host's stop for its 35 s.
    EXPECT_LT(platform::TickCount() - asked, 10000u);
}

// A quit during start-up is honoured at once: the host stops loading lines (here 200 lines
// at LOAD_DELAY 60000, 15 s apart) instead of finishing the load first, and the exit
// sequence runs as usual.
TEST_F(SystemRun, QuitDuringStartUpIsHonouredAtOnce) {
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "--quit");
        Start(kCountingScript, "VIR_LINES_NUM = 200\nLOAD_DELAY = 60000\n", "0-199 = line.kvs\n");
        ASSERT_TRUE(WaitForText("RawLog.txt", "Run Start"));
        if (bySignal) {
            ASSERT_EQ(::kill(pid_, SIGTERM), 0);
        } else {
            ASSERT_EQ(RunBinary("--quit"), 0) << ReadAll("cmd.txt");
        }
        EXPECT_EQ(WaitExit(), 0);
        ExpectExitSequenceLogged();
        EXPECT_NE(ReadAll("RawLog.txt").find("Run stopped: the host is closing."),
                  std::string::npos);
    }
}

TEST_F(SystemRun, ExitOfAScriptEndsTheSystem) {
    Start("Sleep(1)\nif(_lineNo == 0)\n{\nExit(0)\n}\nSleep(0)\nreturn(0)\n");
    EXPECT_EQ(WaitExit(kStartTimeoutMs), 0);
    EXPECT_NE(ReadAll("RawLog.txt").find("Exit()!"), std::string::npos);
    ExpectExitSequenceLogged();
}

TEST_F(SystemRun, AHostThatCannotBeBuiltRunsNoScriptAndEndsWithAFailure) {
    Start(kCountingScript, "1 = other.kvs\n");  // line 1 named twice
    // It shows its failure and ends by itself: a failed start is a failure to a service
    // manager, not a process that looks healthy until stopped.
    EXPECT_EQ(WaitExit(), 1);
    EXPECT_NE(ReadAll("err.txt").find("Initialize failed. return : -100"), std::string::npos);
    EXPECT_FALSE(Exists("_stdout0.txt"));
}

// A reload where one edited script no longer compiles: its line keeps running the version
// it runs, the other line runs its new version.
TEST_F(SystemRun, ReloadKeepsTheLinesOfAScriptThatNoLongerCompiles) {
    auto looping = [](const char* tag) {
        return std::string("Print(\"") + tag + "\")\nwhile(1)\n{\nPrint(\"" + tag +
               "\")\nSleep(0.2)\n}\nreturn(0)\n";
    };
    WriteAll("good.kvs", looping("good1"));
    Start(looping("bad1"), "", "0 = good.kvs\n1 = line.kvs\n");
    ASSERT_TRUE(WaitForText("_stdout0.txt", "good1"));
    ASSERT_TRUE(WaitForText("_stdout1.txt", "bad1"));

    WriteAll("good.kvs", looping("good2"));
    WriteAll("line.kvs", "x = y +\n" + looping("bad2"));
    ASSERT_EQ(::kill(pid_, SIGHUP), 0);
    ASSERT_TRUE(WaitForText("_stdout0.txt", "good2"));
    // The run log (named after its opening time) says why line 1 kept its script, with the
    // file, line and message of the first error (also the text of the reload's alert).
    bool logged = false;
    for (int i = 0; i < 200 && !logged; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("msg_log", 0) == 0 &&
                ReadAll(name).find("does not compile (line.kvs(1): ") != std::string::npos)
                logged = true;
        }
        if (!logged) platform::SleepMs(50);
    }
    EXPECT_TRUE(logged);
    // Line 1 goes on printing its old text.
    const size_t before = ReadAll("_stdout1.txt").size();
    const uint32_t start = platform::TickCount();
    while (ReadAll("_stdout1.txt").size() == before && platform::TickCount() - start < 20000)
        platform::SleepMs(50);
    const std::string line1 = ReadAll("_stdout1.txt");
    EXPECT_GT(line1.size(), before);
    EXPECT_EQ(line1.find("bad2"), std::string::npos);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitExit(), 0);
}

}  // namespace
