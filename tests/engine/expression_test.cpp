// Expressions: operator meanings, precedence, flattening, the short forms
// and every compile message.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "engine/assignment_shortcuts.h"
#include "engine/calculate.h"
#include "engine/expression_compiler.h"
#include "engine/map_registry.h"
#include "engine/text_limit.h"
#include "engine/variable_table.h"

namespace {

using engine::kTypeFloat;
using engine::kTypeInt;
using engine::kTypeMap;
using engine::kTypeNull;
using engine::kTypeString;
using engine::ShortcutStatus;
using engine::TagComplexExpre;
using engine::TagVar;
using engine::VariableTable;

// One case for ExpectValues: the expression, the expected type constant and the expected ToText
// form. That form shows floats with a trailing point ("5.") and null as "NULL".
struct ValueCase {
    const char* text;
    int type;
    const char* value;  // the text form of the result
};

// Builds a fresh main variable table for each test, with a, b, c, s, f and digits defined. Tests
// compile into x or into other cells of that table.
class ExpressionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::MainTableSetup setup;
        setup.scriptFile = "main.kvs";
        main_ = std::make_unique<VariableTable>(setup);
        Int("a", 3);
        Int("b", 4);
        Int("c", 5);
        Text("s", "ab");
        Float("f", 2.5);
        // digits is a text that reads as a number, for the cases where a text takes part in
        // arithmetic.
        Text("digits", "3");
    }
    // function_ is released before main_, since a function table is built over main_. After both
    // are gone no map object may be alive, which is why the map tests set their map cells back to
    // integers.
    void TearDown() override {
        function_.reset();
        main_.reset();
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), 0u);
    }

    // Finds the name or creates it in main_. Later calls return the same cell, so setting a value
    // again just overwrites it.
    TagVar& Var(const char* name) {
        TagVar* cell = main_->FindName(name);
        return cell ? *cell : main_->CreateVariable(name, nullptr);
    }
    void Int(const char* name, int value) { Var(name).SetInt(value); }
    void Float(const char* name, double value) { Var(name).SetFloat(value); }
    void Text(const char* name, const char* value) { Var(name).SetText(value); }
    // m[key] = value with an integer key.
    void Put(const char* map, int key, const char* value) {
        TagVar k;
        k.SetInt(key);
        // A null value still stores an element at the key, and that key counts in the map's
        // length.
        if (value == nullptr) {
            Var(map).Element(k).SetNull();
        } else {
            Var(map).Element(k).SetText(value);
        }
    }

    // Compiles text into x (holding 99 before) and runs it.
    TagVar& Eval(const std::string& text) {
        TagVar& x = Var("x");
        // The 99 lets a case tell an untouched destination apart from one that was written.
        x.SetInt(99);
        std::string error;
        // EvaluateExpression compiles and runs in one call. On failure the error text goes into
        // the assertion message.
        EXPECT_TRUE(engine::EvaluateExpression(*main_, text, x, &error)) << text << ": " << error;
        return x;
    }
    // Evaluates each case and checks the result's type and text form.
    template <size_t N>
    void ExpectValues(const ValueCase (&cases)[N]) {
        for (const ValueCase& c : cases) {
            TagVar& x = Eval(c.text);
            EXPECT_EQ(x.Type(), c.type) << c.text;
            EXPECT_EQ(x.ToText(), c.value) << c.text;
        }
    }
    // Expects the compile to fail and returns the compiler's error text for comparison.
    std::string CompileError(const std::string& text) {
        TagComplexExpre compiler(*main_);
        EXPECT_FALSE(compiler.Compile(text, Var("x"), nullptr)) << text;
        return compiler.Error();
    }

    std::unique_ptr<VariableTable> main_;
    // Filled only by FunctionScope.
    std::unique_ptr<VariableTable> function_;
};

