// `windrelle trace` (trace_command.h). The files are this system's own JSON Lines, so a
// small reader of JSON values is enough; it refuses anything it does not understand.
#include "app/trace_command.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace app {

namespace {

// value -> object | array | string | number | true | false | null
struct JsonValue {
    // One struct holds any kind of value; only the members that match kind are filled. A bool is
    // stored in number as 1 for true and 0 for false.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;

    // A missing name, or indexing a value that is not an object, gives a shared static null value.
    // Chains such as e["ms"].number therefore read 0 instead of failing.
    const JsonValue& operator[](const std::string& name) const {
        static const JsonValue none;
        auto it = fields.find(name);
        return it == fields.end() ? none : it->second;
    }
    // Numbers come out with no decimals through Number ("%.0f" turns 12.6 into "13"); anything
    // that is neither a string nor a number gives "".
    std::string Text() const { return kind == kString ? text : kind == kNumber ? Number() : ""; }
    std::string Number() const {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", number);
        return buf;
    }
};

// Recursive-descent reader over a string held by reference, so the text must outlive the reader.
// Temporaries used within a single expression meet this.
class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : s_(text) {}

    // Succeeds only if the whole text is one value followed by nothing but blanks, so "{} x"
    // fails. After a failure, out may be partly filled.
    bool Read(JsonValue& out) {
        if (!Value(out, 0)) return false;
        Blanks();
        return at_ == s_.size();
    }

  private:
    // Values nested more than 32 levels below the top value are refused, which bounds the
    // recursion.
    static constexpr int kMaxDepth = 32;

    void Blanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
    }
    bool Take(char c) {
        Blanks();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // The kind is chosen by the first character. The literals are matched by prefix, so "truex"
    // reads true and is then refused by the caller. Numbers go through strtod, which also takes
    // forms that JSON does not, such as a leading '+'.
    bool Value(JsonValue& v, int depth) {
        if (depth > kMaxDepth) return false;
        Blanks();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.kind = JsonValue::kString;
            return String(v.text);
        }
        if (s_.compare(at_, 4, "true") == 0) return at_ += 4, v.kind = JsonValue::kBool, v.number = 1, true;
        if (s_.compare(at_, 5, "false") == 0) return at_ += 5, v.kind = JsonValue::kBool, true;
        if (s_.compare(at_, 4, "null") == 0) return at_ += 4, true;
        char* end = nullptr;
        v.number = std::strtod(s_.c_str() + at_, &end);
        // If strtod consumed nothing, the text is not a value.
        if (end == s_.c_str() + at_) return false;
        v.kind = JsonValue::kNumber;
        at_ = static_cast<size_t>(end - s_.c_str());
        return true;
    }
    // Entered with at_ on '{'. "{}" is allowed; a trailing comma, as in {"a":1,}, fails because
    // String then finds no '"'.
    bool Object(JsonValue& v, int depth) {
        v.kind = JsonValue::kObject;
        ++at_;
        if (Take('}')) return true;
        do {
            std::string name;
            Blanks();
            // Blanks is needed here because String does not skip whitespace before the opening
            // quote.
            if (!String(name) || !Take(':')) return false;
            if (!Value(v.fields[name], depth + 1)) return false;
        } while (Take(','));
        return Take('}');
    }
    bool Array(JsonValue& v, int depth) {
        v.kind = JsonValue::kArray;
        ++at_;
        if (Take(']')) return true;
        do {
            v.items.emplace_back();
            if (!Value(v.items.back(), depth + 1)) return false;
        } while (Take(','));
        return Take(']');
    }
    // string -> '"' { char | escape } '"'; \uXXXX below 0x80 only is kept as is.
    bool String(std::string& out) {
        if (at_ >= s_.size() || s_[at_] != '"') return false;
        ++at_;
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'u': {
                    if (at_ + 4 > s_.size()) return false;
                    const unsigned code = static_cast<unsigned>(std::strtoul(s_.substr(at_, 4).c_str(), nullptr, 16));
                    at_ += 4;
                    if (code < 0x80) {
                        out.push_back(static_cast<char>(code));
                    } else if (code < 0x800) {
                        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    } else {
                        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    }
                    break;
                }
                default: out.push_back(e); break;
            }
        }
        // A string that reaches the end of the text with no closing quote fails.
        return false;
    }

    const std::string& s_;
    size_t at_ = 0;
};

// The daily files of kind in dir, newest day first.
std::vector<std::filesystem::path> DailyFiles(const std::string& dir, const std::string& kind) {
    // Only names of the form "<kind>_...jsonl" are kept. A missing or unreadable directory stops
    // the listing quietly and gives fewer or no files. The reverse sort is by full path.
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kind + "_", 0) == 0 && name.size() > 6 &&
            name.compare(name.size() - 6, 6, ".jsonl") == 0)
            files.push_back(it->path());
    }
    std::sort(files.rbegin(), files.rend());
    return files;
}

