// Coordination containers under load: Add/PopFront pairs on one shared queue from 1, 4
// and 16 threads, and AcdListRead( choosing among 1000 groups.
#include <benchmark/benchmark.h>

#include <string>

#include "coord/acd_list.h"
#include "coord/msg_list.h"

namespace {

using coord::TagMsgFields;

TagMsgFields Message(int id) {
    TagMsgFields m;
    m.type.SetText("call");
    m.count = 3;
    m.fields[0].SetInt(id);
    m.fields[1].SetText("caller");
    m.fields[2].SetInt(0);
    return m;
}

// One queue shared by every benchmark thread: each iteration adds one message and takes
// one (not necessarily its own).
coord::TagMsgList& SharedQueue() {
    static coord::TagMsgList queue;
    return queue;
}

void AddPopPairs(benchmark::State& state) {
    coord::SetMaxMsgNum(0);
    const TagMsgFields message = Message(state.thread_index());
    TagMsgFields record;
    int64_t taken = 0;
    for (auto _ : state) {
        SharedQueue().Add(message);
        taken += SharedQueue().PopFront(record) ? 1 : 0;
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(taken);
}
BENCHMARK(AddPopPairs)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Reads among 1000 groups of one message each; every read makes the chosen group the
// newest, so successive reads walk all groups.
void AcdReadThousandGroups(benchmark::State& state) {
    coord::TagAcdList acd;
    uint32_t tick = 1;
    for (int g = 0; g < 1000; ++g)
        acd.Send("group" + std::to_string(g), Message(g), tick++);
    TagMsgFields record;
    for (auto _ : state)
        benchmark::DoNotOptimize(acd.Read(7, tick++, record));
    state.SetItemsProcessed(state.iterations());
    acd.RemoveAllGroups();
}
BENCHMARK(AcdReadThousandGroups);

}  // namespace
