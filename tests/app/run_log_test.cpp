/*
 * Tests TagWriteLog, the run log writer, and SplitName, which splits a log name into a base and an
 * extension. TestClock supplies a fixed local time whose second the test can change, so file names
 * and line prefixes can be predicted; Line builds the expected line of time, thread id and
 * bracketed text. The tests cover time-named and fixed names, the 40-line queue and Flush, cutting
 * messages to 127 bytes, and wrapping or moving to .bak at the size limit. Others cover folded
 * repeats, the start and close markers, and retention of older time-named files.
 */
#include "app/run_log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/thread_id.h"
#include "tests/app/temp_dir.h"

namespace {

using app::TagWriteLog;

// 2007-03-05 14:02:<second>.015, the second settable by the test.
struct TestClock {
    // The second is held through a shared_ptr, so the lambda made by Source shares it and sees
    // later stores.
    std::shared_ptr<std::atomic<int>> second = std::make_shared<std::atomic<int>>(9);
    platform::LocalTimeSource Source() const {
        auto s = second;
        // Each call reads the current second, so storing 10 changes both the next file name and
        // the line prefix.
        return [s] { return platform::LocalTime{2007, 3, 5, 14, 2, s->load(), 15}; };
    }
};

std::string Prefix(int second = 9) {
    char buf[80];
    // The thread id is taken from the calling thread, which matches lines that Write puts out on
    // this same thread.
    std::snprintf(buf, sizeof buf, "2007-03-05 14:02:%02d.015 0x%x [", second,
                  platform::CurrentThreadId());
    return buf;
}

std::string Line(const std::string& text, int second = 9) {
    return Prefix(second) + text + "]\n";
}

const std::string kStart = "\nSystem Start...\n";

TEST(SplitName, Table) {
    struct Case {
        const char* name;
        bool fixed;
        const char* base;
        const char* ext;
    } cases[] = {
        {"msg_log.txt", false, "msg_log", ".txt"},
        {"msg_log.txt", true, "msg_log.txt", ""},
        {"runlog", false, "runlog", ""},
        {"a.b.log", false, "a.b", ".log"},
        {"logs.d/run", false, "logs.d/run", ""},
        {"logs.d\\run", false, "logs.d\\run", ""},
        {"logs/run.txt", false, "logs/run", ".txt"},
        {"", false, "", ""},
    };
    // The extension starts at the last full stop, and only if it comes after the last / or \. With
    // fixed set, the whole name is the base. An empty name gives two empty parts, replacing the
    // preset x and y.
    for (const Case& c : cases) {
        std::string base = "x", ext = "y";
        app::SplitName(c.name, c.fixed, &base, &ext);
        EXPECT_EQ(base, c.base) << c.name;
        EXPECT_EQ(ext, c.ext) << c.name;
    }
}

using RunLog = TempDirTest;

TEST_F(RunLog, TimeNamedFileAndLineFormat) {
    TestClock clock;
    {
        // With the fourth argument false the clock time goes before the extension; with the third
        // true each line is written at once.
        TagWriteLog log("msg_log.txt", 2100000, true, false, clock.Source());
        EXPECT_EQ(log.CurrentFileName(), "msg_log20070305_140209.txt");
        EXPECT_EQ(log.Write("hello world"), 0);
    }
    EXPECT_EQ(ReadAll("msg_log20070305_140209.txt"),
              kStart + Line("hello world") + "System Closed.\n");
}

TEST_F(RunLog, NameWithoutFullStopGetsTimeAppended) {
    TestClock clock;
    TagWriteLog log("runlog", 2100000, true, false, clock.Source());
    EXPECT_EQ(log.CurrentFileName(), "runlog20070305_140209");
    EXPECT_TRUE(Exists("runlog20070305_140209"));
}

TEST_F(RunLog, BufferedLinesWaitForFlush) {
    TestClock clock;
    TagWriteLog log("msg_log.txt", 0, false, true, clock.Source());
    ASSERT_EQ(log.CurrentFileName(), "");  // no limit: a missing file is not created
    WriteAll("msg_log.txt", "");
    ASSERT_TRUE(log.OpenFile());
    log.Write("one");
    log.Write("two");
    EXPECT_EQ(ReadAll("msg_log.txt"), "");
    // Flush returns the number of lines it wrote: 2 here, then 0 once the queue is empty.
    EXPECT_EQ(log.Flush(), 2);
    EXPECT_EQ(ReadAll("msg_log.txt"), Line("one") + Line("two"));
    EXPECT_EQ(log.Flush(), 0);
}

TEST_F(RunLog, FortyFirstLineFlushesTheFirstForty) {
    TestClock clock;
    // The queue holds 40 lines, so the 41st Write puts out the first 40 and queues itself, leaving
    // one line for Flush.
    TagWriteLog log("msg_log.txt", 2100000, false, true, clock.Source());
    std::string expected = kStart;
    for (int i = 1; i <= 40; ++i) {
        log.Write(("line " + std::to_string(i)).c_str());
        expected += Line("line " + std::to_string(i));
    }
    EXPECT_EQ(ReadAll("msg_log.txt"), kStart);
    log.Write("line 41");
    EXPECT_EQ(ReadAll("msg_log.txt"), expected);
    EXPECT_EQ(log.Flush(), 1);
    EXPECT_EQ(ReadAll("msg_log.txt"), expected + Line("line 41"));
}

TEST_F(RunLog, WithoutFileTheNewestLineReplacesTheOldest) {
    TestClock clock;
    TagWriteLog log("msg_log.txt", 0, false, true, clock.Source());
    // Flush returns -1 when there is no file. Forty-one writes into the 40-line queue then push
    // out "n1", so the later Flush writes n2 to n41.
    EXPECT_EQ(log.Flush(), -1);
    for (int i = 1; i <= 41; ++i)
        log.Write(("n" + std::to_string(i)).c_str());
    WriteAll("msg_log.txt", "");
    ASSERT_TRUE(log.OpenFile());
    EXPECT_EQ(log.Flush(), 40);
    std::string expected;
    for (int i = 2; i <= 41; ++i)
        expected += Line("n" + std::to_string(i));
    EXPECT_EQ(ReadAll("msg_log.txt"), expected);
}

TEST_F(RunLog, MessageIsCutTo127Bytes) {
    TestClock clock;
    TagWriteLog log("msg_log.txt", 2100000, true, true, clock.Source());
    std::string text(200, 'x');
    text[126] = 'L';  // last byte kept
    log.Write(text.c_str());
    // The first 127 bytes are kept, so the 'L' at index 126 is the last byte written.
    EXPECT_EQ(ReadAll("msg_log.txt"), kStart + Line(text.substr(0, 127)));
}

TEST_F(RunLog, FixedNameWrapsToStartOfSameFile) {
    TestClock clock;
    const std::string first = Line(std::string(50, 'a'));
    // The limit is one byte below the start marker plus the first line, so the first write passes
    // it. With a fixed name, the next write then starts at offset 0 and overwrites the head of the
    // file, and the file keeps its length.
    const uint32_t limit = static_cast<uint32_t>(kStart.size() + first.size() - 1);
    TagWriteLog log("msg_log.txt", limit, true, true, clock.Source());
    log.Write(std::string(50, 'a').c_str());  // passes the limit: back to the start
    log.Write(std::string(10, 'b').c_str());
    const std::string second = Line(std::string(10, 'b'));
    std::string content = ReadAll("msg_log.txt");
    ASSERT_EQ(content.size(), kStart.size() + first.size());  // length stays
    EXPECT_EQ(content.substr(0, second.size()), second);
    EXPECT_EQ(content.substr(second.size()), (kStart + first).substr(second.size()));
    EXPECT_FALSE(Exists("msg_log.txt.bak"));
}

TEST_F(RunLog, FixedNameOverLimitAtStartMovesToBak) {
    TestClock clock;
    WriteAll("msg_log.txt.bak", "earlier backup");
    WriteAll("msg_log.txt", std::string(300, 'o'));
    {
        // A fixed-name file already over its 200-byte limit when opened is moved to .bak,
        // replacing the earlier backup, and a new file begins with the start marker.
        TagWriteLog log("msg_log.txt", 200, true, true, clock.Source());
        EXPECT_EQ(ReadAll("msg_log.txt"), kStart);
    }
    EXPECT_EQ(ReadAll("msg_log.txt.bak"), std::string(300, 'o'));
    // Under the limit the file is continued and nothing is moved.
    {
        TagWriteLog log("msg_log.txt", 200, true, true, clock.Source());
        log.Write("again");
    }
    EXPECT_EQ(ReadAll("msg_log.txt"),
              kStart + "System Closed.\n" + kStart + Line("again") + "System Closed.\n");
    EXPECT_EQ(ReadAll("msg_log.txt.bak"), std::string(300, 'o'));
}

TEST_F(RunLog, TimeNamedLogMovesToNewFileWithoutBak) {
    TestClock clock;
    // Passing the limit of 100 within one second keeps the current file. Once the second changes,
    // "b" is still written to the old file and the log then moves on. "c" is the first line of the
    // new file, which has no start marker.
    TagWriteLog log("msg_log.txt", 100, true, false, clock.Source());
    log.Write(std::string(80, 'a').c_str());  // passes the limit within the same second
    EXPECT_EQ(log.CurrentFileName(), "msg_log20070305_140209.txt");
    clock.second->store(10);
    log.Write("b");  // still past the limit, now with a new second: new file
    EXPECT_EQ(log.CurrentFileName(), "msg_log20070305_140210.txt");
    log.Write("c");
    EXPECT_EQ(ReadAll("msg_log20070305_140209.txt"),
              kStart + Line(std::string(80, 'a')) + Line("b", 10));
    EXPECT_EQ(ReadAll("msg_log20070305_140210.txt"), Line("c", 10));
    EXPECT_FALSE(Exists("msg_log20070305_140209.txt.bak"));
    EXPECT_FALSE(Exists("msg_log.bak"));
}

TEST_F(RunLog, DestructorWritesQueuedLinesThenClosed) {
    TestClock clock;
    {
        // The queue is not flushed by hand; the destructor writes the queued line before the close
        // marker.
        TagWriteLog log("msg_log.txt", 2100000, false, true, clock.Source());
        log.Write("queued");
    }
    EXPECT_EQ(ReadAll("msg_log.txt"), kStart + Line("queued") + "System Closed.\n");
}

// A thread's line repeated is counted, and the count goes out before the thread's next
// line, or when the logger goes.
TEST_F(RunLog, RepeatedLinesAreFolded) {
    TestClock clock;
    {
        TagWriteLog log("msg_log.txt", 2100000, true, true, clock.Source());
        for (int i = 0; i < 5; ++i) log.Write("spin");
        log.Write("other");
        log.Write("spin");
        log.Write("last");
        log.Write("last");
        log.Write("last");
    }
    // Five "spin" lines give one line plus "repeated 4 times". "spin" after "other" is a new line.
    // The three "last" lines leave a count of 2, which the destructor writes before the close
    // marker.
    EXPECT_EQ(ReadAll("msg_log.txt"), kStart + Line("spin") + Line("repeated 4 times") +
                                          Line("other") + Line("spin") + Line("last") +
                                          Line("repeated 2 times") + "System Closed.\n");
}

// Opening a time-named log deletes the oldest of its kind beyond the count and the size;
// other files and the open one stay.
TEST_F(RunLog, RetentionKeepsTheNewestTimeNamedLogs) {
    TestClock clock;
    for (int second = 0; second < 6; ++second) {
        char name[64];
        std::snprintf(name, sizeof name, "msg_log20070305_1402%02d.txt", second);
        WriteAll(name, std::string(1000, 'o'));
    }
    WriteAll("msg_log_notes.txt", std::string(5000, 'n'));
    WriteAll("msg_log20070305_1402xx.txt", "not a stamp");
    TagWriteLog log("msg_log.txt", 2100000, true, false, clock.Source());
    // A count of 4 keeps the open file and the three newest matching stamps, 03 to 05, and deletes
    // 00 to 02. Names that do not match the stamp pattern are left alone.
    log.SetRetention(4, 0);
    for (int second = 0; second < 3; ++second)
        EXPECT_FALSE(Exists("msg_log20070305_14020" + std::to_string(second) + ".txt")) << second;
    for (int second = 3; second < 6; ++second)
        EXPECT_TRUE(Exists("msg_log20070305_14020" + std::to_string(second) + ".txt")) << second;
    EXPECT_TRUE(Exists("msg_log20070305_140209.txt"));
    // By size: of three older files of 1000 bytes, one fits beside the open one in 1100.
    log.SetRetention(0, 1100);
    EXPECT_FALSE(Exists("msg_log20070305_140203.txt"));
    EXPECT_FALSE(Exists("msg_log20070305_140204.txt"));
    EXPECT_TRUE(Exists("msg_log20070305_140205.txt"));
    EXPECT_TRUE(Exists("msg_log20070305_140209.txt"));
    EXPECT_TRUE(Exists("msg_log_notes.txt"));
    EXPECT_TRUE(Exists("msg_log20070305_1402xx.txt"));
}

}  // namespace