TEST_F(ExpressionTest, OperatorsByType) {
    // Integer division truncates toward zero (-10 / 4 is -2), and % takes the left sign (-7 % 3 is
    // -1, 7 % -3 is 1) after truncating floats (7.9 % 3 is 7 % 3 = 1). '+' follows the left
    // operand: text plus anything appends, while a number plus text converts the text. Text * n
    // repeats the text, giving empty for n <= 0. Integers wrap at 32 bits, and a literal that is
    // too long saturates to 2147483647.
    const ValueCase cases[] = {
        // arithmetic and its types
        {"10 / 4", kTypeInt, "2"},
        {"10 / 4.0", kTypeFloat, "2.5"},
        {"-10 / 4", kTypeInt, "-2"},
        {"10 / 0.002", kTypeFloat, "5000."},
        {"-7 % 3", kTypeInt, "-1"},
        {"7 % -3", kTypeInt, "1"},
        {"7.9 % 3", kTypeInt, "1"},
        {"a - b", kTypeInt, "-1"},
        {"f - 1", kTypeFloat, "1.5"},
        {"f * 2", kTypeFloat, "5."},
        {"a * b", kTypeInt, "12"},
        // "+" by the left operand's type
        {"s + s", kTypeString, "abab"},
        {"s + 1", kTypeString, "ab1"},
        {"s + -12", kTypeString, "ab-12"},
        {"s + f", kTypeString, "ab2.5"},
        {"s + NULL", kTypeString, "ab"},
        {"1 + \"2\"", kTypeInt, "3"},
        {"1.5 + \"2\"", kTypeFloat, "3.5"},
        {"NULL + 1", kTypeInt, "1"},
        // string repetition
        {"s * 3", kTypeString, "ababab"},
        {"s * 0", kTypeString, ""},
        {"s * -2", kTypeString, ""},
        {"digits * 2", kTypeString, "33"},
        {"s * 1.5", kTypeFloat, "0."},
        // prefix operators
        {"-a", kTypeInt, "-3"},
        {"-f", kTypeFloat, "-2.5"},
        {"- 5", kTypeInt, "-5"},
        {"-digits", kTypeInt, "-3"},
        {"!0", kTypeInt, "1"},
        {"!s", kTypeInt, "1"},
        {"~0", kTypeInt, "-1"},
        {"--5", kTypeInt, "5"},
        {"+a", kTypeInt, "3"},
        // comparisons and logic give 1 or 0
        {"\"abc\" == 0", kTypeInt, "1"},
        {"\"5\" == \"5.0\"", kTypeInt, "0"},
        {"\"10\" > \"9\"", kTypeInt, "0"},
        {"10 > \"9\"", kTypeInt, "1"},
        {"3 >= 3", kTypeInt, "1"},
        {"2 <= 1", kTypeInt, "0"},
        {"a != 3", kTypeInt, "0"},
        {"NULL == 0", kTypeInt, "0"},
        {"2 && s", kTypeInt, "0"},
        {"0 || digits", kTypeInt, "1"},
        // bitwise and shifts
        {"6 & 3", kTypeInt, "2"},
        {"6 | 1", kTypeInt, "7"},
        {"1 ^ 3", kTypeInt, "2"},
        {"1 << 33", kTypeInt, "2"},
        {"-8 >> 1", kTypeInt, "-4"},
        {"-1 >> 40", kTypeInt, "-1"},
        {"1 << -1", kTypeInt, "-2147483648"},
        // 32-bit wrap-around
        {"2147483647 + 1", kTypeInt, "-2147483648"},
        {"-2147483648 - 1", kTypeInt, "2147483647"},
        {"65536 * 65536", kTypeInt, "0"},
        {"-2147483648 / -1", kTypeInt, "-2147483648"},
        {"-2147483648 % -1", kTypeInt, "0"},
        {"-(-2147483648)", kTypeInt, "-2147483648"},
        {"99999999999", kTypeInt, "2147483647"},
        // literals
        {"\"a\\\"b\\\\c\\q\"", kTypeString, "a\"b\\c\\q"},
        {"1.", kTypeFloat, "1."},
        {"NULL", kTypeNull, "NULL"},
        {"(((a)))", kTypeInt, "3"},
    };
    // Shift counts act modulo 32: 1 << 33 shifts by 1 to give 2, and 1 << -1 shifts by 31 to give
    // -2147483648. "10" > "9" compares as text and gives 0, while 10 > "9" compares as numbers and
    // gives 1.
    ExpectValues(cases);
}

// Text equality is what strcmp() says, whether the texts are short (compared
// by length and bytes first) or long: up to a zero byte, a text with a zero
// inside equals its first part.
TEST_F(ExpressionTest, TextEquality) {
    Text("long", "interactive voice response");
    Var("zero").AppendBytes("ab\0x", 4);  // "ab", a zero, "x"
    Var("zero2").AppendBytes("ab\0y", 4);
    // zero == s holds although the byte lengths differ (4 against 2), because only the bytes
    // before the zero take part. For the same reason zero and zero2 are equal despite 'x' and 'y'.
    const ValueCase cases[] = {
        {"s == \"ab\"", kTypeInt, "1"},
        {"\"\" == \"\"", kTypeInt, "1"},
        {"\"main\" == \"mail\"", kTypeInt, "0"},
        {"\"main\" == \"nain\"", kTypeInt, "0"},
        {"\"#\" == \"\"", kTypeInt, "0"},
        {"\"main\" == \"mains\"", kTypeInt, "0"},
        {"\"abcdefghijklmnop\" == \"abcdefghijklmnop\"", kTypeInt, "1"},    // 16 bytes
        {"\"abcdefghijklmnopq\" == \"abcdefghijklmnopq\"", kTypeInt, "1"},  // 17
        {"long == \"interactive voice responsf\"", kTypeInt, "0"},
        {"long == \"interactive voice response\"", kTypeInt, "1"},
        {"zero == s", kTypeInt, "1"},
        {"zero == zero2", kTypeInt, "1"},
        {"zero != zero2", kTypeInt, "0"},
    };
    ExpectValues(cases);
}

