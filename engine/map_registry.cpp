// TagMapObject: the handle table of script maps, their reference counts and
// the element operations; the set operations are in map_set_ops.cpp and the
// text form in map_text.cpp.
//
// Destroying a map releases the maps its entries hold; the chain is walked
// with a work list instead of recursion, so a script that nests maps a
// hundred thousand deep cannot exhaust a line thread's stack when it lets go.
//
// The element look-ups walk the tables under the lock, as insertions and
// erasures do, so that another thread adding an entry to the same map cannot
// rebalance a tree under a walk. The structural epoch
// (engine/map_element_cache.h) advances, under the lock and before any node
// goes, with every erase and every destruction of a map that holds entries;
// the element caches of calculations compare it instead of taking the lock.
#include "engine/map_registry.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <tuple>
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
    MapEpoch::Advance();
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
        // Element caches may hold its cells (engine/map_element_cache.h).
        if (item->Size() != 0) MapEpoch::Advance();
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

TagVar* TagMapObject::ElementForWrite(int handle, const TagVar& key, ElementCache* cache) {
    // The entry is made under the lock: a collection may be walking the tables.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    TagMapItem* item = Find(handle);
    if (item == nullptr) return nullptr;
    switch (key.Type()) {
        case kTypeString: {
            const std::string_view text(key.Text());
            auto it = item->stringEntries.lower_bound(text);
            if (it == item->stringEntries.end() || it->first != text)
                it = item->stringEntries.emplace_hint(it, std::piecewise_construct,
                                                      std::forward_as_tuple(text),
                                                      std::forward_as_tuple());
            if (cache != nullptr) Remember(*cache, handle, key, &it->first, it->second);
            return &it->second;
        }
        case kTypeFloat:
            return &item->floatEntries[key.FloatField()];
        case kTypeMap:
            return &item->mapEntries[key.MapHandle()];
        case kTypeInt: {
            TagVar& cell = item->intEntries[key.IntField()];
            if (cache != nullptr) Remember(*cache, handle, key, nullptr, cell);
            return &cell;
        }
        default:
            return &item->intEntries[key.ToInt()];
    }
}

void TagMapObject::Remember(ElementCache& cache, int handle, const TagVar& key,
                            const std::string* text, TagVar& cell) {
    // The lock is held: no epoch advance can fall between the look-up and this read.
    cache.epoch = MapEpoch::value_.load(std::memory_order_relaxed);
    cache.handle = handle;
    cache.text = text;
    cache.intKey = text == nullptr ? key.IntField() : 0;
    cache.constantKey = key.IsReadOnly() ? &key : nullptr;
    cache.cell = &cell;
}

namespace {

template <typename Table, typename Key>
TagVar* FindIn(Table& table, const Key& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// Removes one entry. Its cell leaves the table before it lets go of a map
// it holds: that release may destroy the very map the entry came from. The
// caller has advanced the epoch (element caches may hold the cell).
template <typename Table>
int EraseFrom(Table& table, typename Table::iterator position) {
    auto node = table.extract(position);
    node.mapped().SetReadOnly(false);
    node.mapped().SetNull();
    return 1;
}

}  // namespace

TagVar* TagMapObject::ElementForRead(int handle, const TagVar& key, ElementCache* cache) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    TagMapItem* item = Find(handle);
    if (item == nullptr) return nullptr;
    switch (key.Type()) {
        case kTypeString: {
            auto it = item->stringEntries.find(std::string_view(key.Text()));
            if (it == item->stringEntries.end()) return nullptr;
            if (cache != nullptr) Remember(*cache, handle, key, &it->first, it->second);
            return &it->second;
        }
        case kTypeFloat:
            return FindIn(item->floatEntries, key.FloatField());
        case kTypeMap:
            return FindIn(item->mapEntries, key.MapHandle());
        case kTypeInt: {
            TagVar* cell = FindIn(item->intEntries, key.IntField());
            if (cell != nullptr && cache != nullptr)
                Remember(*cache, handle, key, nullptr, *cell);
            return cell;
        }
        default:
            return FindIn(item->intEntries, key.ToInt());
    }
}

int TagMapObject::Erase(int handle, const TagVar& key) {
    std::lock_guard<std::recursive_mutex> guard(lock_);  // as ElementForWrite
    TagMapItem* item = Find(handle);
    if (item == nullptr) return 0;
    const auto erase = [](auto& table, const auto& tableKey) {
        auto position = table.find(tableKey);
        if (position == table.end()) return 0;
        MapEpoch::Advance();
        return EraseFrom(table, position);
    };
    switch (key.Type()) {
        case kTypeString:
            return erase(item->stringEntries, std::string_view(key.Text()));
        case kTypeFloat:
            return erase(item->floatEntries, key.FloatField());
        case kTypeMap:
            return erase(item->mapEntries, key.MapHandle());
        default:
            return erase(item->intEntries, key.ToInt());
    }
}

int TagMapObject::EntryAt(int handle, int index, TagVar& keyOut, TagVar& valueOut) {
    // The walk is under the lock (re-entrant: assigning the value may release maps).
    std::lock_guard<std::recursive_mutex> guard(lock_);
    TagMapItem* item = Find(handle);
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
    std::lock_guard<std::recursive_mutex> guard(lock_);
    TagMapItem* item = Find(handle);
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
