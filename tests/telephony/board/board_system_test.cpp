// The windrelle binary running a system on a software board in a temporary directory,
// driven only from outside: through `windrelle board` and the files the system writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "tests/app/free_port.h"
#include "tests/app/temp_dir.h"
#include "tests/platform/instance_env.h"

extern char** environ;

namespace {

constexpr uint32_t kStartTimeoutMs = 60000;  // sanitizer builds on a busy machine

class BoardSystem : public TempDirTest {
  protected:
    void TearDown() override {
        if (pid_ > 0) {
            Board("status");  // what the board saw, for a failure's report
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 300 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) platform::SleepMs(50);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (HasFailure()) {
            std::printf("stderr:\n%s\nmsg_log.txt:\n%s\nboard:\n%s\n", ReadAll("err.txt").c_str(),
                        ReadAll("msg_log.txt").c_str(), ReadAll("board.txt").c_str());
        }
        TempDirTest::TearDown();
    }

    // Starts the system with a board of boardCfg and script on lines 0 and 1 (and
    // outScript on line 2 and linkScript on line 3 when given).
    void Start(const std::string& boardCfg, const std::string& script, const std::string& outScript = "",
               const std::string& linkScript = "") {
        WriteAll("SoftBoard.cfg", boardCfg);
        WriteAll("RoRurRun.cfg", "VIR_LINES_NUM = 1\nLANGUAGE_TYPE = ENGLISH\nIS_WRITE_LOG = 2\n0-1 = line.kvs\n" + extraCfg_ +
                                     std::string(outScript.empty() ? "" : "2 = out.kvs\n") +
                                     std::string(linkScript.empty() ? "" : "3 = link.kvs\n"));
        WriteAll("line.kvs", script);
        if (!outScript.empty()) WriteAll("out.kvs", outScript);
        if (!linkScript.empty()) WriteAll("link.kvs", linkScript);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(WINDRELLE_BINARY), nullptr};
        int rc = posix_spawn(&pid_, WINDRELLE_BINARY, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
    }

    bool WaitForText(const std::string& file, const std::string& text) {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < kStartTimeoutMs) {
            if (ReadAll(file).find(text) != std::string::npos) return true;
            platform::SleepMs(50);
        }
        return false;
    }

    // Runs `windrelle board args`; its exit status. The output is in reply_ (and appended
    // to board.txt).
    int Board(const std::string& args) {
        std::string cmd = std::string("timeout -s KILL 60 '") + WINDRELLE_BINARY + "' board " + args + " >reply.txt 2>&1";
        int raw = std::system(cmd.c_str());
        reply_ = ReadAll("reply.txt");
        WriteAll("board.txt", ReadAll("board.txt") + "$ board " + args + "\n" + reply_);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // Runs `windrelle monitor --lines` on the monitoring port; its output.
    std::string MonitorLines() {
        const std::string cmd = std::string("timeout -s KILL 30 '") + WINDRELLE_BINARY + "' monitor 127.0.0.1:" +
                                std::to_string(monitorPort_) + " --lines >lines.txt 2>&1";
        return std::system(cmd.c_str()) == 0 ? ReadAll("lines.txt") : std::string();
    }

    // The row of line in the output of `windrelle monitor --lines`, with a blank at its end
    // (so that every word has one after it).
    static std::string Row(const std::string& lines, int line) {
        const std::string start = "\n" + std::to_string(line) + " ";
        const size_t at = lines.find(start);
        if (at == std::string::npos) return {};
        return lines.substr(at + 1, lines.find('\n', at + 1) - at - 1) + " ";
    }

    // Polls until pred holds (bounded); whether it did.
    template <class Pred>
    bool Until(Pred pred) {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < kStartTimeoutMs) {
            if (pred()) return true;
            platform::SleepMs(100);
        }
        return false;
    }

    // The web console's address as printed at start, up to its first "/" after the host.
    std::string ConsoleUrl() {
        const std::string out = ReadAll("out.txt");
        const size_t at = out.find("http://", out.find("Web console: ") == std::string::npos ? out.size() : out.find("Web console: "));
        if (at == std::string::npos) return {};
        const size_t slash = out.find('/', at + 7);
        return slash == std::string::npos ? std::string() : out.substr(at, slash - at + 1);
    }
    static constexpr const char* kConsoleToken = "keys-test-console-token-0123";