TEST_F(ExpressionTest, Precedence) {
    // && and || share one level and bind left to right, so 1 || 0 && 0 is (1 || 0) && 0, which is
    // 0. Comparisons bind tighter than &, and + tighter than <<. "a -1" is a subtraction, not a
    // and a negative literal.
    const ValueCase cases[] = {
        {"1 + 2 * 3", kTypeInt, "7"},   {"(1 + 2) * 3", kTypeInt, "9"},
        {"1 || 0 && 0", kTypeInt, "0"},                                 // one level, left to right
        {"0 && 0 || 1", kTypeInt, "1"}, {"1 == 1 & 0", kTypeInt, "0"},  // (1 == 1) & 0
        {"1 & 1 == 0", kTypeInt, "0"},                                  // 1 & (1 == 0)
        {"2 + 3 << 1", kTypeInt, "10"},                                 // (2 + 3) << 1
        {"1 << 2 > 3", kTypeInt, "1"},                                  // (1 << 2) > 3
        {"10 - 2 - 3", kTypeInt, "5"},  {"16 / 4 / 2", kTypeInt, "2"},
        {"2 * -3 + 1", kTypeInt, "-5"}, {"-a * 2", kTypeInt, "-6"},
        {"1 < 2 == 1", kTypeInt, "1"},  {"a-1", kTypeInt, "2"},
        {"a -1", kTypeInt, "2"},        {"(a)-1", kTypeInt, "2"},
        {"a; b", kTypeInt, "3"},  // ";" ends the expression
    };
    ExpectValues(cases);
}

TEST_F(ExpressionTest, UncomputableDivisionLeavesTheDestination) {
    for (const char* text :
         {"10 / 0", "10 / 0.0005", "10 / -0.001", "10 % 0", "10 % 0.5", "s / s", "s - s"}) {
        TagVar& x = Eval(text);
        EXPECT_EQ(x.Type(), kTypeInt) << text;
        EXPECT_EQ(x.ToInt(), 99) << text;
    }
}

// Every operator that grows a text stops at the one text bound (MAX_TEXT_SIZE, here 1 KiB):
// the result is the empty text, never a silent 0 (t = s * 1100000000 left t as it was) nor
// a text cut short (s = s + s stopped growing silently at 2 GB).
TEST_F(ExpressionTest, TextGrowthStopsAtTheTextBoundWithTheEmptyText) {
    // Sets the text bound to 1024 bytes for this test and resets it to 0 when the test ends, even
    // when an ASSERT leaves early.
    struct Bound {
        Bound() { engine::SetMaxTextBytes(1024); }
        ~Bound() { engine::SetMaxTextBytes(0); }
    } bound;
    // k is 600 bytes, so k + k (1200) passes the bound while k plus a short piece stays under it.
    const std::string k(600, 'k');
    Var("k").SetBytes(k.data(), k.size());
    const struct {
        const char* text;
        int length;
    } cases[] = {
        {"s * 512", 1024},       {"s * 513", 0},     {"s * 1100000000", 0},
        {"s * 2147483647", 0},   {"k + k", 0},       {"k + s", 602},
        {"k + 1234567", 607},    {"k + 2.5", 603},   {"(k + s) * 1", 602},
        {"s + k + s + k", 0},    {"s + s + s + s + s", 10},
    };
    // s is 2 bytes, so s * 512 is exactly 1024 and fits, while s * 513 would be 1026 and gives the
    // empty text. k + 1234567 appends 7 digits for 607. In s + k + s + k the running length goes
    // 602, 604, then 1204, so the whole result is empty.
    for (const auto& c : cases) {
        TagVar& x = Eval(c.text);
        EXPECT_EQ(x.Type(), kTypeString) << c.text;
        EXPECT_EQ(x.Length(), c.length) << c.text;
    }
    // y = y + y in place doubles up to the bound, then gives the empty text.
    TagVar& y = Var("y");
    y.SetText("ab");
    std::string error;
    // Nine doublings of "ab" give 2 * 2^9 = 1024 bytes, exactly the bound. The tenth would need
    // 2048 and leaves y an empty text.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(engine::EvaluateExpression(*main_, "y + y", y, &error)) << error;
    EXPECT_EQ(y.Length(), 1024);
    ASSERT_TRUE(engine::EvaluateExpression(*main_, "y + y", y, &error));
    EXPECT_EQ(y.Type(), kTypeString);
    EXPECT_EQ(y.Length(), 0);
}

