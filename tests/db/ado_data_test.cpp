// Kind 4 on SQLite through unixODBC: how statements are told apart, how a
// procedure call is split, reading results, bit fields, the SQL log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../app/temp_dir.h"
#include "db/ado_data.h"
#include "db/db_settings.h"
#include "engine/operator_alert.h"

namespace {

using Kind = db::TagAdoData::StatementKind;

// Per these cases, lower and upper case "select " mark a query, and a tab or newline after SELECT
// does not. Only the listed command words mark a command; anything else, including an empty or
// WITH statement, counts as a procedure.
TEST(AdoStatements, ClassifiedByTheirFirstSevenBytes) {
    struct Case {
        const char* statement;
        Kind kind;
    } cases[] = {
        {"select * from t", Kind::kQuery},
        {"SELECT * FROM t", Kind::kQuery},
        {"SELECT\n* from t", Kind::kProcedure},  // not "SELECT "
        {"SELECT\t* from t", Kind::kProcedure},
        {"update t set a=1", Kind::kCommand},
        {"Insert into t values (1)", Kind::kCommand},
        {"delete from t", Kind::kCommand},
        {"create table t (a int)", Kind::kCommand},
        {"drop table t", Kind::kCommand},
        {"alter table t add b int", Kind::kCommand},
        {"use shop", Kind::kCommand},
        {"set names gbk", Kind::kCommand},
        {"exec myproc 1", Kind::kProcedure},
        {"myproc", Kind::kProcedure},
        {"with a as (select 1) select * from a", Kind::kProcedure},
        {"", Kind::kProcedure},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db::TagAdoData::Classify(c.statement), c.kind) << c.statement;
}

// A leading "exec" or "EXEC" is dropped, and the name runs to the first space. Parameters are
// split on commas with surrounding spaces dropped, and their quotes are removed while doubled
// quotes inside stay as written. A statement with no name fails.
TEST(AdoStatements, ProcedureCallsSplitIntoNameAndParameters) {
    struct Case {
        const char* statement;
        bool ok;
        const char* name;
        std::vector<std::string> parameters;
    } cases[] = {
        {"exec myproc 1, 'a b'", true, "myproc", {"1", "a b"}},
        {"EXEC p", true, "p", {}},
        {"p 'x y',  2 ,'z'", true, "p", {"x y", "2", "z"}},
        {"exec p '', 'it''s'", true, "p", {"", "it''s"}},
        {"Exec p 1", true, "Exec", {"p 1"}},  // only "exec" and "EXEC" are skipped
        {"exec", false, "", {}},
        {"   ", false, "", {}},
    };
    for (const Case& c : cases) {
        std::string name;
        std::vector<std::string> parameters;
        EXPECT_EQ(db::TagAdoData::SplitProcedureCall(c.statement, name, parameters), c.ok)
            << c.statement;
        if (!c.ok) continue;
        EXPECT_EQ(name, c.name) << c.statement;
        EXPECT_EQ(parameters, c.parameters) << c.statement;
    }
}

// Alerts are captured into alerts_ for the test and the previous sink is restored afterwards;
// bitfieldIsDigit is a process-wide setting, so it is reset in case a test changed it.
class AdoSqliteTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        previousSink_ = engine::SetOperatorAlertSink(
            [this](const engine::OperatorAlert& alert) { alerts_.push_back(alert); });
    }
    void TearDown() override {
        engine::SetOperatorAlertSink(std::move(previousSink_));
        db::ProcessDbSettings().bitfieldIsDigit = false;
        TempDirTest::TearDown();
    }
    static constexpr const char* kShop = "Driver=SQLite3;Database=shop.db";
    std::vector<engine::OperatorAlert> alerts_;

  private:
    engine::OperatorAlertSink previousSink_;
};

// For a command, Exec returns the affected rows; for a query it returns 0 and leaves a result.
// GetField takes column then 1-based row and returns 1 on a normal read. FieldIndex ignores case
// and gives -2 for an unknown name, while a row past the end gives -2 and a column past the end
// gives -1. The tabs around the select show that surrounding whitespace does not stop it being
// read as a query.
TEST_F(AdoSqliteTest, RunsCommandsAndReadsQueries) {
    db::TagAdoData d(kShop, "");
    ASSERT_EQ(d.state, 0);
    EXPECT_EQ(d.Exec("create table t (id integer, name varchar(12))"), 0);
    EXPECT_EQ(d.Exec("insert into t values (1, 'one'), (2, 'two'), (3, NULL)"), 3);
    EXPECT_EQ(d.RowCount(), 0);  // a command leaves no result
    std::string v;
    EXPECT_EQ(d.FieldName(0, v), -1);
    EXPECT_EQ(d.Exec("\t select id, name from t order by id \t"), 0);
    EXPECT_EQ(d.RowCount(), 3);
    EXPECT_EQ(d.FieldCount(), 2);
    EXPECT_EQ(d.FieldIndex("NAME"), 1);
    EXPECT_EQ(d.FieldIndex("nope"), -2);
    EXPECT_EQ(d.GetField(v, 1, 2), 1);
    EXPECT_EQ(v, "two");
    // Going back a row after reading a later one.
    EXPECT_EQ(d.GetField(v, 1, 1), 1);
    EXPECT_EQ(v, "one");
    EXPECT_EQ(d.GetFieldByName(v, "name", 3), 1);
    EXPECT_EQ(v, "");  // NULL
    EXPECT_EQ(d.GetField(v, 0, 4), -2);
    EXPECT_EQ(d.GetField(v, 2, 1), -1);
    EXPECT_EQ(d.Exec("update t set name = 'x' where id > 5"), 0);
    EXPECT_EQ(d.Exec("delete from t where id < 3"), 2);
}

