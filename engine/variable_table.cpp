// VariableTable: system cells, lookup, pooled constants and temporaries.
#include "engine/variable_table.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace engine {

namespace {

constexpr char kConstDescription[] = "CONST";
constexpr char kTemporaryDescription[] = "中间变量";

// Compares the whole stored name with the query; it is the equality check behind every name
// lookup, since the name index is searched by hash.
bool NameIs(const TagVar& cell, std::string_view name) {
    return cell.NameView() == name;
}

// Seeds of the pool's hashes, one per literal type.
constexpr uint64_t kSeedInt = 0x1000;
// The seeds differ by type, so an int and a float or text whose bytes hash alike still land apart;
// the pool's match lambdas also check the type.
constexpr uint64_t kSeedFloat = 0x2000;
constexpr uint64_t kSeedText = 0x3000;

uint64_t NameHash(std::string_view name) {
    return HashKeyBytes(name);
}

uint64_t IntHash(int32_t value) {
    return HashKeyBytes(std::string_view(reinterpret_cast<const char*>(&value), sizeof value),
                        kSeedInt);
}

// A float's bits, so that -0.0 and 0.0 stay two constants.
uint64_t FloatHash(double value) {
    return HashKeyBytes(std::string_view(reinterpret_cast<const char*>(&value), sizeof value),
                        kSeedFloat);
}

uint64_t TextHash(std::string_view bytes) {
    return HashKeyBytes(bytes, kSeedText);
}

// Whether the pool shares the cell (a read-only literal), and its hash there.
bool PoolHash(const TagVar& cell, uint64_t& hash) {
    // Only read-only int, float and string cells enter the pool. Writable cells, maps and the
    // untyped NULL cell return false and stay out of pooled_.
    if (!cell.IsReadOnly()) return false;
    switch (cell.Type()) {
        case kTypeInt:
            hash = IntHash(cell.IntField());
            return true;
        case kTypeFloat:
            hash = FloatHash(cell.FloatField());
            return true;
        case kTypeString:
            hash = TextHash(cell.Bytes());
            return true;
        default:
            return false;
    }
}

// Releases a held map by overwriting the cell; read-only cells never hold one.
void DropMapValue(TagVar& cell) {
    if (cell.Type() == kTypeMap) cell.SetInt(0);
}

}  // namespace

// Builds kMainSystemCells cells in this order: `_tempVal`, `_retVal`, the seven defined below,
// then NULL.
VariableTable::VariableTable(const MainTableSetup& setup) {
    const std::string& file = setup.scriptFile;
    // Either separator counts. For "scripts/a.kvs", dir is "scripts/" (slash kept) and base is
    // "a.kvs". A name with no separator gives an empty dir and the whole name as base.
    size_t slash = file.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);

    AppendSystemValueCells();
    AppendCell().DefineInt("_lineNo", "线路号", setup.lineNo, true);
    AppendCell().DefineInt("_lineType", "线路类型", setup.lineType, true);
    AppendCell().DefineInt("_linesCount", "总线路数", setup.linesCount, true);
    AppendCell().DefineText("_kvsFile", "脚本文件名", base.c_str(), true);
    AppendCell().DefineText("_kvsDir", "脚本路径", dir.c_str(), true);
    AppendCell().DefineInt("true", "逻辑真", 1, true);
    AppendCell().DefineInt("false", "逻辑假", 0, true);
    // NULL keeps the type AppendCell gives it. It is named and read-only, so it enters byName_ but
    // not the pool.
    TagVar& null = AppendCell();
    null.SetName("NULL");
    null.SetDescription("空");
    null.SetReadOnly(true);
}

// MainTable() of a function table is its own main, so a table built from another function table
// still points at the main script's table.
VariableTable::VariableTable(VariableTable& mainTable) : main_(&mainTable.MainTable()) {
    AppendSystemValueCells();
}