TEST_F(ExpressionTest, FlatteningWritesTheTargetDirectly) {
    TagComplexExpre compiler(*main_);
    TagVar& x = Var("x");
    const size_t size = main_->Size();
    // a + b * c becomes two calculations: b * c into the temporary __m0, then a + __m0 straight
    // into x. The last step needs no kept temporary.
    ASSERT_TRUE(compiler.Compile("a + b * c", x, nullptr));
    auto& calcs = compiler.Calculations();
    ASSERT_EQ(calcs.size(), 2u);
    EXPECT_EQ(calcs[0].op, '*');
    EXPECT_EQ(calcs[0].left, main_->FindName("b"));
    EXPECT_STREQ(calcs[0].dest->Name(), "__m0");
    EXPECT_EQ(calcs[1].op, '+');
    EXPECT_EQ(calcs[1].right, calcs[0].dest);
    EXPECT_EQ(calcs[1].dest, &x);
    // The temporary of the last calculation left the table again.
    EXPECT_EQ(main_->FindName("__m1"), nullptr);
    // The table grew only by __m0, but the counter stands at 2 because __m1 was also numbered.
    EXPECT_EQ(main_->Size(), size + 1);
    EXPECT_EQ(main_->TemporaryCounter(), 2);

    // Post-order: left operand, right operand, operator.
    ASSERT_TRUE(compiler.Compile("(a - b) * (c + 1)", x, nullptr));
    ASSERT_EQ(calcs.size(), 3u);
    EXPECT_EQ(calcs[0].op, '-');
    EXPECT_EQ(calcs[1].op, '+');
    EXPECT_EQ(calcs[2].op, '*');
    // The multiply reads the two temporaries written by the earlier steps, so the order of calcs
    // is the order of evaluation.
    EXPECT_EQ(calcs[2].left, calcs[0].dest);
    EXPECT_EQ(calcs[2].right, calcs[1].dest);

    // A single operand is one copy.
    ASSERT_TRUE(compiler.Compile("a", x, nullptr));
    ASSERT_EQ(calcs.size(), 1u);
    EXPECT_EQ(calcs[0].op, engine::kOpCopy);

    // TakeExpre hands the compiled calculations over as a runnable expression. Its Run returns 1,
    // and its result points at the target x.
    std::unique_ptr<engine::TagExpre> expre = compiler.TakeExpre();
    x.SetInt(0);
    EXPECT_EQ(expre->Run(), 1);
    EXPECT_EQ(expre->result, &x);
    EXPECT_EQ(x.ToInt(), 3);
}

TEST_F(ExpressionTest, TargetElement) {
    TagVar key;
    key.SetText("k");
    TagComplexExpre compiler(*main_);
    TagVar& m = Var("m");
    // Passing a key compiles into m["k"]. Running it turns m into a map holding 3 + 4 * 5 = 23 at
    // that key, and the trailing ';' ends the text.
    ASSERT_TRUE(compiler.Compile("a + b * c;", m, &key));
    compiler.TakeExpre()->Run();
    EXPECT_EQ(m.Type(), kTypeMap);
    EXPECT_EQ(m.ElementForRead(key).ToInt(), 23);
    // Setting m back to an integer releases the map, which the live-count check in TearDown
    // requires.
    m.SetInt(0);
}

TEST_F(ExpressionTest, TargetByNameIsCreatedOnlyOnSuccess) {
    TagComplexExpre compiler(*main_);
    // A compile that fails on an unknown name leaves no y behind. The later success creates y with
    // the description "note", and the run gives 3 * 2 + 1 = 7.
    EXPECT_FALSE(compiler.Compile("nope + 1", "y", nullptr, "note"));
    EXPECT_EQ(main_->FindName("y"), nullptr);
    ASSERT_TRUE(compiler.Compile("a * 2 + 1", "y", nullptr, "note"));
    TagVar* y = main_->FindName("y");
    ASSERT_NE(y, nullptr);
    EXPECT_STREQ(y->Description(), "note");
    compiler.TakeExpre()->Run();
    EXPECT_EQ(y->ToInt(), 7);
}

TEST_F(ExpressionTest, MapOperators) {
    // a = {1: "x", 2: NULL}, b = {2: "y", 3: "z"}
    Put("ma", 1, "x");
    Put("ma", 2, nullptr);
    Put("mb", 2, "y");
    Put("mb", 3, "z");
    TagVar k;
    struct Case {
        const char* text;
        const char* entries;  // the values at keys 1, 2, 3
    } cases[] = {
        {"ma + mb", "x y z"},
        {"ma - mb", "x NULL NULL"},
        {"ma * mb", "NULL y NULL"},
    };
    // Each result is a new map, never ma's own. - keeps only key 1, the one ma has and mb lacks.
    // Both + and * show mb's y at key 2, and * keeps nothing else.
    for (const Case& c : cases) {
        TagVar& x = Eval(c.text);
        ASSERT_EQ(x.Type(), kTypeMap) << c.text;
        std::string seen;
        for (int i = 1; i <= 3; ++i) {
            k.SetInt(i);
            seen += (i > 1 ? " " : "") + x.ElementForRead(k).ToText();
        }
        EXPECT_EQ(seen, c.entries) << c.text;
        EXPECT_NE(x.MapHandle(), Var("ma").MapHandle()) << c.text;
    }
    EXPECT_EQ(Var("x").Length(), 1);  // the intersection holds only key 2

    // Element reads never create; >> erases and gives the map itself.
    EXPECT_EQ(Eval("ma[1]").ToText(), "x");
    EXPECT_EQ(Eval("ma[7]").Type(), kTypeNull);
    // Indexing a text gives NULL rather than a character. None of these reads added a key to ma.
    EXPECT_EQ(Eval("s[1]").Type(), kTypeNull);
    EXPECT_EQ(Var("ma").Length(), 2);
    // >> removes key 1 from ma, and the result shares ma's map handle.
    TagVar& x = Eval("ma >> 1");
    EXPECT_EQ(x.MapHandle(), Var("ma").MapHandle());
    EXPECT_EQ(Var("ma").Length(), 1);
    // A string plus a map has no meaning: x keeps its value.
    EXPECT_EQ(Eval("s + ma").ToInt(), 99);
    // ma and mb go back to integers so that no map object outlives the test. x let go of its map
    // when Eval set it to 99.
    Var("ma").SetInt(0);
    Var("mb").SetInt(0);
}

