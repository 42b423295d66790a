#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "builtins/builtin_oper.h"
#include "tests/builtins/builtin_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

class TextEditBuiltins : public BuiltinTest {};

TEST_F(TextEditBuiltins, ReplstrOverwritesInPlace) {
    struct Case {
        std::string target;
        int pos;
        int len;
        TagVar* src;
        int result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"abcd", 1, 2, &Text("XY"), 0, "aXYd"},  {"abcd", 0, 4, &Text("WXYZ!"), 0, "WXYZ"},
        {"abcd", 3, 2, &Text("XY"), -2, "abcd"},  // past the end
        {"abcd", 1, 3, &Text("XY"), 0, "aXY"},    // one short: its zero ends the text
        {"abcd", 0, 3, &Text("X"), -2, "abcd"},   // two short
        {"abcd", 0, 0, &Text("X"), -2, "abcd"},  {"abcd", -1, 1, &Text("X"), -2, "abcd"},
        {"abcd", 0, 1, &Int(7), -2, "abcd"},
    };
    for (const Case& c : cases) {
        TagVar& target = Text(c.target);
        EXPECT_EQ(Run("Replstr(", {&target, &Int(c.pos), &Int(c.len), c.src}), c.result);
        EXPECT_EQ(target.Bytes(), c.expected);
    }
    TagVar& constant = Const(Text("abcd"));
    EXPECT_EQ(Run("Replstr(", {&constant, &Int(0), &Int(1), &Text("X")}), -1);
    EXPECT_EQ(Run("Replstr(", {&Int(5), &Int(0), &Int(1), &Text("X")}), -2);
}

TEST_F(TextEditBuiltins, RepeatstrRepeatsTextsOrOneByte) {
    struct Case {
        TagVar* piece;
        int count;
        int result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {&Text("ab"), 3, 0, "ababab"},   {&Int(48), 3, 0, "000"},
        {&Int(32), 10, 0, "          "}, {&Text("ab"), 0, -2, "old"},
        {&Text("ab"), -3, -2, "old"},    {&Text(""), 5, 0, ""},
        {&Int(0x161), 2, 0, "aa"},
    };
    for (const Case& c : cases) {
        TagVar& out = Text("old");
        EXPECT_EQ(Run("Repeatstr(", {&out, c.piece, &Int(c.count)}), c.result);
        EXPECT_EQ(out.Bytes(), c.expected);
    }
    TagVar& same = Text("xy");
    EXPECT_EQ(Run("Repeatstr(", {&same, &same, &Int(2)}), 0);
    EXPECT_EQ(same.Bytes(), "xyxy");
    TagVar& constant = Const(Text("c"));
    EXPECT_EQ(Run("Repeatstr(", {&constant, &Text("ab"), &Int(0)}), -1);
}

TEST_F(TextEditBuiltins, RepeatstrStopsAtTheTextBound) {
    const auto limit = static_cast<int32_t>(builtins::MaxProducedText());
    TagVar& out = Text("old");
    EXPECT_EQ(Run("Repeatstr(", {&out, &Text("ab"), &Int(limit / 2 + 1)}),
              builtins::kResultTooLong);
    EXPECT_EQ(out.Bytes(), "old");
    EXPECT_EQ(Run("Repeatstr(", {&out, &Int(65), &Int(INT32_MAX)}), builtins::kResultTooLong);
    EXPECT_EQ(Run("Repeatstr(", {&out, &Text("ab"), &Int(limit / 2)}), 0);
    EXPECT_EQ(out.Length(), limit);
}

TEST_F(TextEditBuiltins, AnlyStrSplitsByTheFourSeparatorRules) {
    struct Case {
        std::string text;
        std::string sep;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"a,,b", ",", {"a", "", "b"}},
        {"  a  b ", " ", {"", "a", "b", ""}},
        {"a \t b", " ", {"a", "b"}},
        {"a--b--", "--", {"a", "b", ""}},
        {"a---b", "--", {"a", "-b"}},
        {"abc", "", {"abc"}},
        {"", ",", {""}},
        {"abc", ";", {"abc"}},
        // The trail byte 0x7C of a double-byte character is not a '|'.
        {"\x81\x7C|x", "|", {"\x81\x7C", "x"}},
    };
    for (const Case& c : cases) {
        TagVar& map = Null();
        const int n = Run("AnlyStr(", {&Text(c.text), &Text(c.sep), &map});
        ASSERT_EQ(n, static_cast<int>(c.pieces.size())) << c.text << " / " << c.sep;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(Element(map, i), c.pieces[static_cast<size_t>(i)]) << c.text << " #" << i;
        EXPECT_EQ(Element(map, n), "<unset>");
    }
}

TEST_F(TextEditBuiltins, AnlyStrKeepsOtherEntriesAndIgnoresNonTexts) {
    TagVar& map = Null();
    map.Element(Int(7)).SetText("seven");
    map.Element(Int(0)).SetText("zero");
    EXPECT_EQ(Run("AnlyStr(", {&Text("x;y"), &Text(";"), &map}), 2);
    EXPECT_EQ(Element(map, 0), "x");
    EXPECT_EQ(Element(map, 1), "y");
    EXPECT_EQ(Element(map, 7), "seven");

    TagVar& untouched = Int(3);
    EXPECT_EQ(Run("AnlyStr(", {&Int(12), &Text(";"), &untouched}), 0);
    EXPECT_EQ(Run("AnlyStr(", {&Text("a;b"), &Int(0), &untouched}), 0);
    EXPECT_EQ(untouched.Type(), engine::kTypeInt);

    TagVar& text = Text("p q");  // the map may be the text's own variable
    EXPECT_EQ(Run("AnlyStr(", {&text, &Text(" "), &text}), 2);
    EXPECT_EQ(Element(text, 1), "q");
}

// Splitting walks the text once: a text of many pieces (a large file read
// into one variable) is cut in linear time. Measured in processor time, so a
// busy machine does not make it fail.
TEST_F(TextEditBuiltins, AnlyStrSplitsALongTextInOnePass) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "a,";
    TagVar& map = Null();
    // A split that walked the text from its start for every separator took
    // minutes here and ran into the test time-out; one pass takes a moment.
    EXPECT_EQ(Run("AnlyStr(", {&Text(text), &Text(","), &map}), 100001);
    EXPECT_EQ(Element(map, 99999), "a");
    EXPECT_EQ(Element(map, 100000), "");
}

}  // namespace
}  // namespace builtins_test
