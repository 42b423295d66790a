// MapCursor: walks the entries of one map in position order (the integer
// keys, then the string keys, then the float keys, then the map keys). Used
// by the registry for entry positions, key lists, destruction, the set
// operations and the text form. The map must not change while a cursor
// walks it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

#include "engine/map_registry.h"

namespace engine {

// The cursor holds a pointer to the item and one iterator per table, and `table_` says which
// iterator is current. The item must outlive the cursor.
class MapCursor {
  public:
    explicit MapCursor(const TagMapItem& item)
        : item_(&item),
          int_(item.intEntries.begin()),
          string_(item.stringEntries.begin()),
          float_(item.floatEntries.begin()),
          map_(item.mapEntries.begin()) {
        // This skips empty leading tables. With no integer keys and two string keys, the cursor
        // starts on the first string entry; an empty map is Done at once.
        Settle();
    }

    bool Done() const { return table_ == kEnd; }

    // When Done, the switch does nothing and Settle keeps kEnd, so calling Next at the end changes
    // nothing.
    void Next() {
        switch (table_) {
            case kInt:
                ++int_;
                break;
            case kString:
                ++string_;
                break;
            case kFloat:
                ++float_;
                break;
            case kMap:
                ++map_;
                break;
            case kEnd:
                break;
        }
        Settle();
    }

    // Moves count entries on (count must not pass the end), skipping whole
    // tables where it can.
    void Skip(size_t count) {
        // Suppose there are 3 integer entries and 5 string entries, and the cursor is on the first
        // integer. Skip(4) gets left = 3 and steps to the string table with count 1, then advances
        // the string iterator by 1. The cursor lands on the second string entry.
        while (count > 0 && !Done()) {
            size_t left = TableRemaining();
            if (count >= left) {
                count -= left;
                // Stepping into the next table relies on its iterator still being at its begin.
                // Tables are only entered in order, and the constructor set each iterator to its
                // begin.
                table_ = static_cast<Table>(table_ + 1);
                Settle();
                continue;
            }
            switch (table_) {
                case kInt:
                    std::advance(int_, count);
                    break;
                case kString:
                    std::advance(string_, count);
                    break;
                case kFloat:
                    std::advance(float_, count);
                    break;
                case kMap:
                    std::advance(map_, count);
                    break;
                case kEnd:
                    break;
            }
            // Here count was smaller than what is left in the table, so the advance stops inside
            // it and needs no Settle.
            count = 0;
        }
    }

    // kTypeInt, kTypeString, kTypeFloat or kTypeMap.
    int Kind() const {
        switch (table_) {
            case kString:
                return kTypeString;
            case kFloat:
                return kTypeFloat;
            case kMap:
                return kTypeMap;
            default:
                return kTypeInt;
        }
    }

    const TagVar& Value() const {
        switch (table_) {
            case kString:
                return string_->second;
            case kFloat:
                return float_->second;
            case kMap:
                return map_->second;
            default:
                return int_->second;
        }
    }

    // Keys of the map table are ints and go into intKey, told apart from integer keys by kind
    // kTypeMap.
    TagMapKey Key() const {
        TagMapKey key;
        key.kind = Kind();
        switch (table_) {
            case kString:
                key.stringKey = string_->first;
                break;
            case kFloat:
                key.floatKey = float_->first;
                break;
            case kMap:
                key.intKey = map_->first;
                break;
            default:
                key.intKey = int_->first;
                break;
        }
        return key;
    }

    // The entry of item that has this entry's key, or null.
    TagVar* FindIn(TagMapItem& item) const {
        // The lookup is by this entry's key in the same-kind table of item, which may be a
        // different map than the one walked.
        switch (table_) {
            case kString:
                return Lookup(item.stringEntries, string_->first);
            case kFloat:
                return Lookup(item.floatEntries, float_->first);
            case kMap:
                return Lookup(item.mapEntries, map_->first);
            default:
                return Lookup(item.intEntries, int_->first);
        }
    }

