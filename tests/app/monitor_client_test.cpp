// The monitoring client's pieces that do not need a server: its arguments,
// reading replies (also malformed ones a hostile server could send), and the
// line table.
#include "app/monitor_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MonitorClient, ReadsItsArguments) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
        std::string host;
        int port;
        bool once;
        bool lines;
    };
    const std::vector<Case> cases = {
        {{"2004"}, true, "127.0.0.1", 2004, false, false},
        {{"pbx.example:2010", "--once"}, true, "pbx.example", 2010, true, false},
        {{"--lines", "10.0.0.5:2004"}, true, "10.0.0.5", 2004, false, true},
        {{":2004"}, true, "127.0.0.1", 2004, false, false},
        {{}, false, "", 0, false, false},
        {{"host:"}, false, "", 0, false, false},
        {{"70000"}, false, "", 0, false, false},
        {{"2004", "2005"}, false, "", 0, false, false},
        {{"2004", "--bogus"}, false, "", 0, false, false},
        {{"2004", "--count"}, false, "", 0, false, false},
    };
    for (const Case& c : cases) {
        app::MonitorClientOptions options;
        std::string error;
        const bool ok = app::ParseMonitorArguments(c.words, &options, &error);
        EXPECT_EQ(ok, c.ok) << (c.words.empty() ? "(none)" : c.words[0]);
        if (!ok) {
            EXPECT_FALSE(error.empty());
        }
        // Fields are compared only for cases that should parse and did; every refused case must
        // leave a non-empty error.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(options.host, c.host);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.once, c.once);
        EXPECT_EQ(options.lines, c.lines);
    }
}

TEST(MonitorClient, ReadsRepliesAndRefusesMalformedOnes) {
    const std::string end("\xff\xff\xff\0\0", 5);
    const std::string good = std::string("\x02\x00", 2) + std::string("\x01\x00\x02\x04\x0e", 5) +
                             "abc" + std::string(1, '\0') + end + "sum" + std::string(1, '\0');
    app::MonitorReply reply;
    ASSERT_TRUE(app::ParseMonitorReply(good, &reply));
    EXPECT_EQ(reply.lineCount, 2);
    ASSERT_EQ(reply.cells.size(), 1u);
    EXPECT_EQ(reply.cells[0].line, 1);
    EXPECT_EQ(reply.cells[0].cell, 2);
    EXPECT_EQ(reply.cells[0].textColor, 4);
    EXPECT_EQ(reply.cells[0].background, 14);
    EXPECT_EQ(reply.cells[0].text, "abc");
    EXPECT_EQ(reply.summary, "sum");

    // Each variant must be refused. The 10-byte prefix is the count, the 5 record bytes and "abc",
    // so it stops before the text's zero.
    for (const std::string& bad : {
             std::string(""),
             std::string("\x02", 1),
             good.substr(0, good.size() - 1),          // summary without its zero
             good.substr(0, 10),                       // a record cut short
             good + "x",                               // bytes after the end record
             std::string("\x02\x00", 2) + "abc",       // no end record
         }) {
        EXPECT_FALSE(app::ParseMonitorReply(bad, &reply)) << bad.size();
    }
}

TEST(MonitorClient, TheLineTableHasARowPerLine) {
    std::vector<std::string> cells(16);
    cells[0] = "0 : V0";
    cells[1] = "ivr.kvs";
    cells[2] = "\xc1\xac\xcd\xa8 1:05";  // GBK "连通 1:05"
    cells[3] = "123";
    cells[4] = "GetKeys(k, 4)";
    cells[5] = "caller 8001";
    cells[8] = "1 : V1";
    cells[10] = "Running";
    const std::string table = app::FormatLineTable(2, cells);
    EXPECT_EQ(table,
              "LINE  NAME  STATUS   SCRIPT   STATEMENT      KEYS  USER         TALK\n"
              "0     V0    \xe8\xbf\x9e\xe9\x80\x9a     ivr.kvs  GetKeys(k, 4)  123   caller 8001  1:05\n"
              "1     V1    Running\n");
}

}  // namespace
