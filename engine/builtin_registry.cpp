// The built-in factory table: one slot per keyword-table record.
#include "engine/builtin_registry.h"

#include <array>
#include <cstdio>

#include "engine/keyword_table.h"

namespace engine {
namespace {

// Function-local so that registrars of any translation unit may run first.
std::array<BuiltinFactory, kKeywordCount>& Factories() {
    static std::array<BuiltinFactory, kKeywordCount> factories{};
    return factories;
}

}  // namespace

int RegisterBuiltins(std::span<const BuiltinEntry> entries) {
    int added = 0;
    for (const BuiltinEntry& e : entries) {
        const TagKeyword* kw = FindKeywordByName(e.name);
        if (kw == nullptr || kw->argc != e.argc || e.factory == nullptr) {
            std::fprintf(stderr, "windrelle: built-in '%.*s' does not match the keyword table\n",
                         static_cast<int>(e.name.size()), e.name.data());
            continue;
        }
        BuiltinFactory& slot = Factories()[static_cast<size_t>(kw->index)];
        if (slot != nullptr) {
            std::fprintf(stderr, "windrelle: built-in '%.*s' registered twice\n",
                         static_cast<int>(e.name.size()), e.name.data());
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
