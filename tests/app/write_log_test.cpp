/*
 * These tests cover the process-wide logging functions, run inside a temporary directory. They
 * check how the log level decides what reaches the run log, its detail lines and RawLog.txt, and
 * that the log files carry the character set asked for. They also check the raw-log line format
 * and quiet behaviour with no logger. Finally, threads write, flush and replace the logger
 * concurrently. Each test creates the logger with CreateLogFp, writes through the base::
 * functions, and deletes it with DeleteLogFp before reading msg_log.txt, so queued lines are in
 * the file.
 */
#include "app/write_log.h"

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/temp_dir.h"

namespace {

class WriteLog : public TempDirTest {
  protected:
    // The logger and the level are process-wide, so each test deletes the logger and resets the
    // level to 0 to keep state from leaking into the next test.
    void TearDown() override {
        app::DeleteLogFp();
        base::SetLogLevel(0);
        TempDirTest::TearDown();
    }
};

TEST_F(WriteLog, LevelsChooseWhatIsWritten) {
    struct Case {
        int level;
        bool detail;   // WriteRunLogDetail reaches the run log
        bool raw;      // WriteRawLog writes "RawLog.txt"
        bool rawCopy;  // run log lines are copied into "RawLog.txt"
    } cases[] = {
        {-1, true, false, false}, {0, false, false, false}, {1, true, false, false},
        {2, true, true, false},   {3, true, true, true},
    };
    // Levels -1 and 1 keep detail lines and level 0 drops them. Level 2 adds RawLog.txt, and level
    // 3 also copies run-log lines into it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Both files are removed so the counts reflect only this level.
        std::filesystem::remove("msg_log.txt");
        std::filesystem::remove("RawLog.txt");
        base::SetLogLevel(c.level);
        app::CreateLogFp("msg_log.txt", 2100000, false, true);  // buffered
        base::WriteRunLog("always");
        base::WriteRunLogDetail("detail");
        base::WriteRawLog("rawstep");
        // The raw copy is written at once, even though the run log is buffered.
        std::string raw = ReadAll("RawLog.txt");
        EXPECT_EQ(CountOf(raw, "[always]\n"), c.rawCopy ? 1 : 0);
        EXPECT_EQ(CountOf(raw, "[detail]\n"), c.rawCopy && c.detail ? 1 : 0);
        EXPECT_EQ(CountOf(raw, "[rawstep]\n"), c.raw ? 1 : 0);
        // FlushLogFp returns the number of queued lines it wrote: 2 with the detail line, 1
        // without it.
        EXPECT_EQ(app::FlushLogFp(), c.detail ? 2 : 1);
        app::DeleteLogFp();
        std::string run = ReadAll("msg_log.txt");
        EXPECT_EQ(CountOf(run, "[always]\n"), 1);
        EXPECT_EQ(CountOf(run, "[detail]\n"), c.detail ? 1 : 0);
        // The raw-only message never appears in the run log.
        EXPECT_EQ(CountOf(run, "rawstep"), 0);
    }
}

// LOG_CHARSET = UTF-8: the log files carry UTF-8; by default they keep the GBK bytes.
TEST_F(WriteLog, LogFilesInTheCharacterSetAsked) {
    // Level 2 makes WriteRawLog write RawLog.txt under both settings.
    base::SetLogLevel(2);
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8);
        std::filesystem::remove("msg_log.txt");
        std::filesystem::remove("RawLog.txt");
        app::CreateLogFp("msg_log.txt", 2100000, true, true);
        app::SetLogFilesUtf8(utf8);
        base::WriteRunLog("中文");
        base::WriteRawLog("中文");
        app::DeleteLogFp();
        // The expected bytes end with the ']' that closes the message, so a match covers the
        // message's bytes in full.
        const std::string expected = utf8 ? "\xE4\xB8\xAD\xE6\x96\x87]" : "\xD6\xD0\xCE\xC4]";
        EXPECT_NE(ReadAll("msg_log.txt").find(expected), std::string::npos);
        EXPECT_NE(ReadAll("RawLog.txt").find(expected), std::string::npos);
    }
    // The default is restored because the setting is process-wide.
    app::SetLogFilesUtf8(false);
}