// A 9000-character value comes back as its first 4095 characters, and GetField reports the cut by
// returning 0 instead of 1.
TEST_F(AdoSqliteTest, LongFieldsAreCut) {
    db::TagAdoData d(kShop, "");
    d.Exec("create table t (a text)");
    d.Exec("insert into t values ('" + std::string(9000, 'q') + "')");
    d.Exec("select a from t");
    std::string v;
    EXPECT_EQ(d.GetField(v, 0, 1), 0);
    EXPECT_EQ(v, std::string(4095, 'q'));
}

// The setting is changed after the query has run and still changes the text, so it applies at read
// time, not at Exec.
TEST_F(AdoSqliteTest, BitFieldsReadAsWordsOrDigits) {
    db::TagAdoData d(kShop, "");
    d.Exec("create table b (id integer, flag bit)");
    d.Exec("insert into b values (1, 1), (2, 0)");
    d.Exec("select flag, id from b order by id");
    std::string v;
    d.GetField(v, 0, 1);
    EXPECT_EQ(v, "True");
    d.GetField(v, 0, 2);
    EXPECT_EQ(v, "False");
    d.GetField(v, 1, 2);
    EXPECT_EQ(v, "2");  // not a bit column
    db::ProcessDbSettings().bitfieldIsDigit = true;
    d.GetField(v, 0, 1);
    EXPECT_EQ(v, "1");
    d.GetField(v, 0, 2);
    EXPECT_EQ(v, "0");
}

// The inner block ends d's life before the log is read, so the End line is present. At debug level
// 1 statements are logged, trimmed. At level 2 the error goes into message instead of the log,
// which is why "missing2" never appears there, and the next successful Exec empties message. The
// checked offsets fit the stamp "[YYYYMMDD HH:MM:SS.mmm] ".
TEST_F(AdoSqliteTest, ErrorsGoToTheSqlLogOrTheMessage) {
    {
        db::TagAdoData d(kShop, "");
        EXPECT_EQ(d.Exec("select x from missing"), -3);
        EXPECT_EQ(d.RowCount(), 0);
        d.SetDebug(1);
        d.Exec("select 1 ");
        d.SetDebug(2);
        EXPECT_EQ(d.Exec("select y from missing2"), -3);
        EXPECT_NE(d.message.find("missing2"), std::string::npos) << d.message;
        EXPECT_EQ(d.Exec("select 2"), 0);
        EXPECT_EQ(d.message, "");
        // A procedure call SQLite cannot run fails, leaving no result.
        EXPECT_LT(d.Exec("exec myproc 1, 'a b'"), 0);
        EXPECT_EQ(d.RowCount(), 0);
    }
    const std::string log = ReadAll("log/sqlapp.log");
    EXPECT_EQ(CountOf(log, "] Start.\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "] End.\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "missing"), 2) << log;  // the statement with its error, once
    EXPECT_EQ(CountOf(log, "missing2"), 0) << log;
    EXPECT_EQ(CountOf(log, "] select 1\n"), 1) << log;  // debug level 1, trimmed
    ASSERT_GE(log.size(), 26u);
    EXPECT_EQ(log[0], '[');
    EXPECT_EQ(log[9], ' ');
    EXPECT_EQ(log[22], ']');  // "[YYYYMMDD HH:MM:SS.mmm] "
}

// A refused connection leaves state -1 and raises exactly one alert, whose text must not contain
// the PWD value. Any later Exec fails.
TEST_F(AdoSqliteTest, AConnectionRefusedIsAnAlertAndAFailedState) {
    db::TagAdoData d("Driver=NoSuchDriver;PWD=secret", "");
    EXPECT_EQ(d.state, -1);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].title, "初始化ADO错误...");
    EXPECT_EQ(alerts_[0].text.find("secret"), std::string::npos);
    EXPECT_LT(d.Exec("select 1"), 0);
}

}  // namespace
