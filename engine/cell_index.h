// CellIndex: a hash index of cells whose keys live in the cells themselves
// (a name, or a pooled literal's type and value). The index stores only the
// key's hash and the cell's address, in one open-addressed array (linear
// probing), so adding a cell allocates nothing but the array's occasional
// doubling, and a lookup compares the query with the cell it reaches.
//
// Several cells may share a key: a lookup answers the first one inserted
// among those that match, which is the first in table order when cells go in
// in table order. Growing and removing keep that order.
//
// Threading: owned by one variable table; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/tag_var.h"

namespace engine {

// The hash of a key's bytes, with a seed telling apart keys of different kinds.
inline uint64_t HashKeyBytes(std::string_view bytes, uint64_t seed = 0) {
    uint64_t h = 0xcbf29ce484222325ull ^ seed;  // FNV-1a, then a final mix
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return h;
}

class CellIndex {
  public:
    // The first cell inserted under hash for which matches(cell) holds, or null.
    template <class Matches>
    TagVar* Find(uint64_t hash, const Matches& matches) const {
        if (count_ == 0) return nullptr;
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.cell == nullptr) return nullptr;
            if (slot.hash == hash && matches(*slot.cell)) return slot.cell;
        }
    }

    void Insert(uint64_t hash, TagVar* cell) {
        if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
        size_t i = hash & mask_;
        while (slots_[i].cell != nullptr)
            i = (i + 1) & mask_;
        slots_[i] = Slot{hash, cell};
        ++count_;
    }

    // Removes the entry of this cell under hash, when there is one.
    void Erase(uint64_t hash, const TagVar* cell) {
        if (count_ == 0) return;
        size_t i = hash & mask_;
        for (;; i = (i + 1) & mask_) {
            if (slots_[i].cell == nullptr) return;
            if (slots_[i].cell == cell) break;
        }
        // Backward shift: every later entry of the run that may move into the
        // hole moves, so no lookup meets a hole before its entry.
        for (size_t j = (i + 1) & mask_; slots_[j].cell != nullptr; j = (j + 1) & mask_) {
            const size_t home = slots_[j].hash & mask_;
            const bool homeAfterHole = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (homeAfterHole) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --count_;
    }

    size_t Count() const { return count_; }

  private:
    struct Slot {
        uint64_t hash = 0;
        TagVar* cell = nullptr;
    };

    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        count_ = 0;
        if (old.empty()) return;
        // Start after an empty slot, so each run is re-inserted from its start
        // and entries of one key keep their order.
        size_t start = 0;
        while (old[start].cell != nullptr)
            ++start;
        for (size_t k = 1; k <= old.size(); ++k) {
            const Slot& slot = old[(start + k) & (old.size() - 1)];
            if (slot.cell == nullptr) continue;
            size_t i = slot.hash & mask_;
            while (slots_[i].cell != nullptr)
                i = (i + 1) & mask_;
            slots_[i] = slot;
            ++count_;
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

}  // namespace engine