TEST_F(ExpressionTest, NestedElementReads) {
    // m[1] = {2: "deep"}, then m[1][2] and m[x - 2][1 + 1]
    TagVar one, two;
    one.SetInt(1);
    two.SetInt(2);
    Var("m").Element(one).Element(two).SetText("deep");
    EXPECT_EQ(Eval("m[1][2]").ToText(), "deep");
    Int("i", 3);
    // The index expressions are computed: i - 2 is 1 and 1 + 1 is 2, so the read reaches the same
    // element.
    EXPECT_EQ(Eval("m[i - 2][1 + 1] + \"!\"").ToText(), "deep!");
    // Overwriting the only holder of a map with one of its elements.
    TagVar& m = Var("m");
    // m is both read and written: the element's text ends up in m, although m's map was its only
    // holder.
    ASSERT_TRUE(engine::EvaluateExpression(*main_, "m[1][2]", m));
    EXPECT_EQ(m.ToText(), "deep");
}

TEST_F(ExpressionTest, SingleEqualWarnsAndCompares) {
    TagComplexExpre compiler(*main_);
    // A single '=' compiles as a comparison with a warning, so a = 3 gives 1. With '==' the
    // warning is empty.
    ASSERT_TRUE(compiler.Compile("a = 3", Var("x"), nullptr));
    EXPECT_EQ(compiler.Warning(), "'='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较");
    compiler.TakeExpre()->Run();
    EXPECT_EQ(Var("x").ToInt(), 1);
    ASSERT_TRUE(compiler.Compile("a == 3", Var("x"), nullptr));
    EXPECT_EQ(compiler.Warning(), "");
}

TEST_F(ExpressionTest, CompileMessages) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "语法错误, 表达式为空！"},
        {"  ;a", "语法错误, 表达式为空！"},
        {"a b", "语法错误, 缺少操作符:a b"},
        {"1 + 2  \"x\"", "语法错误, 缺少操作符:1 + 2 \"x\""},
        {"(a) b", "语法错误, 缺少操作符:(a) b"},
        {"a\"x\"", "语法错误, 缺少操作符!"},
        {"12ab + 1", "语法错误, 缺少操作符!"},
        {"a + 啊", "非法字符"},
        {"(1 + 2", "(1 + 2没有匹配的括号 "},
        {"1 + 2)", "1 + 2)没有匹配的括号 "},
        {"s[1", "s[1没有匹配的括号 "},
        {"s[1)", "s[1)没有匹配的括号 "},
        {"a(1)", "复杂表达式内暂不支持函数调用 "},
        {"a + (1) (2)", "复杂表达式内暂不支持函数调用 "},
        {"Strstr(a, \"x\") + 1", "复杂表达式内暂不支持函数调用 "},
        {"1 + nosuch(2)", "复杂表达式内暂不支持函数调用 "},
        {"zz + 1", "表达式中的变量没有预先赋值:zz"},
        {"0 && zz", "表达式中的变量没有预先赋值:zz"},
        {"a'b + 1", "语法错误:a'b"},
        {"{ + 1", "语法错误:{"},
        {"1 , 2", "语法错误:,"},
        {"1 +", "没有可操作的变量."},
        {"*", "没有可操作的变量."},
        {"a + * b", "没有可操作的变量."},
        {"()", "没有可操作的变量."},
        {"\"abc", "语法错误: 字符串没有结束"},
        {"\"ab\\\"", "语法错误: 字符串没有结束"},
    };
    // Each bad text must give exactly the listed message. Several messages repeat the source text,
    // and some end with a space.
    for (const Case& c : cases) {
        EXPECT_EQ(CompileError(c.text), c.message) << c.text;
    }
    // Nesting deeper than the parser takes is a syntax error, not a crash.
    std::string deep = std::string(200, '(') + "1" + std::string(200, ')');
    EXPECT_EQ(CompileError(deep), "语法错误:" + deep);
    // Sixty levels of brackets still compile, and the result is a's value, 3.
    std::string fine = std::string(60, '(') + "a" + std::string(60, ')');
    EXPECT_EQ(Eval(fine).ToInt(), 3);
}

