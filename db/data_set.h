// The data set: the object behind one database handle. One class per kind
// of database implements this interface; the handle table of a line (and the
// connection pool) only ever talk to a TagDataSet.
//
// Rows are numbered from 1 and columns from 0 everywhere. Every GetField...
// starts by emptying its out text; a field text handed out is at most
// kMaxFieldText bytes.
//
// Threads: a data set is used by one thread at a time (a line's own data sets
// by the line, pooled ones by the thread that holds them busy).
#pragma once

#include <string>
#include <string_view>

namespace db {

class TagLocalData;

inline constexpr size_t kMaxFieldText = 4095;

class TagDataSet {
  public:
    virtual ~TagDataSet() = default;
    TagDataSet() = default;
    TagDataSet(const TagDataSet&) = delete;
    TagDataSet& operator=(const TagDataSet&) = delete;

    // Runs statement and copies its whole result into local (pooled use).
    virtual int ExecToLocal(const std::string& /*statement*/, TagLocalData& /*local*/) {
        return 0;
    }
    // 0 or a positive count on success, negative on failure.
    virtual int Exec(const std::string& statement) = 0;
    // 0 when there is no result.
    virtual int RowCount() = 0;
    virtual int FieldCount() = 0;
    // The column, or -1 (no result) / -2 (not found).
    virtual int FieldName(int column, std::string& out) = 0;
    virtual int FieldIndex(std::string_view name) = 0;
    // Non-negative on success, -1 unknown column or no result, -2 row out of range.
    virtual int GetFieldByName(std::string& out, std::string_view name, int row) = 0;
    virtual int GetField(std::string& out, int column, int row) = 0;
    virtual int SetFieldByName(const std::string& /*value*/, std::string_view /*name*/,
                               int /*row*/) {
        return 0;
    }
    virtual int SetField(const std::string& /*value*/, int /*column*/, int /*row*/) { return 0; }
    virtual void Close() = 0;
    virtual int SetDebug(int level) {
        debugLevel = level;
        return level;
    }

    int state = 0;       // 0 usable, negative when construction or the connection failed
    int kind = 0;        // the DbOpen kind
    int debugLevel = 0;  // 0 quiet, 1 log statements and errors, 2 keep the error as message
    std::string message;
    std::string logName;
};

// Cuts a field text to the bound every GetField... obeys.
inline void CutFieldText(std::string& text) {
    if (text.size() > kMaxFieldText) text.resize(kMaxFieldText);
}

// ASCII case-insensitive comparison of two names.
bool SameNameNoCase(std::string_view a, std::string_view b);

}  // namespace db
