// TagShareMem's table operations.
#include "coord/share_mem.h"

#include "engine/calculate.h"

namespace coord {

using engine::TagVar;

namespace {

// Looks the key up and, when it is absent, inserts a default-constructed value only if create is
// set. Either way, size receives the table's size after any insert: for a table of 2 entries, a
// new key yields 3 and an absent lookup yields 2. The returned pointer is into a std::map node, so
// it stays valid until that entry is erased.
template <class Table, class Key>
TagVar* FindOrMake(Table& table, const Key& key, bool create, size_t& size) {
    auto it = table.find(key);
    if (it == table.end()) {
        if (!create) {
            size = table.size();
            return nullptr;
        }
        it = table.try_emplace(key).first;
    }
    size = table.size();
    return &it->second;
}

// Each map-typed value is released with SetNull before clear() destroys the cells. Exchange and
// Add handle their temporaries the same way.
template <class Table>
void ReleaseAll(Table& table) {
    for (auto& entry : table) {
        if (entry.second.Type() == engine::kTypeMap) entry.second.SetNull();
    }
    table.clear();
}

}  // namespace

// ClearLocked takes no lock, so no other thread may use the memory while it is being destroyed.
TagShareMem::~TagShareMem() { ClearLocked(); }

// Calling Instance() first finishes constructing the registry before this static is constructed.
// Function-local statics are destroyed in reverse order, so the memory and its map values go
// first.
TagShareMem& TagShareMem::Global() {
    // Values may hold maps: the registry must outlive the memory.
    engine::TagMapObject::Instance();
    static TagShareMem memory;
    return memory;
}

// The reported size is that of the selected table only, not of all three.
TagVar* TagShareMem::Entry(const TagVar& key, bool create, size_t& size) {
    switch (key.Type()) {
        case engine::kTypeString:
            return FindOrMake(stringKeys_, std::string(key.Bytes()), create, size);
        case engine::kTypeFloat:
            return FindOrMake(floatKeys_, key.FloatField(), create, size);
        default:
            return FindOrMake(intKeys_, key.IntField(), create, size);
    }
}

// The size counts the new entry when the key was absent.
int TagShareMem::Set(const TagVar& key, const TagVar& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t size = 0;
    Entry(key, true, size)->Assign(value);
    return static_cast<int>(size);
}

int TagShareMem::Get(const TagVar& key, TagVar& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t size = 0;
    TagVar* entry = Entry(key, false, size);
    if (entry == nullptr) return -1;
    out.Assign(*entry);
    return static_cast<int>(size);
}

int TagShareMem::Exchange(const TagVar& key, TagVar& old, const TagVar& newValue) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t size = 0;
    TagVar* entry = Entry(key, false, size);
    if (entry == nullptr) return -1;
    // newValue may be the very cell old is: keep its value before old changes.
    TagVar next;
    next.Assign(newValue);
    old.Assign(*entry);
    entry->Assign(next);
    if (next.Type() == engine::kTypeMap) next.SetNull();
    return static_cast<int>(size);
}

// Unlike the other operations, this returns 0 on success rather than the table's size.
int TagShareMem::Add(const TagVar& key, const TagVar& amount, TagVar& result, bool subtract) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t size = 0;
    TagVar* entry = Entry(key, false, size);
    if (entry == nullptr) return -1;
    // An operator without a meaning for the types leaves the stored value as it was.
    TagVar sum;
    sum.Assign(*entry);
    // TagCalculate writes entry op amount into sum. Sum was preloaded with the stored value, so an
    // operator that writes nothing leaves the value unchanged.
    engine::TagCalculate(subtract ? engine::kOpSub : engine::kOpAdd, entry,
                         const_cast<TagVar*>(&amount), &sum)
        .Run();
    entry->Assign(sum);
    if (sum.Type() == engine::kTypeMap) sum.SetNull();
    // The result is read back from the stored cell after the assignment.
    result.Assign(*entry);
    return 0;
}

int TagShareMem::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    return 0;
}

void TagShareMem::ClearLocked() {
    ReleaseAll(intKeys_);
    ReleaseAll(stringKeys_);
    ReleaseAll(floatKeys_);
}

// Returns false both for an absent key and for an unequal value, so nothing is created.
// FindShareMem calls this while holding the global memory's lock.
bool TagShareMem::ReplaceIfEqual(const TagVar& key, const TagVar& value, const TagVar& newValue) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t size = 0;
    TagVar* entry = Entry(key, false, size);
    if (entry == nullptr || !engine::VarEqual(*entry, value)) return false;
    entry->Assign(newValue);
    return true;
}

}  // namespace coord