    // Types keys into line through the web console's key box (as its page does): 0 when the
    // console accepted them.
    int ConsoleKeys(int line, const std::string& keys) {
        const std::string url = ConsoleUrl();
        if (url.empty()) return -1;
        const std::string state = "curl -s -m 30 -H 'Authorization: Bearer " + std::string(kConsoleToken) + "' " +
                                  url + "api/state >state.txt";
        if (std::system(state.c_str()) != 0) return -1;
        const std::string snapshot = ReadAll("state.txt");
        const size_t csrf = snapshot.find("\"csrf\":\"");
        if (csrf == std::string::npos) return -1;
        const std::string token = snapshot.substr(csrf + 8, snapshot.find('"', csrf + 8) - csrf - 8);
        const std::string post = "curl -s -f -m 30 -X POST -H 'Authorization: Bearer " + std::string(kConsoleToken) +
                                 "' -H 'X-Windrelle-Csrf: " + token + "' -d 'line=" +
                                 std::to_string(line) + "&keys=" + keys + "' " + url + "api/keys >posted.txt";
        return std::system(post.c_str()) == 0 ? 0 : 1;
    }

    // The console's snapshot of the page (its cells with their texts).
    std::string ConsoleState() {
        const std::string url = ConsoleUrl();
        if (url.empty()) return {};
        const std::string state = "curl -s -m 30 -H 'Authorization: Bearer " + std::string(kConsoleToken) + "' " +
                                  url + "api/state >state.txt";
        return std::system(state.c_str()) == 0 ? ReadAll("state.txt") : std::string();
    }

    ScopedInstanceSuffix instance_;
    pid_t pid_ = -1;
    std::string reply_;
    std::string extraCfg_;
    int monitorPort_ = 0;
};

TEST_F(BoardSystem, TheBoardsLinesTakeACallDrivenFromOutside) {
    // Line 0 and 1 release every call they find, five times a second.
    Start("DIGITAL=30\nANALOG=USER,TRUNK\n",
          "Print(\"ready\")\nwhile(1)\n{\nSleep(0.2)\nHangup()\n}\n");
    ASSERT_TRUE(WaitForText("_stdout0.txt", "ready"));
    const std::string list = ReadAll("LinesList.txt");
    EXPECT_NE(list.find("E1:00"), std::string::npos) << list;
    EXPECT_NE(list.find("E1:29"), std::string::npos);
    EXPECT_NE(list.find("A_IN:30"), std::string::npos);
    EXPECT_NE(list.find("A_EX:31"), std::string::npos);

    ASSERT_EQ(Board("info"), 0) << reply_;
    EXPECT_NE(reply_.find("digital=30 analog=2"), std::string::npos) << reply_;
    ASSERT_EQ(Board("ring 0 8001 114"), 0) << reply_;
    ASSERT_EQ(Board("wait 0 call=0 30000"), 0) << reply_;
    ASSERT_EQ(Board("list 0"), 0) << reply_;
    EXPECT_NE(reply_.find("ring 8001 114\nreleased\n"), std::string::npos) << reply_;

    // Errors are reported with status 1; a board that is not there with 2.
    EXPECT_EQ(Board("hangup 0"), 1);
    EXPECT_NE(reply_.find("windrelle board: no call on channel 0"), std::string::npos) << reply_;
    EXPECT_EQ(Board("frobnicate"), 1);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    EXPECT_EQ(Board("status 0"), 2);
}

// An IVR: answer, name the caller, play a prompt, collect keys up to "#", record a message
// and hang up; a far-end hang-up brings the script to OnDisconn().
const char* const kIvrScript =
    "SetEndKey(\"#\")\n"
    "n = \"\"\n"
    "k = \"\"\n"
    "Print(\"ready\")\n"
    "while(1)\n{\n"
    "WaitRing(60)\n"
    "GetCallerId(n)\n"
    "Print(\"call from \" + n)\n"
    "Play(\"hello.voc\")\n"
    "GetKeys(k, 8, 30)\n"
    "Print(\"keys \" + k)\n"
    "Record(\"msg.wav\", 1)\n"
    "Hangup()\n"
    "}\n"
    "OnDisconn()\n"
    "Print(\"far end gone\")\n"
    "Sleep(600)\n"
    "return(0)\n";

// Dials out once and reports the result.
const char* const kOutScript =
    "Print(\"dialling\")\n"
    "r = OutCall(\"8888\")\n"
    "Print(r)\n"
    "Sleep(600)\n"
    "return(0)\n";

// Takes a call and links it with line 4.
const char* const kLinkScript =
    "WaitRing(60)\n"
    "r = LinkTo(4, 0)\n"
    "Print(\"linked \" + r)\n"
    "Sleep(600)\n"
    "return(0)\n";