// The last line of the newest file that holds needle.
std::string FindLine(const std::string& dir, const std::string& kind, const std::string& needle) {
    // Each file is read to its end, so the last matching line wins; the search stops at the first
    // file in the list with any match. Matching is by plain substring.
    for (const auto& path : DailyFiles(dir, kind)) {
        std::ifstream in(path);
        std::string line, found;
        while (std::getline(in, line)) {
            if (line.find(needle) != std::string::npos) found = line;
        }
        if (!found.empty()) return found;
    }
    return std::string();
}

// Turns milliseconds since the epoch into local time. The millisecond part is the integer
// remainder, so 1500 gives second 1 and ".500".
std::string Clock(double ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    localtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(static_cast<int64_t>(ms) % 1000));
    return text;
}

}  // namespace

// Either argument may be empty or unreadable. The header comes from the record when it parses,
// otherwise from the trace, which may be empty. After the header, the trace's events are listed as
// timestamped lines, or "(no trace)" is printed.
std::string TraceTimeline(const std::string& recordJson, const std::string& traceJson) {
    JsonValue record, trace;
    const bool haveRecord = !recordJson.empty() && JsonReader(recordJson).Read(record);
    const bool haveTrace = !traceJson.empty() && JsonReader(traceJson).Read(trace);
    std::string out;
    const JsonValue& head = haveRecord ? record : trace;
    out += "call " + head["callId"].Text() + "  line " + head["line"].Text();
    if (haveRecord) {
        out += " (" + record["lineKind"].Text() + " " + record["lineName"].Text() + ")  " +
               record["script"].Text() + "\n";
        out += "  " + record["direction"].Text() + " from " + record["caller"].Text() + " to " +
               record["called"].Text() + "\n";
        out += "  start " + record["start"].Text() + "  answer " + record["answer"].Text() +
               "  end " + record["end"].Text() + "\n";
        out += "  " + record["endCause"].Text() + ", hung up by " + record["hungUpBy"].Text() +
               ", talk " + record["talkSeconds"].Text() + " s, last keys " + record["lastKeys"].Text() +
               "\n";
        for (const auto& [name, value] : record["fields"].fields) {
            out += "  field " + name + " = " + value.Text() + "\n";
        }
    } else {
        out += "\n";
    }
    if (!haveTrace) return out + "  (no trace)\n";
    const std::vector<JsonValue>& events = trace["events"].items;
    // Offsets count from the first event, not from the call's start: an event 250 ms after the
    // first prints "   +0.250".
    const double first = events.empty() ? 0 : events.front()["ms"].number;
    for (const JsonValue& e : events) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "%+9.3f", (e["ms"].number - first) / 1000.0);
        out += "  " + Clock(e["ms"].number) + "  " + offset + "  " + e["type"].Text();
        if (!e["name"].Text().empty()) out += "  " + e["name"].Text();
        if (!e["detail"].Text().empty()) out += "  [" + e["detail"].Text() + "]";
        if (e["elapsedMs"].kind == JsonValue::kNumber) out += "  " + e["elapsedMs"].Number() + " ms";
        // A result of 0 and a missing result both read as 0, so neither is printed.
        if (e["result"].number != 0) out += "  result " + e["result"].Number();
        out += "\n";
    }
    if (trace["droppedEvents"].number > 0) {
        out += "  (" + trace["droppedEvents"].Number() + " later events not kept)\n";
    }
    return out;
}

int RunTraceCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    std::string dir = ".", callId;
    int line = -1;
    bool last = false;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--dir" && i + 1 < words.size()) {
            dir = words[++i];
        } else if (words[i] == "--line" && i + 1 < words.size()) {
            char* end = nullptr;
            const long n = std::strtol(words[++i].c_str(), &end, 10);
            if (*end != 0 || n < 0 || n > 100000) line = -2;
            else line = static_cast<int>(n);
        } else if (words[i] == "--last") {
            last = true;
        } else if (callId.empty() && words[i].rfind("--", 0) != 0) {
            callId = words[i];
        } else {
            line = -2;
        }
    }
    const bool byLine = line >= 0 && last && callId.empty();
    if (line == -2 || (!byLine && (callId.empty() || line >= 0 || last)) ||
        callId.find('"') != std::string::npos || callId.find('\\') != std::string::npos) {
        std::fputs("usage: windrelle trace CALLID | --line N --last [--dir DIR]\n", err);
        return 2;
    }
    const std::string needle = byLine ? "\"line\":" + std::to_string(line) + ","
                                      : "\"callId\":\"" + callId + "\"";
    // The trace is looked up first. In the --line form, its call id is then used to find the
    // record. If that trace line does not parse, callId stays empty and no record is looked up.
    std::string traceLine = FindLine(dir, "CallTraces", needle);
    std::string recordLine;
    if (!traceLine.empty()) {
        JsonValue trace;
        if (JsonReader(traceLine).Read(trace)) callId = trace["callId"].Text();
    }
    if (!callId.empty()) recordLine = FindLine(dir, "CallRecords", "\"callId\":\"" + callId + "\"");
    // Exit status 1 only when neither a trace nor a record was found.
    if (traceLine.empty() && recordLine.empty()) {
        std::fprintf(err, "windrelle trace: no such call filed in %s\n", dir.c_str());
        return 1;
    }
    std::fputs(TraceTimeline(recordLine, traceLine).c_str(), out);
    return 0;
}

}  // namespace app
