// Configuration line reading and the value parses shared by the readers of
// "RoRurRun.cfg" and "FormPos.dat".
#include "app/cfg_line.h"

#include <climits>
#include <cstdint>

namespace app {

bool ReadCfgLine(FILE* f, std::string* line) {
    line->clear();
    int c = std::getc(f);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        if (line->size() < kMaxCfgLine) line->push_back(static_cast<char>(c));
        c = std::getc(f);
    }
    return true;
}

std::string CleanCfgLine(std::string_view raw) {
    size_t end = raw.find_first_of(std::string_view("\n\0", 2));
    if (end != std::string_view::npos) raw = raw.substr(0, end);
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        if (c != ' ' && c != '\t') out.push_back(c);
    }
    size_t slash = out.find('/');
    if (slash != std::string::npos && slash + 1 < out.size() && out[slash + 1] == '/')
        out.resize(slash);
    // Every carriage return at the end, last: no value read here ends in one, so
    // a value saved as a line reads back as it was.
    while (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
}

bool SplitCfgLine(const std::string& line, std::string* key, std::string* value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    *key = line.substr(0, eq);
    *value = line.substr(eq + 1);
    return true;
}

int ParseDecimal(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string GbkUpper(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 0x81 && c <= 0xFE) {
            ++i;  // the trail byte stays as it is
        } else if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace app