TEST_F(BoardSystem, AnIvrAnswersPlaysCollectsKeysRecordsAndPlacesCalls) {
    WriteAll("hello.voc", std::string(8000, '\xD5'));  // one second of A-law
    Start("DIGITAL=30\n", kIvrScript, kOutScript, kLinkScript);
    ASSERT_TRUE(WaitForText("_stdout0.txt", "ready"));
    ASSERT_TRUE(WaitForText("_stdout1.txt", "ready"));

    // Line 0: the whole call.
    ASSERT_EQ(Board("ring 0 8001 114"), 0) << reply_;
    ASSERT_EQ(Board("wait 0 'played>=1' 30000"), 0) << reply_;
    ASSERT_EQ(Board("keys 0 123# 100"), 0) << reply_;
    ASSERT_EQ(Board("wait 0 'recorded>=1' 30000"), 0) << reply_;
    ASSERT_EQ(Board("wait 0 call=0 30000"), 0) << reply_;
    ASSERT_EQ(Board("list 0"), 0) << reply_;
    EXPECT_NE(reply_.find("ring 8001 114\nplayed HELLO.VOC\nrecorded msg.wav 8192\nreleased\n"), std::string::npos)
        << reply_;
    ASSERT_TRUE(WaitForText("_stdout0.txt", "keys 123"));
    EXPECT_NE(ReadAll("_stdout0.txt").find("call from 8001"), std::string::npos);
    EXPECT_EQ(ReadAll("msg.wav").compare(0, 4, "RIFF"), 0);

    // Line 1: the caller hangs up during the prompt.
    ASSERT_EQ(Board("ring 1 8002 114"), 0) << reply_;
    ASSERT_EQ(Board("wait 1 'played>=1' 30000"), 0) << reply_;
    ASSERT_EQ(Board("hangup 1"), 0) << reply_;
    ASSERT_EQ(Board("wait 1 state=FREE 30000"), 0) << reply_;
    EXPECT_TRUE(WaitForText("_stdout1.txt", "far end gone"));

    // Line 2 dials out; the far end is busy.
    ASSERT_EQ(Board("wait 2 dialled=1 60000"), 0) << reply_;
    ASSERT_EQ(Board("list 2"), 0) << reply_;
    EXPECT_NE(reply_.find("dialled 8888"), std::string::npos) << reply_;
    ASSERT_EQ(Board("refuse 2 busy"), 0) << reply_;
    EXPECT_TRUE(WaitForText("_stdout2.txt", "-3"));
    ASSERT_EQ(Board("wait 2 state=FREE 30000"), 0) << reply_;

    // Line 3 links its caller with line 4 through a conference group.
    ASSERT_EQ(Board("ring 3 8003 115"), 0) << reply_;
    ASSERT_TRUE(WaitForText("_stdout3.txt", "linked 0"));
    ASSERT_EQ(Board("list 4"), 0) << reply_;
    EXPECT_NE(reply_.find("joined "), std::string::npos) << reply_;
}

// Line 0 makes a fax page of a text file with resources that `windrelle faxres` built, links
// to line 1 and sends the page; line 1 receives it.
const char* const kFaxScript =
    "Print(\"ready\")\n"
    "WaitRing(60)\n"
    "a = -1\n"
    "b = -1\n"
    "GetFaxResource(a, b)\n"
    "Print(\"fax channels \" + a + \" \" + b)\n"
    "if(_lineNo == 0)\n{\n"
    "r = Txt2FaxFile(\"note.txt\", \"note.tif\", \"res\")\n"
    "Print(\"txt2fax \" + r)\n"
    "r = LinkTo(1, 0)\n"
    "Print(\"linked \" + r)\n"
    "SetFaxLocalId(\"+86 10 8001\")\n"
    "r = SendFax(\"note.tif\")\n"
    "Print(\"sent \" + r)\n"
    "}\n"
    "else\n{\n"
    "r = RecvFax(\"got.tif\")\n"
    "Print(\"received \" + r)\n"
    "}\n"
    "Sleep(600)\n"
    "return(0)\n";