TEST_F(ExpressionTest, GbkTrailByteInsideStringLiteral) {
    // The second byte of this two-byte character is a backslash.
    const std::string text = "\"\x95\\\" + 1";
    // The backslash after 0x95 belongs to the two-byte character and escapes nothing. So the quote
    // after it closes the literal, and + 1 appends "1".
    EXPECT_EQ(Eval(text).Bytes(), std::string_view("\x95\\1"));
}

TEST_F(ExpressionTest, SingleOperatorForm) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"a", "3"},        {"a + b", "7"},   {"-a", "-3"},     {"!a", "0"},
        {"a * -5", "-15"}, {"s[1]", "NULL"}, {"a = 3", "1"},   {"\"a,b:c\" + 1", "a,b:c1"},
        {"+s", "ab"},      {"a % 0", "99"},  {"a >= 3;", "1"},
    };
    // Every case compiles to one calculation whose Run returns 1. "a % 0" still returns 1 but
    // leaves x at 99, and operator characters inside "a,b:c" do not count.
    for (const Case& c : cases) {
        TagVar& x = Var("x");
        x.SetInt(99);
        engine::SingleOperatorResult r = engine::CompileSingleOperator(*main_, c.text, x, nullptr);
        ASSERT_EQ(r.status, ShortcutStatus::kCompiled) << c.text << ": " << r.message;
        EXPECT_EQ(r.calculation.Run(), 1);
        EXPECT_EQ(x.ToText(), c.value) << c.text;
    }
    // One calculation, no temporaries.
    const int counter = main_->TemporaryCounter();
    engine::CompileSingleOperator(*main_, "a * b", Var("x"), nullptr);
    EXPECT_EQ(main_->TemporaryCounter(), counter);

    // x = x + 1 into x itself, and x[1] = x + 1 reads x before x turns into a map.
    Int("n", 5);
    // n + 1 into n, run twice, takes n from 5 to 6 to 7.
    auto r = engine::CompileSingleOperator(*main_, "n + 1", Var("n"), nullptr);
    r.calculation.Run();
    r.calculation.Run();
    EXPECT_EQ(Var("n").ToInt(), 7);
    TagVar one;
    one.SetInt(1);
    // With key 1, n is read as 7 before it becomes a map, so n[1] is 8. In the same way a[1] = a
    // stores 3.
    r = engine::CompileSingleOperator(*main_, "n + 1", Var("n"), &one);
    r.calculation.Run();
    EXPECT_EQ(Var("n").ElementForRead(one).ToInt(), 8);
    r = engine::CompileSingleOperator(*main_, "a", Var("a"), &one);
    r.calculation.Run();
    EXPECT_EQ(Var("a").ElementForRead(one).ToInt(), 3);
    // Both map cells go back to integers for the live-map check in TearDown.
    Var("n").SetInt(0);
    Var("a").SetInt(0);
}

