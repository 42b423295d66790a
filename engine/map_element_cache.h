// The per-site cache of a map element, and the registry's structural epoch
// that proves a cached element still valid.
//
// A site (one calculation that reads m[k] or writes into m[k]) remembers the
// element cell it reached last: the map's handle, the key, the cell and the
// epoch at the time it was found. The next run of the site takes the cell
// without the registry lock when the map cell holds the same handle, the key
// is the same and the epoch has not moved. A constant key (a read-only cell,
// whose value never changes) is the same key when it is the same cell, so
// its bytes are not compared again.
//
// Why that is enough: an element cell of a map lives in a node of one of the
// map's ordered tables, and a node never moves while it stays in its table
// (inserting other keys rebalances the tree, not the nodes). A cell stops
// being the element of (handle, key) only when its entry is removed (an
// erase, a map cleared by the cycle collection's release, a map destroyed),
// and a handle names another map only after the first map was destroyed. The
// registry advances the epoch, under its lock and before any node is freed,
// whenever an entry is erased and whenever a map that still holds entries is
// destroyed. A map destroyed empty needs no advance: a cached cell was an
// entry of its map, so an empty map lost that entry to an erase that already
// advanced the epoch. Misses are not cached (an insertion would make them
// wrong and insertions do not move the epoch).
//
// Threads: the epoch is one process-wide atomic, read with acquire order on
// every hit and written only under the registry lock. Whatever another line
// did to a map before something ordered it before this line's access (a
// queue, the shared memory, any lock: the map registry's is always the
// innermost) has advanced the epoch visibly, so a hit never returns an
// erased cell. A map used by two lines at once without such an order was
// already a race on its element values before this cache (the values are
// read and written without the lock; the registry hands a cell out and lets
// go of its lock before the caller uses it), and a hit opens no wider window
// than that hand-out did.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/tag_var.h"

namespace engine {

class TagMapObject;

class MapEpoch {
  public:
    static uint64_t Current() { return value_.load(std::memory_order_acquire); }

  private:
    friend class TagMapObject;
    // Called with the registry lock held, before the nodes go.
    static void Advance() { value_.fetch_add(1, std::memory_order_acq_rel); }

    static inline std::atomic<uint64_t> value_{1};
};

// Whether a and b hold the same first and last sizeof(Word) bytes of a run
// of length bytes (at least one word, at most two: the two loads may overlap).
template <typename Word>
inline bool SameEnds(const char* a, const char* b, size_t length) {
    Word x[2];
    Word y[2];
    std::memcpy(&x[0], a, sizeof(Word));
    std::memcpy(&y[0], b, sizeof(Word));
    std::memcpy(&x[1], a + length - sizeof(Word), sizeof(Word));
    std::memcpy(&y[1], b + length - sizeof(Word), sizeof(Word));
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// Whether a and b hold the same length bytes; inline, as keys are short.
// Lengths of two or more compare two loads that may overlap: the first and
// the last bytes of the run, and 8-byte steps before those. Keys and record
// texts are mostly 4 to 7 bytes long: that case falls through.
inline bool SameBytes(const char* a, const char* b, size_t length) {
    if (length >= 8) [[unlikely]] {
        size_t i = 0;
        for (; i + 16 < length; i += 8) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        return SameEnds<uint64_t>(a + i, b + i, length - i);
    }
    if (length >= 4) [[likely]]
        return SameEnds<uint32_t>(a, b, length);
    if (length >= 2) return SameEnds<uint16_t>(a, b, length);
    return length == 0 || a[0] == b[0];
}

struct ElementCache {
    TagVar* cell = nullptr;           // the element; null while nothing is cached
    const std::string* text = nullptr;  // the entry's key for a text key, null for an integer key
    // The key cell when it is read-only (a constant, whose value never
    // changes): the same cell names the same key without comparing it.
    const TagVar* constantKey = nullptr;
    uint64_t epoch = 0;
    int handle = 0;
    int32_t intKey = 0;

    // The cached cell when it is the element of key in the map handle and no
    // entry was removed since it was found; otherwise null.
    [[gnu::always_inline]] TagVar* Hit(int mapHandle, const TagVar& key) const {
        if (cell == nullptr || handle != mapHandle || epoch != MapEpoch::Current()) [[unlikely]]
            return nullptr;
        if (&key == constantKey) return cell;
        if (text == nullptr)
            return key.Type() == kTypeInt && key.IntField() == intKey ? cell : nullptr;
        // A text key is its bytes up to the first zero, as the tables store it; a key
        // cell holding a zero byte takes the registry's path.
        if (key.Type() != kTypeString) return nullptr;
        const size_t length = text->size();
        if (static_cast<size_t>(key.IntField() - 1) != length) return nullptr;
        return SameBytes(key.Text(), text->data(), length) ? cell : nullptr;
    }
};

}  // namespace engine
