// Value cell: conversions, text forms, comparisons, assignment, strings with
// zero bytes, read-only cells.
#include "engine/tag_var.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/map_registry.h"

namespace {

using engine::TagMapObject;
using engine::TagVar;

// A minimal script function whose only behaviour is its name. Function cells print it as "function
// f" and compare by the object's address.
struct NamedFunction : engine::ScriptFunction {
    explicit NamedFunction(const char* n) : name(n) {}
    const char* FunctionName() const override { return name; }
    const char* name;
};

// Globals keep the function objects alive at fixed addresses for every cell that points at them.
NamedFunction gFunctionF("f");
NamedFunction gFunctionG("g");

TagVar Null() {
    return TagVar();
}
TagVar Int(int32_t v) {
    TagVar c;
    c.SetInt(v);
    return c;
}
TagVar Flt(double v) {
    TagVar c;
    c.SetFloat(v);
    return c;
}
TagVar Str(const char* s) {
    TagVar c;
    c.SetText(s);
    return c;
}
TagVar Fn(NamedFunction& f) {
    TagVar c;
    // Empty name, no description, writable: only the function pointer matters here.
    c.DefineFunction("", nullptr, &f, false);
    return c;
}

std::string Show(const TagVar& v) {
    // Type name plus quoted text, used to label traces and failures.
    return std::string(TagVar::TypeName(v.Type())) + " " + v.ToText(true);
}

// Every test leaves the map registry as it found it.
class TagVarTest : public ::testing::Test {
  protected:
    void SetUp() override { liveAtStart_ = TagMapObject::Instance().LiveCount(); }
    // Any map that a test creates and does not release shows up here as a changed live count.
    void TearDown() override { EXPECT_EQ(TagMapObject::Instance().LiveCount(), liveAtStart_); }
    size_t liveAtStart_ = 0;
};

TEST_F(TagVarTest, Conversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        TagVar cell;
        int32_t asInt;
        double asFloat;
        const char* asText;
    } cases[] = {
        {Int(42), 42, 42.0, "42"},
        {Int(-7), -7, -7.0, "-7"},
        {Flt(3.0), 3, 3.0, "3."},
        {Flt(0.5), 0, 0.5, "0.5"},
        {Flt(100.25), 100, 100.25, "100.25"},
        {Flt(2.5), 2, 2.5, "2.5"},
        {Flt(-2.75), -2, -2.75, "-2.75"},
        {Flt(0.0), 0, 0.0, "0."},
        {Flt(1e-7), 0, 1e-7, "0."},
        {Flt(10.0), 10, 10.0, "10."},
        // Low 32 bits of the 64-bit truncation.
        {Flt(1e10), 1410065408, 1e10, "10000000000."},
        {Flt(4294967297.0), 1, 4294967297.0, "4294967297."},
        {Flt(-4294967297.0), -1, -4294967297.0, "-4294967297."},
        // Beyond the 64-bit range: saturated first, so the low bits are all
        // ones above and all zeros below.
        {Flt(1e300), -1, 1e300, nullptr},
        {Flt(-1e300), 0, -1e300, nullptr},
        {Flt(inf), -1, inf, "inf"},
        {Flt(-inf), 0, -inf, "-inf"},
        {Flt(nan), 0, nan, nullptr},
        {Str("12abc"), 12, 12.0, "12abc"},
        {Str("abc"), 0, 0.0, "abc"},
        {Str(""), 0, 0.0, ""},
        {Str(" \t-34x"), -34, -34.0, " \t-34x"},
        {Str("+5"), 5, 5.0, "+5"},
        {Str("1.5e3"), 1, 1500.0, "1.5e3"},
        {Str("2147483647"), 2147483647, 2147483647.0, "2147483647"},
        {Str("-2147483648"), -2147483647 - 1, -2147483648.0, "-2147483648"},
        {Str("99999999999999999999"), 2147483647, 1e20, "99999999999999999999"},
        {Str("-99999999999"), -2147483647 - 1, -99999999999.0, "-99999999999"},
        {Null(), 0, 0.0, "NULL"},
        {Fn(gFunctionF), 0, 0.0, "function f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.cell));
        EXPECT_EQ(c.cell.ToInt(), c.asInt);
        if (std::isnan(c.asFloat)) {
            EXPECT_TRUE(std::isnan(c.cell.ToFloat()));
        } else {
            EXPECT_EQ(c.cell.ToFloat(), c.asFloat);
        }
        if (c.asText != nullptr) {
            EXPECT_EQ(c.cell.ToText(), c.asText);
        }
    }
    // The six decimals of "%f" are kept for huge values; the zeros go.
    std::string huge = Flt(1e300).ToText();
    // 1e300 has 301 integer digits; with the point that makes 302 characters, and all six decimals
    // were zeros.
    EXPECT_EQ(huge.size(), 302u);
    EXPECT_EQ(huge.substr(0, 2), "10");
    EXPECT_EQ(huge.back(), '.');
}

TEST_F(TagVarTest, QuotingAndLength) {
    EXPECT_EQ(Str("ab").ToText(true), "\"ab\"");
    // Only strings get quotes, and quotes inside are not escaped.
    EXPECT_EQ(Str("a\"b").ToText(true), "\"a\"b\"");  // nothing escaped
    EXPECT_EQ(Int(5).ToText(true), "5");
    EXPECT_EQ(Null().ToText(true), "NULL");

    struct Case {
        TagVar cell;
        int length;
    } cases[] = {
        {Int(12345), 4}, {Str("abc"), 3}, {Str(""), 0},
        {Flt(1.5), 4},   {Null(), 4},     {Fn(gFunctionF), 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cell.Length(), c.length) << Show(c.cell);
}

TEST_F(TagVarTest, EqualityAndOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        TagVar a;
        TagVar b;
        bool equal;
        bool greater;  // a > b
        bool less;     // a < b
    } cases[] = {
        {Int(5), Str("5"), true, false, false},
        {Str("abc"), Int(0), true, false, false},
        {Str("5"), Str("5.0"), false, false, true},
        {Str("5"), Flt(5.0), true, false, false},
        {Str("5.0"), Int(5), true, false, false},
        {Int(5), Flt(5.5), false, false, true},
        {Flt(0.1 + 0.2), Flt(0.3), false, true, false},
        {Null(), Int(0), false, false, false},
        {Null(), Null(), true, false, false},
        {Null(), Str(""), false, false, false},
        {Null(), Int(1), false, false, true},
        {Str("10"), Str("9"), false, false, true},
        {Int(10), Str("9"), false, true, false},
        {Str("b"), Str("a"), false, true, false},
        {Str("\xB0\xA1"), Str("z"), false, true, false},  // bytes compare unsigned
        {Str("abc"), Str("abc"), true, false, false},
        {Str("abc"), Null(), false, false, false},
        {Fn(gFunctionF), Int(0), false, false, false},
        {Fn(gFunctionF), Fn(gFunctionF), true, false, false},
        {Fn(gFunctionF), Fn(gFunctionG), false, false, false},
        {Flt(nan), Flt(nan), false, false, false},
        {Int(-2147483647 - 1), Int(2147483647), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.a) + " vs " + Show(c.b));
        // Each pair is also checked swapped: equality is symmetric, and greater and less trade
        // places.
        EXPECT_EQ(engine::VarEqual(c.a, c.b), c.equal);
        EXPECT_EQ(engine::VarEqual(c.b, c.a), c.equal);
        EXPECT_EQ(engine::VarGreater(c.a, c.b), c.greater);
        EXPECT_EQ(engine::VarLess(c.a, c.b), c.less);
        EXPECT_EQ(engine::VarGreater(c.b, c.a), c.less);
        EXPECT_EQ(engine::VarLess(c.b, c.a), c.greater);
    }
}

