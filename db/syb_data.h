// TagSybData (kind 1): SQL Server (or Sybase) through FreeTDS db-lib. The
// whole last result set is kept in memory, with the procedure return status.
// A dead connection is reopened before a statement (the remembered "USE"
// statement run again) and a statement that fails on a connection that then
// turns out dead is sent once more.
//
// The shared DB-Library log ("NAME.log" of the first data set made with a
// log name) is process-wide; the library's error and message handlers write
// to it.
//
// The FreeTDS headers stay in syb_data.cpp: they clash with others.
#pragma once

#include <memory>
#include <string>

#include "db/memory_result.h"

namespace db {

class TagSybData : public TagResultDataSet {
  public:
    TagSybData(const std::string& server, const std::string& user, const std::string& password,
               const std::string& appName);
    ~TagSybData() override;

    int Exec(const std::string& statement) override;
    void Close() override;

    // The width a column of a DB-Library type gets in a local copy.
    static int ColumnWidth(int type, int length);

  private:
    struct Process;
    int Open();
    int Send(const std::string& statement);
    int ReadResults();
    bool Reconnect();

    std::string server_, user_, password_, appName_;
    std::string useStatement_;
    std::unique_ptr<Process> process_;
    int returnStatus_ = 0;
    bool hasReturnStatus_ = false;
};

}  // namespace db
