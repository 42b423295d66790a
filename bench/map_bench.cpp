// Map insert and lookup through value cells, the way scripts use them
// (m[k] = v and reads of m[k]), for 100 000 integer and string keys.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/map_registry.h"
#include "engine/tag_var.h"

namespace {

using engine::TagVar;

constexpr int kKeys = 100000;

std::vector<TagVar> IntKeys() {
    // 7919 is prime and shares no factor with 100000, so i*7919 % kKeys is a permutation of
    // 0..99999. Every key is distinct, and i = 1 and 2 give 7919 and 15838.
    std::vector<TagVar> keys(kKeys);
    // Spread the keys so that inserts do not arrive in order.
    for (int i = 0; i < kKeys; ++i)
        keys[i].SetInt(static_cast<int32_t>((i * 7919) % kKeys));
    return keys;
}

std::vector<TagVar> StringKeys() {
    std::vector<TagVar> keys(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        // The same scattered permutation as text, such as "customer-7919".
        keys[i].SetText(("customer-" + std::to_string((i * 7919) % kKeys)).c_str());
    }
    return keys;
}

void Insert(benchmark::State& state, const std::vector<TagVar>& keys) {
    TagVar value;
    value.SetInt(1);
    for (auto _ : state) {
        // A fresh map each iteration, emptied by SetNull, so both building and freeing 100000
        // entries are timed.
        TagVar m;
        for (const TagVar& key : keys)
            m.Element(key).Assign(value);
        benchmark::DoNotOptimize(m.Length());
        m.SetNull();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void Lookup(benchmark::State& state, const std::vector<TagVar>& keys) {
    TagVar m;
    // The map is filled once before timing. Each value is 1, so every iteration's sum equals
    // kKeys.
    for (const TagVar& key : keys)
        m.Element(key).SetInt(1);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const TagVar& key : keys)
            sum += m.ElementForRead(key).IntField();
        benchmark::DoNotOptimize(sum);
    }
    m.SetNull();
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MapInsertIntKeys(benchmark::State& state) {
    Insert(state, IntKeys());
}
void BM_MapLookupIntKeys(benchmark::State& state) {
    Lookup(state, IntKeys());
}
void BM_MapInsertStringKeys(benchmark::State& state) {
    Insert(state, StringKeys());
}
void BM_MapLookupStringKeys(benchmark::State& state) {
    Lookup(state, StringKeys());
}

BENCHMARK(BM_MapInsertIntKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLookupIntKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapInsertStringKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLookupStringKeys)->Unit(benchmark::kMillisecond);

}  // namespace