TEST_F(TagVarTest, StringsKeepZeroBytesAcrossBufferSizes) {
    // Short texts live inline, long ones on the heap; both must keep every
    // byte, the stored length and the terminating zero through copies.
    for (size_t size : {size_t{3}, size_t{23}, size_t{24}, size_t{100}}) {
        std::string bytes(size, 'x');
        bytes[1] = '\0';
        TagVar a;
        a.SetBytes(bytes.data(), bytes.size());
        SCOPED_TRACE(size);
        EXPECT_EQ(a.Type(), engine::kTypeString);
        // The stored length counts the terminating zero: 3 bytes store 4.
        EXPECT_EQ(a.IntField(), static_cast<int32_t>(size + 1));
        EXPECT_EQ(a.Length(), static_cast<int>(size));
        EXPECT_EQ(a.Bytes(), bytes);
        EXPECT_EQ(a.Text()[size], '\0');
        EXPECT_EQ(a.ToText(), bytes);                // concatenation sees every byte
        EXPECT_TRUE(engine::VarEqual(a, Str("x")));  // comparisons stop at the zero

        TagVar assigned;
        assigned.SetText("something long enough to sit on the heap");
        assigned.Assign(a);
        TagVar copied(a);
        TagVar moved(std::move(copied));
        // The moved-from cell is left NULL.
        EXPECT_EQ(copied.Type(), engine::kTypeNull);
        // Changing the source afterwards shows that both the assigned cell and the moved cell own
        // separate copies.
        a.SetText("changed");
        for (const TagVar* c : {&assigned, &moved}) {
            EXPECT_EQ(c->Bytes(), bytes);
            EXPECT_EQ(c->Text()[size], '\0');
        }
    }
}

