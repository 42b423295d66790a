// The cycle collection of script maps. Reference counts alone never free maps that hold
// each other (a[1] = b; b[1] = a): once no cell holds either, both keep a count of 1. The
// collection finds such maps by trial deletion over the whole registry, under its lock:
//
//   1. Every map starts with outsideRefs = its count.
//   2. Every map value in an entry of a map subtracts one from the outsideRefs of the map
//      it names. What remains are the references from outside the maps: variable and
//      parameter cells, temporaries, message queues, the shared memory, a line's value
//      copies, another line's cells, whatever holds a cell.
//   3. A map with outsideRefs above 0 is live, and so is every map it reaches through its
//      entries. A map with a count of 0 or below (just made, not yet in a cell) is live too.
//   4. What is not live is reachable only from maps that are not live: it is freed. Each is
//      pinned first, its entries are cleared (which releases what they hold, live maps
//      included, through the normal counts), then the pin goes and the empty map with it.
//
// Soundness rests on the counts: every holder outside the maps owns a count, so a map held
// by anything but unreachable maps has outsideRefs above 0. A cell changing its value on
// another thread while the collection runs acquires the new map before it shows it and
// shows the old one until after it releases it; the registry lock holds both steps, so the
// collection sees at most a count it cannot explain, which keeps that map live. Entries
// are added and removed only under the lock, so the tables walked here do not change shape.
//
// Cost: one walk of every entry of every map, O(maps + entries), with the lock held (every
// other line's map operations wait meanwhile). Run when the live maps have doubled since the
// last collection and number at least kCollectAtLeast, the walks cost a constant amount per
// map made, and the memory of unreachable cycles stays below the live maps' own.
#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/map_cursor.h"
#include "engine/map_registry.h"

namespace engine {

size_t TagMapObject::CollectCycles() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return CollectCyclesLocked();
}

void TagMapObject::CollectWhenDue() {
    if (collecting_ || destroying_ || table_.size() < collectAt_) return;
    CollectCyclesLocked();
}

size_t TagMapObject::CollectCyclesLocked() {
    if (collecting_ || destroying_) return 0;
    collecting_ = true;

    // 1 and 2: the references from outside the maps.
    for (auto& [handle, item] : table_) {
        item->outsideRefs = item->refCount;
        item->live = false;
    }
    for (auto& [handle, item] : table_) {
        if (item->refCount <= 0) continue;  // being built: it and what it holds stay
        for (MapCursor cursor(*item); !cursor.Done(); cursor.Next()) {
            const TagVar& value = cursor.Value();
            if (value.Type() != kTypeMap) continue;
            if (TagMapItem* target = Find(value.MapHandle())) --target->outsideRefs;
        }
    }

    // 3: mark what the outside reaches.
    std::vector<TagMapItem*> work;
    for (auto& [handle, item] : table_) {
        // A count below what the entries name would be a fault elsewhere: such a map
        // stays too rather than leave an entry naming a freed map.
        if (item->outsideRefs != 0 || item->refCount <= 0) {
            item->live = true;
            work.push_back(item.get());
        }
    }
    while (!work.empty()) {
        TagMapItem* item = work.back();
        work.pop_back();
        if (item->refCount <= 0) continue;
        for (MapCursor cursor(*item); !cursor.Done(); cursor.Next()) {
            const TagVar& value = cursor.Value();
            if (value.Type() != kTypeMap) continue;
            TagMapItem* target = Find(value.MapHandle());
            if (target == nullptr || target->live) continue;
            target->live = true;
            work.push_back(target);
        }
    }

    // 4: free the rest.
    std::vector<int> doomed;
    for (auto& [handle, item] : table_) {
        if (!item->live) doomed.push_back(handle);
    }
    for (int handle : doomed)
        ++Find(handle)->refCount;  // pinned: clearing one cannot destroy another meanwhile
    for (int handle : doomed) {
        TagMapItem* item = Find(handle);
        for (MapCursor cursor(*item); !cursor.Done(); cursor.Next()) {
            TagVar& value = const_cast<TagVar&>(cursor.Value());
            if (value.Type() != kTypeMap) continue;
            value.SetReadOnly(false);
            value.SetNull();  // releases under the (re-entrant) lock; no entry goes
        }
    }
    for (int handle : doomed)
        Release(handle);  // the pin: the map, now without maps in it, goes

    collectAt_ = std::max(kCollectAtLeast, 2 * table_.size());
    collecting_ = false;
    return doomed.size();
}

}  // namespace engine