TEST_F(BoardSystem, ALineFaxesATextPageToAnotherLine) {
    const std::string faxres = std::string("'") + WINDRELLE_BINARY + "' faxres res >faxres.txt 2>&1";
    ASSERT_EQ(std::system(faxres.c_str()), 0) << ReadAll("faxres.txt");
    WriteAll("note.txt", "Invoice 42\n\xB8\xB6\xBF\xEE\n");  // GBK text
    Start("DIGITAL=30\nFAXSECONDS=1\n", kFaxScript);
    ASSERT_TRUE(WaitForText("_stdout0.txt", "ready"));
    ASSERT_TRUE(WaitForText("_stdout1.txt", "ready"));
    ASSERT_EQ(Board("ring 1 8001 114"), 0) << reply_;
    ASSERT_EQ(Board("ring 0 8002 115"), 0) << reply_;
    ASSERT_TRUE(WaitForText("_stdout0.txt", "sent 1"));
    ASSERT_TRUE(WaitForText("_stdout1.txt", "received 1"));
    const std::string out0 = ReadAll("_stdout0.txt");
    // Line 1 may already hold one of the two fax channels.
    EXPECT_TRUE(out0.find("fax channels 0 2") != std::string::npos || out0.find("fax channels 1 2") != std::string::npos)
        << out0;
    EXPECT_NE(out0.find("txt2fax 0"), std::string::npos) << out0;
    EXPECT_NE(out0.find("linked 0"), std::string::npos) << out0;
    EXPECT_EQ(ReadAll("got.tif"), ReadAll("note.tif"));
    const std::string info = "tiffinfo -D got.tif >tiffinfo.txt 2>&1";
    EXPECT_EQ(std::system(info.c_str()), 0) << ReadAll("tiffinfo.txt");
    EXPECT_NE(ReadAll("tiffinfo.txt").find("Image Length: 34"), std::string::npos) << ReadAll("tiffinfo.txt");
}

// Keys pressed on a board line and typed into a virtual line through the console wait in the
// line's key queue while GetKeys( waits for more: the Keys cell shows them to
// `windrelle monitor --lines` and to the console; once the end key comes they are taken
// (exactly once) and the cell empties.
const char* const kKeysScript =
    "SetEndKey(\"#\")\n"
    "k = \"\"\n"
    "Print(\"ready\")\n"
    "WaitRing(60)\n"
    "r = GetKeys(k, 8, 120)\n"
    "Print(\"keys \" + k + \" \" + r)\n"
    "Sleep(600)\n"
    "return(0)\n";

TEST_F(BoardSystem, KeysWaitInTheKeysCellUntilGetKeysTakesThem) {
    monitorPort_ = FreePort();
    extraCfg_ = "MONITOR_PORT = " + std::to_string(monitorPort_) + "\nMONITOR_MAX_CONN = 2\nWEB_PORT = 0\nWEB_TOKEN = " + std::string(kConsoleToken) +
                "\nDISP_DELAY = 100\n30 = line.kvs\n";
    Start("DIGITAL=30\n", kKeysScript);
    ASSERT_TRUE(WaitForText("_stdout0.txt", "ready"));
    ASSERT_TRUE(WaitForText("_stdout30.txt", "ready"));
    ASSERT_TRUE(WaitForText("out.txt", "Web console: "));
    ASSERT_EQ(Board("ring 0 8001 114"), 0) << reply_;
    ASSERT_EQ(Board("keys 0 A5B 50"), 0) << reply_;
    ASSERT_EQ(ConsoleKeys(30, "C7D"), 0) << ReadAll("posted.txt");

    std::string lines;
    EXPECT_TRUE(Until([&] {
        lines = MonitorLines();
        return Row(lines, 0).find(" A5B ") != std::string::npos && Row(lines, 30).find(" C7D ") != std::string::npos;
    })) << lines;
    std::string state;
    EXPECT_TRUE(Until([&] {
        state = ConsoleState();
        return state.find("\"A5B\"") != std::string::npos && state.find("\"C7D\"") != std::string::npos;
    })) << state;
    EXPECT_EQ(ReadAll("_stdout0.txt").find("keys"), std::string::npos);  // still waiting

    ASSERT_EQ(Board("keys 0 '#' 0"), 0) << reply_;
    ASSERT_EQ(ConsoleKeys(30, "%23"), 0) << ReadAll("posted.txt");
    ASSERT_TRUE(WaitForText("_stdout0.txt", "keys A5B 3"));
    ASSERT_TRUE(WaitForText("_stdout30.txt", "keys C7D 3"));
    EXPECT_TRUE(Until([&] {
        lines = MonitorLines();
        return !lines.empty() && lines.find("A5B") == std::string::npos && lines.find("C7D") == std::string::npos;
    })) << lines;
}

}  // namespace
