// The connection pool on SQLite files: sharing of connections, growth and
// shrinking with the handles, the "use" rule, local copies that outlive the
// connection, many lines on one pooled connection, and a waiting line that
// is asked to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../app/temp_dir.h"
#include "db/ado_data.h"
#include "db/db_pool.h"
#include "db/local_data.h"

namespace {

// Creates a fifty-row SQLite table in a temporary directory before each test, then opens pooled
// handles through Open, which wraps TagLocalData around a shared TagDbConnectionsCtrl. The tests
// check how handles attach to a pooled connection entry, shown by Users and DataSetCount. They
// also check that a different connection string adds a second entry and that USE statements reach
// every data set. Further tests check that a handle keeps its result after another handle leaves,
// and that the busy and waiting counters return to zero after concurrent use or an interrupted
// wait. Each test builds its own pool, so its counts start from zero.
constexpr const char* kShop = "Driver=SQLite3;Database=shop.db";

class DbPoolTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // A data set outside any pool fills the table. The insert's result of 50 is the affected
        // row count and matches the fifty value groups built below.
        db::TagAdoData setup(kShop, "");
        ASSERT_EQ(setup.state, 0);
        setup.Exec("create table t (id integer primary key, name varchar(20))");
        std::string values;
        // Builds one multi-row insert. i=1 gives "(1, 'name-1')", and every later group gets a
        // leading comma, so the list ends ",(50, 'name-50')".
        for (int i = 1; i <= 50; ++i)
            values += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ", 'name-" + std::to_string(i) + "')");
        ASSERT_EQ(setup.Exec("insert into t values " + values), 50);
    }
    // The defaults are kind 4 and the shop string. a4 goes in as the last constructor argument
    // and, as the first test shows, it plays no part in matching an entry.
    std::unique_ptr<db::TagLocalData> Open(db::TagDbConnectionsCtrl& pool, int kind = 4,
                                           const std::string& a1 = kShop,
                                           const std::string& a4 = "") {
        return std::make_unique<db::TagLocalData>(pool, kind, a1, "", "", a4);
    }
};

TEST_F(DbPoolTest, HandlesShareAConnectionUpToTheLimit) {
    // With limit 2, three handles on one string are expected to share one entry that has three
    // users but only two data sets, so the limit caps the data sets per entry.
    db::TagDbConnectionsCtrl pool(2);
    auto a = Open(pool), b = Open(pool), c = Open(pool, 4, kShop, "other log name");
    ASSERT_EQ(a->state, 0);
    EXPECT_EQ(c->state, 0);
    ASSERT_EQ(pool.ConnectionCount(), 1);  // a4 is not compared
    db::TagDbConnection* entry = pool.Connection(0);
    EXPECT_EQ(entry->Users(), 3);
    EXPECT_EQ(entry->DataSetCount(), 2);
    // Data sets are released only once users drop below them. Two users keep two data sets, and
    // one user keeps one.
    c.reset();
    EXPECT_EQ(entry->DataSetCount(), 2);
    b.reset();
    EXPECT_EQ(entry->DataSetCount(), 1);
    EXPECT_EQ(entry->Users(), 1);
    // A different database string does not match entry 0, so a second entry is added at index 1.
    auto other = Open(pool, 4, "Driver=SQLite3;Database=other.db");
    EXPECT_EQ(other->PoolIndex(), 1);
    EXPECT_EQ(pool.ConnectionCount(), 2);
    EXPECT_EQ(a->Exec("select name from t where id = 7"), 1);
}

TEST_F(DbPoolTest, KindsThatCannotBePooledAndFailedConnectionsGiveNoHandle) {
    db::TagDbConnectionsCtrl pool(2);
    // Kind 7 and an unknown driver both give a negative state and add no entry. A handle that
    // never got an entry answers Exec with -10.
    EXPECT_LT(Open(pool, 7, "host:2013")->state, 0);
    EXPECT_LT(Open(pool, 4, "Driver=NoSuchDriver")->state, 0);
    EXPECT_EQ(pool.ConnectionCount(), 0);
    db::TagLocalData unattached(pool, 7, "h", "", "", "");
    EXPECT_EQ(unattached.Exec("select 1"), -10);
}

TEST_F(DbPoolTest, UseRunsOnceOnEveryConnection) {
    db::TagDbConnectionsCtrl pool(2);
    auto a = Open(pool), b = Open(pool);
    // Level 1 sends statements to log/sqlapp.log, which the counts below read.
    a->SetDebug(1);  // the statements reach the SQL log
    // The result 2 matches the two data sets of the entry that this USE reached.
    EXPECT_EQ(a->Exec("USE sales"), 2);
    EXPECT_EQ(a->Exec("use other"), 2);
    // The third handle shares the existing two data sets, so its USE also reports 2.
    auto c = Open(pool);  // over the limit: no new connection
    EXPECT_EQ(c->Exec("use third"), 2);
    const std::string log = ReadAll("log/sqlapp.log");
    // The upper-case USE is expected twice, once per data set, and the lower-case one never,
    // although both returned 2.
    EXPECT_EQ(CountOf(log, "] USE sales\n"), 2) << log;
    EXPECT_EQ(CountOf(log, "use other"), 0) << log;
}

