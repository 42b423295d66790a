// Variable tables: system cells, lookup order, pooled constants, temporaries.
#include "engine/variable_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/cell_index.h"
#include "engine/map_registry.h"

namespace {

using engine::MainTableSetup;
using engine::TagVar;
using engine::VariableTable;

MainTableSetup MainSetup(const char* file) {
    MainTableSetup setup;
    setup.lineNo = 7;
    setup.lineType = 4;
    setup.linesCount = 30;
    setup.scriptFile = file;
    return setup;
}

TEST(VariableTable, MainTableSystemCells) {
    VariableTable table(MainSetup("d:\\scripts\\main.kvs"));
    struct Expected {
        const char* name;
        const char* description;
        bool readOnly;
        const char* text;
        int type;
    } expected[] = {
        {"_tempVal", "临时变量", false, "0", engine::kTypeInt},
        {"_retVal", "操作返回值", false, "-1", engine::kTypeInt},
        {"_lineNo", "线路号", true, "7", engine::kTypeInt},
        {"_lineType", "线路类型", true, "4", engine::kTypeInt},
        {"_linesCount", "总线路数", true, "30", engine::kTypeInt},
        {"_kvsFile", "脚本文件名", true, "main.kvs", engine::kTypeString},
        {"_kvsDir", "脚本路径", true, "d:\\scripts\\", engine::kTypeString},
        {"true", "逻辑真", true, "1", engine::kTypeInt},
        {"false", "逻辑假", true, "0", engine::kTypeInt},
        {"NULL", "空", true, "NULL", engine::kTypeNull},
    };
    ASSERT_EQ(table.Size(), std::size(expected));
    for (size_t i = 0; i < table.Size(); ++i) {
        const TagVar& cell = table.At(i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(cell.Name(), expected[i].name);
        EXPECT_STREQ(cell.Description(), expected[i].description);
        EXPECT_EQ(cell.IsReadOnly(), expected[i].readOnly);
        EXPECT_EQ(cell.ToText(), expected[i].text);
        EXPECT_EQ(cell.Type(), expected[i].type);
    }
}

TEST(VariableTable, ScriptFileSplit) {
    struct Case {
        const char* file;
        const char* base;
        const char* dir;
    } cases[] = {
        {"/srv/kvs/a.kvs", "a.kvs", "/srv/kvs/"},
        {"sub\\b.kvs", "b.kvs", "sub\\"},
        {"c.kvs", "c.kvs", ""},
    };
    for (const Case& c : cases) {
        VariableTable table(MainSetup(c.file));
        EXPECT_EQ(table.FindName("_kvsFile")->ToText(), c.base);
        EXPECT_EQ(table.FindName("_kvsDir")->ToText(), c.dir);
    }
}

TEST(VariableTable, FunctionTableStartsWithItsOwnWritableCells) {
    VariableTable main(MainSetup("m.kvs"));
    VariableTable function(main);
    ASSERT_EQ(function.Size(), 2u);
    EXPECT_STREQ(function.TempVal().Name(), "_tempVal");
    EXPECT_STREQ(function.RetVal().Name(), "_retVal");
    EXPECT_EQ(function.RetVal().ToInt(), -1);
    EXPECT_FALSE(function.RetVal().IsReadOnly());
    EXPECT_EQ(function.FindName("_retVal"), &function.RetVal());
    EXPECT_EQ(function.FindName("_lineNo"), main.FindName("_lineNo"));
}

TEST(VariableTable, LookupOrderOwnThenParametersThenMain) {
    VariableTable main(MainSetup("m.kvs"));
    TagVar& globalP = main.CreateVariable("p", nullptr);
    TagVar& globalQ = main.CreateVariable("q", nullptr);
    TagVar& globalG = main.CreateVariable("g", nullptr);
    VariableTable function(main);
    ASSERT_EQ(function.AddParameter("p"), 0);
    ASSERT_EQ(function.AddParameter("q"), 1);
    TagVar& localQ = function.CreateVariable("q", nullptr);

    EXPECT_EQ(function.FindName("p"), &function.Parameter(0));  // parameter before main
    EXPECT_NE(function.FindName("p"), &globalP);
    EXPECT_EQ(function.FindName("q"), &localQ);  // own table before parameter
    EXPECT_NE(function.FindName("q"), &globalQ);
    EXPECT_EQ(function.FindName("g"), &globalG);
    EXPECT_EQ(function.FindName("G"), nullptr);  // case-sensitive
    EXPECT_EQ(main.FindName("p"), &globalP);     // main never sees parameters

    // Unnamed cells (pooled constants) never match, not even the empty name.
    main.PoolInt(42);
    EXPECT_EQ(main.FindName(""), nullptr);
}

TEST(VariableTable, FortyParametersAtMost) {
    VariableTable main(MainSetup("m.kvs"));
    VariableTable function(main);
    for (int i = 0; i < VariableTable::kMaxParameters; ++i) {
        EXPECT_EQ(function.AddParameter("p" + std::to_string(i)), i);
    }
    EXPECT_EQ(function.AddParameter("extra"), -1);
    EXPECT_EQ(function.FindName("p39"), &function.Parameter(39));
    EXPECT_EQ(function.Size(), 2u);  // parameters are not table cells
}

TEST(VariableTable, PooledConstantsAreReused) {
    VariableTable main(MainSetup("m.kvs"));
    TagVar& five = main.PoolInt(5);
    EXPECT_TRUE(five.IsReadOnly());
    EXPECT_STREQ(five.Description(), "CONST");
    EXPECT_STREQ(five.Name(), "");
    EXPECT_EQ(&main.PoolInt(5), &five);
    // Any read-only cell of the same type and value serves, system cells too.
    EXPECT_EQ(&main.PoolInt(1), main.FindName("true"));
    // Type matters: the string 5 and the float 5.0 are other constants.
    TagVar& text5 = main.PoolText("5");
    EXPECT_NE(&text5, &five);
    EXPECT_EQ(text5.Type(), engine::kTypeString);
    EXPECT_EQ(&main.PoolText("5"), &text5);
    TagVar& float5 = main.PoolFloat(5.0);
    EXPECT_EQ(float5.Type(), engine::kTypeFloat);
    EXPECT_EQ(&main.PoolFloat(5.0), &float5);
    EXPECT_NE(&main.PoolFloat(-0.0), &main.PoolFloat(0.0));
    // Strings compare by their stored bytes.
    EXPECT_NE(&main.PoolText(std::string_view("a\0b", 3)), &main.PoolText("a"));
    // A writable cell of that value is not a constant.
    main.CreateVariable("seven", nullptr).SetInt(7);
    EXPECT_TRUE(main.PoolInt(7).IsReadOnly());

    // A function pools into its own table.
    VariableTable function(main);
    TagVar& one = function.PoolInt(1);
    EXPECT_NE(&one, main.FindName("true"));
    EXPECT_EQ(&function.At(function.Size() - 1), &one);
}

TEST(VariableTable, TemporariesShareOneCounterAcrossMainAndFunctions) {
    VariableTable main(MainSetup("m.kvs"));
    VariableTable function(main);
    TagVar& t0 = main.NewTemporary();
    TagVar& t1 = function.NewTemporary();
    TagVar& t2 = main.NewTemporary();
    EXPECT_STREQ(t0.Name(), "__m0");
    EXPECT_STREQ(t1.Name(), "__m1");
    EXPECT_STREQ(t2.Name(), "__m2");
    EXPECT_STREQ(t1.Description(), "中间变量");
    EXPECT_EQ(&function.At(function.Size() - 1), &t1);
    EXPECT_EQ(main.TemporaryCounter(), 3);
    EXPECT_EQ(function.TemporaryCounter(), 3);

    // Giving back the last cell removes it; the counter keeps going.
    const size_t size = main.Size();
    main.RemoveTemporary(t2);
    EXPECT_EQ(main.Size(), size - 1);
    EXPECT_STREQ(main.NewTemporary().Name(), "__m3");
    // A temporary that is not the last cell stays.
    main.RemoveTemporary(t0);
    EXPECT_EQ(main.FindName("__m0"), &t0);

    // With the counter put back, the same names meet the same cells.
    main.SetTemporaryCounter(0);
    EXPECT_EQ(&main.NewTemporary(), &t0);
}

TEST(VariableTable, DebuggerListsSplitReadOnlyAndWritable) {
    VariableTable main(MainSetup("m.kvs"));
    main.CreateVariable("x", "note");
    main.PoolText("hello");
    main.NewTemporary();
    engine::VariableLists lists = main.BuildLists();
    // Eight read-only system cells plus the pooled literal; three writable.
    ASSERT_EQ(lists.readOnly.size(), 9u);
    ASSERT_EQ(lists.writable.size(), 4u);
    EXPECT_EQ(lists.namedReadOnlyCount, 8);
    EXPECT_STREQ(lists.writable[2]->Name(), "x");
    EXPECT_STREQ(lists.writable[3]->Name(), "__m0");
    EXPECT_EQ(lists.readOnly[8]->ToText(), "hello");
}

TEST(VariableTable, ReleaseMapsEndsTheMapsOfARun) {
    const size_t before = engine::TagMapObject::Instance().LiveCount();
    {
        VariableTable main(MainSetup("m.kvs"));
        TagVar& m = main.CreateVariable("m", nullptr);
        TagVar key;
        key.SetInt(1);
        m.Element(key).SetText("v");
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), before + 1);
        main.ReleaseMaps();
        EXPECT_EQ(m.Type(), engine::kTypeInt);
        EXPECT_EQ(m.ToInt(), 0);
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), before);

        // A map still held when the table goes away is released with it.
        m.Element(key).SetInt(2);
        VariableTable function(main);
        function.AddParameter("p");
        function.Parameter(0).Assign(m);
        m.SetInt(0);
    }
    EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), before);
}

}  // namespace