VariableTable::~VariableTable() {
    ReleaseMaps();
    // Parameter cells live outside cells_, so ReleaseMaps never reaches them and they are cleared
    // here.
    for (TagVar& cell : parameters_)
        DropMapValue(cell);
}

void VariableTable::AppendSystemValueCells() {
    tempVal_ = &AppendCell();
    tempVal_->DefineInt("_tempVal", "临时变量", 0, false);
    retVal_ = &AppendCell();
    retVal_->DefineInt("_retVal", "操作返回值", -1, false);
}

TagVar& VariableTable::AppendCell() {
    return cells_.emplace_back();
}

void VariableTable::IndexNewCells() {
    // Indexing is deferred to the next lookup because AppendCell hands back a blank cell that the
    // caller names and defines afterwards. Indexing it at append would hash an empty name and no
    // pooled value.
    for (; indexed_ < cells_.size(); ++indexed_) {
        TagVar& cell = cells_[indexed_];
        // Unnamed cells, such as pooled literals and fresh temporaries before SetName, go only
        // into the pool, if anywhere.
        if (cell.Name()[0] != '\0') byName_.Insert(NameHash(cell.NameView()), &cell);
        uint64_t hash;
        if (PoolHash(cell, hash)) pooled_.Insert(hash, &cell);
    }
}

TagVar* VariableTable::FindOwn(std::string_view name) {
    if (name.empty()) return nullptr;
    IndexNewCells();
    return byName_.Find(NameHash(name), [name](const TagVar& cell) { return NameIs(cell, name); });
}

template <class Holds>
TagVar* VariableTable::FindPooled(uint64_t hash, const Holds& holds) {
    IndexNewCells();
    return pooled_.Find(hash, holds);
}

int VariableTable::AddParameter(std::string_view name) {
    // A 41st parameter is refused with -1 and nothing is stored. Otherwise the index is the slot
    // in both parameterNames_ and parameters_.
    if (parameterNames_.size() >= kMaxParameters) return -1;
    int index = static_cast<int>(parameterNames_.size());
    parameterNames_.emplace_back(name);
    parameters_[index].SetName(name);
    return index;
}

TagVar* VariableTable::FindParameter(std::string_view name) {
    if (name.empty()) return nullptr;
    // This is a linear scan over at most 40 names, and the first match wins.
    for (size_t i = 0; i < parameterNames_.size(); ++i) {
        if (parameterNames_[i] == name) return &parameters_[i];
    }
    return nullptr;
}

void VariableTable::ReleaseMaps() {
    for (TagVar& cell : cells_)
        DropMapValue(cell);
}

VariableLists VariableTable::BuildLists() {
    VariableLists lists;
    for (TagVar& cell : cells_) {
        if (cell.IsReadOnly()) {
            lists.readOnly.push_back(&cell);
            // Pooled literals are unnamed, so this counts only named read-only cells such as
            // system cells and named constants.
            if (cell.Name()[0] != '\0') ++lists.namedReadOnlyCount;
        } else {
            lists.writable.push_back(&cell);
        }
    }
    return lists;
}

TagVar* VariableTable::FindName(std::string_view name) {
    // A function table's own cells shadow its parameters, which shadow the main table's cells. The
    // main table looks only at itself.
    if (TagVar* cell = FindOwn(name)) return cell;
    if (main_ == nullptr) return nullptr;
    if (TagVar* cell = FindParameter(name)) return cell;
    return main_->FindOwn(name);
}

TagVar& VariableTable::CreateVariable(std::string_view name, const char* description) {
    TagVar& cell = AppendCell();
    cell.DefineInt(name, description, 0, false);
    return cell;
}

TagVar& VariableTable::NewConstant() {
    TagVar& cell = AppendCell();
    // The constant stays unnamed, so at the next indexing it enters pooled_ only, once its value
    // and read-only flag are set.
    cell.SetLastingDescription(kConstDescription);
    return cell;
}