TEST_F(DbPoolTest, ALocalCopyKeepsItsRowsAfterTheConnectionIsShared) {
    // With limit 1, a and b share one data set, so b's select replaces what the connection holds,
    // and a must still answer from its own copy of three rows.
    db::TagDbConnectionsCtrl pool(1);
    auto a = Open(pool), b = Open(pool);
    ASSERT_EQ(a->Exec("select id, name from t where id <= 3 order by id"), 3);
    ASSERT_EQ(b->Exec("select name from t where id = 40"), 1);
    b.reset();
    std::string v;
    EXPECT_EQ(a->RowCount(), 3);
    EXPECT_GE(a->GetField(v, 1, 3), 6);  // the result is the field's width
    EXPECT_EQ(v, "name-3");
    EXPECT_EQ(a->GetFieldByName(v, "ID", 2), a->GetField(v, 0, 2));
    EXPECT_EQ(v, "2");
    // Column 2 lies past the two selected columns and gives -1, and row 4 lies past three rows and
    // gives -2.
    EXPECT_EQ(a->GetField(v, 2, 1), -1);
    EXPECT_EQ(a->GetField(v, 0, 4), -2);
    EXPECT_EQ(a->SetField("x", 0, 1), 0);
    // A failing select gives -3 and empties the copy, so RowCount drops to 0.
    EXPECT_EQ(a->Exec("select nothing from nowhere"), -3);
    EXPECT_EQ(a->RowCount(), 0);
}

TEST_F(DbPoolTest, FiftyLinesOnOnePooledConnectionReadTheirOwnRows) {
    // Fifty handles on a limit of four share four data sets. Each thread reads only its own id i+1
    // twenty times, and any mixed-up result adds to wrong.
    db::TagDbConnectionsCtrl pool(4);
    constexpr int kLines = 50, kRounds = 20;
    std::vector<std::unique_ptr<db::TagLocalData>> handles;
    for (int i = 0; i < kLines; ++i) handles.push_back(Open(pool));
    ASSERT_EQ(pool.Connection(0)->DataSetCount(), 4);
    std::atomic<int> wrong{0};
    std::vector<std::thread> lines;
    for (int i = 0; i < kLines; ++i) {
        lines.emplace_back([&, i] {
            db::TagLocalData& h = *handles[i];
            const int id = i + 1;
            std::string v;
            for (int round = 0; round < kRounds; ++round) {
                if (h.Exec("select id, name from t where id = " + std::to_string(id)) != 1 ||
                    h.GetField(v, 1, 1) < 0 || v != "name-" + std::to_string(id))
                    ++wrong;
            }
        });
    }
    for (auto& line : lines) line.join();
    EXPECT_EQ(wrong.load(), 0);
    // Once every thread has joined, no line may still be queued or holding a data set.
    EXPECT_EQ(pool.Connection(0)->WaitingCount(), 0);
    EXPECT_EQ(pool.Connection(0)->BusyCount(), 0);
}

TEST_F(DbPoolTest, AWaitingLineThatIsAskedToStopLeavesTheQueue) {
    // Limit 1 makes slow and waiting share one data set. The interrupt callback lets waiting give
    // up while it is queued.
    db::TagDbConnectionsCtrl pool(1);
    auto slow = Open(pool), waiting = Open(pool);
    std::atomic<bool> stop{false};
    waiting->SetInterrupt([&] { return stop.load(); });
    std::thread busy([&] {
        // A statement that keeps the only connection busy for a while.
        slow->Exec("select (with recursive c(x) as (select 1 union all select x + 1 from c "
                   "where x < 2000000) select count(*) from c)");
    });
    db::TagDbConnection* entry = pool.Connection(0);
    // Polls for up to about two seconds until the slow statement holds the data set, so that
    // waiting really has to queue.
    for (int i = 0; i < 2000 && entry->BusyCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(entry->BusyCount(), 1);
    // Sets stop only after waiting has joined the queue, so the interrupt is seen mid-wait and
    // Exec gives -200.
    std::thread stopper([&] {
        for (int i = 0; i < 2000 && entry->WaitingCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
    });
    EXPECT_EQ(waiting->Exec("select 1"), -200);
    // The interrupted line must already have left the queue when Exec returns.
    EXPECT_EQ(entry->WaitingCount(), 0);
    stopper.join();
    busy.join();
    EXPECT_EQ(entry->BusyCount(), 0);
}

}  // namespace
