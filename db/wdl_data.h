// TagWdlDbData (kind 7): a database service reached through a service
// library loaded at run time (run key DB_SERVICE_LIBRARY). Without the
// library every data set of this kind fails at construction. The functions
// the library must export, with their C signatures, are in
// docs/wdldbapi.h.
#pragma once

#include <string>

#include "db/data_set.h"
#include "db/db_logs.h"

namespace db {

struct WdlDbApi;

class TagWdlDbData : public TagDataSet {
  public:
    TagWdlDbData(const std::string& host, long port, const std::string& user,
                 const std::string& password, const std::string& logName);
    ~TagWdlDbData() override;

    int ExecToLocal(const std::string& statement, TagLocalData& local) override;
    int Exec(const std::string& statement) override;
    int RowCount() override;
    int FieldCount() override;
    int FieldName(int column, std::string& out) override;
    int FieldIndex(std::string_view name) override;
    int GetFieldByName(std::string& out, std::string_view name, int row) override;
    int GetField(std::string& out, int column, int row) override;
    void Close() override;

    // The library, loaded on first use; null when it is absent or unusable.
    static const WdlDbApi* Api();

  private:
    int Open();

    std::string host_, user_, password_;
    long port_;
    void* handle_ = nullptr;
    bool hasResult_ = false;
    DataSetLog log_;
};

}  // namespace db
