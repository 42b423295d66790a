// The text form of a script map: "{\r\n", the entries in position order as
// key text and value text separated by ",\r\n", then "\r\n}". Nested maps
// print in full; a map that is already being printed further out prints as
// "{...}", so a map that holds itself still gives a finite text.
//
// The walk keeps its own stack of open maps instead of recursing, so deeply
// nested maps cannot exhaust a line thread's stack.
#include <mutex>
#include <unordered_set>
#include <vector>

#include "engine/map_cursor.h"
#include "engine/map_registry.h"

namespace engine {

std::string TagMapObject::TextForm(int handle) {
    std::string out;
    AppendTextForm(handle, out);
    return out;
}

void TagMapObject::AppendTextForm(int handle, std::string& out) {
    struct Open {
        int handle;
        MapCursor cursor;
        bool first;
    };
    auto find = [this](int h) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return Find(h);
    };

    TagMapItem* root = find(handle);
    if (root == nullptr) return;
    std::vector<Open> stack;
    std::unordered_set<int> printing;
    out += "{\r\n";
    stack.push_back({handle, MapCursor(*root), true});
    printing.insert(handle);
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.cursor.Done()) {
            out += "\r\n}";
            printing.erase(top.handle);
            stack.pop_back();
            continue;
        }
        if (!top.first) out += ",\r\n";
        top.first = false;
        top.cursor.AppendKeyText(out);
        const TagVar& value = top.cursor.Value();
        top.cursor.Next();
        if (value.Type() != kTypeMap) {
            value.AppendText(out, true);
            continue;
        }
        const int nestedHandle = value.MapHandle();
        if (printing.count(nestedHandle) != 0) {
            out += "{...}";
            continue;
        }
        TagMapItem* nested = find(nestedHandle);
        if (nested == nullptr) continue;  // an unknown handle prints as nothing
        out += "{\r\n";
        stack.push_back({nestedHandle, MapCursor(*nested), true});  // top is stale from here
        printing.insert(nestedHandle);
    }
}

}  // namespace engine
