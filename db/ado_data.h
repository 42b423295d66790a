// TagAdoData (kind 4): any database an ODBC driver reaches. The connection
// string goes to the driver manager as it is ("Driver=SQLite3;Database=a.db"
// needs no server and no DSN). Statements are told apart by their first
// seven bytes: queries, commands and stored procedure calls (whose
// parameters are bound, never pasted into the statement).
//
// The ODBC headers stay in ado_data.cpp: they clash with others.
#pragma once

#include <memory>
#include <string>

#include "db/memory_result.h"

namespace db {

class TagAdoData : public TagResultDataSet {
  public:
    TagAdoData(const std::string& connection, const std::string& logName);
    ~TagAdoData() override;

    int Exec(const std::string& statement) override;
    void Close() override;

    enum class StatementKind { kQuery, kCommand, kProcedure };
    static StatementKind Classify(const std::string& trimmed);
    // "exec name a, 'b c'" -> name and its parameters.
    static bool SplitProcedureCall(const std::string& trimmed, std::string& name,
                                   std::vector<std::string>& parameters);

  protected:
    void ReadText(int column, std::string& text) override;

  private:
    struct Odbc;
    // 0, -1 (the driver refused; an operator alert when asked), -2 (no handles).
    int Connect(bool alert);
    int ExecOnce(const std::string& statement, StatementKind kind, std::string& error);
    void Report(const std::string& statement, const std::string& error);

    std::string connection_;
    std::unique_ptr<Odbc> odbc_;
    std::vector<bool> bitColumns_;
};

}  // namespace db
