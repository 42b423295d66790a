// A statement's whole result held in memory (column names, the width each
// column gets in a local copy, every row's field texts) and the data set base
// of the server back-ends that read their results this way. Reading by row
// and column, filling a pooled handle's local copy and the common results of
// the reading operations live here once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/data_set.h"

namespace db {

inline constexpr int kMaxLocalWidth = 2048;

struct MemoryResult {
    struct Column {
        std::string name;
        int width = 0;  // in a local copy, 1 to kMaxLocalWidth
    };
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;  // NULL reads as the empty text
    bool active = false;                         // false: no result (a command, a failure)

    void Clear() {
        columns.clear();
        rows.clear();
        active = false;
    }
};

class TagResultDataSet : public TagDataSet {
  public:
    int ExecToLocal(const std::string& statement, TagLocalData& local) override;
    int RowCount() override;
    int FieldCount() override;
    int FieldName(int column, std::string& out) override;
    int FieldIndex(std::string_view name) override;
    int GetFieldByName(std::string& out, std::string_view name, int row) override;
    int GetField(std::string& out, int column, int row) override;

  protected:
    // Hook for a back-end that turns a field's text on reading (bit fields).
    virtual void ReadText(int /*column*/, std::string& /*text*/) {}
    MemoryResult result_;
};

// The width a column gets in a local copy: the declared width, widened to
// the longest value actually read, within 1 .. kMaxLocalWidth.
int LocalWidth(long declared, const MemoryResult& result, size_t column);

}  // namespace db
