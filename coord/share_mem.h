// TagShareMem: one shared memory, three key/value tables under one lock.
//
// A key cell selects its table by its type: a string keys the string table by its text,
// a float the float table by its value, anything else (integer, NULL, map, function) the
// integer table by the cell's integer field. So 5 and 5.0 are different keys. Values are
// any script value, stored and returned by script assignment.
//
// One global memory lives for the whole process; each line's interpreter has its own
// (coord/line_coord.h). Any line's thread may use any of them.
//
// Threads. Every operation holds the memory's lock for its whole run. The only place that
// holds two is the find-and-claim over the lines, which holds the global memory's lock
// around each line memory's (always in that order).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "engine/map_registry.h"
#include "engine/tag_var.h"

namespace coord {

class TagShareMem {
  public:
    TagShareMem() = default;
    ~TagShareMem();
    TagShareMem(const TagShareMem&) = delete;
    TagShareMem& operator=(const TagShareMem&) = delete;

    // The global memory of this process.
    static TagShareMem& Global();

    // The results below: "size" is the number of entries of the table the key selects,
    // after the operation; -1 means the key is absent (nothing changed).
    // Stores value under key; size.
    int Set(const engine::TagVar& key, const engine::TagVar& value);
    // out := the stored value; size or -1.
    int Get(const engine::TagVar& key, engine::TagVar& out);
    // old := the stored value, then the stored value := newValue; size or -1.
    int Exchange(const engine::TagVar& key, engine::TagVar& old, const engine::TagVar& newValue);
    // stored := stored + amount (subtract: stored - amount) by the script's operators,
    // then result := stored; 0 or -1.
    int Add(const engine::TagVar& key, const engine::TagVar& amount, engine::TagVar& result,
            bool subtract);
    // Empties all three tables; 0.
    int Clear();
    // When key holds a value equal to value, stores newValue there: true; else false.
    bool ReplaceIfEqual(const engine::TagVar& key, const engine::TagVar& value,
                        const engine::TagVar& newValue);
    // The lock, for the find-and-claim that serialises on the global memory.
    std::mutex& Mutex() { return mutex_; }

  private:
    // The entry for key, or null; create makes a NULL entry when absent. size receives
    // the selected table's size.
    engine::TagVar* Entry(const engine::TagVar& key, bool create, size_t& size);
    void ClearLocked();

    std::mutex mutex_;
    std::map<int32_t, engine::TagVar> intKeys_;
    std::map<std::string, engine::TagVar, std::less<>> stringKeys_;
    std::map<double, engine::TagVar, engine::FloatKeyLess> floatKeys_;
};

}  // namespace coord
