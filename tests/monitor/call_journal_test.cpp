// The journal of ended calls: one JSON line per call in the daily files, records in a
// database table (SQLite through ODBC) whatever their texts hold, and a database that
// stops answering costing drops that are counted rather than waits or memory.
#include "monitor/observe/call_journal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/run_cfg.h"
#include "db/data_set.h"
#include "db/data_set_factory.h"
#include "monitor/observe/service_metrics.h"
#include "tests/app/temp_dir.h"

namespace {

using monitor::observe::CallJournal;
using monitor::observe::CallJournalOptions;
using monitor::observe::CallRecord;
using monitor::observe::CallTrace;
using monitor::observe::ServiceMetrics;

CallRecord Record(const std::string& id, const std::string& caller) {
    CallRecord r;
    r.callId = id;
    r.line = 3;
    r.lineKind = "digital";
    r.caller = caller;
    r.startMs = 1765753200000;  // 2025-12-14T23:00:00Z
    r.answerMs = r.startMs + 2000;
    r.endMs = r.startMs + 65500;
    r.endCause = "completed";
    r.fields = {{"note", "line one\nline \"two\""}};
    return r;
}

CallTrace Trace(const std::string& id) {
    CallTrace t;
    t.callId = id;
    t.line = 3;
    t.events.push_back({1765753200000, "ring", "", "", 0, -1});
    return t;
}

using CallJournalTest = TempDirTest;

TEST_F(CallJournalTest, EachCallIsOneJsonLineOfItsDaysFiles) {
    CallJournalOptions options;
    options.directory = ".";
    CallJournal journal(options);
    journal.Start();
    ASSERT_TRUE(journal.Post(Record("a-1", "8001"), Trace("a-1")));
    ASSERT_TRUE(journal.Post(Record("a-2", "8002"), Trace("a-2")));
    journal.Stop();
    const std::string day = CallJournal::DailyName("CallRecords", Record("", "").endMs);
    const std::string records = ReadAll(day);
    // Texts with line breaks and quotes stay inside their line.
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 2) << records;
    EXPECT_NE(records.find("\"callId\":\"a-1\""), std::string::npos);
    EXPECT_NE(records.find("\"talkSeconds\":63,"), std::string::npos) << records;
    EXPECT_NE(records.find("\"fields\":{\"note\":\"line one\\nline \\\"two\\\"\"}"), std::string::npos)
        << records;
    const std::string traces = ReadAll(CallJournal::DailyName("CallTraces", Record("", "").endMs));
    EXPECT_EQ(std::count(traces.begin(), traces.end(), '\n'), 2) << traces;
    EXPECT_NE(traces.find("{\"callId\":\"a-2\",\"line\":3,"), std::string::npos) << traces;
}

TEST_F(CallJournalTest, RecordsGoIntoATableCreatedWhenMissing) {
    CallJournalOptions options;
    options.directory = "";
    options.dbKind = 4;
    options.dbA1 = "Driver=SQLite3;Database=" + (dir_ / "calls.db").string();
    CallJournal journal(options);
    journal.Start();
    // A caller text that would end an SQL literal stays a text.
    journal.Post(Record("b-1", "O'Brien\\'); drop table call_records; --"), Trace("b-1"));
    journal.Post(Record("b-2", "8002"), Trace("b-2"));
    journal.Stop();

    auto data = db::MakeDataSet(4, options.dbA1, "", "", "");
    ASSERT_NE(data, nullptr);
    ASSERT_GE(data->Exec("select call_id, caller, talk_seconds, fields from call_records order by call_id"), 0);
    ASSERT_EQ(data->RowCount(), 2);
    std::string value;
    data->GetField(value, 1, 1);
    EXPECT_EQ(value, "O'Brien\\'); drop table call_records; --");
    data->GetField(value, 2, 2);
    EXPECT_EQ(value, "63");
    data->GetField(value, 3, 2);
    EXPECT_EQ(value, "{\"note\":\"line one\\nline \\\"two\\\"\"}");
}

TEST_F(CallJournalTest, AStalledDatabaseDropsCountedRecordsInsteadOfHoldingLines) {
    // A server that takes connections and never answers them.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    socklen_t len = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len);
    base::SetRunKeyForTest("DB_CONNECT_TIMEOUT", "1");
    base::SetRunKeyForTest("DB_QUERY_TIMEOUT", "1");

    ServiceMetrics metrics;
    int alerts = 0;
    CallJournalOptions options;
    options.directory = ".";
    options.queueLimit = 2;
    options.dbKind = 5;
    options.dbA1 = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    options.dbA2 = "user";
    options.metrics = &metrics;
    options.alert = [&alerts](const std::string&) { ++alerts; };
    CallJournal journal(options);
    journal.Start();
    int taken = 0;
    for (int i = 0; i < 10; ++i) taken += journal.Post(Record("c-" + std::to_string(i), "1"), Trace("x")) ? 1 : 0;
    // The writer holds one call at most, the queue two: the rest are dropped at once.
    EXPECT_LE(taken, 3);
    EXPECT_EQ(journal.Dropped(), static_cast<uint64_t>(10 - taken));
    EXPECT_EQ(alerts, 1) << "one alert for a run of drops";
    ::close(listener);
    journal.Stop();
    base::SetRunKeyForTest("DB_CONNECT_TIMEOUT", "");
    base::SetRunKeyForTest("DB_QUERY_TIMEOUT", "");

    const std::string text = metrics.Text({});
    EXPECT_NE(text.find("windrelle_call_records_dropped_total " + std::to_string(10 - taken)),
              std::string::npos) << text;
    // What was taken is in the file even though the table never took it.
    const std::string records = ReadAll(CallJournal::DailyName("CallRecords", Record("", "").endMs));
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), taken);
}

}  // namespace