TEST_F(WriteLog, RawLogLineFormatKeepsWholeMessage) {
    base::SetLogLevel(2);
    std::string text(300, 'r');
    base::WriteRawLog(text.c_str());
    base::WriteRawLog("second");
    // Each raw line is a millisecond timestamp, a hexadecimal value and the message in brackets,
    // and the 300-character message must appear whole.
    std::regex line(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} 0x[0-9a-f]+ \[(r{300}|second)\])");
    std::istringstream in(ReadAll("RawLog.txt"));
    std::string l;
    int n = 0;
    while (std::getline(in, l)) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        ++n;
    }
    EXPECT_EQ(n, 2);
}

// With no logger, every call, null messages included, does nothing. FlushLogFp returns -1, the
// name is empty, and no file is created.
TEST_F(WriteLog, WithoutLoggerNothingBreaks) {
    base::SetLogLevel(1);
    EXPECT_FALSE(app::HasLogFp());
    base::WriteRunLog("dropped");
    base::WriteRunLog(nullptr);
    base::WriteRunLogDetail(nullptr);
    EXPECT_EQ(app::FlushLogFp(), -1);
    EXPECT_EQ(app::LogFpFileName(), "");
    EXPECT_FALSE(Exists("RawLog.txt"));
    EXPECT_FALSE(Exists("msg_log.txt"));
}

// Several threads log through the process-wide functions while the main
// thread flushes; every line must come out whole and in its thread's order.
TEST_F(WriteLog, ConcurrentThreadsKeepEveryLineIntact) {
    for (bool immediate : {false, true}) {
        SCOPED_TRACE(immediate);
        std::filesystem::remove("msg_log.txt");
        app::CreateLogFp("msg_log.txt", 2100000, immediate, true);
        constexpr int kThreads = 6, kLines = 300;
        std::atomic<bool> done{false};
        // This thread flushes in a tight loop to race the writers.
        std::thread flusher([&] {
            while (!done.load())
                app::FlushLogFp();
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                // Each thread has its own letter and pad length, from 0 to 100, so a spliced line
                // fails the regex or the pad check.
                std::string pad(t * 20, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) {
                    std::string msg =
                        "t" + std::to_string(t) + " n" + std::to_string(i) + " " + pad;
                    base::WriteRunLog(msg.c_str());
                }
            });
        }
        for (std::thread& w : writers)
            w.join();
        done = true;
        flusher.join();
        app::DeleteLogFp();

        std::regex line(
            R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} 0x[0-9a-f]+ \[t(\d) n(\d+) ([a-z]*)\])");
        std::map<int, int> next;
        std::istringstream in(ReadAll("msg_log.txt"));
        std::string l;
        int total = 0;
        while (std::getline(in, l)) {
            // Blank lines and the start and close markers are skipped.
            if (l.empty() || l == "System Start..." || l == "System Closed.") continue;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            int t = std::stoi(m[1]);
            // next[t] starts at 0, so each thread's numbers must appear as 0, 1, 2 and onward, in
            // order, with none missing or repeated.
            EXPECT_EQ(std::stoi(m[2]), next[t]++) << l;
            // The longest pad is 100 characters, so substr(0, 127) leaves every pad unchanged
            // here.
            EXPECT_EQ(m[3].str(), std::string(t * 20, static_cast<char>('a' + t)).substr(0, 127));
            ++total;
        }
        EXPECT_EQ(total, kThreads * kLines);
    }
}

// Creating and deleting the logger while other threads log must neither
// crash nor touch a deleted logger.
TEST_F(WriteLog, LoggerReplacedWhileThreadsWrite) {
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            while (!done.load())
                base::WriteRunLog("busy");
        });
    }
    // There are 50 create, flush and delete cycles, alternating immediate and buffered, while four
    // threads keep writing.
    for (int i = 0; i < 50; ++i) {
        app::CreateLogFp("msg_log.txt", 2100000, i % 2 == 0, true);
        app::FlushLogFp();
        app::DeleteLogFp();
    }
    done = true;
    for (std::thread& w : writers)
        w.join();
    // Each deleted logger writes one "System Closed." line to the same file. Exactly 50 means
    // every cycle closed its logger and the file kept all earlier cycles.
    EXPECT_EQ(CountOf(ReadAll("msg_log.txt"), "System Closed.\n"), 50);
}

}  // namespace
