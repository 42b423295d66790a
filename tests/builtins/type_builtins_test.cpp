/*
 * Tests the type built-ins Type(, Int(, Float(, Str( and Hex(, and the map walk GetMapItem(,
 * through the fixture's Run and Make. Run gives only the result, while Make returns the operation
 * itself, so a test can read its ValueCell after Run. Each case checks the return value and the
 * out cell together, and the refusal cases check that the out cell keeps its old text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/builtin_oper.h"
#include "tests/builtins/builtin_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

class TypeBuiltins : public BuiltinTest {};

TEST_F(TypeBuiltins, TypeWritesAndReturnsTheTypeCode) {
    // A Null cell becomes a map once an element is set, and Type( reports that map as code 4.
    TagVar& map = Null();
    map.Element(Int(1)).SetInt(5);
    const std::vector<std::pair<TagVar*, int>> cases = {
        {&Null(), 0}, {&Text("x"), 1}, {&Int(3), 2}, {&Float(1.5), 3}, {&map, 4}};
    for (auto [value, code] : cases) {
        // The out cell starts at -9, a value that no type code has, so a missing write would show.
        TagVar& out = Int(-9);
        EXPECT_EQ(Run("Type(", {value, &out}), code);
        EXPECT_EQ(out.ToInt(), code);
    }
}

TEST_F(TypeBuiltins, IntReadsHexadecimalDecimalAndTruncates) {
    struct Case {
        TagVar* value;
        int32_t expected;
    };
    // Covers the hex prefix in either case, "0x" with no digits read as 0, leading digits read up
    // to the first non-digit, and leading spaces before a sign. 0xFFFFFFFF wraps to -1 as int32,
    // and floats are cut toward zero, so -3.9 gives -3.
    const std::vector<Case> cases = {
        {&Text("0x1F"), 31},       {&Text("0X1f"), 31}, {&Text("0x"), 0},
        {&Text("12abc"), 12},      {&Text("x"), 0},     {&Text("  -42"), -42},
        {&Text("0xFFFFFFFF"), -1}, {&Text("0xg1"), 0},  {&Float(-3.9), -3},
        {&Float(7.99), 7},         {&Int(-5), -5},      {&Null(), 0},
    };
    for (const Case& c : cases) {
        TagVar& out = Null();
        EXPECT_EQ(Run("Int(", {c.value, &out}), c.expected) << c.value->ToText();
        // The out cell becomes an int whatever the input type, Null and text included.
        EXPECT_EQ(out.Type(), engine::kTypeInt);
        EXPECT_EQ(out.ToInt(), c.expected) << c.value->ToText();
    }
}

TEST_F(TypeBuiltins, FloatDropsCommasAndKeepsTheNumberAsItsValue) {
    TagVar& out = Null();
    auto op = Make("Float(", {&Text("1,234,567.25"), &out});
    // The return value is the integer part, while the out cell and the value cell keep the full
    // float.
    EXPECT_EQ(op->Run(), 1234567);
    EXPECT_EQ(out.Type(), engine::kTypeFloat);
    EXPECT_DOUBLE_EQ(out.FloatField(), 1234567.25);
    ASSERT_NE(op->ValueCell(), nullptr);
    EXPECT_EQ(op->ValueCell()->Type(), engine::kTypeFloat);
    EXPECT_DOUBLE_EQ(op->ValueCell()->FloatField(), 1234567.25);

    // Only the first 80 bytes are read: 79 commas and the digit 1.
    EXPECT_EQ(Run("Float(", {&Text(std::string(79, ',') + "12"), &out}), 1);
    // An int input is taken as a float of the same value.
    EXPECT_EQ(Run("Float(", {&Int(-4), &out}), -4);
    EXPECT_DOUBLE_EQ(out.FloatField(), -4.0);
}

TEST_F(TypeBuiltins, StrFormatsNumbersAndCopiesTexts) {
    TagVar& map = Null();
    map.Element(Int(1)).SetText("x");
    struct Case {
        TagVar* value;
        int32_t width;
        int32_t precision;
        std::string expected;
    };
    // A positive width pads on the left and a negative one on the right. Text is copied as it is,
    // whatever the width and precision. Null formats as a float of 0, and a map gives its own
    // ToText.
    const std::vector<Case> cases = {
        {&Float(3.14159), 0, 2, "3.14"},
        {&Float(3.14159), 8, 2, "    3.14"},
        {&Float(3.14159), -8, 2, "3.14    "},
        {&Text("abc"), 5, 5, "abc"},
        {&Int(42), 0, 0, "42"},
        {&Null(), 0, 1, "0.0"},
        {&map, 3, 3, map.ToText()},
    };
    for (const Case& c : cases) {
        TagVar& out = Null();
        auto op = Make("Str(", {c.value, &Int(c.width), &Int(c.precision), &out});
        EXPECT_EQ(op->Run(), 0);
        EXPECT_EQ(out.Bytes(), c.expected);
        // The operation's value cell holds the same text as the out cell.
        EXPECT_EQ(op->ValueCell()->Bytes(), c.expected);
    }
}

TEST_F(TypeBuiltins, StrAndHexRefuseTextsPastTheBound) {
    TagVar& out = Text("kept");
    // 100 << 20 is 104857600, a width past the text bound, so Str( returns kResultTooLong and
    // writes nothing.
    auto op = Make("Str(", {&Float(1.0), &Int(100 << 20), &Int(2), &out});
    EXPECT_EQ(op->Run(), builtins::kResultTooLong);
    EXPECT_EQ(out.Bytes(), "kept");
    // A precision past the bound is refused in the same way.
    EXPECT_EQ(Run("Str(", {&Float(1.0), &Int(0), &Int(100 << 20), &out}), builtins::kResultTooLong);
    // A width of INT32_MIN is refused too.
    EXPECT_EQ(Run("Hex(", {&Int(1), &Int(INT32_MIN), &out}), builtins::kResultTooLong);
    EXPECT_EQ(out.Bytes(), "kept");
}

TEST_F(TypeBuiltins, HexIsLowerCaseAndZeroPadded) {
    struct Case {
        TagVar* value;
        int32_t width;
        std::string expected;
    };
    // Digits are written in lower case, and zeros are added in front up to the width. -1 is shown
    // as its 32 bits, and a width smaller than the digits cuts nothing. The text "300" is read as
    // a number and gives 12c, and 16.7 is cut to 16, which gives "010".
    const std::vector<Case> cases = {
        {&Int(255), 4, "00ff"},   {&Int(-1), 0, "ffffffff"}, {&Int(26), 0, "1a"},
        {&Text("300"), 1, "12c"}, {&Float(16.7), 3, "010"},
    };
    for (const Case& c : cases) {
        TagVar& out = Null();
        EXPECT_EQ(Run("Hex(", {c.value, &Int(c.width), &out}), 0);
        EXPECT_EQ(out.Bytes(), c.expected);
    }
}

// Entries are set in mixed order, but the walk below goes by position: int keys in ascending order
// first, then text keys, then the float key.
TEST_F(TypeBuiltins, GetMapItemWalksEntriesInPositionOrder) {
    TagVar& map = Null();
    map.Element(Int(2)).SetText("two");
    map.Element(Text("b")).SetText("bee");
    map.Element(Float(1.5)).SetText("float");
    map.Element(Text("a")).SetText("ay");
    map.Element(Int(1)).SetText("one");
    struct Expect {
        std::string key;
        int keyType;
        std::string value;
    };
    const std::vector<Expect> order = {{"1", engine::kTypeInt, "one"},
                                       {"2", engine::kTypeInt, "two"},
                                       {"a", engine::kTypeString, "ay"},
                                       {"b", engine::kTypeString, "bee"},
                                       {"1.5", engine::kTypeFloat, "float"}};
    for (size_t i = 0; i < order.size(); ++i) {
        TagVar& key = Null();
        TagVar& value = Null();
        // Each position returns its own index, and the key cell takes the key's type as well as
        // its text.
        EXPECT_EQ(Run("GetMapItem(", {&map, &Int(static_cast<int32_t>(i)), &key, &value}),
                  static_cast<int>(i));
        EXPECT_EQ(key.Type(), order[i].keyType);
        EXPECT_EQ(key.ToText(), order[i].key);
        EXPECT_EQ(value.Bytes(), order[i].value);
    }
    TagVar& key = Text("untouched");
    // A position past the end or below zero returns -2, and a value that is not a map returns -1;
    // in each case the key cell is left untouched.
    EXPECT_EQ(Run("GetMapItem(", {&map, &Int(5), &key, &Null()}), -2);
    EXPECT_EQ(Run("GetMapItem(", {&map, &Int(-1), &key, &Null()}), -2);
    EXPECT_EQ(Run("GetMapItem(", {&Text("no map"), &Int(0), &key, &Null()}), -1);
    EXPECT_EQ(key.Bytes(), "untouched");
}

}  // namespace
}  // namespace builtins_test
