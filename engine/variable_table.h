// VariableTable: the cells of one interpreter instance, the main script's or
// a function's, in creation order.
//
// The compiler resolves every name once and the operations keep direct
// references to the cells, so cells never move: they live in a deque that
// only grows at the end (the one exception is a temporary given back while it
// is still the last cell). A function's table also holds the function's 40
// parameter cells and their names; they are not part of its ordered cells.
//
// The main table starts with ten system cells; a function table starts with
// its own writable `_tempVal` and `_retVal` and reaches the main table for
// lookup and for the script-wide temporary counter.
//
// Threading: built and read on the thread that compiles and then runs the
// instance; nothing here locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cell_index.h"
#include "engine/name_scope.h"
#include "engine/tag_var.h"

namespace engine {

// What the main table's system cells are made of.
struct MainTableSetup {
    int32_t lineNo = 0;
    int32_t lineType = 0;
    int32_t linesCount = 0;
    std::string scriptFile;  // as given; split into `_kvsFile` and `_kvsDir`
};

// The two lists the debugger shows, in table order.
struct VariableLists {
    std::vector<TagVar*> readOnly;  // constants, system cells, pooled literals, functions
    std::vector<TagVar*> writable;  // variables and temporaries
    int namedReadOnlyCount = 0;
};

class VariableTable final : public NameScope {
  public:
    static constexpr int kMaxParameters = 40;
    // Number of system cells of the main table.
    static constexpr size_t kMainSystemCells = 10;

    // The main script's table with its system cells.
    explicit VariableTable(const MainTableSetup& setup);
    // A function's table; mainTable must outlive it.
    explicit VariableTable(VariableTable& mainTable);
    // Sets every cell (and parameter cell) still holding a map to integer 0.
    ~VariableTable();
    VariableTable(const VariableTable&) = delete;
    VariableTable& operator=(const VariableTable&) = delete;

    bool IsFunctionTable() const { return main_ != nullptr; }
    VariableTable& MainTable() { return main_ ? *main_ : *this; }

    size_t Size() const { return cells_.size(); }
    TagVar& At(size_t index) { return cells_[index]; }
    const TagVar& At(size_t index) const { return cells_[index]; }
    TagVar& TempVal() { return *tempVal_; }
    TagVar& RetVal() { return *retVal_; }

    // A new NULL, unnamed, writable cell at the end of the table (for named
    // constants and function cells, which the caller defines).
    TagVar& AppendCell();
    // The first cell of the own table with this name, or null.
    TagVar* FindOwn(std::string_view name);

    // ---- parameters (function tables)
    // Appends a parameter name; its index, or -1 when all 40 are taken.
    int AddParameter(std::string_view name);
    int ParameterCount() const { return static_cast<int>(parameterNames_.size()); }
    const std::string& ParameterName(int index) const { return parameterNames_[index]; }
    TagVar& Parameter(int index) { return parameters_[index]; }
    TagVar* FindParameter(std::string_view name);

    // End of a run: every cell of the table holding a map becomes integer 0,
    // which releases the map.
    void ReleaseMaps();
    VariableLists BuildLists();

    // ---- NameScope
    TagVar* FindName(std::string_view name) override;
    TagVar& CreateVariable(std::string_view name, const char* description) override;
    TagVar& PoolInt(int32_t value) override;
    TagVar& PoolFloat(double value) override;
    TagVar& PoolText(std::string_view bytes) override;
    TagVar& NewTemporary() override;
    void RemoveTemporary(TagVar& temporary) override;
    int TemporaryCounter() const override;
    void SetTemporaryCounter(int counter) override;

  private:
    // `_tempVal` and `_retVal`, the first cells of every table.
    void AppendSystemValueCells();
    TagVar& NewConstant();
    // Brings the lookup indexes up to the end of the table.
    void IndexNewCells();
    template <class Holds>
    TagVar* FindPooled(uint64_t hash, const Holds& holds);

    std::deque<TagVar> cells_;  // cells never move: operations keep references to them
    TagVar* tempVal_ = nullptr;
    TagVar* retVal_ = nullptr;
    VariableTable* main_ = nullptr;  // null for the main table
    int temporaryCounter_ = 0;       // used in the main table only
    std::vector<std::string> parameterNames_;
    std::array<TagVar, kMaxParameters> parameters_;
    // Lookup indexes over cells_[0, indexed_), so a lookup costs the same however long
    // the table grows (a long Eval( text adds a temporary per operator). A cell's name,
    // read-only flag and pooled value are set as it is appended, before the next lookup;
    // a lookup compares the query with the cells it reaches.
    size_t indexed_ = 0;
    CellIndex byName_;  // every named cell, by its name
    CellIndex pooled_;  // read-only literals, by type and value (PoolHash)
};

}  // namespace engine
