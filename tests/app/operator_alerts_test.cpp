// Operator alerts: the stderr line in UTF-8, the run log line, the bounded list.
#include "app/operator_alerts.h"
#include "platform/code_page.h"

#include <cstdio>
#include <string>

#include "app/write_log.h"
#include "tests/app/temp_dir.h"

namespace {

using app::OperatorAlert;
using app::OperatorAlertList;

// The char8_t literal's UTF-8 bytes are viewed as a plain std::string, so they can be compared
// with bytes read from a stream.
std::string Utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// Rewinds first, because writing left the file position at the end; fread returns 0 at end of
// file, which stops the loop.
std::string ReadStream(FILE* f) {
    std::string out;
    std::rewind(f);
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// The process-wide run log is deleted in TearDown, so a log opened by CreateLogFp does not carry
// into the next test.
class OperatorAlerts : public TempDirTest {
  protected:
    void TearDown() override {
        app::DeleteLogFp();
        TempDirTest::TearDown();
    }
};

TEST_F(OperatorAlerts, WrittenToStderrInUtf8AndToTheRunLog) {
    app::CreateLogFp("msg_log.txt", 2100000, true, true);
    FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    OperatorAlertList list(10, err);
    // The literals are GBK bytes, as every text of the system.
    uint64_t id = list.Post("Windrelle自动语音系统平台", "程序已经启动！");
    // The stderr line is the "windrelle: " prefix, then the title, ": " and the text, converted
    // from GBK to UTF-8 and ended by a newline.
    EXPECT_EQ(ReadStream(err),
              "windrelle: " + Utf8(u8"Windrelle自动语音系统平台: 程序已经启动！") + "\n");
    std::fclose(err);
    // The log is closed before msg_log.txt is read, so the posted line is on disk when it is
    // checked.
    app::DeleteLogFp();
    EXPECT_NE(ReadAll("msg_log.txt").find("Windrelle自动语音系统平台: 程序已经启动！"),
              std::string::npos);

    std::vector<OperatorAlert> kept = list.Since(0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, id);
    EXPECT_EQ(kept[0].title, "Windrelle自动语音系统平台");
    EXPECT_EQ(kept[0].text, "程序已经启动！");
    EXPECT_GT(kept[0].time, 0);
}

TEST_F(OperatorAlerts, ListKeepsTheNewestUpToItsCapacity) {
    OperatorAlertList list(3, nullptr);
    for (int i = 1; i <= 5; ++i)
        list.Post("t", std::to_string(i));
    std::vector<OperatorAlert> kept = list.Since(0);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].text, "3");
    EXPECT_EQ(kept[2].text, "5");
    // Ids stay consecutive after eviction: five posts into a capacity of 3 keep posts 3 to 5, and
    // Dropped counts the two that were pushed out.
    EXPECT_EQ(kept[0].id + 2, kept[2].id);
    EXPECT_EQ(list.Dropped(), 2u);
    // Since returns only alerts whose id is greater than the given one, so after the second kept
    // alert only "5" is left.
    std::vector<OperatorAlert> newer = list.Since(kept[1].id);
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_EQ(newer[0].text, "5");
    list.Clear();
    EXPECT_TRUE(list.Since(0).empty());
    EXPECT_GT(list.Post("t", "6"), kept[2].id);  // ids go on after a clear
}

TEST(GbkToUtf8, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(platform::GbkToUtf8("ab"), "ab");
    EXPECT_EQ(platform::GbkToUtf8("运行"), Utf8(u8"运行"));
    EXPECT_EQ(platform::GbkToUtf8(std::string("x\xff") + "y"), "x\xEF\xBF\xBDy");
    // A lead byte with no trail byte at the end of the input also becomes one replacement
    // sequence.
    EXPECT_EQ(platform::GbkToUtf8(std::string("z\xc4")), "z\xEF\xBF\xBD");  // cut-off lead byte
}

}  // namespace
