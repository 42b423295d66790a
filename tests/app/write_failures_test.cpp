// Writes onto a file that cannot grow (a file size limit stands in for a full
// disk): every writer reports the failure in its result, the operator gets one
// alert per file until a write succeeds again, and no file holds half a record.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/engine/hand_program.h"
#include "app/run_log.h"
#include "tests/app/temp_dir.h"
#include "builtins/text_append.h"
#include "db/dbf_data.h"
#include "engine/builtin_registry.h"
#include "engine/operator_alert.h"
#include "engine/write_failures.h"

namespace {

using engine::BuiltinArgs;
using engine::TagVar;

// While it lives, no file of the process grows past limit bytes, writes past it
// fail with EFBIG instead of a signal, and alerts are counted instead of shown.
class FileLimit {
  public:
    explicit FileLimit(rlim_t limit) {
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lower);
        oldSink_ = engine::SetOperatorAlertSink(
            [this](const engine::OperatorAlert& a) { alerts.push_back(a.text); });
    }
    ~FileLimit() { Lift(); }
    void Lift() {
        if (lifted_) return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
        engine::SetOperatorAlertSink(oldSink_);
    }
    std::vector<std::string> alerts;

  private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
    engine::OperatorAlertSink oldSink_;
    bool lifted_ = false;
};

class WriteFailures : public TempDirTest {};

int Call(handprog::HandProgram& p, std::string_view name, std::vector<TagVar*> args) {
    auto op = engine::FindBuiltinFactory(name)(BuiltinArgs(args.data(), args.size()), p.main.get());
    return op->Run();
}

// Each built-in writes 1000-byte records onto a file limited to 20500 bytes:
// 20 fit, the 21st fails and leaves the file at 20 whole records; the file is
// named in exactly one alert however often it fails, and once it can grow
// again the next record follows the others whole.
TEST_F(WriteFailures, BuiltinsReportFullFilesAndKeepRecordsWhole) {
    handprog::HandProgram p(4);
    TagVar handle;
    ASSERT_EQ(Call(p, "FileOpen(", {&p.Text("write.txt"), &p.Text("w"), &handle}), 0);
    ASSERT_EQ(Call(p, "SetPrintTo(", {&p.Text("print.txt")}), 0);
    TagVar record;
    const std::string line = std::string(999, 'r') + "\n";
    record.SetBytes(line.data(), line.size());
    TagVar appended;  // TextFileAppend( adds the line end itself
    appended.SetBytes(line.data(), line.size() - 1);
    const struct {
        const char* file;
        std::function<int()> write;
    } cases[] = {
        {"append.txt",
         [&] { return Call(p, "TextFileAppend(", {&p.Text("append.txt"), &appended, &p.Int(1)}); }},
        {"write.txt", [&] { return Call(p, "FileWrite(", {&handle, &record}); }},
        {"print.txt", [&] { return Call(p, "Print(", {&record}); }},
    };
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += std::string(999, 'r') + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FileLimit limit(20500);
        std::vector<int> results;
        for (int i = 0; i < 23; ++i) results.push_back(c.write());
        std::vector<int> expected(20, 0);
        expected.insert(expected.end(), {-2, -2, -2});
        EXPECT_EQ(results, expected);
        EXPECT_EQ(ReadAll(c.file), twenty);
        ASSERT_EQ(limit.alerts.size(), 1u);
        EXPECT_NE(limit.alerts[0].find(c.file), std::string::npos) << limit.alerts[0];
        EXPECT_EQ(engine::FailingFileCount(), 1);
        limit.Lift();
        EXPECT_EQ(c.write(), 0);
        EXPECT_EQ(ReadAll(c.file), twenty + std::string(999, 'r') + "\n");
        EXPECT_EQ(engine::FailingFileCount(), 0);
    }
    builtins::TTxtAppend::Instance().CloseAll();
}

// A DBF table that cannot grow: the append fails with -3 and the table keeps
// its count, its records and its end-of-file byte.
TEST_F(WriteFailures, DbfAppendIsWholeOrNothing) {
    // One character field of 100 bytes, no records.
    std::string table(32, '\0');
    table[0] = 0x03;
    table[8] = 65;  // header length 32 + 32 + 1
    table[10] = 101;  // record length: the deletion flag and the field
    std::string field(32, '\0');
    field.replace(0, 4, "NAME");
    field[11] = 'C';
    field[16] = 100;
    table += field + "\x0d\x1a";
    WriteAll("t.dbf", table);
    db::TagDbfData t("t.dbf");
    ASSERT_EQ(t.state, 0);
    FileLimit limit(65 + 101 * 3 + 50);
    std::vector<int> results;
    for (int i = 0; i < 5; ++i) results.push_back(t.SetField("x", 0, -1));
    EXPECT_EQ(results, (std::vector<int>{1, 2, 3, -3, -3}));
    EXPECT_EQ(limit.alerts.size(), 1u);
    limit.Lift();
    const std::string after = ReadAll("t.dbf");
    ASSERT_EQ(after.size(), 65u + 3 * 101 + 1);
    EXPECT_EQ(after.back(), '\x1a');
    EXPECT_EQ(after[4], 3);
    EXPECT_EQ(t.SetField("y", 0, -1), 4);
    EXPECT_EQ(engine::FailingFileCount(), 0);
}

// The run log on a file that cannot grow: lines are kept queued, none is cut,
// the failure and the recovery are each reported once, and the queued lines
// come out when the file can grow again.
TEST_F(WriteFailures, RunLogKeepsLinesWholeAndRecovers) {
    app::TagWriteLog log("msg_log.txt", 2100000, false, true);
    ASSERT_EQ(log.Flush(), 0);
    std::optional<app::TagWriteLog::WriteReport> report;
    {
        FileLimit limit(4000);
        int failed = 0;
        for (int i = 0; i < 60; ++i) {
            log.Write(("line " + std::to_string(i) + " " + std::string(80, 'x')).c_str());
            if (log.Flush() < 0) ++failed;
            if (auto r = log.TakeWriteReport()) {
                EXPECT_FALSE(report.has_value()) << "reported twice";
                report = r;
            }
        }
        EXPECT_GT(failed, 0);
    }
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->file, "msg_log.txt");
    EXPECT_EQ(report->error, EFBIG);
    const std::string stuck = ReadAll("msg_log.txt");
    EXPECT_EQ(stuck.back(), '\n');
    EXPECT_GT(log.Flush(), 0);  // the queued lines go out
    const auto recovered = log.TakeWriteReport();
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->error, 0);
    const std::string text = ReadAll("msg_log.txt");
    EXPECT_NE(text.find("line 59 "), std::string::npos);
    size_t lines = 0;
    for (size_t at = 0; (at = text.find(std::string(80, 'x') + "]\n", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(CountOf(text, "line "), static_cast<int>(lines));  // every line whole
}

}  // namespace
