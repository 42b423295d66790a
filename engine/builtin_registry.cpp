// The built-in factory table: one slot per keyword-table record.
#include "engine/builtin_registry.h"

#include <array>
#include <mutex>
#include <typeindex>

#include "engine/keyword_table.h"
#include "engine/tag_oper.h"

namespace engine {
namespace {

// Function-local so that registrars of any translation unit may run first.
std::array<BuiltinFactory, kKeywordCount>& Factories() {
    // Value-initialised, so every slot starts null until a factory is registered for that keyword
    // index.
    static std::array<BuiltinFactory, kKeywordCount> factories{};
    return factories;
}

// A list that threads fill while scripts compile, behind its own lock.
template <class T>
struct LockedList {
    std::mutex mutex;
    std::vector<T> items;
};

// Names that RegisterBuiltins refused: unknown, null factory, or a slot already taken.
LockedList<std::string>& RejectedRecords() {
    static LockedList<std::string> rejected;
    return rejected;
}

void Reject(std::string_view name) {
    LockedList<std::string>& r = RejectedRecords();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.items.emplace_back(name);
}

LockedList<std::type_index>& QuickTypes() {
    static LockedList<std::type_index> quick;
    return quick;
}

}  // namespace

// The same type may be added more than once; IsQuickBuiltin only needs one match.
void MarkQuickBuiltinType(const std::type_info& type) {
    LockedList<std::type_index>& q = QuickTypes();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.items.emplace_back(type);
}

bool IsQuickBuiltin(const TagOper& op) {
    // Compares the type typeid reports for op against each marked type, in a linear scan under the
    // lock.
    const std::type_index type(typeid(op));
    LockedList<std::type_index>& q = QuickTypes();
    std::lock_guard<std::mutex> lock(q.mutex);
    for (const std::type_index& t : q.items) {
        if (t == type) return true;
    }
    return false;
}

std::vector<std::string> RejectedBuiltins() {
    LockedList<std::string>& r = RejectedRecords();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Returns a copy, so the caller can read it after the lock is released.
    return r.items;
}

int RegisterBuiltins(std::span<const BuiltinEntry> entries) {
    int added = 0;
    for (const BuiltinEntry& e : entries) {
        const TagKeyword* kw = FindKeywordByName(e.name);
        if (kw == nullptr || e.factory == nullptr) {
            Reject(e.name);
            continue;
        }
        BuiltinFactory& slot = Factories()[static_cast<size_t>(kw->index)];
        // The first factory for a keyword wins; a later one with the same name is rejected, not
        // overwritten.
        if (slot != nullptr) {
            Reject(e.name);
            continue;
        }
        slot = e.factory;
        ++added;
    }
    return added;
}

BuiltinFactory FindBuiltinFactory(std::string_view name) {
    const TagKeyword* kw = FindKeywordByName(name);
    // Null for an unknown name and for a known keyword with no factory yet.
    return kw == nullptr ? nullptr : Factories()[static_cast<size_t>(kw->index)];
}

// Unlike RegisterBuiltins, this overwrites an existing slot and may store null; the previous
// factory is returned so it can be put back.
BuiltinFactory ReplaceBuiltinFactoryForTest(std::string_view name, BuiltinFactory factory) {
    const TagKeyword* kw = FindKeywordByName(name);
    if (kw == nullptr) return nullptr;
    BuiltinFactory& slot = Factories()[static_cast<size_t>(kw->index)];
    const BuiltinFactory previous = slot;
    slot = factory;
    return previous;
}

}  // namespace engine
