// Log files of the database back-ends.
#include "db/db_logs.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/log.h"
#include "platform/local_time.h"
#include "platform/native_path.h"

namespace db {
namespace {

// Shared by every data set of kind 4: users counts SqlLogOpen calls not yet matched by
// SqlLogClose, and the file is opened when users goes from 0 to 1 and closed when it returns to 0.
struct SqlLog {
    std::mutex lock;
    std::FILE* file = nullptr;
    int users = 0;
};

SqlLog& TheSqlLog() {
    static SqlLog log;
    return log;
}

// The whole line is built first and written with one fwrite, then flushed, so each line reaches
// the file at once rather than waiting in the stream's buffer.
void WriteLine(std::FILE* file, std::string_view text) {
    const std::string line = "[" + DbLogTime() + "] " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

}  // namespace

std::string DbLogTime() {
    const platform::LocalTime t = platform::LocalTimeNow();
    char text[64];
    // The year is unpadded and the rest zero-padded: month 3, day 7, 9:05:02 and 4 ms print as
    // month "03", day "07" and "09:05:02.004".
    std::snprintf(text, sizeof text, "%d%02d%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return text;
}

std::FILE* OpenAppendLog(std::string_view name) {
    const std::filesystem::path path = platform::NativePath(name);
    std::error_code ec;
    // The error_code overload keeps a failure to make the directory from throwing; fopen then
    // fails and null is returned.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    return std::fopen(path.c_str(), "a");
}

void SqlLogOpen() {
    SqlLog& log = TheSqlLog();
    std::lock_guard<std::mutex> hold(log.lock);
    // Only the call that raises the count from 0 opens the file; later users share it.
    if (log.users++ == 0 && log.file == nullptr) log.file = OpenAppendLog("log\\sqlapp.log");
}

void SqlLogClose() {
    SqlLog& log = TheSqlLog();
    std::lock_guard<std::mutex> hold(log.lock);
    // The users > 0 test keeps an unmatched Close from driving the count below zero.
    if (log.users > 0 && --log.users == 0 && log.file != nullptr) {
        std::fclose(log.file);
        log.file = nullptr;
    }
}

void SqlLogWrite(std::string_view text) {
    SqlLog& log = TheSqlLog();
    std::lock_guard<std::mutex> hold(log.lock);
    if (log.file != nullptr) WriteLine(log.file, text);
}

void DataSetLog::Open(const std::string& base) {
    // Closing first means reopening with a new base never leaves the earlier file open; an empty
    // base leaves the log closed.
    Close();
    if (!base.empty()) file_ = OpenAppendLog(base + ".log");
}

void DataSetLog::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void DataSetLog::Write(std::string_view text) {
    if (file_ != nullptr) WriteLine(file_, text);
}

void DataSetLog::WriteRaw(std::string_view text) {
    if (file_ == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

void DbDetailLog(const std::string& text) { base::WriteRunLogDetail(text.c_str()); }
void DbRawLog(const std::string& text) { base::WriteRawLog(text.c_str()); }

}  // namespace db
