// A pooled handle's local copy: reading it, and its pool attachment.
#include "db/local_data.h"

#include <cstring>

#include "db/db_pool.h"

namespace db {

TagLocalData::TagLocalData(TagDbConnectionsCtrl& pool, int kind_, const std::string& a1,
                           const std::string& a2, const std::string& a3, const std::string& a4)
    : pool_(&pool) {
    kind = kind_;
    int error = 0;
    poolIndex_ = pool.Attach(kind_, a1, a2, a3, a4, error);
    // A pool error code is kept as it stands; a failure without one becomes -1.
    if (poolIndex_ < 0) state = error < 0 ? error : -1;
}

TagLocalData::~TagLocalData() { Close(); }

int TagLocalData::Exec(const std::string& statement) {
    // -10 means the handle never attached, or has been closed.
    if (poolIndex_ < 0) return -10;
    return pool_->Execute(poolIndex_, statement, *this);
}

void TagLocalData::Empty() {
    fields_ = TagFields();
    rows_ = 0;
    buffer_.clear();
    // shrink_to_fit gives back the copy's memory, not just its contents.
    buffer_.shrink_to_fit();
}

void TagLocalData::SetLayout(TagFields fields, int rows) {
    fields_ = std::move(fields);
    rows_ = rows;
    // Zero-filling matters: Put writes only the text's bytes, and GetField finds the end of a
    // shorter text at the first zero left here.
    buffer_.assign(static_cast<size_t>(rows) * static_cast<size_t>(fields_.recordWidth), 0);
}

void TagLocalData::Put(int column, int row, std::string_view text) {
    // Rows count from 1 and columns from 0. Cells outside the layout are ignored without any
    // result.
    if (column < 0 || column >= FieldCount() || row < 1 || row > rows_) return;
    const TagField& f = fields_.fields[column];
    const size_t n = std::min(text.size(), static_cast<size_t>(f.width));
    char* at = buffer_.data() + static_cast<size_t>(row - 1) * fields_.recordWidth + f.offset;
    std::memcpy(at, text.data(), n);
}

int TagLocalData::FieldName(int column, std::string& out) {
    out.clear();
    if (fields_.fields.empty()) return -1;
    // Returns -1 before any result and -2 for a column outside it. On success it returns the
    // column itself.
    if (column < 0 || column >= FieldCount()) return -2;
    out = fields_.fields[column].name;
    return column;
}

int TagLocalData::FieldIndex(std::string_view name) {
    if (fields_.fields.empty()) return -1;
    for (size_t c = 0; c < fields_.fields.size(); ++c) {
        if (SameNameNoCase(fields_.fields[c].name, name)) return static_cast<int>(c);
    }
    return -2;
}

int TagLocalData::GetFieldByName(std::string& out, std::string_view name, int row) {
    out.clear();
    const int column = FieldIndex(name);
    if (column < 0) return -1;
    return GetField(out, column, row);
}

// The result is the field's width; the text is the stored bytes up to the
// first zero.
int TagLocalData::GetField(std::string& out, int column, int row) {
    out.clear();
    if (column < 0 || column >= FieldCount()) return -1;
    if (row < 1 || row > rows_) return -2;
    const TagField& f = fields_.fields[column];
    const char* at = buffer_.data() + static_cast<size_t>(row - 1) * fields_.recordWidth + f.offset;
    // A text that fills the width has no zero after it, so strnlen stops at the width: width 3
    // holding "abc" gives "abc".
    out.assign(at, strnlen(at, static_cast<size_t>(f.width)));
    CutFieldText(out);
    return f.width;
}

void TagLocalData::Close() {
    Empty();
    // poolIndex_ is set to -1 after the release, so the destructor's second Close releases
    // nothing.
    if (poolIndex_ >= 0) pool_->Release(poolIndex_);
    poolIndex_ = -1;
}

}  // namespace db
