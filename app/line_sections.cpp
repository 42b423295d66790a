// Line-number lists of the line sections and their reader.
#include "app/line_sections.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "app/cfg_line.h"

namespace app {
namespace {

// num -> digit {digit}; false when text does not start with a digit.
bool ParseLineNumber(std::string_view text, int* out) {
    // Only the first character is checked here; an item such as "5x" still counts as the number 5.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    *out = ParseDecimal(text);
    return true;
}

void AddRange(int64_t first, int64_t last, int step, std::vector<int>* out) {
    // The counter is 64-bit so that adding the step near INT_MAX cannot overflow. The size check
    // caps the whole list, not just this range, because out is shared across items.
    for (int64_t n = first; n <= last && out->size() < kMaxLineListNumbers; n += step)
        out->push_back(static_cast<int>(n));
}

// item -> num [("-" | "+" | "*") num]
void ParseItem(std::string_view item, std::vector<int>* out) {
    // The first of the three operators splits the item. For example, "3-7" gives 3 to 7, "3+8"
    // gives 3, 5 and 7, and "3*8" gives 4, 6 and 8.
    size_t op = item.find_first_of("-+*");
    int first = 0, last = 0;
    if (!ParseLineNumber(item.substr(0, op), &first)) return;
    if (op == std::string_view::npos) {
        out->push_back(first);
        return;
    }
    if (!ParseLineNumber(item.substr(op + 1), &last)) return;
    switch (item[op]) {
        case '-':
            AddRange(first, last, 1, out);
            break;
        case '+':  // odd numbers
            // An even first number is moved up to the next odd one; widening before the +1 keeps
            // INT_MAX from overflowing.
            AddRange(first % 2 != 0 ? first : int64_t{first} + 1, last, 2, out);
            break;
        default:  // '*': even numbers
            AddRange(first % 2 == 0 ? first : int64_t{first} + 1, last, 2, out);
            break;
    }
}

}  // namespace

std::vector<int> ParseLineList(std::string_view list) {
    std::vector<int> out;
    // Also stops once the cap is reached, leaving later items unread.
    while (out.size() < kMaxLineListNumbers) {
        size_t comma = list.find(',');
        ParseItem(list.substr(0, comma), &out);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

int ReadLineSections(const std::string& fileName, std::vector<LineSection>* sections) {
    sections->clear();
    FILE* f = std::fopen(fileName.c_str(), "r");
    // The sections are already cleared when opening fails, so the caller sees none.
    if (f == nullptr) return -2;
    std::string raw, key, value;
    while (ReadCfgLine(f, &raw)) {
        if (!SplitCfgLine(CleanCfgLine(raw), &key, &value)) continue;
        // Keys that do not start with a digit are other settings and are skipped.
        if (key.empty() || key[0] < '0' || key[0] > '9') continue;
        sections->push_back(LineSection{ParseLineList(key), value});
    }
    std::fclose(f);
    return 0;
}

}  // namespace app
