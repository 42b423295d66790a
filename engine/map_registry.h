// TagMapObject: the process-wide registry of script maps, and TagMapItem, one
// map. A map has four ordered key tables (integer, string, float, map handle);
// its position order is the integer keys, then the string keys (byte order),
// then the float keys, then the map keys, each ascending.
//
// Maps are reference-counted by the cells that hold their handle (TagVar's
// Assign acquires and releases). A new map starts with count 0 and gains its
// first reference when assigned to a cell; at count 0 or below it is
// destroyed, and the nested maps its entries hold are released first.
//
// Maps that hold each other keep their counts above 0 when nothing else holds
// them any more: a cycle collection (map_cycles.cpp) frees them. It runs when
// the number of live maps has doubled since the last one (and is at least
// kCollectAtLeast), at the start of an operation that makes a map, and on
// demand (CollectCycles).
//
// Locking: the registry's re-entrant lock guards the handle table, the counts
// and the shape of each map's entry tables (an entry is added or removed only
// under it, so that a collection on another thread may walk them). The entry
// values of one map are read and written without the lock: a map belongs in
// practice to the thread of the line whose cells hold it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/map_element_cache.h"
#include "engine/tag_var.h"

namespace engine {

// Float keys are ordered by value; every NaN is one key, after all numbers,
// so that a NaN key cannot break the table's ordering.
struct FloatKeyLess {
    bool operator()(double a, double b) const;
};

class TagMapItem {
  public:
    std::map<int32_t, TagVar> intEntries;
    // Byte-wise (strcmp) order; looked up by std::string_view without a key string.
    std::map<std::string, TagVar, std::less<>> stringEntries;
    std::map<double, TagVar, FloatKeyLess> floatEntries;
    std::map<int, TagVar> mapEntries;  // keyed by map handle; the key holds no reference
    int refCount = 0;
    // Scratch of a cycle collection, under the registry lock: the references
    // not accounted for by other maps' entries, and whether the map is live.
    int outsideRefs = 0;
    bool live = false;

    size_t Size() const;
};

// One key of a map, as the key list and for-in see it.
struct TagMapKey {
    int kind = kTypeInt;  // kTypeInt, kTypeString, kTypeFloat or kTypeMap
    int32_t intKey = 0;   // integer key, or the map handle for kTypeMap
    std::string stringKey;
    double floatKey = 0.0;

    // Writes the key into a cell: an integer, a string, a float, or an
    // integer holding the handle for a map key.
    void StoreInto(TagVar& cell) const;
};

class TagMapObject {
  public:
    // The registry of this process.
    static TagMapObject& Instance();
    // The shared read-only NULL cell: the answer to every read of a missing
    // element, and the sink of writes through read-only cells.
    static TagVar& NullCell();

    // A new empty map with count 0; the handle counter skips handles in use.
    int Create();
    // New count, or -1 for an unknown handle.
    int Acquire(int handle);
    // How many references have been acquired so far in this process: a
    // function run that sees the same number at its end has no cell that took
    // a map while it ran, so it has no map to release.
    static uint64_t Acquisitions() { return acquisitions_.load(std::memory_order_relaxed); }
    // 0, or -1 for an unknown handle; at count 0 or below the map is destroyed.
    int Release(int handle);
    // Total entries of the four tables, or -1 for an unknown handle.
    int Size(int handle);
    // The entry's cell, created as NULL when missing; null for an unknown handle.
    // With a cache, an integer or text key's cell is remembered in it.
    TagVar* ElementForWrite(int handle, const TagVar& key, ElementCache* cache = nullptr);
    // The entry's cell, or null when the handle or the key is unknown; a cell
    // found is remembered in the cache as above.
    TagVar* ElementForRead(int handle, const TagVar& key, ElementCache* cache = nullptr);
    // 1 when an entry was removed, else 0.
    int Erase(int handle, const TagVar& key);
    // index, -1 for an unknown handle, -2 when index is not below the size.
    // The key goes into keyOut as TagMapKey::StoreInto does; the value is
    // assigned to valueOut.
    int EntryAt(int handle, int index, TagVar& keyOut, TagVar& valueOut);
    // The keys in position order; count, or -1 for an unknown handle.
    int KeyList(int handle, std::vector<TagMapKey>& out);
    // New handles (count 0); see the rules of each operation. Clone and Union
    // answer -1 for an unknown a; Difference and Intersection -1 for an
    // unknown a and -2 for an unknown b.
    int Clone(int handle);
    int Union(int a, int b);
    int Difference(int a, int b);
    int Intersection(int a, int b);
    // "{\r\n" entries "\r\n}", nested maps in full, a map already being
    // printed further out as "{...}"; an unknown handle gives "".
    std::string TextForm(int handle);
    void AppendTextForm(int handle, std::string& out);

    // Frees every map that only other unreachable maps hold (cycles and what
    // hangs off them); the number of maps freed. A map that a cell, a queue, the
    // shared memory or another map outside the cycle holds stays, with its count.
    size_t CollectCycles();

    // A collection is not started below this many live maps.
    static constexpr size_t kCollectAtLeast = 10000;

    // Number of live maps (tests check that nothing leaks).
    size_t LiveCount();
    // Sets the last handle given out (tests reach the wrap-around with it).
    void SetLastHandle(int handle);

  private:
    TagMapObject() = default;
    ~TagMapObject();

    TagMapItem* Find(int handle);  // lock held by the caller
    // Fills an element cache with the cell just found for key (lock held by
    // the caller); text is the entry's key for a text key, else null.
    static void Remember(ElementCache& cache, int handle, const TagVar& key,
                         const std::string* text, TagVar& cell);
    int CreateLocked();            // lock held by the caller
    // Runs a collection when the live maps have doubled since the last one; called
    // with the lock held, before an operation makes a map.
    void CollectWhenDue();
    size_t CollectCyclesLocked();

    std::recursive_mutex lock_;
    static inline std::atomic<uint64_t> acquisitions_{0};
    std::map<int, std::unique_ptr<TagMapItem>> table_;
    int counter_ = 0;
    bool destroying_ = false;
    bool collecting_ = false;
    size_t collectAt_ = kCollectAtLeast;  // live maps that start the next collection
};

}  // namespace engine
