// Kinds 5 and 4 against a real MariaDB server (see mariadb_server.h): queries
// and commands, USE and reconnects, a restart between two statements, a
// stopped server, a statement that does not answer, the ODBC driver, and
// fifty lines on one pooled connection.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../app/temp_dir.h"
#include "db/ado_data.h"
#include "base/run_cfg.h"
#include "db/db_pool.h"
#include "db/db_settings.h"
#include "db/local_data.h"
#include "db/mysql_data.h"
#include "engine/operator_alert.h"
#include "mariadb_server.h"

namespace {

// Runs the direct kind 5 data set TagMySqlData, the ODBC-driven TagAdoData and pooled kind 5
// TagLocalData against the MariaDB server behind REQUIRE_MARIADB, which skips a test when no
// server is installed. The fixture drops operator alerts during each test. Afterwards it restores
// the previous alert sink, the query timeout and the bit-field setting, because tests change these
// process-wide values. Each test makes its own table in database shop, so no test reads another's
// rows. The restart tests stop and start the shared server between statements and check the
// reconnect and its log lines.
constexpr const char* kUser = "wr";
constexpr const char* kPassword = "wr-pass";

class MariaDbTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The previous sink is kept so TearDown can put it back. Alerts raised meanwhile by
        // failing connections are discarded.
        previousSink_ = engine::SetOperatorAlertSink([](const engine::OperatorAlert&) {});
    }
    void TearDown() override {
        // Reset to 30 whatever the test set, since the timeout test lowers it to 1.
        base::SetRunKeyForTest("DB_QUERY_TIMEOUT", "30");
        db::ProcessDbSettings().bitfieldIsDigit = false;
        engine::SetOperatorAlertSink(std::move(previousSink_));
        TempDirTest::TearDown();
    }
    // Connects by host and port. A non-empty log name gives a log file read back as that name plus
    // ".log".
    static std::unique_ptr<db::TagMySqlData> Direct(const std::string& log = "") {
        return std::make_unique<db::TagMySqlData>(MariaDbServer::Get().HostPort(), kUser,
                                                  kPassword, log);
    }
    // A table of its own per test, in the database "shop".
    static void MakeTable(db::TagDataSet& d, const std::string& name) {
        // Dropping the table first lets a rerun against the shared server start empty.
        ASSERT_EQ(d.Exec("drop table if exists shop." + name), 0);
        ASSERT_EQ(d.Exec("create table shop." + name +
                         " (id int primary key, name varchar(40), note text, flag bit(1))"
                         " default charset utf8mb4"),
                  0);
    }

  private:
    engine::OperatorAlertSink previousSink_;
};

using MariaDbDirect = MariaDbTest;
using MariaDbRestart = MariaDbTest;
using MariaDbOdbc = MariaDbTest;
using MariaDbPool = MariaDbTest;

