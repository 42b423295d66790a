/*
 * Tests the text built-ins Strlen(, Len(, Strstr(, StrstrEx(, Strcmp(, Asc(, Substr(, Chr(, Trim(,
 * Upper( and Lower( through the fixture's Run and Make. Most tests walk a case table and check
 * both the returned number and the output variable. The tests show that in-place edits refuse
 * constants and non-texts, and that byte-wise case changes and comparisons treat 0x81 as a lead
 * byte whose following byte belongs to the same character.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builtins/builtin_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

class TextBuiltins : public BuiltinTest {};

TEST_F(TextBuiltins, StrlenAndLenCountBytesEntriesOrFour) {
    TagVar& map = Null();
    map.Element(Int(1)).SetInt(1);
    map.Element(Text("k")).SetInt(2);
    const std::vector<std::pair<TagVar*, int>> cases = {
        {&Int(12345), 4}, {&Text("12345"), 5}, {&Text(""), 0},    {&map, 2},
        {&Float(2.5), 4}, {&Null(), 4},        {&Text("中文"), 4}};
    // Both names give the same answers: the byte count of a text, the entry count of a map (2
    // here), and 4 for an int, a float or null. The same number is also written into the output
    // variable.
    for (const char* name : {"Strlen(", "Len("}) {
        for (auto [value, expected] : cases) {
            TagVar& out = Null();
            EXPECT_EQ(Run(name, {value, &out}), expected) << name << value->ToText();
            EXPECT_EQ(out.ToInt(), expected);
        }
    }
}

TEST_F(TextBuiltins, StrstrAndStrstrExGiveOneBasedPositions) {
    struct Case {
        TagVar* s;
        TagVar* sub;
        int expected;
    };
    // The position is one-based: "ca" starts at index 2 of "abcabc", so 3 comes back. The int
    // 12345 is searched as its text, so "34" is found at 3.
    const std::vector<Case> plain = {{&Text("abcabc"), &Text("ca"), 3},
                                     {&Text("abc"), &Text("x"), 0},
                                     {&Int(12345), &Text("34"), 3}};
    for (const Case& c : plain) {
        TagVar& out = Int(-7);
        EXPECT_EQ(Run("Strstr(", {c.s, c.sub, &out}), c.expected);
        EXPECT_EQ(out.ToInt(), c.expected);
    }

    TagVar& out = Int(-7);
    // The search starts at byte offset 1, skips the 'a' at index 0 and finds the next one at index
    // 3, so it returns 4. From offset 4 there is none, and 0 is written.
    EXPECT_EQ(Run("StrstrEx(", {&Text("abcabc"), &Int(1), &Text("a"), &out}), 4);
    EXPECT_EQ(out.ToInt(), 4);
    EXPECT_EQ(Run("StrstrEx(", {&Text("abcabc"), &Int(4), &Text("a"), &out}), 0);
    EXPECT_EQ(out.ToInt(), 0);
    // Refused without writing: offset past the size, negative, not a text.
    out.SetInt(-7);
    EXPECT_EQ(Run("StrstrEx(", {&Text("abc"), &Int(5), &Text("a"), &out}), 0);
    EXPECT_EQ(Run("StrstrEx(", {&Text("abc"), &Int(4), &Text("a"), &out}), 0);
    EXPECT_EQ(Run("StrstrEx(", {&Text("abc"), &Int(-1), &Text("a"), &out}), 0);
    EXPECT_EQ(Run("StrstrEx(", {&Int(111), &Int(0), &Text("1"), &out}), 0);
    EXPECT_EQ(out.ToInt(), -7);
}

TEST_F(TextBuiltins, StrcmpWholeTextsAndPrefixes) {
    struct Case {
        std::string a;
        std::string b;
        int n;
        int nocase;
        int expected;
    };
    // Results are -1, 0 or 1, and -2 for a refused comparison. A prefix length of 3 compares "ab"
    // with "abc" and gives -1, but 4, which runs past both texts, gives -2, and so does a number
    // as the first text. The byte 0xE9 sorts above 'a', so bytes compare as unsigned.
    const std::vector<Case> cases = {
        {"ABC", "abc", 0, 1, 0},
        {"ABC", "abc", 0, 0, -1},
        {"b", "a", 0, 0, 1},
        {"ab", "abc", 3, 0, -1},
        {"ab", "abc", 4, 0, -2},
        {"abX", "abY", 2, 0, 0},
        {"abX", "ABy", 3, 1, -1},
        {"", "", -5, 0, 0},
        {"\xE9", "a", 0, 0, 1},
        // Two double-byte characters whose trail bytes are 'A' and 'a'
        // differ, case-insensitive or not.
        {"\x81\x41", "\x81\x61", 0, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run("Strcmp(", {&Text(c.a), &Text(c.b), &Int(c.n), &Int(c.nocase)}), c.expected)
            << c.a << " / " << c.b << " n=" << c.n;
    }
    EXPECT_EQ(Run("Strcmp(", {&Int(5), &Text("abc"), &Int(2), &Int(0)}), -2);
}

TEST_F(TextBuiltins, AscReadsOneByteOrTheTerminator) {
    struct Case {
        TagVar* s;
        int pos;
        int expected;
    };
    // A position equal to the length reads the terminating 0. A position past it, a negative one
    // or a number instead of a text gives -1, and the output keeps its -9.
    const std::vector<Case> cases = {{&Text("abc"), 0, 97},   {&Text("abc"), 3, 0},
                                     {&Text("\xFF"), 0, 255}, {&Text("abc"), 4, -1},
                                     {&Text("abc"), -1, -1},  {&Int(65), 0, -1}};
    for (const Case& c : cases) {
        TagVar& out = Int(-9);
        EXPECT_EQ(Run("Asc(", {c.s, &Int(c.pos), &out}), c.expected);
        EXPECT_EQ(out.ToInt(), c.expected < 0 ? -9 : c.expected);
    }
}

TEST_F(TextBuiltins, SubstrCutsAtTheEndAndFailsWithTheEmptyText) {
    struct Case {
        TagVar* s;
        int start;
        int len;
        int result;
        std::string expected;
    };
    // The start is zero-based and the length is cut at the end, so INT32_MAX from 1 gives "bc". A
    // start at or past the end, a negative start, a zero length or a number fails with -2, and the
    // output becomes an empty text, not "old".
    const std::vector<Case> cases = {
        {&Text("abcdef"), 4, 10, 0, "ef"},     {&Text("abcdef"), 1, 3, 0, "bcd"},
        {&Text("abc"), 3, 1, -2, ""},          {&Text("abc"), -1, 2, -2, ""},
        {&Text("abc"), 0, 0, -2, ""},          {&Int(12345), 0, 2, -2, ""},
        {&Text("abc"), 1, INT32_MAX, 0, "bc"},
    };
    for (const Case& c : cases) {
        TagVar& out = Text("old");
        auto op = Make("Substr(", {c.s, &Int(c.start), &Int(c.len), &out});
        EXPECT_EQ(op->Run(), c.result);
        EXPECT_EQ(out.Type(), engine::kTypeString);
        EXPECT_EQ(out.Bytes(), c.expected);
        EXPECT_EQ(op->ValueCell()->Bytes(), c.expected);
    }
    TagVar& s = Text("abcd");
    // The source and the target may be the same variable: "abcd" becomes "bc".
    EXPECT_EQ(Run("Substr(", {&s, &Int(1), &Int(2), &s}), 0);
    EXPECT_EQ(s.Bytes(), "bc");
}

TEST_F(TextBuiltins, ChrMakesOneByteFromTheLowByte) {
    // Only the low byte is used, while the full code is returned. 0x141 becomes 'A', -1 becomes
    // 0xFF, and 0 gives an empty text.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {65, "A"}, {0x141, "A"}, {0, ""}, {-1, "\xFF"}};
    for (auto [code, expected] : cases) {
        TagVar& out = Null();
        auto op = Make("Chr(", {&Int(code), &out});
        EXPECT_EQ(op->Run(), code);
        EXPECT_EQ(out.Bytes(), expected);
        EXPECT_EQ(op->ValueCell()->Type(), engine::kTypeString);
        EXPECT_EQ(op->ValueCell()->Bytes(), expected);
    }
}

TEST_F(TextBuiltins, InPlaceEditsRefuseConstantsAndNonTexts) {
    // A constant gives -1 and a non-text gives -2, and neither value changes.
    for (const char* name : {"Trim(", "Upper(", "Lower("}) {
        TagVar& constant = Const(Text(" a "));
        EXPECT_EQ(Run(name, {&constant}), -1) << name;
        EXPECT_EQ(constant.Bytes(), " a ");
        TagVar& number = Int(5);
        EXPECT_EQ(Run(name, {&number}), -2) << name;
        EXPECT_EQ(number.ToInt(), 5);
    }
}

TEST_F(TextBuiltins, TrimRemovesBlanksAndTabsAtBothEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \tab c\t ", "ab c"}, {"   ", ""}, {"x", "x"}, {"", ""}, {"\na\n", "\na\n"}};
    for (const auto& [text, expected] : cases) {
        TagVar& var = Text(text);
        EXPECT_EQ(Run("Trim(", {&var}), 0);
        EXPECT_EQ(var.Bytes(), expected);
    }
}

TEST_F(TextBuiltins, CaseChangesLeaveDoubleByteCharactersAlone) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A lead byte at the very end has no trail byte, and the case change stops there without
    // reading past the text.
    const std::vector<Case> cases = {
        {"Upper(", "abc Def1", "ABC DEF1"},
        {"Lower(", "abc Def1", "abc def1"},
        // 0x81 0x61 and 0x81 0x41 are double-byte characters whose trail
        // bytes look like 'a' and 'A'.
        {"Upper(", "x\x81\x61y", "X\x81\x61Y"},
        {"Lower(", "\x81\x41Z", "\x81\x41z"},
        {"Upper(", "中文abc", "中文ABC"},
        {"Upper(", "a\x81", "A\x81"},  // a lead byte at the very end
    };
    for (const Case& c : cases) {
        TagVar& var = Text(c.text);
        EXPECT_EQ(Run(c.name, {&var}), 0);
        EXPECT_EQ(var.Bytes(), c.expected) << c.name << c.text;
    }
}

}  // namespace
}  // namespace builtins_test
