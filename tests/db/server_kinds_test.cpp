// Kinds that this machine has no server for: SQL Server through FreeTDS
// (a connection refused on loopback) and the database service library when
// it is not installed. Both fail as documented, with their log lines.
#include <gtest/gtest.h>

#include <string>

#include "../app/temp_dir.h"
#include "db/data_set_factory.h"
#include "db/db_pool.h"
#include "base/run_cfg.h"
#include "db/local_data.h"
#include "db/syb_data.h"
#include "db/wdl_data.h"

namespace {

using ServerKindsTest = TempDirTest;

// Tries data set kinds that have no live server here: TagSybData against a port where nothing
// listens, its table of column widths, host and port splitting, and kind 7 through MakeDataSet.
// Kind 7 is first run with a service library that cannot load, then with the sample service. Tests
// set DB_SERVICE_LIBRARY with SetRunKeyForTest and set it back at the end. Each test reads its log
// only after its data sets are destroyed, which is why they sit in inner scopes.
TEST_F(ServerKindsTest, SqlServerWithoutAServerFailsAndLogs) {
    {
        // Port 1 on loopback: nothing listens there.
        db::TagSybData a("127.0.0.1:1", "sa", "secret-pw-1", "tds");
        EXPECT_EQ(a.state, -1);
        db::TagSybData b("127.0.0.1:1", "sa", "secret-pw-1", "");
        EXPECT_EQ(b.state, -1);
        // A data set that never connected answers Exec with -100 and holds no rows.
        EXPECT_EQ(a.Exec("select 1"), -100);
        EXPECT_EQ(a.RowCount(), 0);
    }
    const std::string log = ReadAll("tds.log");
    EXPECT_EQ(CountOf(log, "] RuVedOduder Started.\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "Start SqlServer[1] ...\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "Start SqlServer[2] ...\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "] ReConnect 127.0.0.1:1 Failed\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "] RuVedOduder Closed.\n"), 1) << log;
    // The log must hold the start and close lines and a single failed reconnect, and never the
    // password.
    EXPECT_EQ(CountOf(log, "secret-pw-1"), 0) << log;
}

TEST(SqlServerWidths, ByTypeCode) {
    struct Case {
        int type, length, width;
    } cases[] = {
        {34, 10, 20}, {37, 8, 16},  {45, 1500, 2048}, {39, 30, 256}, {47, 1, 256},
        {48, 1, 3},   {50, 1, 3},   {52, 2, 6},       {56, 4, 11},   {60, 8, 26},
        {61, 8, 27},  {62, 8, 20},  {106, 17, 17},    {99, 0, 1},
    };
    // Each case pairs a type code and a length with the expected width. An unlisted code such as
    // 99 gives 1.
    for (const Case& c : cases)
        EXPECT_EQ(db::TagSybData::ColumnWidth(c.type, c.length), c.width) << c.type;
}

TEST_F(ServerKindsTest, ServiceLibraryAbsentFailsEveryDataSet) {
    base::SetRunKeyForTest("DB_SERVICE_LIBRARY", "libwindrelle-no-such-service.so");
    std::string host;
    long port = 0;
    // The host is split at the colon. Without a port, the port becomes 2013.
    db::SplitHostPort("db.example:2100", host, port);
    EXPECT_EQ(host, "db.example");
    EXPECT_EQ(port, 2100);
    db::SplitHostPort("db.example", host, port);
    EXPECT_EQ(port, 2013);
    {
        // When the library does not load, the factory still returns a data set, with state -1.
        // Kind 3 gets nullptr.
        auto d = db::MakeDataSet(7, "127.0.0.1:2013", "u", "p", "wdl");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->state, -1);
        EXPECT_EQ(d->RowCount(), 0);
    }
    EXPECT_EQ(db::MakeDataSet(3, "", "", "", ""), nullptr);
    const std::string log = ReadAll("wdl.log");
    EXPECT_EQ(CountOf(log, "] Start.\n"), 1) << log;
    EXPECT_EQ(CountOf(log, "] Load WdlDbApi.dll fail!\n"), 1) << log;
    base::SetRunKeyForTest("DB_SERVICE_LIBRARY", "libwdldbapi.so");
}

}  // namespace

namespace {

TEST_F(ServerKindsTest, ServiceLibraryServesKindSeven) {
    base::SetRunKeyForTest("DB_SERVICE_LIBRARY", WDL_SAMPLE_SERVICE);
    ASSERT_NE(db::TagWdlDbData::Api(), nullptr);
    // A host without a port, with user nobody, is expected to fail with state -1.
    EXPECT_EQ(db::MakeDataSet(7, "127.0.0.1", "nobody", "pw", "")->state, -1);
    {
        auto d = db::MakeDataSet(7, "127.0.0.1:2100", "u", "pw", "wdl");
        ASSERT_EQ(d->state, 0);
        EXPECT_EQ(d->Exec("rows 3"), 3);
        EXPECT_EQ(d->RowCount(), 3);
        EXPECT_EQ(d->FieldCount(), 2);
        std::string v;
        EXPECT_EQ(d->GetFieldByName(v, "NAME", 2), 1);
        EXPECT_EQ(v, "n2");
        EXPECT_EQ(d->GetField(v, 0, 4), -2);
        EXPECT_EQ(d->GetField(v, 2, 1), -1);
        EXPECT_EQ(d->FieldIndex("nope"), -2);
        // A broken call reconnects and is tried once more.
        EXPECT_EQ(d->Exec("broken"), -1);
        EXPECT_EQ(d->RowCount(), 0);
        d->SetDebug(2);
        // At level 2 the service's refusal text is kept in message and not written to the log.
        EXPECT_EQ(d->Exec("refused"), -7);
        EXPECT_EQ(d->message, "refused by the service");
        // Pooled use copies the result into the local copy.
        db::TagDbConnectionsCtrl pool(2);
        db::TagLocalData local(pool, 7, "127.0.0.1", "u", "pw", "");
        EXPECT_LT(local.state, 0);  // kind 7 cannot be pooled
    }
    const std::string log = ReadAll("wdl.log");
    EXPECT_EQ(CountOf(log, "WdlDbExec[broken]: ret=-1, retCode=0"), 2) << log;
    EXPECT_EQ(CountOf(log, "Reconnecting..."), 1) << log;
    EXPECT_EQ(CountOf(log, "Open() is 0."), 1) << log;
    EXPECT_EQ(CountOf(log, "refused by the service"), 0) << log;  // kept as the message
    base::SetRunKeyForTest("DB_SERVICE_LIBRARY", "libwdldbapi.so");
}

}  // namespace
