// TagMapObject: the handle table of script maps, their reference counts and
// the element operations; the set operations are in map_set_ops.cpp and the
// text form in map_text.cpp.
//
// Destroying a map releases the maps its entries hold; the chain is walked
// with a work list instead of recursion, so a script that nests maps a
// hundred thousand deep cannot exhaust a line thread's stack when it lets go.
#include "engine/map_registry.h"

#include <cmath>
#include <limits>
#include <utility>

#include "engine/map_cursor.h"

namespace engine {

bool FloatKeyLess::operator()(double a, double b) const {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

size_t TagMapItem::Size() const {
    return intEntries.size() + stringEntries.size() + floatEntries.size() + mapEntries.size();
}

void TagMapKey::StoreInto(TagVar& cell) const {
    switch (kind) {
        case kTypeString:
            cell.SetText(stringKey.c_str());
            break;
        case kTypeFloat:
            cell.SetFloat(floatKey);
            break;
        default:
            cell.SetInt(intKey);
            break;
    }
}

TagMapObject& TagMapObject::Instance() {
    static TagMapObject registry;
    return registry;
}

TagVar& TagMapObject::NullCell() {
    static TagVar cell = [] {
        TagVar c;
        c.SetReadOnly(true);
        return c;
    }();
    return cell;
}

TagMapObject::~TagMapObject() {
    // Program exit: the maps go without releasing one another.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    destroying_ = true;
    table_.clear();
}

TagMapItem* TagMapObject::Find(int handle) {
    auto it = table_.find(handle);
    return it == table_.end() ? nullptr : it->second.get();
}

int TagMapObject::Create() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CollectWhenDue();
    return CreateLocked();
}

int TagMapObject::CreateLocked() {
    do {
        // Wraps to 1 after the largest int; 0 and negatives are never handles.
        counter_ = counter_ >= std::numeric_limits<int>::max() || counter_ < 0 ? 1 : counter_ + 1;
    } while (table_.count(counter_) != 0);
    table_.emplace(counter_, std::make_unique<TagMapItem>());
    return counter_;
}

int TagMapObject::Acquire(int handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    TagMapItem* item = Find(handle);
    if (item == nullptr) return -1;
    acquisitions_.fetch_add(1, std::memory_order_relaxed);
    return ++item->refCount;
}

int TagMapObject::Release(int handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = table_.find(handle);
    if (it == table_.end()) return -1;
    if (--it->second->refCount > 0) return 0;

    std::vector<std::unique_ptr<TagMapItem>> doomed;
    doomed.push_back(std::move(it->second));
    table_.erase(it);
    while (!doomed.empty()) {
        std::unique_ptr<TagMapItem> item = std::move(doomed.back());
        doomed.pop_back();
        if (destroying_) continue;
        for (MapCursor cursor(*item); !cursor.Done(); cursor.Next()) {
            const TagVar& value = cursor.Value();
            if (value.Type() != kTypeMap) continue;
            auto nested = table_.find(value.MapHandle());
            if (nested == table_.end() || --nested->second->refCount > 0) continue;
            doomed.push_back(std::move(nested->second));
            table_.erase(nested);
        }
        // The entry cells go with the item; a cell's destructor releases nothing.
    }
    return 0;
}

int TagMapObject::Size(int handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    TagMapItem* item = Find(handle);
    return item == nullptr ? -1 : static_cast<int>(item->Size());
}

TagVar* TagMapObject::ElementForWrite(int handle, const TagVar& key) {
    // The entry is made under the lock: a collection may be walking the tables.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    TagMapItem* item = Find(handle);
    if (item == nullptr) return nullptr;
    switch (key.Type()) {
        case kTypeString:
            return &item->stringEntries[std::string(key.Text())];
        case kTypeFloat:
            return &item->floatEntries[key.FloatField()];
        case kTypeMap:
            return &item->mapEntries[key.MapHandle()];
        default:
            return &item->intEntries[key.ToInt()];
    }
}

namespace {

template <typename Table, typename Key>
TagVar* FindIn(Table& table, const Key& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// Removes one entry. Its cell leaves the table before it lets go of a map
// it holds: that release may destroy the very map the entry came from.
template <typename Table, typename Key>
int EraseFrom(Table& table, const Key& key) {
    auto node = table.extract(key);
    if (node.empty()) return 0;
    node.mapped().SetReadOnly(false);
    node.mapped().SetNull();
    return 1;
}

}  // namespace

TagVar* TagMapObject::ElementForRead(int handle, const TagVar& key) {
    TagMapItem* item;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        item = Find(handle);
    }
    if (item == nullptr) return nullptr;
    switch (key.Type()) {
        case kTypeString:
            return FindIn(item->stringEntries, std::string(key.Text()));
        case kTypeFloat:
            return FindIn(item->floatEntries, key.FloatField());
        case kTypeMap:
            return FindIn(item->mapEntries, key.MapHandle());
        default:
            return FindIn(item->intEntries, key.ToInt());
    }
}

int TagMapObject::Erase(int handle, const TagVar& key) {
    std::lock_guard<std::recursive_mutex> guard(lock_);  // as ElementForWrite
    TagMapItem* item = Find(handle);
    if (item == nullptr) return 0;
    switch (key.Type()) {
        case kTypeString:
            return EraseFrom(item->stringEntries, std::string(key.Text()));
        case kTypeFloat:
            return EraseFrom(item->floatEntries, key.FloatField());
        case kTypeMap:
            return EraseFrom(item->mapEntries, key.MapHandle());
        default:
            return EraseFrom(item->intEntries, key.ToInt());
    }
}

int TagMapObject::EntryAt(int handle, int index, TagVar& keyOut, TagVar& valueOut) {
    TagMapItem* item;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        item = Find(handle);
    }
    if (item == nullptr) return -1;
    if (index < 0 || static_cast<size_t>(index) >= item->Size()) return -2;
    MapCursor cursor(*item);
    cursor.Skip(static_cast<size_t>(index));
    // The key is copied first: assigning the value may release the map that
    // holds the entry (when valueOut held the only reference to it).
    const TagMapKey key = cursor.Key();
    valueOut.Assign(cursor.Value());
    key.StoreInto(keyOut);
    return index;
}

int TagMapObject::KeyList(int handle, std::vector<TagMapKey>& out) {
    out.clear();
    TagMapItem* item;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        item = Find(handle);
    }
    if (item == nullptr) return -1;
    out.reserve(item->Size());
    for (MapCursor cursor(*item); !cursor.Done(); cursor.Next())
        out.push_back(cursor.Key());
    return static_cast<int>(out.size());
}

size_t TagMapObject::LiveCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return table_.size();
}

void TagMapObject::SetLastHandle(int handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    counter_ = handle;
}

}  // namespace engine
