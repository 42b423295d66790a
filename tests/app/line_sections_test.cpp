/*
 * Tests the line-list grammar of ParseLineList and the section reader built on it. As the cases
 * show, "a-b" gives every number from a to b, "a*b" only the even ones and "a+b" only the odd
 * ones; a reversed range gives nothing, and values stop at INT_MAX. ReadLineSections turns each
 * "list = script" line of a config file into a LineSection.
 */
#include "app/line_sections.h"

#include <climits>

#include "tests/app/temp_dir.h"

namespace {

using app::ParseLineList;
using V = std::vector<int>;

TEST(LineList, Grammar) {
    struct Case {
        const char* list;
        V lines;
    } cases[] = {
        {"0-3,8*12,20+25", {0, 1, 2, 3, 8, 10, 12, 21, 23, 25}},
        {"5-3", {}},
        {"7", {7}},
        {"1+1", {1}},
        {"2+2", {}},
        {"3*3", {}},
        {"4*4", {4}},
        {"3*8", {4, 6, 8}},
        {"2+7", {3, 5, 7}},
        {"9,1-2", {9, 1, 2}},  // list order, not sorted
        {"3,,5", {3, 5}},
        {"x,2", {2}},
        {"1,-3", {1}},
        {"4-x", {}},
        {"12ab", {12}},
        {"2147483646-99999999999", {2147483646, 2147483647}},
        {"2147483646+99999999999", {2147483647}},
        {"2147483646*99999999999", {2147483646}},
    };
    // Each case compares the whole vector, so a wrong order or a duplicate fails as surely as a
    // missing number.
    for (const Case& c : cases)
        EXPECT_EQ(ParseLineList(c.list), c.lines) << c.list;
}

TEST(LineList, HoldsAtMost5120Numbers) {
    V all = ParseLineList("0-2000000000");
    ASSERT_EQ(all.size(), 5120u);
    EXPECT_EQ(all.back(), 5119);
    // The first range yields 5001 numbers (indexes 0 to 5000), so "0-999" adds only 0 to 118 to
    // reach 5120, and the final 7 is dropped.
    V mixed = ParseLineList("100000-105000,0-999,7");
    ASSERT_EQ(mixed.size(), 5120u);
    EXPECT_EQ(mixed[5000], 105000);
    EXPECT_EQ(mixed[5001], 0);
    EXPECT_EQ(mixed.back(), 118);
}

using LineSections = TempDirTest;

// Sections keep file order and list order, spaces vanish from the script name, and the comment,
// the bare "7" and VIR_LINES_NUM make no section.
TEST_F(LineSections, ReadsSectionsInFileOrderWithValueAsWritten) {
    WriteAll("RoRurRun.cfg",
             "VIR_LINES_NUM=4\n"
             "2 , 0 = my Script.kvs // first\n"
             "// 5 = commented.kvs\n"
             "3-4 = Other.kvs\n"
             "7\n");
    std::vector<app::LineSection> sections;
    ASSERT_EQ(app::ReadLineSections("RoRurRun.cfg", &sections), 0);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].lines, (V{2, 0}));
    EXPECT_EQ(sections[0].script, "myScript.kvs");
    EXPECT_EQ(sections[1].lines, (V{3, 4}));
    EXPECT_EQ(sections[1].script, "Other.kvs");
    // A missing file returns -2 and still empties the output vector.
    EXPECT_EQ(app::ReadLineSections("missing.cfg", &sections), -2);
    EXPECT_TRUE(sections.empty());
}

}  // namespace