    // The entry of item with this entry's key, created as NULL when missing.
    TagVar& InsertInto(TagMapItem& item) const {
        // `std::map::operator[]` inserts a default-constructed TagVar when the key is absent.
        switch (table_) {
            case kString:
                return item.stringEntries[string_->first];
            case kFloat:
                return item.floatEntries[float_->first];
            case kMap:
                return item.mapEntries[map_->first];
            default:
                return item.intEntries[int_->first];
        }
    }

    // The key as the text form writes it, colon included.
    void AppendKeyText(std::string& out) const {
        char buffer[400];  // "%f" of the largest double needs 317 characters
        int n = 0;
        // An integer 7 gives "7:", a float 2.5 gives "2.500000:" and the string key abc gives
        // "\"abc\":".
        switch (table_) {
            case kString:
                out += '"';
                out += string_->first;
                out += "\":";
                return;
            case kFloat:
                n = std::snprintf(buffer, sizeof buffer, "%f:", float_->first);
                break;
            case kMap:
                n = std::snprintf(buffer, sizeof buffer, "%d:", map_->first);
                break;
            default:
                n = std::snprintf(buffer, sizeof buffer, "%d:", int_->first);
                break;
        }
        // A negative n is a formatting failure, and nothing is appended then.
        if (n <= 0) return;
        const size_t length = static_cast<size_t>(n);
        // If snprintf reports more characters than fit, only the buffer's contents before its
        // terminator are appended.
        out.append(buffer, length < sizeof buffer ? length : sizeof buffer - 1);
    }

  private:
    // The order of these enumerators is the walking order, because Settle and Skip move on by
    // adding 1.
    enum Table { kInt, kString, kFloat, kMap, kEnd };

    template <typename T, typename K>
    static TagVar* Lookup(T& table, const K& key) {
        auto it = table.find(key);
        return it == table.end() ? nullptr : &it->second;
    }

    bool AtTableEnd() const {
        switch (table_) {
            case kInt:
                return int_ == item_->intEntries.end();
            case kString:
                return string_ == item_->stringEntries.end();
            case kFloat:
                return float_ == item_->floatEntries.end();
            case kMap:
                return map_ == item_->mapEntries.end();
            // kEnd answers false, so Settle's loop stops through its own kEnd test.
            default:
                return false;
        }
    }

    size_t TableRemaining() const {
        // A table still at its begin answers its size() in constant time; otherwise std::distance
        // walks the remaining entries one by one.
        if (AtTableBegin()) return TableSize();
        switch (table_) {
            case kInt:
                return static_cast<size_t>(std::distance(int_, item_->intEntries.end()));
            case kString:
                return static_cast<size_t>(std::distance(string_, item_->stringEntries.end()));
            case kFloat:
                return static_cast<size_t>(std::distance(float_, item_->floatEntries.end()));
            case kMap:
                return static_cast<size_t>(std::distance(map_, item_->mapEntries.end()));
            default:
                return 0;
        }
    }

    bool AtTableBegin() const {
        switch (table_) {
            case kInt:
                return int_ == item_->intEntries.begin();
            case kString:
                return string_ == item_->stringEntries.begin();
            case kFloat:
                return float_ == item_->floatEntries.begin();
            case kMap:
                return map_ == item_->mapEntries.begin();
            default:
                return true;
        }
    }

    size_t TableSize() const {
        switch (table_) {
            case kInt:
                return item_->intEntries.size();
            case kString:
                return item_->stringEntries.size();
            case kFloat:
                return item_->floatEntries.size();
            case kMap:
                return item_->mapEntries.size();
            default:
                return 0;
        }
    }

    void Settle() {
        // This moves past every exhausted table, empty ones included, until it reaches an entry or
        // kEnd.
        while (table_ != kEnd && AtTableEnd())
            table_ = static_cast<Table>(table_ + 1);
    }

    const TagMapItem* item_;
    // This starts at kInt; the constructor's Settle moves it to the first table that has an entry.
    Table table_ = kInt;
    std::map<int32_t, TagVar>::const_iterator int_;
    std::map<std::string, TagVar>::const_iterator string_;
    std::map<double, TagVar, FloatKeyLess>::const_iterator float_;
    std::map<int, TagVar>::const_iterator map_;
};

}  // namespace engine
