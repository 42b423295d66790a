/*
 * Tests ReadCfgFile, which reads a run configuration text into a TagRunCfg and a db::DbSettings.
 * The fixture writes the text as RoRurRun.cfg in a temporary directory and reads it back; TearDown
 * resets the process-wide log level. The table tests cover key case, value parsing and clamping,
 * comments, spaces and repeated keys. Other tests cover line sections that map line numbers to
 * script files, overlap errors and overlong lines, random bytes, and out-of-range values that must
 * raise one alert across repeated reads.
 */
#include "app/run_cfg.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/write_log.h"
#include "engine/operator_alert.h"
#include "engine/text_limit.h"
#include "tests/app/temp_dir.h"

namespace {

using app::ReadCfgFile;
using base::TagRunCfg;

class RunCfg : public TempDirTest {
  protected:
    void TearDown() override {
        // SetLogLevel is process-wide, so it is reset to 0 to keep one test's level from reaching
        // the next.
        base::SetLogLevel(0);
        TempDirTest::TearDown();
    }
    // Writes text as "RoRurRun.cfg" and reads it into cfg_ / dbs_.
    int Read(const std::string& text, std::string* error = nullptr) {
        WriteAll("RoRurRun.cfg", text);
        // Returns ReadCfgFile's result: 0 on success and -3 when line sections overlap, as the
        // tests below expect.
        return ReadCfgFile("RoRurRun.cfg", &cfg_, error, dbs_);
    }
    TagRunCfg cfg_;
    db::DbSettings dbs_;
};

TEST_F(RunCfg, MissingFileKeepsDefaultsAndWritesRawLog) {
    base::SetLogLevel(2);
    // With no file, the read returns -2 and, at log level 2, writes a ReadCfgFile error line to
    // RawLog.txt; a null cfg pointer returns -1 instead.
    EXPECT_EQ(ReadCfgFile("RoRurRun.cfg", &cfg_, nullptr, dbs_), -2);
    EXPECT_NE(ReadAll("RawLog.txt").find("[ReadCfgFile Err]\n"), std::string::npos);
    EXPECT_EQ(ReadCfgFile("RoRurRun.cfg", nullptr), -1);

    // The failed reads leave every field as the default-constructed structs hold it.
    EXPECT_EQ(cfg_.isDispSente, 1);
    EXPECT_EQ(cfg_.virLinesNum, 2);
    EXPECT_EQ(cfg_.totalLinesNum, 0);
    EXPECT_EQ(cfg_.title1, "用户消息1");
    EXPECT_EQ(cfg_.title3, "用户消息3");
    EXPECT_EQ(cfg_.formTitle, "");
    EXPECT_FALSE(cfg_.languageType);
    EXPECT_TRUE(cfg_.isShowForm);
    EXPECT_EQ(cfg_.colGroupNum, 1);
    EXPECT_EQ(cfg_.monitorPort, 2004);
    EXPECT_EQ(cfg_.monitorMaxConn, 0);
    EXPECT_EQ(cfg_.isWriteLog, 0);
    EXPECT_EQ(cfg_.isImmediateLog, 1);
    EXPECT_EQ(cfg_.isDispTalktime, 0);
    EXPECT_EQ(cfg_.loadDelay, 125);
    EXPECT_EQ(cfg_.dispDelay, 500);
    EXPECT_EQ(cfg_.logFile, "msg_log.txt");
    EXPECT_EQ(cfg_.logSize, 2100000u);
    EXPECT_EQ(cfg_.maxMsgNum, 2048);
    EXPECT_EQ(dbs_.maxConn, 0);
    EXPECT_FALSE(dbs_.bitfieldIsDigit);
}

TEST_F(RunCfg, RunKeyRules) {
    using Check = std::function<void(const TagRunCfg&, const db::DbSettings&)>;
    // Examples from the cases. Keys match in any case. yes, no, true and digits become flags.
    // LOG_SIZE is taken in MiB, with 1 raised to 2 and 100 lowered to 80. DISP_DELAY 50 rises to
    // 100. Spaces inside values are removed. A // tail is cut from run.txt but kept in
    // logs/run.txt. A repeated COL_GROUP_NUM or MONITOR_MAX_CONN whose second value is out of
    // range keeps the first, while VIR_LINES_NUM takes the last. Digits are read up to the first
    // non-digit, so 10abc gives 10.
    struct Case {
        const char* text;
        Check check;
    } cases[] = {
        {"is_show_form = yes\n", [](auto& c, auto&) { EXPECT_TRUE(c.isShowForm); }},
        {"IS_SHOW_FORM=no\n", [](auto& c, auto&) { EXPECT_FALSE(c.isShowForm); }},
        {"Is_Disp_Sente=note\n", [](auto& c, auto&) { EXPECT_EQ(c.isDispSente, 2); }},
        {"IS_DISP_SENTE=0\n", [](auto& c, auto&) { EXPECT_EQ(c.isDispSente, 0); }},
        {"IS_DISP_SENTE=True\n", [](auto& c, auto&) { EXPECT_EQ(c.isDispSente, 1); }},
        {"IS_DISP_SENTE=2\n", [](auto& c, auto&) { EXPECT_EQ(c.isDispSente, 0); }},
        {"LOG_SIZE=1\n", [](auto& c, auto&) { EXPECT_EQ(c.logSize, 2u * 1048576); }},
        {"LOG_SIZE=100\n", [](auto& c, auto&) { EXPECT_EQ(c.logSize, 80u * 1048576); }},
        {"LOG_SIZE=5\n", [](auto& c, auto&) { EXPECT_EQ(c.logSize, 5u * 1048576); }},
        {"LOG_SIZE=99999999999999999999\n",
         [](auto& c, auto&) { EXPECT_EQ(c.logSize, 80u * 1048576); }},
        {"LOG_SIZE=-7\n", [](auto& c, auto&) { EXPECT_EQ(c.logSize, 2u * 1048576); }},
        {"DISP_DELAY=50\n", [](auto& c, auto&) { EXPECT_EQ(c.dispDelay, 100); }},
        {"DISP_DELAY=20000\n", [](auto& c, auto&) { EXPECT_EQ(c.dispDelay, 15000); }},
        {"DISP_DELAY=700\n", [](auto& c, auto&) { EXPECT_EQ(c.dispDelay, 700); }},
        {"LOAD_DELAY=0\n", [](auto& c, auto&) { EXPECT_EQ(c.loadDelay, 5); }},
        {"LOAD_DELAY=300\n", [](auto& c, auto&) { EXPECT_EQ(c.loadDelay, 300); }},
        {"COL_GROUP_NUM=3\nCOL_GROUP_NUM=11\n",
         [](auto& c, auto&) { EXPECT_EQ(c.colGroupNum, 3); }},
        {"COL_GROUP_NUM=0\n", [](auto& c, auto&) { EXPECT_EQ(c.colGroupNum, 1); }},
        {"MONITOR_MAX_CONN=5\nMONITOR_MAX_CONN=20\n",
         [](auto& c, auto&) { EXPECT_EQ(c.monitorMaxConn, 5); }},
        {"MONITOR_MAX_CONN=-1\n", [](auto& c, auto&) { EXPECT_EQ(c.monitorMaxConn, -1); }},
        {"MONITOR_PORT=0\n", [](auto& c, auto&) { EXPECT_EQ(c.monitorPort, 2004); }},
        {"MONITOR_PORT=8080\n", [](auto& c, auto&) { EXPECT_EQ(c.monitorPort, 8080); }},
        {"IS_WRITE_LOG=yes\n", [](auto& c, auto&) { EXPECT_EQ(c.isWriteLog, 1); }},
        {"IS_WRITE_LOG=3\n", [](auto& c, auto&) { EXPECT_EQ(c.isWriteLog, 3); }},
        {"IS_WRITE_LOG=-1\n", [](auto& c, auto&) { EXPECT_EQ(c.isWriteLog, -1); }},
        {"IS_IMMEDIATE_LOG=no\n", [](auto& c, auto&) { EXPECT_EQ(c.isImmediateLog, 0); }},
        {"IS_DISP_TALKTIME=TRUE\n", [](auto& c, auto&) { EXPECT_EQ(c.isDispTalktime, 1); }},
        {"LANGUAGE_TYPE=en\n", [](auto& c, auto&) { EXPECT_TRUE(c.languageType); }},
        {"LANGUAGE_TYPE=English\n", [](auto& c, auto&) { EXPECT_TRUE(c.languageType); }},
        {"LANGUAGE_TYPE=chinese\n", [](auto& c, auto&) { EXPECT_FALSE(c.languageType); }},
        {"FORM_TITLE = My Server\n", [](auto& c, auto&) { EXPECT_EQ(c.formTitle, "MyServer"); }},
        {"title2=\tAbc\n", [](auto& c, auto&) { EXPECT_EQ(c.title2, "Abc"); }},
        {"LOG_FILE = logs/run.txt // old\n",
         [](auto& c, auto&) { EXPECT_EQ(c.logFile, "logs/run.txt//old"); }},
        {"LOG_FILE = run.txt // old\n", [](auto& c, auto&) { EXPECT_EQ(c.logFile, "run.txt"); }},
        {"// VIR_LINES_NUM = 9\n", [](auto& c, auto&) { EXPECT_EQ(c.virLinesNum, 2); }},
        {"VIR_LINES_NUM=7\nvir_lines_num=8\n", [](auto& c, auto&) { EXPECT_EQ(c.virLinesNum, 8); }},
        // A count that would size memory beyond reason is clamped, never allocated.
        {"VIR_LINES_NUM=99999999999999\n",
         [](auto& c, auto&) { EXPECT_EQ(c.virLinesNum, app::kMaxVirLinesNum); }},
        {"VIR_LINES_NUM=10000\n", [](auto& c, auto&) { EXPECT_EQ(c.virLinesNum, 10000); }},
        {"VIR_LINES_NUM 7\nNO_SUCH_KEY=1\n", [](auto& c, auto&) { EXPECT_EQ(c.virLinesNum, 2); }},
        {"TOTAL_LINES_NUM=10abc\n", [](auto& c, auto&) { EXPECT_EQ(c.totalLinesNum, 10); }},
        {"MAX_MSG_NUM=0\n", [](auto& c, auto&) { EXPECT_EQ(c.maxMsgNum, 0); }},
        {"VIR_LINES_NUM=7\r\nLOG_FILE=a.txt\r\n",
         [](auto& c, auto&) { EXPECT_EQ(c.logFile, "a.txt"); }},
        {"DB_MAX_CONN=4\n", [](auto&, auto& d) { EXPECT_EQ(d.maxConn, 4); }},
        {"db_bitfield_is_digit=yes\n", [](auto&, auto& d) { EXPECT_TRUE(d.bitfieldIsDigit); }},
        {"DB_BITFIELD_IS_DIGIT=2\n", [](auto&, auto& d) { EXPECT_TRUE(d.bitfieldIsDigit); }},
        {"DB_BITFIELD_IS_DIGIT=no\n", [](auto&, auto& d) { EXPECT_FALSE(d.bitfieldIsDigit); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs are reset for each case, because a read keeps the values of keys absent
        // from the file, so one case's values would carry into the next.
        cfg_ = TagRunCfg();
        dbs_ = db::DbSettings();
        ASSERT_EQ(Read(c.text), 0);
        c.check(cfg_, dbs_);
    }
}

// Every key that sizes memory or threads or sets a delay has bounds: an absurd value is
// clamped (or refused, keeping the earlier value) and reported once, with one run log line
// and one operator alert, however often the file is read.
TEST_F(RunCfg, AbsurdSizesAreClampedOrRefusedAndReportedOnce) {
    std::vector<std::string> alerts;
    // The sink records each alert's text; it captures the local vector by reference, so it is
    // replaced with an empty function before the test returns.
    engine::SetOperatorAlertSink(
        [&](const engine::OperatorAlert& alert) { alerts.push_back(alert.text); });
    using Check = std::function<void(const TagRunCfg&, const db::DbSettings&)>;
    // Examples: LOAD_DELAY 99999999999 is reported as 2147483647, so the number saturates before
    // it is clamped to 60000. MONITOR_MAX_CONN 5000 is refused, so the earlier 3 stays.
    // MAX_TEXT_SIZE sets a process-wide limit in MiB, which is checked through
    // engine::MaxTextBytes rather than the structs.
    struct Case {
        const char* text;
        Check check;
        const char* alert;  // null: the value is in range, nothing is reported
    } cases[] = {
        {"LOAD_DELAY=99999999999\n", [](auto& c, auto&) { EXPECT_EQ(c.loadDelay, 60000); },
         "LOAD_DELAY = 2147483647 is out of range; 60000 is used"},
        {"LOAD_DELAY=60000\n", [](auto& c, auto&) { EXPECT_EQ(c.loadDelay, 60000); }, nullptr},
        {"MAX_MSG_NUM=99999999999\n", [](auto& c, auto&) { EXPECT_EQ(c.maxMsgNum, 1000000); },
         "MAX_MSG_NUM = 2147483647 is out of range; 1000000 is used"},
        {"MAX_MSG_NUM=-5\n", [](auto& c, auto&) { EXPECT_EQ(c.maxMsgNum, 0); },
         "MAX_MSG_NUM = -5 is out of range; 0 is used"},
        {"DB_MAX_CONN=100000\n", [](auto&, auto& d) { EXPECT_EQ(d.maxConn, 512); },
         "DB_MAX_CONN = 100000 is out of range; 512 is used"},
        {"DISP_DELAY=0\n", [](auto& c, auto&) { EXPECT_EQ(c.dispDelay, 100); },
         "DISP_DELAY = 0 is out of range; 100 is used"},
        {"LOG_SIZE=4096\n", [](auto& c, auto&) { EXPECT_EQ(c.logSize, 80u * 1048576); },
         "LOG_SIZE = 4096 is out of range; 80 is used"},
        {"MONITOR_MAX_CONN=3\nMONITOR_MAX_CONN=5000\n",
         [](auto& c, auto&) { EXPECT_EQ(c.monitorMaxConn, 3); },
         "MONITOR_MAX_CONN = 5000 is out of range (-2147483648..10); the value is ignored"},
        {"MAX_TEXT_SIZE=99999\n",
         [](auto&, auto&) { EXPECT_EQ(engine::MaxTextBytes(), size_t{1024} << 20); },
         "MAX_TEXT_SIZE = 99999 is out of range; 1024 is used"},
        {"MAX_TEXT_SIZE=2\n", [](auto&, auto&) { EXPECT_EQ(engine::MaxTextBytes(), 2u << 20); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (int read = 0; read < 2; ++read) {  // the shell's read, then the host's
            cfg_ = TagRunCfg();
            dbs_ = db::DbSettings();
            ASSERT_EQ(Read(c.text), 0);
            c.check(cfg_, dbs_);
        }
        if (c.alert == nullptr) {
            EXPECT_TRUE(alerts.empty());
        } else {
            // Both reads together must yield exactly one alert: a value already reported is not
            // reported again on the second read.
            EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
        }
        alerts.clear();
    }
    // The text limit and the alert sink are process-wide and were changed above, so both are reset
    // here.
    engine::SetMaxTextBytes(0);
    engine::SetOperatorAlertSink({});
}

TEST_F(RunCfg, LaterReadKeepsAbsentKeysAndResetsLineSections) {
    // The first read sets VIR_LINES_NUM, LOG_SIZE and the section 0-7. The second read keeps the
    // keys it does not name but replaces the sections, so maxLineNo falls from 7 to 2 and
    // scriptFiles holds only the upper-cased B.KVS.
    ASSERT_EQ(Read("VIR_LINES_NUM=5\nLOG_SIZE=10\n0-7=a.kvs\n"), 0);
    EXPECT_EQ(cfg_.maxLineNo, 7);
    ASSERT_EQ(Read("DISP_DELAY=1000\n2=b.kvs\n"), 0);
    EXPECT_EQ(cfg_.virLinesNum, 5);
    EXPECT_EQ(cfg_.logSize, 10u * 1048576);
    EXPECT_EQ(cfg_.dispDelay, 1000);
    EXPECT_EQ(cfg_.maxLineNo, 2);
    EXPECT_EQ(cfg_.scriptFiles, std::vector<std::string>{"B.KVS"});
}

TEST_F(RunCfg, LineSections) {
    // Ranges use -, and parts are joined by , * or +; "0-3,8*12,20+25" gives maxLineNo 25. A
    // reversed range such as 5-3 still lists its file. File names lose their spaces and are
    // upper-cased. A line number assigned twice returns -3 and stops reading, and in "3,3" the
    // file is not recorded.
    struct Case {
        const char* text;
        int result;
        int maxLineNo;
        std::vector<std::string> scripts;
    } cases[] = {
        {"0 - 3 = my script.kvs // comment\n", 0, 3, {"MYSCRIPT.KVS"}},
        {"0-3,8*12,20+25=a.kvs\n", 0, 25, {"A.KVS"}},
        {"5-3=a.kvs\n", 0, 0, {"A.KVS"}},
        {"0-3=a.kvs\n4,9=b\\Sub.kvs\n", 0, 9, {"A.KVS", "B\\SUB.KVS"}},
        {"\xB0\x61x.kvs=1\n1=\xB0\x61x.kvs\n", 0, 1, {"\xB0\x61X.KVS"}},  // GBK trail byte kept
        {"7=a.kvs\n6-8=b.kvs\nVIR_LINES_NUM=9\n", -3, 7, {"A.KVS"}},      // stops at the second 7
        {"3,3=a.kvs\n", -3, 3, {}},
        {"0-9*20=a.kvs\n", 0, 9, {"A.KVS"}},  // a number ends at its first non-digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        cfg_ = TagRunCfg();
        std::string error;
        EXPECT_EQ(Read(c.text, &error), c.result);
        EXPECT_EQ(cfg_.maxLineNo, c.maxLineNo);
        EXPECT_EQ(cfg_.scriptFiles, c.scripts);
        // The error text is set only on an overlap and stays empty on success.
        EXPECT_EQ(error, c.result == -3 ? "Error : RoRurRun.Cfg : lines overlap" : "");
        if (c.result == -3) {
            EXPECT_EQ(cfg_.virLinesNum, 2);  // reading stopped at the overlap
        }
    }
}

TEST_F(RunCfg, OverlongLineIsCutAndItsRestSkipped) {
    // The reader keeps 511 bytes of a line. FORM_TITLE's 611-byte line keeps 500 x's after the 11
    // bytes of "FORM_TITLE=". The TITLE1 line reaches exactly 511 bytes (7 + 504), so the
    // VIR_LINES_NUM=7 that follows on the same line is skipped and the default 2 stays. The next
    // full line is read normally.
    std::string text = "FORM_TITLE=" + std::string(600, 'x') + "\n";
    text += "TITLE1=" + std::string(504, 'y') + "VIR_LINES_NUM=7\n";
    text += "TOTAL_LINES_NUM=9\n";
    ASSERT_EQ(Read(text), 0);
    EXPECT_EQ(cfg_.formTitle, std::string(511 - 11, 'x'));
    EXPECT_EQ(cfg_.title1, std::string(504, 'y'));
    EXPECT_EQ(cfg_.virLinesNum, 2);
    EXPECT_EQ(cfg_.totalLinesNum, 9);
}

TEST_F(RunCfg, HostileBytesDoNotBreakTheReader) {
    // A fixed seed makes the 40 random rounds the same on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        int len = static_cast<int>(rng() % 4000);
        for (int i = 0; i < len; ++i) {
            // Lean on the characters the grammar looks at.
            static const char kChars[] = "=/,-+*0123456789\n \t\r\0aZ\xB0\xFF";
            // Two thirds of the bytes come from the grammar's characters. sizeof kChars - 1 leaves
            // out the literal's final zero, while the embedded \0 stays one of the choices.
            text.push_back(rng() % 3 == 0 ? static_cast<char>(rng())
                                          : kChars[rng() % (sizeof kChars - 1)]);
        }
        // Every round also ends with an overflowing LOG_SIZE and a 2000-byte section line. The
        // result must still be 0 or -3, with the clamped fields inside their ranges.
        text += "\nLOG_SIZE=" + std::string(300, '9') + "\n1=" + std::string(2000, '\xFE');
        SCOPED_TRACE(round);
        int r = Read(text);
        EXPECT_TRUE(r == 0 || r == -3) << r;
        EXPECT_GE(cfg_.dispDelay, 100);
        EXPECT_LE(cfg_.dispDelay, 15000);
        EXPECT_GE(cfg_.logSize, 2u * 1048576);
        EXPECT_LE(cfg_.logSize, 80u * 1048576);
    }
}

}  // namespace
