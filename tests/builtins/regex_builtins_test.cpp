/*
 * Tests the regular-expression built-ins Ereg(, EregRepl( and EregSplit( by running each through
 * the fixture's Run with a vector of argument variables. Each test checks the returned number and
 * what was written back into the text, group map or piece map. Case tables cover matches, misses,
 * refused arguments, replacement escapes and empty matches. The last test shows that a
 * backtracking-heavy pattern stops at a limit instead of hanging, both in the built-ins and in
 * builtins::Regex directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/builtin_oper.h"
#include "builtins/regex_match.h"
#include "platform/clock.h"
#include "tests/builtins/builtin_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

class RegexBuiltins : public BuiltinTest {};

// The start argument is a zero-based byte offset and the result is one-based: "010-1234" begins at
// index 4 of "tel:010-1234", so 5 comes back, and a search of "abcabc" from offset 1 finds "a" at
// index 3 and returns 4.
TEST_F(RegexBuiltins, EregFindsTheFirstMatchAndItsGroups) {
    TagVar& m = Null();
    EXPECT_EQ(Run("Ereg(", {&Text("tel:010-1234"), &Int(0), &Text(R"((\d+)-(\d+))"), &m}), 5);
    EXPECT_EQ(Element(m, 0), "010-1234");
    EXPECT_EQ(Element(m, 1), "010");
    EXPECT_EQ(Element(m, 2), "1234");

    EXPECT_EQ(Run("Ereg(", {&Text("abcabc"), &Int(1), &Text("a"), &Null()}), 4);

    // A group that did not take part is not written; other entries stay.
    TagVar& g = Null();
    // Entries 1 and 9 are filled beforehand so the test can show that the optional group (x),
    // which did not match, leaves entry 1 as it was.
    g.Element(Int(1)).SetText("before");
    g.Element(Int(9)).SetText("other");
    EXPECT_EQ(Run("Ereg(", {&Text("abc"), &Int(0), &Text("(x)?b"), &g}), 2);
    EXPECT_EQ(Element(g, 0), "b");
    EXPECT_EQ(Element(g, 1), "before");
    EXPECT_EQ(Element(g, 9), "other");

    // Named groups are stored under their numbers too.
    TagVar& n = Null();
    // "(?<key>\w)=(?<val>\w)" has two groups numbered 1 and 2, so "v" lands under 2 as well as
    // under its name.
    EXPECT_EQ(Run("Ereg(", {&Text("k=v"), &Int(0), &Text("(?<key>\\w)=(?<val>\\w)"), &n}), 1);
    EXPECT_EQ(Element(n, 2), "v");

    // Groups into a constant: the position still comes back.
    TagVar& constant = Const(Int(0));
    // A constant target cannot take the groups, yet the match position 2 is still returned and the
    // constant keeps its int type.
    EXPECT_EQ(Run("Ereg(", {&Text("xay"), &Int(0), &Text("a"), &constant}), 2);
    EXPECT_EQ(constant.Type(), engine::kTypeInt);
}

TEST_F(RegexBuiltins, EregGivesZeroWithoutAMatch) {
    struct Case {
        TagVar* text;
        int start;
        TagVar* pattern;
    };
    // Each case must give 0: no match, the invalid pattern "(", a number as text, a number as
    // pattern, start 4 past "abc" even with an empty pattern, a negative start, and start 4 in
    // "abcabc" with no 'a' after it.
    const std::vector<Case> cases = {
        {&Text("abc"), 0, &Text("x")},    {&Text("abc"), 0, &Text("(")},
        {&Int(123), 0, &Text("1")},       {&Text("abc"), 0, &Int(1)},
        {&Text("abc"), 4, &Text("")},     {&Text("abc"), -1, &Text("a")},
        {&Text("abcabc"), 4, &Text("a")},
    };
    for (const Case& c : cases) {
        TagVar& m = Int(7);
        EXPECT_EQ(Run("Ereg(", {c.text, &Int(c.start), c.pattern, &m}), 0);
        // m starts as int 7 and must still be an int afterwards, so a miss never writes a group
        // map.
        EXPECT_EQ(m.Type(), engine::kTypeInt);
    }
}

TEST_F(RegexBuiltins, EregReplReplacesCountMatches) {
    struct Case {
        std::string text;
        std::string pattern;
        std::string replacement;
        int count;
        std::string expected;
    };
    // A count of -1 replaces all matches, n replaces the first n, and 0 replaces none, yet still
    // returns 1. In "baaac" with "a*", the empty match at index 4 right after "aaa" is replaced
    // too, giving "-b--c-".
    const std::vector<Case> cases = {
        {"banana", "a", "[$&]", -1, "b[a]n[a]n[a]"},
        {"banana", "a", "[$&]", 1, "b[a]nana"},
        {"banana", "a", "[$&]", 0, "banana"},
        {"key=value", R"((\w+)=(\w+))", "$2=$1", -1, "value=key"},
        {"abc", "x*", "-", -1, "-a-b-c-"},
        {"baaac", "a*", "-", -1, "-b--c-"},
    };
    for (const Case& c : cases) {
        TagVar& s = Text(c.text);
        EXPECT_EQ(Run("EregRepl(", {&s, &Text(c.pattern), &Text(c.replacement), &Int(c.count)}), 1);
        EXPECT_EQ(s.Bytes(), c.expected) << c.pattern << " -> " << c.replacement;
    }
}

TEST_F(RegexBuiltins, EregReplExpandsEveryEscape) {
    struct Case {
        std::string pattern;
        std::string replacement;
        std::string expected;  // for the text "xaby" with one replacement
    };
    // Digits after '$' name a group by the longest run that exists: in "$007" there is no group 7,
    // so "$00" (group 0, "ab") is used and "7" stays, while "$001" is group 1. When no run names a
    // group, as in "$9", the '$' is kept.
    const std::vector<Case> cases = {
        {"ab", "$$", "x$y"},
        {"ab", "<$`|$'>", "x<x|y>y"},
        {"ab", "<$_>", "x<xaby>y"},
        {"(a)(b)?", "$+", "xby"},
        {"(a)(z)?b", "<$+>", "x<a>y"},
        {"ab", "<$+>", "x<>y"},
        {"(a)b", "$12", "xa2y"},  // 12 is no group: $1 then "2"
        {"(a)b", "$0", "xaby"},
        {"ab", "$9", "x$9y"},       // no group left: the '$' stays
        {"(a)b", "$007", "xab7y"},  // 7 is no group: "$00" is group 0, then "7"
        {"(a)b", "$001", "xay"},
        {"(?<first>a)b", "${first}!", "xa!y"},
        {"(?<first>a)b", "${nope}", "x${nope}y"},
        {"ab", "${first", "x${firsty"},
        {"ab", "5$", "x5$y"},
        {"ab", "$x", "x$xy"},
    };
    for (const Case& c : cases) {
        TagVar& s = Text("xaby");
        EXPECT_EQ(Run("EregRepl(", {&s, &Text(c.pattern), &Text(c.replacement), &Int(1)}), 1);
        EXPECT_EQ(s.Bytes(), c.expected) << c.pattern << " -> " << c.replacement;
    }
}

TEST_F(RegexBuiltins, EregReplRefusesBadArguments) {
    TagVar& s = Text("abc");
    // An invalid pattern, a number as the subject and a number as the pattern each give 0 and
    // leave the subject unchanged.
    EXPECT_EQ(Run("EregRepl(", {&s, &Text("("), &Text("x"), &Int(-1)}), 0);
    EXPECT_EQ(s.Bytes(), "abc");
    TagVar& number = Int(5);
    EXPECT_EQ(Run("EregRepl(", {&number, &Text("5"), &Text("x"), &Int(-1)}), 0);
    EXPECT_EQ(number.ToInt(), 5);
    EXPECT_EQ(Run("EregRepl(", {&s, &Int(1), &Text("x"), &Int(-1)}), 0);
    EXPECT_EQ(s.Bytes(), "abc");
}

// Every escape may insert the whole text: one replacement that would ask for
// far more than the text bound (here 64 KiB times a million) is refused
// while it is built, and the variable keeps its text.
TEST_F(RegexBuiltins, EregReplStopsAtTheTextBoundWithinOneReplacement) {
    const std::string text(64 * 1024, 'a');
    std::string replacement;
    for (int i = 0; i < 1000000; ++i)
        replacement += "$_";
    TagVar& s = Text(text);
    EXPECT_EQ(Run("EregRepl(", {&s, &Text("^a"), &Text(replacement), &Int(-1)}),
              builtins::kResultTooLong);
    EXPECT_EQ(s.Bytes(), text);

    // Just inside the bound the replacement is made.
    const auto bound = static_cast<int32_t>(builtins::MaxProducedText());
    TagVar& big = Text(std::string(static_cast<size_t>(bound / 2), 'b'));
    EXPECT_EQ(Run("EregRepl(", {&big, &Text("^b+$"), &Text("$&$_"), &Int(-1)}), 1);
    EXPECT_EQ(big.Length(), bound);
}

TEST_F(RegexBuiltins, EregSplitCutsAtEveryMatch) {
    struct Case {
        std::string text;
        std::string pattern;
        std::vector<std::string> pieces;
    };
    // A separator at either end or an empty text gives an empty piece, so ",a," yields three
    // pieces and "" yields one.
    const std::vector<Case> cases = {
        {"a, b,,c", R"(,\s*)", {"a", "b", "", "c"}},
        {"abc", "x", {"abc"}},
        {"", ",", {""}},
        {",a,", ",", {"", "a", ""}},
        // Empty matches: the walk moves one byte on after each.
        {"abc", "x*", {"", "a", "b", "c", ""}},
    };
    for (const Case& c : cases) {
        TagVar& map = Null();
        // Entry 50 lies beyond every case's piece count, so it shows that pieces are written
        // without clearing the map.
        map.Element(Int(50)).SetText("stays");
        const int n = Run("EregSplit(", {&Text(c.text), &Text(c.pattern), &map});
        ASSERT_EQ(n, static_cast<int>(c.pieces.size())) << c.text << " / " << c.pattern;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(Element(map, i), c.pieces[static_cast<size_t>(i)]);
        EXPECT_EQ(Element(map, 50), "stays");
    }
    // A constant map, a number as the text and the invalid pattern "(" each give 0 pieces.
    TagVar& constant = Const(Int(0));
    EXPECT_EQ(Run("EregSplit(", {&Text("a,b"), &Text(","), &constant}), 0);
    EXPECT_EQ(Run("EregSplit(", {&Int(12), &Text("1"), &Null()}), 0);
    EXPECT_EQ(Run("EregSplit(", {&Text("a(b"), &Text("("), &Null()}), 0);
}

TEST_F(RegexBuiltins, CatastrophicPatternStopsAtTheLimit) {
    // Forty 'a's followed by "b" make "(a+)+$" try a vast number of ways to split the run before
    // failing.
    const std::string text = std::string(40, 'a') + "b";
    const uint32_t began = platform::TickCount();
    TagVar& m = Null();
    EXPECT_EQ(Run("Ereg(", {&Text(text), &Int(0), &Text("(a+)+$"), &m}), 0);
    TagVar& s = Text(text);
    // EregRepl still returns 1 at the limit, but the text is unchanged because no match was found.
    EXPECT_EQ(Run("EregRepl(", {&s, &Text("(a+)+$"), &Text("x"), &Int(-1)}), 1);
    EXPECT_EQ(s.Bytes(), text);
    // The unsigned difference stays correct if the tick counter wraps between the two reads.
    EXPECT_LT(platform::TickCount() - began, 20000u);

    builtins::Regex regex("(a+)+$");
    EXPECT_FALSE(regex.Match(text, 0));
    // Match returns false and LimitReached tells the caller that the search was cut off rather
    // than simply failing to match.
    EXPECT_TRUE(regex.LimitReached());
}

}  // namespace
}  // namespace builtins_test