// The hash index: cells under one hash are found in insertion order, also when
// their run wraps past the end of the array, after growing and after removals.
TEST(VariableTable, CellIndexKeepsInsertionOrderUnderOneHash) {
    std::deque<TagVar> cells(300);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i].SetInt(static_cast<int32_t>(i % 3));
    engine::CellIndex index;
    // A hash whose home is the last slot of the first arrays, so its run wraps.
    const uint64_t hash = 0xffff'ffff'ffff'ffffull;
    const auto holding = [](int32_t v) {
        return [v](const TagVar& cell) { return cell.IntField() == v; };
    };
    for (size_t i = 0; i < cells.size(); ++i) {
        index.Insert(i % 2 == 0 ? hash : static_cast<uint64_t>(i), &cells[i]);
        ASSERT_EQ(index.Find(hash, holding(0)), &cells[0]) << i;
    }
    EXPECT_EQ(index.Find(hash, holding(1)), &cells[4]);  // cell 1 is under its own hash
    EXPECT_EQ(index.Find(hash, holding(2)), &cells[2]);
    EXPECT_EQ(index.Find(7, holding(1)), &cells[7]);
    EXPECT_EQ(index.Find(7, holding(0)), nullptr);
    // Removing the first holder of a value reveals the next one; the others stay.
    index.Erase(hash, &cells[0]);
    index.Erase(hash, &cells[2]);
    EXPECT_EQ(index.Find(hash, holding(0)), &cells[6]);
    EXPECT_EQ(index.Find(hash, holding(2)), &cells[8]);
    for (size_t i = 1; i < cells.size(); i += 2)
        EXPECT_EQ(index.Find(i, holding(static_cast<int32_t>(i % 3))), &cells[i]) << i;
    EXPECT_EQ(index.Count(), cells.size() - 2);
}