TEST_F(ExpressionTest, SingleOperatorMessages) {
    struct Case {
        const char* text;
        ShortcutStatus status;
        const char* message;
    } cases[] = {
        {"a ' b", ShortcutStatus::kError, "不支持的操作符"},
        {"a , b", ShortcutStatus::kError, "不支持的操作符"},
        {"a:b", ShortcutStatus::kError, "不支持的操作符"},
        {"a ? b", ShortcutStatus::kError, "不支持的操作符"},
        {"a + b * c", ShortcutStatus::kNotApplicable, "操作符错误: 出现多个操作符"},
        {"-a + b", ShortcutStatus::kNotApplicable, "操作符错误: 出现多个操作符"},
        {"(a)", ShortcutStatus::kNotApplicable, "操作符错误: 出现多个操作符"},
        {"s[a + 1]", ShortcutStatus::kNotApplicable, "操作符错误: 出现多个操作符"},
        {"\"abc", ShortcutStatus::kError, "语法错误: 字符串没有结束"},
        {"a b", ShortcutStatus::kError, "语法错误: 缺少操作符"},
        {"a + b c", ShortcutStatus::kError, "语法错误: 缺少操作符"},
        {"zz", ShortcutStatus::kError, "表达式中的变量没有预先赋值:zz"},
        {"a +", ShortcutStatus::kError, "语法错误"},
        {"* a", ShortcutStatus::kError, "语法错误"},
        {"", ShortcutStatus::kError, "语法错误"},
        {"s[1", ShortcutStatus::kError, "语法错误"},
    };
    // kNotApplicable marks texts with more than one operator, where brackets and an index holding
    // an expression count too. kError marks texts this form rejects outright.
    for (const Case& c : cases) {
        auto r = engine::CompileSingleOperator(*main_, c.text, Var("x"), nullptr);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
}

TEST_F(ExpressionTest, LongSumEqualsTheNestedForm) {
    Int("i", 7);
    Text("t", "z");
    Var("nul").SetNull();
    const char* rows[][2] = {
        {"a + b + c + i + 1", "(((a + b) + c) + i) + 1"},
        {"s + a + f + nul + i", "(((s + a) + f) + nul) + i"},
        {"a + s + f + t + b", "(((a + s) + f) + t) + b"},
        {"f + a + 2147483647 + 1", "((f + a) + 2147483647) + 1"},
        {"2147483647 + a + b + 1", "((2147483647 + a) + b) + 1"},
    };
    for (const auto& row : rows) {
        TagVar& sum = Var("sum");
        // CompileMulPlus builds one operation over all the operands, and its Run returns the
        // operand count. Its result must match the nested left-to-right form in both type and
        // text, including the type changes that text and float operands cause along the chain and
        // the 32-bit wrap.
        auto r = engine::CompileMulPlus(*main_, row[0], sum, nullptr);
        ASSERT_EQ(r.status, ShortcutStatus::kCompiled) << row[0] << r.message;
        sum.SetInt(99);
        EXPECT_EQ(r.operation->Run(), r.operation->count);
        TagVar& nested = Eval(row[1]);
        EXPECT_EQ(sum.Type(), nested.Type()) << row[0];
        EXPECT_EQ(sum.ToText(), nested.ToText()) << row[0];
    }
}

TEST_F(ExpressionTest, LongSumLimits) {
    // chain(n) builds "a + 1 + ... + 1;" with n operands.
    auto chain = [](int operands) {
        std::string text = "a";
        for (int i = 1; i < operands; ++i)
            text += " + 1";
        return text + ";";
    };
    TagVar& x = Var("x");
    // Three operands, any other operator, or a bracket make the long-sum form not applicable, so
    // the general compiler must be used.
    EXPECT_EQ(engine::CompileMulPlus(*main_, chain(3), x, nullptr).status,
              ShortcutStatus::kNotApplicable);
    EXPECT_EQ(engine::CompileMulPlus(*main_, "a + b * c + a + b", x, nullptr).status,
              ShortcutStatus::kNotApplicable);
    EXPECT_EQ(engine::CompileMulPlus(*main_, "a + (b) + c + a", x, nullptr).status,
              ShortcutStatus::kNotApplicable);
    // Forty operands are the most allowed: a plus 39 ones is 3 + 39 = 42. Forty-one is an error.
    auto forty = engine::CompileMulPlus(*main_, chain(40), x, nullptr);
    ASSERT_EQ(forty.status, ShortcutStatus::kCompiled);
    forty.operation->Run();
    EXPECT_EQ(x.ToInt(), 42);
    auto tooMany = engine::CompileMulPlus(*main_, chain(41), x, nullptr);
    EXPECT_EQ(tooMany.status, ShortcutStatus::kError);
    EXPECT_EQ(tooMany.message, "语法错误");
    auto unknown = engine::CompileMulPlus(*main_, "a + b + c + zz", x, nullptr);
    EXPECT_EQ(unknown.message, "表达式中的变量没有预先赋值:zz");

    // Fewer than three operands: the run does nothing.
    engine::TagMulPlus two;
    two.count = 2;
    two.operands[0] = two.operands[1] = &Var("a");
    two.dest = &x;
    x.SetInt(99);
    // Run returns -1, and x keeps 99.
    EXPECT_EQ(two.Run(), -1);
    EXPECT_EQ(x.ToInt(), 99);
}

TEST_F(ExpressionTest, FunctionScope) {
    // The function table is built over main_: the parameter a hides main's a, and b is found in
    // main_.
    function_ = std::make_unique<VariableTable>(*main_);
    function_->AddParameter("a");
    function_->Parameter(0).SetInt(10);
    function_->CreateVariable("loc", nullptr).SetInt(1);
    TagVar& y = function_->CreateVariable("y", nullptr);
    // The parameter a hides the global a; b is the global one.
    ASSERT_TRUE(engine::EvaluateExpression(*function_, "a * 100 + b + loc", y));
    // 10 * 100 + 4 + 1 = 1005.
    EXPECT_EQ(y.ToInt(), 1005);

    // Temporaries count on across main and function; each lives in its own table.
    TagComplexExpre inMain(*main_);
    TagComplexExpre inFunction(*function_);
    ASSERT_TRUE(inMain.Compile("a * b * c", Var("x"), nullptr));
    ASSERT_TRUE(inFunction.Compile("a * b * c", y, nullptr));
    ASSERT_TRUE(inMain.Compile("a * b * c", Var("x"), nullptr));
    // Each a * b * c uses two numbers from one shared counter: main takes 0 and 1, the function 2
    // and 3, main again 4 and 5. The counter therefore ends at 6, and __m2 lives in the function's
    // own table.
    EXPECT_STREQ(inFunction.Calculations()[0].dest->Name(), "__m2");
    EXPECT_EQ(function_->FindOwn("__m2"), inFunction.Calculations()[0].dest);
    EXPECT_STREQ(inMain.Calculations()[0].dest->Name(), "__m4");
    EXPECT_EQ(main_->TemporaryCounter(), 6);
}

TEST_F(ExpressionTest, LiteralsArePooled) {
    TagComplexExpre compiler(*main_);
    ASSERT_TRUE(compiler.Compile("a + 1000", Var("x"), nullptr));
    // Equal literals share one pooled cell, so the 1000 in the next compile is this same cell.
    TagVar* first = compiler.Calculations()[0].right;
    ASSERT_TRUE(compiler.Compile("b * 1000 - \"q\"", Var("x"), nullptr));
    EXPECT_EQ(compiler.Calculations()[0].right, first);
    ASSERT_TRUE(compiler.Compile("\"q\" + 1", Var("x"), nullptr));
    // The literal 1 is the table's existing cell named true.
    EXPECT_EQ(compiler.Calculations()[0].right, main_->FindName("true"));
    const size_t size = main_->Size();
    ASSERT_TRUE(compiler.Compile("b * 1000 - \"q\"", Var("x"), nullptr));
    EXPECT_EQ(main_->Size(), size + 1);  // only the kept temporary
}

TEST_F(ExpressionTest, RepeatedEvaluationReusesItsCells) {
    // 3 * 4 + 5 * 2 = 22.
    ASSERT_EQ(Eval("a * b + c * (a - 1)").ToInt(), 22);
    const size_t size = main_->Size();
    const int counter = main_->TemporaryCounter();
    ASSERT_EQ(Eval("a * b + c * (a - 1)").ToInt(), 22);
    // A second evaluation of the same text adds no cells and numbers no new temporaries.
    EXPECT_EQ(main_->Size(), size);
    EXPECT_EQ(main_->TemporaryCounter(), counter);
    std::string error;
    TagVar& x = Var("x");
    x.SetInt(5);
    // A failed compile leaves x at 5 and reports the message through error.
    EXPECT_FALSE(engine::EvaluateExpression(*main_, "a +", x, &error));
    EXPECT_EQ(error, "没有可操作的变量.");
    EXPECT_EQ(x.ToInt(), 5);
}

TEST_F(ExpressionTest, OperandHelpers) {
    std::string error;
    // CompileOperand accepts a single name or literal. A name returns its existing cell and a
    // literal a cell holding its value; an unknown name or a text with an operator returns nullptr
    // and sets error.
    EXPECT_EQ(engine::CompileOperand(*main_, "a", error), main_->FindName("a"));
    EXPECT_EQ(engine::CompileOperand(*main_, "-5", error)->ToInt(), -5);
    EXPECT_EQ(engine::CompileOperand(*main_, "\"x y\"", error)->ToText(), "x y");
    EXPECT_EQ(engine::CompileOperand(*main_, "zz", error), nullptr);
    EXPECT_EQ(error, "表达式中的变量没有预先赋值:zz");
    EXPECT_EQ(engine::CompileOperand(*main_, "a+1", error), nullptr);
    EXPECT_EQ(error, "语法错误");
    // HasOperator ignores a number's leading minus and any operator characters inside a literal.
    EXPECT_FALSE(engine::HasOperator(" -5 "));
    EXPECT_FALSE(engine::HasOperator("\"a+b\""));
    EXPECT_TRUE(engine::HasOperator("a-5"));
    EXPECT_TRUE(engine::HasOperator("!a"));
}

}  // namespace

