// The set operations of script maps: clone, union (+), difference (-) and
// intersection (*). Each builds a new map with reference count 0 whose
// values are assigned from the operands, so nested maps are shared, not
// copied; the caller's cell takes the first reference.
#include <mutex>

#include "engine/map_cursor.h"
#include "engine/map_registry.h"

namespace engine {

int TagMapObject::Clone(int handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CollectWhenDue();
    TagMapItem* source = Find(handle);
    if (source == nullptr) return -1;
    const int result = CreateLocked();
    TagMapItem& target = *Find(result);
    for (MapCursor cursor(*source); !cursor.Done(); cursor.Next()) {
        cursor.InsertInto(target).Assign(cursor.Value());
    }
    return result;
}

int TagMapObject::Union(int a, int b) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int result = Clone(a);
    if (result < 0) return result;
    TagMapItem* right = Find(b);
    if (right == nullptr) return result;
    TagMapItem& target = *Find(result);
    for (MapCursor cursor(*right); !cursor.Done(); cursor.Next()) {
        TagVar& entry = cursor.InsertInto(target);
        if (entry.Type() == kTypeNull) entry.Assign(cursor.Value());
    }
    return result;
}

int TagMapObject::Difference(int a, int b) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CollectWhenDue();
    TagMapItem* left = Find(a);
    if (left == nullptr) return -1;
    TagMapItem* right = Find(b);
    if (right == nullptr) return -2;
    const int result = CreateLocked();
    TagMapItem& target = *Find(result);
    for (MapCursor cursor(*left); !cursor.Done(); cursor.Next()) {
        if (cursor.FindIn(*right) == nullptr) cursor.InsertInto(target).Assign(cursor.Value());
    }
    return result;
}

int TagMapObject::Intersection(int a, int b) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CollectWhenDue();
    TagMapItem* left = Find(a);
    if (left == nullptr) return -1;
    TagMapItem* right = Find(b);
    if (right == nullptr) return -2;
    const int result = CreateLocked();
    TagMapItem& target = *Find(result);
    for (MapCursor cursor(*right); !cursor.Done(); cursor.Next()) {
        if (cursor.FindIn(*left) != nullptr) cursor.InsertInto(target).Assign(cursor.Value());
    }
    return result;
}

}  // namespace engine