TEST_F(MariaDbDirect, QueriesCommandsAndUse) {
    REQUIRE_MARIADB();
    auto d = Direct("direct");
    ASSERT_EQ(d->state, 0);
    MakeTable(*d, "direct");
    // Commands on this kind return 0. The log later counts Open('shop') once, for this reconnect
    // into the database.
    EXPECT_EQ(d->Exec("USE shop"), 0);  // reconnects into the database
    EXPECT_EQ(d->Exec("insert into direct (id, name, note) values (1, 'one', NULL), "
                      "(2, '张三', 'x')"),
              0);
    EXPECT_EQ(d->Exec("select id, name, note from direct order by id"), 0);
    EXPECT_EQ(d->RowCount(), 2);
    EXPECT_EQ(d->FieldCount(), 3);
    std::string v;
    EXPECT_EQ(d->FieldName(1, v), 1);
    EXPECT_EQ(v, "name");
    EXPECT_EQ(d->GetFieldByName(v, "NAME", 2), 1);
    EXPECT_EQ(v, "张三");  // GBK text in and out
    // GetField returns the column index on success, here 2 for the NULL note, which reads as
    // empty. Row 3 of two gives -2.
    EXPECT_EQ(d->GetField(v, 2, 1), 2);
    EXPECT_EQ(v, "");  // NULL
    EXPECT_EQ(d->GetField(v, 0, 3), -2);
    // Errors: the negated server error number.
    EXPECT_EQ(d->Exec("select * from no_such_table"), -1146);
    EXPECT_EQ(d->RowCount(), 0);
    d->SetDebug(2);
    // At level 2 the failure goes into message with the prefix "Error: " and not into the log. The
    // next successful statement clears message.
    EXPECT_EQ(d->Exec("selec 1"), -1064);
    EXPECT_EQ(d->message.rfind("Error: ", 0), 0u) << d->message;
    EXPECT_EQ(d->Exec("select database()"), 0);
    d->GetField(v, 0, 1);
    EXPECT_EQ(v, "shop");
    EXPECT_EQ(d->message, "");
    d.reset();
    const std::string log = ReadAll("direct.log");
    // One Start line, one Open for the USE, the failure at level 1 logged once, and the level-2
    // failure absent.
    EXPECT_EQ(CountOf(log, "] Start.\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "select * from no_such_table"), 1) << log;
    EXPECT_EQ(CountOf(log, "selec 1"), 0) << log;  // level 2 keeps it as the message
    EXPECT_EQ(CountOf(log, "Open('shop') is 0."), 1) << log;
}

TEST_F(MariaDbDirect, RefusedLoginsAreClearAndKeepThePasswordOut) {
    REQUIRE_MARIADB();
    db::TagMySqlData d(MariaDbServer::Get().HostPort(), kUser, "wrong-password-42", "refused");
    // A refused login gives state -1 and a fixed message. The log shows the connect error but must
    // not contain the password.
    EXPECT_EQ(d.state, -1);
    EXPECT_EQ(d.message, "Open:Connect Err");
    const std::string log = ReadAll("refused.log");
    EXPECT_EQ(CountOf(log, "Failed to connect to database: Error: "), 1) << log;
    EXPECT_EQ(CountOf(log, "wrong-password-42"), 0) << log;
    // Over the Unix socket the same user gets in.
    db::TagMySqlData bySocket(MariaDbServer::Get().Socket(), kUser, kPassword, "");
    EXPECT_EQ(bySocket.state, 0);
    EXPECT_EQ(bySocket.Exec("select 1"), 0);
}

TEST_F(MariaDbDirect, AStatementThatDoesNotAnswerEndsAtTheTimeout) {
    REQUIRE_MARIADB();
    // With a one-second timeout the thirty-second sleep fails with a negative result, and the same
    // data set must still run the next statement.
    base::SetRunKeyForTest("DB_QUERY_TIMEOUT", "1");
    auto d = Direct();
    ASSERT_EQ(d->state, 0);
    EXPECT_LT(d->Exec("select sleep(30)"), 0);
    EXPECT_EQ(d->Exec("select 5"), 0);  // the data set is usable again
}

TEST_F(MariaDbRestart, ReconnectsAndRepeatsTheStatementOnce) {
    REQUIRE_MARIADB();
    auto d = Direct("restart");
    ASSERT_EQ(d->state, 0);
    MakeTable(*d, "restart");
    ASSERT_EQ(d->Exec("use shop"), 0);
    ASSERT_EQ(d->Exec("set @greeting = 'hello'"), 0);
    ASSERT_EQ(d->Exec("insert into restart (id, name) values (1, 'kept')"), 0);
    // The server restarts between two statements. The next Exec is expected to reconnect once,
    // open shop again (the second Open('shop')) and bring back the session variable.
    ASSERT_TRUE(MariaDbServer::Get().Stop());
    ASSERT_TRUE(MariaDbServer::Get().Start());
    // The database and the "set" statement come back with the connection.
    EXPECT_EQ(d->Exec("select name, @greeting from restart"), 0);
    std::string v;
    d->GetField(v, 0, 1);
    EXPECT_EQ(v, "kept");
    d->GetField(v, 1, 1);
    EXPECT_EQ(v, "hello");
    d.reset();
    const std::string log = ReadAll("restart.log");
    EXPECT_EQ(CountOf(log, "Reconnecting..."), 1) << log;
    EXPECT_EQ(CountOf(log, "Open('shop') is 0."), 2) << log;
}

TEST_F(MariaDbRestart, AStoppedServerFailsClearly) {
    REQUIRE_MARIADB();
    auto d = Direct("stopped");
    ASSERT_EQ(d->state, 0);
    // While the server is stopped both statements fail and a new data set gets -1. After Start,
    // the same data set connects again on its next statement.
    ASSERT_TRUE(MariaDbServer::Get().Stop());
    EXPECT_LT(d->Exec("select 1"), 0);
    EXPECT_LT(d->Exec("select 1"), 0);
    auto fresh = Direct();
    EXPECT_EQ(fresh->state, -1);
    ASSERT_TRUE(MariaDbServer::Get().Start());
    // Back: the next statement connects again.
    EXPECT_EQ(d->Exec("select 1"), 0);
    EXPECT_EQ(d->RowCount(), 1);
}

TEST_F(MariaDbOdbc, QueriesCommandsBitsAndProcedures) {
    REQUIRE_MARIADB();
    // An ODBC connection string built from the server's port. On TagAdoData, inserts and updates
    // return the affected row count, 2 here.
    const std::string connection = "Driver=MariaDB Unicode;Server=127.0.0.1;Port=" +
                                   std::to_string(MariaDbServer::Get().Port()) +
                                   ";User=wr;Password=wr-pass;Database=shop";
    db::TagAdoData d(connection, "");
    ASSERT_EQ(d.state, 0);
    MakeTable(d, "odbc");
    EXPECT_EQ(d.Exec("insert into odbc (id, name, flag) values (1, 'a', 1), (2, 'b', 0)"), 2);
    EXPECT_EQ(d.Exec("update odbc set note = 'n'"), 2);
    EXPECT_EQ(d.Exec("select flag, name from odbc order by id"), 0);
    ASSERT_EQ(d.RowCount(), 2);
    std::string v;
    d.GetField(v, 0, 1);
    // A bit column reads as "True" by default. With bitfieldIsDigit set, the next read gives "0",
    // and TearDown clears the flag.
    EXPECT_EQ(v, "True");
    db::ProcessDbSettings().bitfieldIsDigit = true;
    d.GetField(v, 0, 2);
    EXPECT_EQ(v, "0");
    // A procedure call: its parameters are bound, quotes and all.
    d.Exec("drop procedure if exists echo2");
    ASSERT_EQ(d.Exec("create procedure echo2(in a varchar(40), in b varchar(40)) "
                     "select a as first, b as second"),
              0);
    // The second argument keeps its doubled quote as plain text, and the semicolon runs nothing,
    // since the table still counts 2 rows below.
    EXPECT_EQ(d.Exec("exec echo2 1, 'it''s; drop table odbc'"), 0);
    ASSERT_EQ(d.RowCount(), 1);
    d.GetFieldByName(v, "second", 1);
    EXPECT_EQ(v, "it''s; drop table odbc");
    EXPECT_EQ(d.Exec("select count(*) from odbc"), 0);
    d.GetField(v, 0, 1);
    EXPECT_EQ(v, "2");
}

TEST_F(MariaDbOdbc, ReconnectsAfterARestart) {
    REQUIRE_MARIADB();
    const std::string connection = "Driver=MariaDB Unicode;Server=127.0.0.1;Port=" +
                                   std::to_string(MariaDbServer::Get().Port()) +
                                   ";User=wr;Password=wr-pass;Database=shop";
    db::TagAdoData d(connection, "");
    ASSERT_EQ(d.state, 0);
    ASSERT_EQ(d.Exec("select 1"), 0);
    ASSERT_TRUE(MariaDbServer::Get().Stop());
    ASSERT_TRUE(MariaDbServer::Get().Start());
    // After the restart the statement succeeds, and the log is expected to hold its reconnect line
    // exactly once.
    EXPECT_EQ(d.Exec("select 2"), 0);
    std::string v;
    d.GetField(v, 0, 1);
    EXPECT_EQ(v, "2");
    const std::string log = ReadAll("log/sqlapp.log");
    EXPECT_EQ(CountOf(log, "重连."), 1) << log;
}

TEST_F(MariaDbPool, FiftyLinesWriteAndReadTheirOwnRows) {
    REQUIRE_MARIADB();
    {
        // Scoped so the setup connection closes before the pool opens.
        auto setup = Direct();
        MakeTable(*setup, "pooled");
    }
    // Four data sets serve fifty handles. The USE on one handle returns 4, the number of data sets
    // it reached.
    db::TagDbConnectionsCtrl pool(4);
    constexpr int kLines = 50, kRounds = 10;
    std::vector<std::unique_ptr<db::TagLocalData>> handles;
    for (int i = 0; i < kLines; ++i)
        handles.push_back(std::make_unique<db::TagLocalData>(
            pool, 5, MariaDbServer::Get().HostPort(), kUser, kPassword, ""));
    ASSERT_EQ(handles[0]->state, 0);
    EXPECT_EQ(handles[0]->Exec("USE shop"), 4);
    std::atomic<int> wrong{0};
    std::vector<std::thread> lines;
    for (int i = 0; i < kLines; ++i) {
        lines.emplace_back([&, i] {
            db::TagLocalData& h = *handles[i];
            const std::string id = std::to_string(i + 1);
            std::string v;
            for (int round = 0; round < kRounds; ++round) {
                const std::string name = "line-" + id + "-" + std::to_string(round);
                // Each line writes and then reads its own id with a name unique to the round. A
                // result from another line or an older round shows up as a wrong name.
                if (h.Exec("replace into pooled (id, name) values (" + id + ", '" + name + "')") < 0)
                    ++wrong;
                if (h.Exec("select name from pooled where id = " + id) != 1 ||
                    h.GetField(v, 0, 1) < 0 || v != name)
                    ++wrong;
            }
        });
    }
    for (auto& line : lines) line.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(pool.Connection(0)->DataSetCount(), 4);
    // After every replace there is one row per id, so the count is 50. A one-row select returns 1
    // on the pooled handle, where the direct kind returns 0.
    EXPECT_EQ(handles[7]->Exec("select count(*) from pooled"), 1);
    std::string v;
    handles[7]->GetField(v, 0, 1);
    EXPECT_EQ(v, "50");
}

}  // namespace
