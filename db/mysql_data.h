// TagMySqlData (kind 5): a MySQL or MariaDB server through MariaDB
// Connector/C. A "USE" statement makes the data set reconnect with that
// database (so that a reconnect keeps it); a lost connection is reopened and
// the statement tried once more.
//
// Host text: a name or address ("db1", "127.0.0.1"), optionally with ":port";
// a text starting with '/' is the path of the server's Unix socket.
#pragma once

#include <memory>
#include <string>

#include "db/db_logs.h"
#include "db/memory_result.h"

namespace db {

class TagMySqlData : public TagResultDataSet {
  public:
    TagMySqlData(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& logName);
    ~TagMySqlData() override;

    int Exec(const std::string& statement) override;
    void Close() override;

  private:
    struct Client;
    int Connect();
    int Query(const std::string& statement, int& errorNumber, std::string& error);

    std::string host_, user_, password_;
    std::string database_;      // from the first "USE" statement
    std::string setStatement_;  // the first "set" statement, run again after a reconnect
    bool useSeen_ = false;
    std::unique_ptr<Client> client_;
    DataSetLog log_;
};

}  // namespace db
