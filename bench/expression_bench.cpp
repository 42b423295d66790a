// Evaluation speed of compiled expressions: the calculation list of
// x = a + b * c - d, the one-calculation increment i = i + 1, and string
// concatenation. Each benchmark also reports the heap allocations per
// evaluation, counted by the replaced global operator new of this program.
//
// g++ 12 takes the replaced operator new below for malloc and then warns
// wherever a delete meets its pointer.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "engine/assignment_shortcuts.h"
#include "engine/calculate.h"
#include "engine/expression_compiler.h"
#include "engine/variable_table.h"

namespace {
std::atomic<long> allocations{0};
}

// Counting allocations; the memory comes from malloc.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using engine::TagVar;
using engine::VariableTable;

std::unique_ptr<VariableTable> MakeTable() {
    engine::MainTableSetup setup;
    setup.scriptFile = "bench.kvs";
    auto table = std::make_unique<VariableTable>(setup);
    table->CreateVariable("a", nullptr).SetInt(3);
    table->CreateVariable("b", nullptr).SetInt(4);
    table->CreateVariable("c", nullptr).SetInt(5);
    table->CreateVariable("d", nullptr).SetInt(6);
    table->CreateVariable("i", nullptr).SetInt(0);
    table->CreateVariable("x", nullptr);
    return table;
}

// Runs op once per iteration and reports allocations per run.
template <typename Op>
void RunMeasured(benchmark::State& state, Op& op) {
    op.Run();  // first run may size buffers
    const long before = allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(op.Run());
    }
    state.counters["allocs/op"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_ArithmeticList(benchmark::State& state) {
    auto table = MakeTable();
    engine::TagComplexExpre compiler(*table);
    if (!compiler.Compile("a + b * c - d;", *table->FindName("x"), nullptr)) {
        state.SkipWithError("compile failed");
        return;
    }
    std::unique_ptr<engine::TagExpre> expre = compiler.TakeExpre();
    RunMeasured(state, *expre);
    if (table->FindName("x")->ToInt() != 17) state.SkipWithError("wrong result");
}
BENCHMARK(BM_ArithmeticList);

void BM_Increment(benchmark::State& state) {
    auto table = MakeTable();
    TagVar& i = *table->FindName("i");
    auto r = engine::CompileSingleOperator(*table, "i + 1", i, nullptr);
    RunMeasured(state, r.calculation);
}
BENCHMARK(BM_Increment);

// x = s + t with texts of the given length each.
void BM_Concatenation(benchmark::State& state) {
    auto table = MakeTable();
    const std::string part(static_cast<size_t>(state.range(0)), 'k');
    table->CreateVariable("s", nullptr).SetText(part.c_str());
    table->CreateVariable("t", nullptr).SetText(part.c_str());
    auto r = engine::CompileSingleOperator(*table, "s + t", *table->FindName("x"), nullptr);
    RunMeasured(state, r.calculation);
}
BENCHMARK(BM_Concatenation)->Arg(4)->Arg(32)->Arg(1024);

// Eval( of a text of N terms ("a+a+...", with a distinct literal every tenth term):
// compiling and computing once. The time per term must stay flat as N grows.
void BM_EvalLongText(benchmark::State& state) {
    auto table = MakeTable();
    const int terms = static_cast<int>(state.range(0));
    std::string text = "a";
    for (int i = 1; i < terms; ++i)
        text += i % 10 == 0 ? "+" + std::to_string(i) : "+a";
    TagVar& x = *table->FindName("x");
    for (auto _ : state) {
        if (!engine::EvaluateExpression(*table, text, x)) state.SkipWithError("eval failed");
    }
    state.SetComplexityN(terms);
}
BENCHMARK(BM_EvalLongText)->Arg(5000)->Arg(20000)->Arg(100000)->Arg(320000)->Complexity();

}  // namespace
