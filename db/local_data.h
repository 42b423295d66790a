// TagLocalData: a pooled handle. It holds no connection of its own; each
// statement runs on a free data set of its pool entry, whose result is copied
// here, so reading needs no connection and outlives the connection's return
// to the pool.
//
// The copy is one buffer of rows x record width bytes, zero-filled; each
// field sits at its offset, cut to its width, not zero-terminated when it
// fills the width.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/data_set.h"

namespace db {

class TagDbConnectionsCtrl;

struct TagField {
    std::string name;
    int offset = 0;
    int width = 0;
};

struct TagFields {
    int recordWidth = 0;
    std::vector<TagField> fields;
    void Add(std::string name, int width) {
        fields.push_back(TagField{std::move(name), recordWidth, width});
        recordWidth += width;
    }
};

class TagLocalData : public TagDataSet {
  public:
    // Attaches to the pool entry for (kind, a1..a4); state is negative when
    // that failed.
    TagLocalData(TagDbConnectionsCtrl& pool, int kind, const std::string& a1,
                 const std::string& a2, const std::string& a3, const std::string& a4);
    ~TagLocalData() override;

    int Exec(const std::string& statement) override;
    int RowCount() override { return rows_; }
    int FieldCount() override { return static_cast<int>(fields_.fields.size()); }
    int FieldName(int column, std::string& out) override;
    int FieldIndex(std::string_view name) override;
    int GetFieldByName(std::string& out, std::string_view name, int row) override;
    int GetField(std::string& out, int column, int row) override;
    void Close() override;

    // What a back-end's ExecToLocal uses to fill the copy.
    void Empty();
    void SetLayout(TagFields fields, int rows);
    // Stores text into (column, row), cut to the field's width.
    void Put(int column, int row, std::string_view text);

    // A line waiting for a free connection gives up when this answers true
    // (the line is asked to quit or reload).
    void SetInterrupt(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }
    bool Interrupted() const { return interrupted_ && interrupted_(); }

    int PoolIndex() const { return poolIndex_; }

  private:
    TagDbConnectionsCtrl* pool_;
    int poolIndex_ = -1;
    TagFields fields_;
    int rows_ = 0;
    std::vector<char> buffer_;
    std::function<bool()> interrupted_;
};

}  // namespace db
