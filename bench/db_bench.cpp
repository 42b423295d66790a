// Statements per second for a keyed SELECT of one row through the Db layer,
// each next to the same query issued by the client library directly, so
// that the layer's overhead reads as a ratio (items per second of the pair).
//
//   SQLite via ODBC (kind 4) vs the sqlite3 library, one line;
//   MariaDB direct (kind 5) and via ODBC (kind 4) vs libmariadb, 1 and 50
//   lines, each kind unpooled and pooled (DB_MAX_CONN 4).
//
// The MariaDB server: the one named by WINDRELLE_MARIADB_DIR, or a private
// one started with scripts/mariadb-test-server.sh for the run.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "db/ado_data.h"
#include "db/db_pool.h"
#include "db/local_data.h"
#include "db/mysql_data.h"

namespace {

// Number of rows seeded into both the SQLite table and shop.bench, with ids 1 to kRows, so every
// key that Key produces names an existing row.
constexpr int kRows = 1000;

// Because 7919 and 1000 share no factor, i*7919 % 1000 takes every value 0..999 once per 1000
// consecutive i, in scattered order. For example, i = 0, 1 and 2 give keys "1", "920" and "839".
std::string Key(int i) { return std::to_string(1 + (i * 7919) % kRows); }

// ---- SQLite

const char* SqliteFile() {
    // call_once lets every caller share one database that is built on the first call. The static
    // path keeps the returned c_str valid for the whole program.
    static std::once_flag once;
    static std::string path;
    std::call_once(once, [] {
        char tmpl[] = "/tmp/windrelle_db_bench_XXXXXX";
        path = std::string(::mkdtemp(tmpl)) + "/bench.db";
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "create table t (id integer primary key, name varchar(20))", nullptr,
                     nullptr, nullptr);
        // All inserts go inside one transaction, so SQLite commits once instead of once per row.
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        for (int i = 1; i <= kRows; ++i) {
            const std::string sql = "insert into t values (" + std::to_string(i) + ", 'name-" +
                                    std::to_string(i) + "')";
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    return path.c_str();
}

void BM_SqliteOdbcDbLayer(benchmark::State& state) {
    // The connection opens outside the timed loop, so only statements are measured.
    db::TagAdoData d(std::string("Driver=SQLite3;Database=") + SqliteFile(), "");
    std::string v;
    int i = 0;
    for (auto _ : state) {
        d.Exec("select id, name from t where id = " + Key(i++));
        d.GetField(v, 1, 1);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteOdbcDbLayer);

// The library baseline prepares, steps and finalizes a fresh statement for each query, with the
// same SQL and the same key order as the layer benchmark above.
void BM_SqliteLibrary(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(SqliteFile(), &db);
    std::string v;
    int i = 0;
    for (auto _ : state) {
        const std::string sql = "select id, name from t where id = " + Key(i++);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            v = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(v);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteLibrary);

// ---- MariaDB

struct Server {
    std::string dir;
    int port = 0;
    bool owned = false;
    bool ready = false;
    Server() {
        if (const char* d = std::getenv("WINDRELLE_MARIADB_DIR"); d != nullptr && *d) {
            dir = d;
        } else {
            char tmpl[] = "/tmp/windrelle_db_bench_server_XXXXXX";
            dir = ::mkdtemp(tmpl);
            // Only a server this process started is stopped and has its directory removed by the
            // destructor.
            owned = true;
            // WINDRELLE_SOURCE_DIR joins the neighbouring string literals at compile time.
            std::system(("'" WINDRELLE_SOURCE_DIR "/scripts/mariadb-test-server.sh' start '" + dir +
                         "' >/dev/null")
                            .c_str());
        }
        std::ifstream status(dir + "/status"), p(dir + "/port");
        std::string s;
        // ready is true only when the status file's first word is exactly "ready". Otherwise the
        // benchmarks skip with an error.
        ready = (status >> s) && s == "ready";
        p >> port;
        if (!ready) return;
        db::TagMySqlData setup(Host(), "wr", "wr-pass", "");
        setup.Exec("drop table if exists shop.bench");
        setup.Exec("create table shop.bench (id int primary key, name varchar(20))");
        std::string values;
        // Builds one multi-row insert, "(1,'name-1'),(2,'name-2'),...". Only the first tuple has
        // no leading comma.
        for (int i = 1; i <= kRows; ++i)
            values += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ",'name-" + std::to_string(i) + "')");
        setup.Exec("insert into shop.bench values " + values);
    }
    ~Server() {
        if (owned)
            std::system(("'" WINDRELLE_SOURCE_DIR "/scripts/mariadb-test-server.sh' stop '" + dir +
                         "' >/dev/null; rm -rf '" + dir + "'")
                            .c_str());
    }
    // Host is the "address:port" form given to TagMySqlData, and Odbc is the connection string for
    // the ODBC driver. Both point at the same server and credentials.
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string Odbc() const {
        return "Driver=MariaDB Unicode;Server=127.0.0.1;Port=" + std::to_string(port) +
               ";User=wr;Password=wr-pass;Database=shop";
    }
};

// The function-local static is built on the first call from any MariaDB benchmark, so the server
// start and table fill happen once. Its destructor runs at program exit.
Server& TheServer() {
    static Server server;
    return server;
}

void Select(db::TagDataSet& d, int i, std::string& v) {
    d.Exec("select id, name from shop.bench where id = " + Key(i));
    d.GetField(v, 1, 1);
}

void BM_MariaDbDirectDbLayer(benchmark::State& state) {
    if (!TheServer().ready) return state.SkipWithError("no MariaDB server");
    db::TagMySqlData d(TheServer().Host(), "wr", "wr-pass", "");
    std::string v;
    // Each thread starts 97 keys further on, so parallel threads query different rows. For
    // example, thread 1 starts at i = 97, which is key 1 + 768143 % 1000 = 144.
    int i = state.thread_index() * 97;
    for (auto _ : state) Select(d, i++, v);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MariaDbDirectDbLayer)->Threads(1)->Threads(50)->UseRealTime();

void BM_MariaDbOdbcDbLayer(benchmark::State& state) {
    if (!TheServer().ready) return state.SkipWithError("no MariaDB server");
    db::TagAdoData d(TheServer().Odbc(), "");
    std::string v;
    int i = state.thread_index() * 97;
    for (auto _ : state) Select(d, i++, v);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MariaDbOdbcDbLayer)->Threads(1)->Threads(50)->UseRealTime();

template <int Kind>
void BM_MariaDbPooled(benchmark::State& state) {
    if (!TheServer().ready) return state.SkipWithError("no MariaDB server");
    // The static pool belongs to one Kind instantiation and is shared by all of that benchmark's
    // threads. With 50 threads, all 50 compete for its 4 connections.
    static db::TagDbConnectionsCtrl pool(4);
    // Kind 5 connects by host and port; any other Kind uses the ODBC string.
    const std::string a1 = Kind == 5 ? TheServer().Host() : TheServer().Odbc();
    db::TagLocalData d(pool, Kind, a1, "wr", "wr-pass", "");
    std::string v;
    int i = state.thread_index() * 97;
    for (auto _ : state) Select(d, i++, v);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MariaDbPooled<5>)->Name("BM_MariaDbDirectPooled4")->Threads(1)->Threads(50)->UseRealTime();
BENCHMARK(BM_MariaDbPooled<4>)->Name("BM_MariaDbOdbcPooled4")->Threads(1)->Threads(50)->UseRealTime();

void BM_MariaDbLibrary(benchmark::State& state) {
    if (!TheServer().ready) return state.SkipWithError("no MariaDB server");
    MYSQL* m = mysql_init(nullptr);
    // No default database is selected, which is why the query names shop.bench in full.
    mysql_real_connect(m, "127.0.0.1", "wr", "wr-pass", nullptr,
                       static_cast<unsigned>(TheServer().port), nullptr, 0);
    std::string v;
    int i = state.thread_index() * 97;
    for (auto _ : state) {
        const std::string sql = "select id, name from shop.bench where id = " + Key(i++);
        mysql_real_query(m, sql.data(), sql.size());
        // mysql_store_result returns null when the query gave no result set; then the row is not
        // read.
        if (MYSQL_RES* res = mysql_store_result(m)) {
            if (MYSQL_ROW row = mysql_fetch_row(res)) v = row[1];
            mysql_free_result(res);
        }
        benchmark::DoNotOptimize(v);
    }
    mysql_close(m);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MariaDbLibrary)->Threads(1)->Threads(50)->UseRealTime();

}  // namespace
