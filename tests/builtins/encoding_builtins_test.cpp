#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builtins/builtin_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

class EncodingBuiltins : public BuiltinTest {};

// The literal "中" is compiled to its GBK bytes D6 D0; "一" to D2 BB.
const std::string kZhongUtf8 = "\xE4\xB8\xAD";
const std::string kZhongUtf16 = std::string("\x2D\x4E", 2);

TEST_F(EncodingBuiltins, StrToUnicodeByMode) {
    struct Case {
        TagVar* s;
        int mode;
        int result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {&Text("a中"), 0, 4, std::string("a\0", 2) + kZhongUtf16},
        {&Text("a中"), 9, 4, std::string("a\0", 2) + kZhongUtf16},  // unlisted: UTF-16
        {&Text("中"), 1, 4, kZhongUtf8},                            // counts the zero
        {&Text("中"), 2, 6, "+Ti0-"},
        {&Text("a b%"), 3, 8, "a%20b%25"},
        {&Text("~+中"), 3, 10, "~%2B%D6%D0"},
        {&Text("abc"), 4, 4, "YWJj"},
        {&Text(std::string("\0\xFF", 2)), 4, 4, "AP8="},  // every stored byte
        {&Int(12), 3, 2, "12"},                           // a number's text form
    };
    for (const Case& c : cases) {
        TagVar& out = Null();
        EXPECT_EQ(Run("StrToUnicode(", {c.s, &Int(c.mode), &out}), c.result) << c.mode;
        EXPECT_EQ(out.Bytes(), c.expected) << c.mode;
    }
}

TEST_F(EncodingBuiltins, StrToUnicodeLeavesTheOutCellAloneOnEmptyTextOrConstant) {
    for (int mode = 0; mode <= 4; ++mode) {
        TagVar& out = Text("old");
        EXPECT_EQ(Run("StrToUnicode(", {&Text(""), &Int(mode), &out}), 0);
        EXPECT_EQ(out.Bytes(), "old");
        TagVar& constant = Const(Text("c"));
        EXPECT_EQ(Run("StrToUnicode(", {&Text("abc"), &Int(mode), &constant}), -100);
        EXPECT_EQ(constant.Bytes(), "c");
    }
}

TEST_F(EncodingBuiltins, UnicodeToStrByMode) {
    struct Case {
        int mode;
        TagVar* s;
        int result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, &Text(std::string("a\0", 2) + kZhongUtf16), 3, "a中"},
        {0, &Text(std::string("a\0b", 3)), 1, "a"},        // an odd byte is dropped
        {0, &Text(std::string("a\0\0\0b\0", 6)), 1, "a"},  // a zero unit ends the text
        {1, &Text(kZhongUtf8 + "x"), 3, "中x"},
        {2, &Text("+Ti0-"), 2, "中"},
        {3, &Text("a%20b"), 3, "a b"},
        {3, &Text("%d6%D0+"), 3, "中+"},
        {3, &Text("100%zz%4"), 8, "100%zz%4"},  // '%' without two hex digits stays
        {4, &Text("YWI="), 2, "ab"},
        {4, &Text("YQ=="), 1, "a"},
        {4, &Text("YWJj"), 3, "abc"},
        {4, &Text(""), 0, ""},
        // The UTF-16 of "一" starts with a zero byte: nothing decodes as UTF-8
        // or UTF-7, so the bytes are taken as UTF-16.
        {1, &Text(std::string("\x00\x4E", 2)), 2, "一"},
        {2, &Text(std::string("\x00\x4E", 2)), 2, "一"},
    };
    for (const Case& c : cases) {
        TagVar& out = Null();
        EXPECT_EQ(Run("UnicodeToStr(", {&Int(c.mode), c.s, &out}), c.result) << c.mode;
        EXPECT_EQ(out.Bytes(), c.expected) << c.mode;
    }
    TagVar& out = Text("old");
    EXPECT_EQ(Run("UnicodeToStr(", {&Int(4), &Text("YWJ"), &out}), -1);
    EXPECT_EQ(out.Bytes(), "old");
}

TEST_F(EncodingBuiltins, InvalidInputGivesReplacementCharacters) {
    struct Case {
        const char* name;
        int mode;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // A lead byte with nothing after it: U+FFFD.
        {"StrToUnicode(", 1, "a\x81", "a\xEF\xBF\xBD"},
        {"StrToUnicode(", 0, "\x81", "\xFD\xFF"},
        // Broken UTF-8: one '?' per undecodable byte.
        {"UnicodeToStr(", 1,
         "\xFF\xFE"
         "a",
         "??a"},
        // A lone surrogate, and a character GBK cannot show (U+1F600).
        {"UnicodeToStr(", 0,
         std::string("\x00\xD8"
                     "a\x00",
                     4),
         "?a"},
        {"UnicodeToStr(", 0,
         std::string("\x3D\xD8\x00\xDE"
                     "b\x00",
                     6),
         "?b"},
        {"UnicodeToStr(", 2,
         "a\x80"
         "b",
         "a?b"},
    };
    for (const Case& c : cases) {
        TagVar& out = Null();
        if (std::string(c.name) == "StrToUnicode(") {
            Run(c.name, {&Text(c.input), &Int(c.mode), &out});
        } else {
            Run(c.name, {&Int(c.mode), &Text(c.input), &out});
        }
        EXPECT_EQ(out.Bytes(), c.expected) << c.name << c.mode;
    }
}

TEST_F(EncodingBuiltins, RoundTripsThroughEveryMode) {
    const std::string text = "Windrelle语音系统 100% +ok";
    for (int mode = 0; mode <= 4; ++mode) {
        TagVar& encoded = Null();
        ASSERT_GT(Run("StrToUnicode(", {&Text(text), &Int(mode), &encoded}), 0);
        TagVar& decoded = Null();
        EXPECT_EQ(Run("UnicodeToStr(", {&Int(mode), &encoded, &decoded}),
                  static_cast<int>(text.size()));
        EXPECT_EQ(decoded.Bytes(), text) << mode;
    }
}

}  // namespace
}  // namespace builtins_test
