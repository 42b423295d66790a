// The prompt names of every reading kind, in both languages, and the rejections.
#include "media/number_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace media {
namespace {

// Puts one space between names and none before the first, so an empty list joins to "", which is
// how the tables below write "no prompt".
std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

// Language 0 readings of plain integers. The table shows a leading "1" dropped only when shi opens
// the number ("10", "100000"), and a run of zeros read as a single "0" ("1002003"). Wan and yyi
// split each four digits. Past twelve digits the number is read digit by digit.
TEST(NumberReading, ChineseIntegerUnits) {
    const struct {
        const char* digits;
        const char* reading;
    } cases[] = {
        {"0", "0"},
        {"7", "7"},
        {"10", "shi"},
        {"15", "shi 5"},
        {"20", "2 shi"},
        {"101", "1 bai 0 1"},
        {"110", "1 bai 1 shi"},
        {"1010", "1 qian 0 1 shi"},
        {"1012", "1 qian 0 shi 2"},
        {"10010", "1 wan 0 1 shi"},
        {"100000", "shi wan"},
        {"100010", "shi wan 0 1 shi"},
        {"120000", "shi 2 wan"},
        {"1002003", "1 bai wan 0 2 qian 0 3"},
        {"100000000", "1 yyi"},
        {"2000000001", "2 shi yyi 0 1"},
        {"123456789012", "1 qian 2 bai 3 shi 4 yyi 5 qian 6 bai 7 shi 8 wan 9 qian 0 shi 2"},
        // more than twelve digits: digit by digit
        {"1234567890123", "1 2 3 4 5 6 7 8 9 0 1 2 3"},
    };
    // SCOPED_TRACE puts the digit string into any failure message, so a failing row can be found
    // among the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(Joined(NumberPromptNames(c.digits, kReadNumber, 0)), c.reading);
    }
}

// One table over every reading kind and language. Language 2 uses hundred, thousand and billion,
// reads values below 100 whole ("15", "20 1"), and has no date, clock or duration reading. Kinds
// outside the known constants (6, -1) give no names. Dates reject month 13 and day 32. Clock times
// reject hour 25 and minute 60.
TEST(NumberReading, EveryKind) {
    const struct {
        const char* value;
        int kind;
        int language;
        const char* reading;  // "" when no prompt (-1)
    } cases[] = {
        // number
        {"007", kReadNumber, 0, "7"},
        {"  12", kReadNumber, 1, "shi 2"},
        {"", kReadNumber, 0, "0"},
        {"12.05", kReadNumber, 0, "shi 2 dian 0 5"},
        {"12.00", kReadNumber, 0, "shi 2"},
        {"0.5", kReadNumber, 0, "0 dian 5"},
        {"1.2.3x4", kReadNumber, 0, "1 dian 2 dian 3"},
        {"121", kReadNumber, 2, "1 hundred and 20 1"},
        {"2000", kReadNumber, 2, "2 thousand"},
        {"0", kReadNumber, 2, "0"},
        {"15", kReadNumber, 2, "15"},
        {"3000000405", kReadNumber, 2, "3 billion 4 hundred and 5"},
        {"2.50", kReadNumber, 2, "2 dian 5 0"},
        // money
        {"12.5", kReadMoney, 0, "shi 2 yuan 5 jiao"},
        {"", kReadMoney, 0, "0 yuan"},
        {"0", kReadMoney, 0, "0 yuan"},
        {"0.34", kReadMoney, 0, "3 jiao 4 fen"},
        {"3.007", kReadMoney, 0, "3 yuan 7 li"},
        {"10", kReadMoney, 0, "shi yuan"},
        {"12.5", kReadMoney, 2, "12 dian 5 yuan"},
        {"7", kReadMoney, 2, "7 yuan"},
        // digit by digit, any language
        {"1.2a3", kReadDigits, 2, "1 dian 2 3"},
        {"x", kReadDigits, 0, ""},
        // date
        {"20240315", kReadDate, 0, "2 0 2 4 nian 3 yue shi 5 ri"},
        {"2024-03-15", kReadDate, 0, "2 0 2 4 nian 3 yue shi 5 ri"},
        {"5-1", kReadDate, 0, "5 yue 1 ri"},
        {"3/5/20", kReadDate, 0, "0 3 nian 5 yue 2 shi ri"},
        {"2024-13-01", kReadDate, 0, ""},
        {"2024-02-32", kReadDate, 0, ""},
        {"12", kReadDate, 0, ""},
        {"2024-03-15", kReadDate, 2, ""},
        // clock time
        {"8:05", kReadClock, 0, "8 dian 5 fen"},
        {"0:00", kReadClock, 0, "0 dian 0 fen"},
        {"235959", kReadClock, 0, "2 shi 3 dian 5 shi 9 fen 5 shi 9 miao"},
        {"25:00", kReadClock, 0, ""},
        {"8:60", kReadClock, 0, ""},
        // duration
        {"0:00:30", kReadDuration, 0, "3 shi miao"},
        {"1:00:00", kReadDuration, 0, "1 xiaoshi 0 miao"},
        {"2:10", kReadDuration, 0, "2 fen shi miao"},
        {"90", kReadDuration, 0, ""},
        {"8:05", kReadDuration, 2, ""},
        // unknown kinds
        {"5", 6, 0, ""},
        {"5", -1, 2, ""},
    };
    for (const auto& c : cases) {
        // The same value appears under several kinds and languages, so the trace carries all three
        // to tell the rows apart.
        SCOPED_TRACE(std::string(c.value) + " kind " + std::to_string(c.kind) + " language " +
                     std::to_string(c.language));
        EXPECT_EQ(Joined(NumberPromptNames(c.value, c.kind, c.language)), c.reading);
    }
}

}  // namespace
}  // namespace media
