// The back-ends' log files and the run log as the database code writes it.
//
// - The shared SQL log "log\sqlapp.log" of kind 4: opened by the first data
//   set of that kind, closed when the last one goes; lines "[time] text".
// - A data set's own log "NAME.log" (kinds 5 and 7): lines "[time] text".
// Every line is flushed at once. Times read "%d%02d%02d %02d:%02d:%02d.%03d"
// in local time. Statements are logged; connection parameters never are.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace db {

// The local time as the database logs print it.
std::string DbLogTime();

// Opens a file for appending (its directory made when missing); null when
// that fails. The name is a script-visible name.
std::FILE* OpenAppendLog(std::string_view name);

// The shared SQL log: Open counts a user (opening the file for the first),
// Close drops one (closing the file with the last). Write does nothing while
// the log is closed.
void SqlLogOpen();
void SqlLogClose();
void SqlLogWrite(std::string_view text);

class DataSetLog {
  public:
    DataSetLog() = default;
    ~DataSetLog() { Close(); }
    DataSetLog(const DataSetLog&) = delete;
    DataSetLog& operator=(const DataSetLog&) = delete;

    // base empty: no log.
    void Open(const std::string& base);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    // "[time] text\n"
    void Write(std::string_view text);
    // The text as it is (it brings its own time and line end).
    void WriteRaw(std::string_view text);

  private:
    std::FILE* file_ = nullptr;
};

// The detailed run log (written only when the logging level is not 0).
void DbDetailLog(const std::string& text);
// The raw start/stop log.
void DbRawLog(const std::string& text);

}  // namespace db