TEST(VariableTable, LargeTablesFindFirstNamesAndPooledLiterals) {
    VariableTable main(MainSetup("m.kvs"));
    std::vector<TagVar*> named;
    for (int i = 0; i < 5000; ++i) {
        named.push_back(&main.CreateVariable("v" + std::to_string(i), nullptr));
        main.PoolInt(i * 7);
        main.PoolText("t" + std::to_string(i));
    }
    // A second cell of a name (as a nested script's copy may add) does not hide the first.
    main.CreateVariable("v42", nullptr);
    for (int i = 0; i < 5000; i += 97) {
        EXPECT_EQ(main.FindName("v" + std::to_string(i)), named[i]);
        EXPECT_EQ(main.PoolInt(i * 7).IntField(), i * 7);
        EXPECT_EQ(main.PoolText("t" + std::to_string(i)).ToText(), "t" + std::to_string(i));
    }
    const size_t size = main.Size();
    EXPECT_EQ(main.FindName("v42"), named[42]);
    EXPECT_EQ(&main.PoolInt(7 * 4999), &main.PoolInt(7 * 4999));
    EXPECT_EQ(main.Size(), size);
    EXPECT_EQ(main.FindName("v5000"), nullptr);
    // A temporary given back leaves the index with the table.
    TagVar& temporary = main.NewTemporary();
    const std::string name = temporary.Name();
    EXPECT_EQ(main.FindName(name), &temporary);
    main.RemoveTemporary(temporary);
    EXPECT_EQ(main.FindName(name), nullptr);
    EXPECT_EQ(main.Size(), size);
}
