/*
 * Tests the configuration-line helpers, checking each against the exact result it must give.
 * CleanCfgLine removes blanks and cuts at a doubled first slash or at a line end. SplitCfgLine
 * splits at the first '='. ParseDecimal turns any text into a clamped int. GbkUpper and AsciiUpper
 * raise letters but leave high bytes as they are.
 */
#include "app/cfg_line.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(CfgLine, CleanRemovesBlanksAndCutsDoubledFirstSlash) {
    struct Case {
        std::string raw;
        const char* clean;
    } cases[] = {
        {"  A = b c\t d ", "A=bcd"},
        {"A=b // note", "A=b"},
        {"A = b / / note", "A=b"},
        {"A=x/y//note", "A=x/y//note"},  // the first '/' is single: nothing cut
        {"//whole line", ""},
        {"A=b\nC=d", "A=b"},
        {std::string("A=b\0C=d", 7), "A=b"},
        {"A=b\r", "A=b"},
        {"A=b\r\r\r", "A=b"},  // every one at the end: what Save() writes reads back
        {"A=b\r\r \t", "A=b"},
        {"A=b\r // note", "A=b"},
        {"A=b\rc", "A=b\rc"},
        {"A=b/", "A=b/"},
    };
    // The raw text goes with each failure so the failing case can be found; the embedded NUL case
    // builds its std::string with a length of 7 so the text after the NUL is kept.
    for (const Case& c : cases)
        EXPECT_EQ(app::CleanCfgLine(c.raw), c.clean) << c.raw;
}

TEST(CfgLine, SplitAtFirstEquals) {
    std::string key = "k", value = "v";
    // A line with no '=' returns false and leaves key untouched, so it still holds "k" from before
    // the call.
    EXPECT_FALSE(app::SplitCfgLine("novalue", &key, &value));
    EXPECT_EQ(key, "k");
    ASSERT_TRUE(app::SplitCfgLine("A=b=c", &key, &value));
    EXPECT_EQ(key, "A");
    EXPECT_EQ(value, "b=c");
    // A lone '=' still counts as a split, into an empty key and an empty value.
    ASSERT_TRUE(app::SplitCfgLine("=", &key, &value));
    EXPECT_EQ(key, "");
    EXPECT_EQ(value, "");
}

TEST(CfgLine, ParseDecimalIsDefinedForAnyText) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},
        {"-17x", -17},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
        {"12 3", 12},
    };
    // Values out of range clamp to INT_MAX or INT_MIN rather than wrap, text with no leading
    // digits gives 0, and parsing stops at the first non-digit, so "12 3" gives 12.
    for (const Case& c : cases)
        EXPECT_EQ(app::ParseDecimal(c.text), c.value) << c.text;
}

TEST(CfgLine, GbkUpperKeepsDoubleByteCharacters) {
    // The two-byte pair starting \xB0 comes through unchanged while the single-byte letters around
    // it are raised; the lone trailing high byte is kept too.
    EXPECT_EQ(app::GbkUpper("a\xB0\x61z\xD6"), "A\xB0\x61Z\xD6");
    EXPECT_EQ(app::AsciiUpper("yes\xE0"), "YES\xE0");
}

}  // namespace
