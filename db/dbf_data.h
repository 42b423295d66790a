// TagDbfData (kind 0): a DBF table file read and written directly. The file
// path takes the place of the statement: construction and every Exec open
// the table anew. Reading re-reads the header, so records appended by other
// programs are seen; fields come out exactly as stored (fixed width).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "db/data_set.h"
#include "db/dbf_format.h"

namespace db {

class TagDbfData : public TagDataSet {
  public:
    explicit TagDbfData(const std::string& path);
    ~TagDbfData() override;

    int Exec(const std::string& path) override;
    int RowCount() override;
    int FieldCount() override;
    int FieldName(int column, std::string& out) override;
    int FieldIndex(std::string_view name) override;
    int GetFieldByName(std::string& out, std::string_view name, int row) override;
    int GetField(std::string& out, int column, int row) override;
    int SetFieldByName(const std::string& value, std::string_view name, int row) override;
    int SetField(const std::string& value, int column, int row) override;
    void Close() override;

  private:
    int Open(const std::string& path);
    int ReadCount();  // re-reads the record count: 0, -1 no table, -2 unreadable
    bool CountFitsFile();
    bool ReadRecord(int row, std::vector<uint8_t>& out);
    int Store(const std::string& value, int column, int row);

    std::FILE* file_ = nullptr;  // read through the stream, written through its descriptor
    std::string path_;           // as the script named it
    DbfHeader header_;
    std::vector<uint8_t> record_;  // the record last read or written
};

}  // namespace db
