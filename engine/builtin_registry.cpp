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
    static std::array<BuiltinFactory, kKeywordCount> factories{};
    return factories;
}

struct Rejected {
    std::mutex mutex;
    std::vector<std::string> names;
};

Rejected& RejectedRecords() {
    static Rejected rejected;
    return rejected;
}

void Reject(std::string_view name) {
    Rejected& r = RejectedRecords();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.names.emplace_back(name);
}

struct QuickTypes {
    std::mutex mutex;
    std::vector<std::type_index> types;
};

QuickTypes& Quick() {
    static QuickTypes quick;
    return quick;
}

}  // namespace

void MarkQuickBuiltinType(const std::type_info& type) {
    QuickTypes& q = Quick();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.types.emplace_back(type);
}

bool IsQuickBuiltin(const TagOper& op) {
    const std::type_index type(typeid(op));
    QuickTypes& q = Quick();
    std::lock_guard<std::mutex> lock(q.mutex);
    for (const std::type_index& t : q.types) {
        if (t == type) return true;
    }
    return false;
}

std::vector<std::string> RejectedBuiltins() {
    Rejected& r = RejectedRecords();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.names;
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
    return kw == nullptr ? nullptr : Factories()[static_cast<size_t>(kw->index)];
}

BuiltinFactory ReplaceBuiltinFactoryForTest(std::string_view name, BuiltinFactory factory) {
    const TagKeyword* kw = FindKeywordByName(name);
    if (kw == nullptr) return nullptr;
    BuiltinFactory& slot = Factories()[static_cast<size_t>(kw->index)];
    const BuiltinFactory previous = slot;
    slot = factory;
    return previous;
}

}  // namespace engine