namespace {

// s = s + piece appends in place; the text must come out the same as a fresh
// concatenation, including appending a text to itself and past the inline buffer.
TEST_F(ExpressionTest, AppendToItselfKeepsTheWholeText) {
    struct Case {
        const char* statement;
        const char* before;
        std::string after;
    } cases[] = {
        {"s + s", "abc", "abcabc"},
        {"s + piece", "0123456789", "0123456789" + std::string(30, 'p')},
        {"s + 12", "n=", "n=12"},
        {"s + 2.5", "f=", "f=2.5"},
    };
    Text("piece", std::string(30, 'p').c_str());
    for (const Case& c : cases) {
        Text("s", c.before);
        auto r = engine::CompileSingleOperator(*main_, c.statement, Var("s"), nullptr);
        ASSERT_EQ(r.status, engine::ShortcutStatus::kCompiled) << c.statement;
        // s is reset after each of the three rounds, so each round checks that running the same
        // compiled calculation again gives the same text.
        for (int round = 0; round < 3; ++round) {
            r.calculation.Compute();
            std::string expected = c.after;
            EXPECT_EQ(Var("s").Bytes(), expected) << c.statement;
            Text("s", c.before);
        }
    }
    // Many appends: the text grows to the sum of the pieces.
    Text("s", "");
    auto r = engine::CompileSingleOperator(*main_, "s + piece", Var("s"), nullptr);
    // A thousand appends of 30 bytes give 30000 bytes.
    for (int i = 0; i < 1000; ++i) r.calculation.Compute();
    EXPECT_EQ(Var("s").Bytes().size(), 30000u);
    // IntField reads one more than the byte count after these appends, 30001.
    EXPECT_EQ(Var("s").IntField(), 30001);
}

}  // namespace
