// Reading an in-memory result, and copying it into a pooled handle's copy.
#include "db/memory_result.h"

#include <algorithm>

#include "db/local_data.h"

namespace db {

int LocalWidth(long declared, const MemoryResult& result, size_t column) {
    // Example: declared 10 with a longest value of 25 bytes gives 25; declared 0 with no rows
    // gives 1; declared 5000 gives 2048. Rows too short to have the column are skipped.
    long width = declared;
    for (const auto& row : result.rows) {
        if (column < row.size()) width = std::max(width, static_cast<long>(row[column].size()));
    }
    return static_cast<int>(std::clamp(width, 1L, static_cast<long>(kMaxLocalWidth)));
}

int TagResultDataSet::ExecToLocal(const std::string& statement, TagLocalData& local) {
    // Emptying first means a failed or empty statement leaves no earlier rows behind.
    local.Empty();
    debugLevel = local.debugLevel;
    const int rc = Exec(statement);
    // The message is handed on even when the statement fails, so the handle reports the back-end's
    // error.
    local.message = message;
    if (rc < 0) return rc;
    const int rows = RowCount();
    const int columns = FieldCount();
    // A command without a result, or an empty result, returns 0 and leaves the copy empty.
    if (rows <= 0) return rows;
    if (columns <= 0) return columns;
    TagFields fields;
    for (int c = 0; c < columns; ++c)
        fields.Add(result_.columns[c].name, result_.columns[c].width);
    local.SetLayout(std::move(fields), rows);
    std::string text;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // GetField has already applied ReadText and CutFieldText. Put then cuts the text to
            // the column width.
            GetField(text, c, r);
            local.Put(c, r, text);
        }
    }
    return rows;
}

int TagResultDataSet::RowCount() {
    return result_.active ? static_cast<int>(result_.rows.size()) : 0;
}

int TagResultDataSet::FieldCount() {
    return result_.active ? static_cast<int>(result_.columns.size()) : 0;
}

int TagResultDataSet::FieldName(int column, std::string& out) {
    out.clear();
    if (!result_.active) return -1;
    if (column < 0 || column >= static_cast<int>(result_.columns.size())) return -2;
    out = result_.columns[column].name;
    return column;
}

int TagResultDataSet::FieldIndex(std::string_view name) {
    if (!result_.active) return -1;
    for (size_t c = 0; c < result_.columns.size(); ++c) {
        if (SameNameNoCase(result_.columns[c].name, name)) return static_cast<int>(c);
    }
    return -2;
}

int TagResultDataSet::GetFieldByName(std::string& out, std::string_view name, int row) {
    out.clear();
    const int column = FieldIndex(name);
    if (column < 0) return -1;
    return GetField(out, column, row);
}

int TagResultDataSet::GetField(std::string& out, int column, int row) {
    out.clear();
    if (!result_.active || column < 0 || column >= static_cast<int>(result_.columns.size()))
        return -1;
    if (row < 1 || row > static_cast<int>(result_.rows.size())) return -2;
    const auto& fields = result_.rows[row - 1];
    // A row shorter than the column list reads as the empty text there.
    if (static_cast<size_t>(column) < fields.size()) out = fields[column];
    ReadText(column, out);
    CutFieldText(out);
    // Unlike the local copy, which returns the field's width, this returns the column index.
    return column;
}

}  // namespace db