TEST_F(TagVarTest, TextFromItsOwnBuffer) {
    // The second text is long enough to sit on the heap.
    for (const char* text : {"0123456789", "0123456789012345678901234567890123456789"}) {
        TagVar v = Str(text);
        // The source points into the cell's own buffer, so its bytes must be taken before that
        // buffer is replaced.
        v.SetText(v.Text() + 2);
        EXPECT_EQ(v.Bytes(), std::string(text + 2));
        v.SetBytes(v.Text(), 3);
        EXPECT_EQ(v.Bytes(), std::string(text + 2, 3));
    }
}

TEST_F(TagVarTest, AssignCopiesValues) {
    TagVar a = Str("hello");
    TagVar b = Int(9);
    b.Assign(a);
    a.SetText("bye");
    EXPECT_EQ(b.Type(), engine::kTypeString);
    EXPECT_EQ(b.ToText(), "hello");

    TagVar f = Fn(gFunctionF);
    b.Assign(f);
    EXPECT_EQ(b.Type(), engine::kTypeFunction);
    // A function cell is copied as the same function pointer.
    EXPECT_EQ(b.Function(), &gFunctionF);

    b.Assign(Flt(1.25));
    EXPECT_EQ(b.ToText(), "1.25");
    // Assigning a cell to itself leaves its value intact.
    b.Assign(b);
    EXPECT_EQ(b.ToText(), "1.25");
    b.Assign(Null());
    EXPECT_EQ(b.Type(), engine::kTypeNull);
    EXPECT_EQ(b.ToInt(), 0);
}

TEST_F(TagVarTest, ReadOnlyCellIgnoresWrites) {
    TagVar v;
    v.DefineInt("_lineNo", "线路号", 7, true);
    EXPECT_STREQ(v.Name(), "_lineNo");
    EXPECT_STREQ(v.Description(), "线路号");

    TagVar text = Str("x");
    v.SetText("x");
    v.SetBytes("xy", 2);
    v.SetInt(1);
    v.SetFloat(1.5);
    v.SetNull();
    v.Assign(text);
    // Element on a read-only cell yields the shared NULL cell, which is itself read-only and stays
    // NULL.
    v.Element(Int(1)).SetInt(5);  // lands in the shared NULL cell
    EXPECT_EQ(v.Type(), engine::kTypeInt);
    EXPECT_EQ(v.ToInt(), 7);
    EXPECT_EQ(TagMapObject::NullCell().Type(), engine::kTypeNull);
    EXPECT_TRUE(TagMapObject::NullCell().IsReadOnly());

    // A definition replaces the value even of a read-only cell.
    v.DefineText("name", nullptr, "new", false);
    EXPECT_EQ(v.ToText(), "new");
    EXPECT_EQ(v.Description(), nullptr);
    EXPECT_FALSE(v.IsReadOnly());
    v.DefineFloat("pi", "CONST", 3.5, true);
    EXPECT_EQ(v.Type(), engine::kTypeFloat);
    EXPECT_EQ(v.ToFloat(), 3.5);
    EXPECT_TRUE(v.IsReadOnly());
}

TEST_F(TagVarTest, CopyConstructorKeepsEverything) {
    TagVar v;
    v.DefineText("greeting", "note", "hi", true);
    TagVar copy(v);
    EXPECT_STREQ(copy.Name(), "greeting");
    EXPECT_STREQ(copy.Description(), "note");
    EXPECT_TRUE(copy.IsReadOnly());
    EXPECT_EQ(copy.ToText(), "hi");
    // The copy has its own text buffer, not a pointer to the original's.
    EXPECT_NE(copy.Text(), v.Text());
}

TEST_F(TagVarTest, TypeNames) {
    const char* names[] = {"空", "字符串", "整型", "浮点型", "字典(数组)型", "函数型"};
    // Indexes 0 to 5 give the six type names in order; anything outside that range, including -1,
    // gives the unknown-type name.
    for (int type = 0; type < 6; ++type)
        EXPECT_STREQ(TagVar::TypeName(type), names[type]);
    EXPECT_STREQ(TagVar::TypeName(6), "未知类型");
    EXPECT_STREQ(TagVar::TypeName(-1), "未知类型");
}

}  // namespace
