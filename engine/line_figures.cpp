// The table of line figure readers.
#include "engine/line_figures.h"

#include <map>
#include <string>

namespace engine {
namespace {

// Only the ASCII letters A to Z are lowered and every other byte is kept, so "CallState" and
// "callstate" share one entry.
std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The `std::less<>` comparator allows lookups by another key type. The table is built on first use
// so registrars in other files find it ready.
std::map<std::string, LineFigureReader, std::less<>>& Table() {
    static std::map<std::string, LineFigureReader, std::less<>> table;
    return table;
}

}  // namespace

void RegisterLineFigure(std::string_view name, LineFigureReader reader) {
    // `operator[]` overwrites the reader of an existing folded name, so the later registration
    // wins.
    Table()[Folded(name)] = reader;
}

LineFigureReader FindLineFigure(std::string_view name) {
    auto& table = Table();
    auto found = table.find(Folded(name));
    return found == table.end() ? nullptr : found->second;
}

}  // namespace engine
