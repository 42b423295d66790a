// The per-line coordination state, the process-wide queues and the way to another line's
// state through the line directory.
//
// Other lines find a line's LineCoord in a table of this file, keyed by the line's main
// instance, not through the interpreter's extension storage, which only the line's own
// thread touches. The host prepares every interpreter it builds (PrepareLineInstance), so
// the LineCoord exists and is in the table before any other thread can reach the line.
#include "coord/line_coord.h"

#include <mutex>
#include <unordered_map>

#include "engine/line_directory.h"
#include "engine/map_registry.h"
#include "engine/tag_tel_basic.h"

namespace coord {

namespace {

std::mutex& TableMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<const engine::TagTelBasic*, LineCoord*>& Table() {
    static std::unordered_map<const engine::TagTelBasic*, LineCoord*> table;
    return table;
}

LineCoord* FindLineCoord(const engine::TagTelBasic& line) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(&line);
    return it == Table().end() ? nullptr : it->second;
}

// The process-wide queues; values in them may hold maps, so the registry outlives them.
struct ProcessQueues {
    ProcessQueues() { engine::TagMapObject::Instance(); }
    std::array<TagMsgList, kQueueCount> global;
    std::array<TagMsgList, kServiceCount> service;
};

ProcessQueues& Queues() {
    static ProcessQueues queues;
    return queues;
}

void PrepareLine(engine::TagTelBasic& line) { LineCoord::Of(line); }

[[maybe_unused]] const bool kPreparerAdded = [] {
    engine::AddLineInstancePreparer(&PrepareLine);
    return true;
}();

}  // namespace

LineCoord::LineCoord(engine::TagTelBasic& line) : line_(&line) {
    std::lock_guard<std::mutex> lock(TableMutex());
    Table()[line_] = this;
}

LineCoord::~LineCoord() {
    // What the line took from a shared queue is done with.
    if (sharedHolder >= 0) {
        if (SharedCoord* shared = Shared()) shared->ReleaseHeld(sharedHolder);
    }
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(line_);
    if (it != Table().end() && it->second == this) Table().erase(it);
}

LineCoord& LineCoord::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<LineCoord>(instance);
}

TagMsgList& GlobalQueue(int queue) { return Queues().global[static_cast<size_t>(queue)]; }

TagMsgList& ServiceQueue(int queue) { return Queues().service[static_cast<size_t>(queue)]; }

int LineCount() {
    engine::LineDirectory* directory = engine::GetLineDirectory();
    return directory != nullptr ? directory->LineCount() : 0;
}

int WithLineCoordImpl(int lineNo, int (*use)(LineCoord&, void*), void* context) {
    engine::LineDirectory* directory = engine::GetLineDirectory();
    if (directory == nullptr || lineNo < 0) return kLineBeyondTable;
    return directory->With(lineNo, [&](engine::TagTelBasic& line) -> int {
        LineCoord* coord = FindLineCoord(line);
        return coord != nullptr ? use(*coord, context) : kLineWithoutBasic;
    });
}

}  // namespace coord