// The pool searches every read-only cell, named constants and system cells
// included: a literal 1 in the main script is the cell `true`.
TagVar& VariableTable::PoolInt(int32_t value) {
    // This searches only this table's pool. A function table starts with no read-only cells, so
    // its first literal 1 becomes a new constant.
    if (TagVar* cell = FindPooled(IntHash(value), [value](const TagVar& c) {
            return c.IsReadOnly() && c.Type() == kTypeInt && c.IntField() == value;
        }))
        return *cell;
    TagVar& cell = NewConstant();
    cell.SetInt(value);
    cell.SetReadOnly(true);
    return cell;
}

TagVar& VariableTable::PoolFloat(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Matching by bits keeps 0.0 (all bits clear) and -0.0 (sign bit set) apart. A NaN matches
    // only a NaN with identical bits.
    auto holds = [bits](const TagVar& cell) {
        if (!cell.IsReadOnly() || cell.Type() != kTypeFloat) return false;
        // Same bits, so that -0.0 and 0.0 stay two constants.
        double held = cell.FloatField();
        uint64_t heldBits;
        std::memcpy(&heldBits, &held, sizeof heldBits);
        return heldBits == bits;
    };
    if (TagVar* cell = FindPooled(FloatHash(value), holds)) return *cell;
    TagVar& cell = NewConstant();
    cell.SetFloat(value);
    cell.SetReadOnly(true);
    return cell;
}

TagVar& VariableTable::PoolText(std::string_view bytes) {
    // The comparison covers the full byte length, so texts differing after an embedded zero byte
    // stay distinct.
    if (TagVar* cell = FindPooled(TextHash(bytes), [bytes](const TagVar& c) {
            return c.IsReadOnly() && c.Type() == kTypeString && c.Bytes() == bytes;
        }))
        return *cell;
    TagVar& cell = NewConstant();
    cell.SetBytes(bytes.data(), bytes.size());
    cell.SetReadOnly(true);
    return cell;
}

TagVar& VariableTable::NewTemporary() {
    VariableTable& top = MainTable();
    char name[24];
    // The counter lives in the main table, so temporary names are unique across the script and its
    // functions. Twenty-four bytes hold "__m" plus any int.
    std::snprintf(name, sizeof name, "__m%d", top.temporaryCounter_);
    // Adding through unsigned wraps INT_MAX to INT_MIN without signed overflow, giving
    // "__m-2147483648".
    top.temporaryCounter_ = static_cast<int>(static_cast<unsigned>(top.temporaryCounter_) + 1u);
    // If the counter was rewound with SetTemporaryCounter and this name already exists here, the
    // existing cell is reused rather than duplicated.
    if (TagVar* existing = FindOwn(name)) return *existing;
    TagVar& cell = AppendCell();
    cell.SetName(name);
    cell.SetLastingDescription(kTemporaryDescription);
    return cell;
}

void VariableTable::RemoveTemporary(TagVar& temporary) {
    // Only the last cell, and only one named like a temporary, is popped. Anything else is left in
    // place, so the deque never has a hole.
    if (!cells_.empty() && &cells_.back() == &temporary &&
        std::strncmp(temporary.Name(), "__m", 3) == 0) {
        DropMapValue(temporary);
        // If the cell is still past indexed_, it was never put in an index. In that case only the
        // pop is needed.
        if (indexed_ == cells_.size()) {
            byName_.Erase(NameHash(temporary.NameView()), &temporary);
            uint64_t hash;
            if (PoolHash(temporary, hash)) pooled_.Erase(hash, &temporary);
            --indexed_;
        }
        cells_.pop_back();
    }
}

int VariableTable::TemporaryCounter() const {
    return main_ ? main_->temporaryCounter_ : temporaryCounter_;
}

void VariableTable::SetTemporaryCounter(int counter) {
    MainTable().temporaryCounter_ = counter;
}

}  // namespace engine
