// Reading call-flow test files.
#include "app/flow_file.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <sstream>

#include "platform/whole_file.h"

namespace app {
namespace {

// The largest test file ReadFlowFile accepts, 4 MiB (4 shifted left by 20); a bigger file is
// reported as one that cannot be read.
constexpr size_t kMaxFlowFile = 4u << 20;

// Strips spaces, tabs and carriage returns at both ends, so a CRLF line read by getline loses its
// '\r' and a line of only blanks becomes empty.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The first word of text, and the rest trimmed.
std::string SplitWord(const std::string& text, std::string& rest) {
    // Splits at the first space or tab; with none, the whole text is the word and rest is empty.
    // Example: "expect prompt menu" gives "expect" with rest "prompt menu".
    const size_t space = text.find_first_of(" \t");
    if (space == std::string::npos) {
        rest.clear();
        return text;
    }
    rest = Trim(text.substr(space));
    return text.substr(0, space);
}

// Splits on any whitespace, so runs of blanks count once; empty text gives no words.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Accepts only keypad characters: digits, '*', '#' and upper-case A to D. Lower-case letters and
// the empty string are refused.
bool IsKeys(const std::string& keys) {
    if (keys.empty()) return false;
    for (char c : keys)
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D')))
            return false;
    return true;
}

// Only digits and dots pass, so signs and exponents are refused. The value is rounded to whole
// milliseconds: "2.5" gives 2500, "0.0004" gives 0. Up to 86400 seconds (one day) is allowed.
bool ParseSeconds(const std::string& text, int64_t& ms) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    const double s = std::strtod(text.c_str(), nullptr);
    if (!(s >= 0) || s > 86400) return false;
    ms = static_cast<int64_t>(std::llround(s * 1000));
    return true;
}

// One step of a flow; false with why set when the line is not one.
bool ParseStep(const std::string& line, FlowStep& step, std::string& why) {
    using K = FlowStep::Kind;
    std::string rest;
    // Callers pass a trimmed line that is neither blank nor a '#' comment, so word is never empty.
    const std::string word = SplitWord(line, rest);
    if (word == "call") {
        step.kind = K::kCall;
        step.words = Words(rest);
        // Zero, one or two words are allowed; a missing caller or called number becomes an empty
        // string when the call rings.
        if (step.words.size() > 2) return why = "call takes at most CALLER and CALLED", false;
        return true;
    }
    if (word == "press") {
        step.kind = K::kPress;
        std::vector<std::string> w = Words(rest);
        // Only the first word must be keys. "press 12#" is one step that presses three keys.
        if (w.empty() || !IsKeys(w[0])) return why = "press needs keys (0-9, *, #, A-D)", false;
        step.text = w[0];
        if (w.size() == 1) return true;
        // Example: "press 1 after 2.5" sets afterMs to 2500. Any other shape with more words
        // fails.
        if (w.size() == 3 && w[1] == "after" && ParseSeconds(w[2], step.afterMs)) return true;
        return why = "press KEYS [after SECONDS]", false;
    }
    // "answer" or "hangup" followed by more words does not match here and ends at the unknown-step
    // error below, naming the word.
    if (word == "answer" && rest.empty()) return step.kind = K::kAnswer, true;
    if (word == "hangup" && rest.empty()) return step.kind = K::kHangup, true;
    if (word == "refuse") {
        step.kind = K::kRefuse;
        // A bare "refuse" means busy.
        step.text = rest.empty() ? "busy" : rest;
        if (step.text != "busy" && step.text != "error")
            return why = "refuse takes busy or error", false;
        return true;
    }
    if (word != "expect") return why = "unknown step '" + word + "'", false;
    std::string arg;
    // Example: "expect prompt menu" gives what "prompt" and arg "menu". The arg is kept as text
    // for every expectation.
    const std::string what = SplitWord(rest, arg);
    step.text = arg;
    // These three expectations describe an event with no value, so any argument is an error.
    if (what == "answer" || what == "keys" || what == "hangup") {
        if (!arg.empty()) return why = "expect " + what + " takes nothing more", false;
        step.kind = what == "answer" ? K::kExpectAnswer
                    : what == "keys" ? K::kExpectKeys
                                     : K::kExpectHangup;
        return true;
    }
    struct Named {
        const char* name;
        K kind;
    };
    // The expectations that carry a value, by the word that follows "expect".
    static constexpr Named kWithText[] = {
        {"prompt", K::kExpectPrompt}, {"file", K::kExpectFile},   {"speech", K::kExpectSpeech},
        {"number", K::kExpectNumber}, {"dial", K::kExpectDial},   {"print", K::kExpectPrint},
        {"text", K::kExpectText},
    };
    for (const Named& n : kWithText) {
        if (what != n.name) continue;
        step.kind = n.kind;
        // Print and text expectations may be empty, for matching an empty printed line or shown
        // text.
        if (n.kind == K::kExpectPrint || n.kind == K::kExpectText) return true;  // may be empty
        if (arg.empty()) return why = "expect " + what + " needs a value", false;
        // A number expectation also keeps its units as separate words, for comparison with the
        // units of a heard number reading.
        if (n.kind == K::kExpectNumber) step.words = Words(arg);
        return true;
    }
    return why = "unknown expectation '" + what + "'", false;
}

}  // namespace

// The trailing %c makes sscanf return 7 when anything follows the seconds, even a space, so only
// an exact six-field text passes. Example: "2026-01-05 09:00:00x" is refused.
bool FlowStartSeconds(const std::string& text, int64_t& seconds) {
    std::tm tm{};
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tail) != 6)
        return false;
    if (tm.tm_year < 1971 || tm.tm_year > 2099 || tm.tm_mon < 1 || tm.tm_mon > 12 ||
        tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return false;
    // struct tm counts years from 1900 and months from 0, so "2026-01-05" becomes tm_year 126 and
    // tm_mon 0. An isdst of -1 lets mktime decide daylight saving for the local zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    // mktime returns -1 when the time cannot be represented.
    if (t == static_cast<time_t>(-1)) return false;
    seconds = static_cast<int64_t>(t);
    return true;
}

// The five action kinds (call, press, answer, refuse, hangup) are driven by the test; every other
// kind is an expectation that the script's events must meet.
bool FlowStep::IsExpectation() const {
    switch (kind) {
        case Kind::kCall:
        case Kind::kPress:
        case Kind::kAnswer:
        case Kind::kRefuse:
        case Kind::kHangup:
            return false;
        default:
            return true;
    }
}

// The suite is reset first, so nothing from an earlier parse remains.
bool ParseFlowText(const std::string& text, const std::string& file, FlowSuite& suite,
                   std::string& error) {
    suite = FlowSuite{};
    suite.file = file;
    const size_t slash = file.find_last_of('/');
    // Example: "/tmp/t.flow" gives "/tmp", "/t.flow" gives "/" (slash at position 0), and "t.flow"
    // gives ".".
    suite.baseDir = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
    std::istringstream in(text);
    int number = 0;
    // The message uses the line number current when fail is called. Example: "tests/a.flow:7:
    // press needs keys (0-9, *, #, A-D)".
    auto fail = [&](const std::string& why) {
        error = file + ":" + std::to_string(number) + ": " + why;
        return false;
    };
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        const std::string line = Trim(raw);
        // A comment needs '#' as its first non-blank character.
        if (line.empty() || line[0] == '#') continue;
        std::string rest;
        const std::string word = SplitWord(line, rest);
        // A flow line may appear anywhere and starts a new case. Its line number is kept for the
        // "has no steps" error.
        if (word == "flow") {
            if (rest.empty()) return fail("flow needs a name");
            suite.cases.push_back(FlowCase{rest, number, {}});
            continue;
        }
        // Settings are read only before the first flow; after it, every line must be a step.
        if (suite.cases.empty()) {
            if (word == "script") {
                if (rest.empty()) return fail("script needs a file");
                suite.script = rest;
            } else if (word == "workdir") {
                if (rest.empty()) return fail("workdir needs a directory");
                // A relative workdir is taken from the test file's directory; an absolute one
                // replaces it.
                suite.baseDir = rest[0] == '/' ? rest : suite.baseDir + "/" + rest;
            } else if (word == "start") {
                int64_t seconds = 0;
                // The start time is checked here but kept as text, and is converted again when a
                // flow runs.
                if (!FlowStartSeconds(rest, seconds)) return fail("start YYYY-MM-DD HH:MM:SS");
                suite.start = rest;
            } else if (word == "line") {
                char* end = nullptr;
                const long n = std::strtol(rest.c_str(), &end, 10);
                // The explicit empty test is needed because strtol on "" leaves end at the
                // terminating zero, which would pass the *end check. "12x" fails on *end.
                if (rest.empty() || *end != 0 || n < 0 || n > 4095) return fail("line needs 0 .. 4095");
                suite.line = static_cast<int>(n);
            } else if (word == "charset") {
                if (rest != "UTF-8" && rest != "GBK") return fail("charset takes UTF-8 or GBK");
                suite.charset = rest;
            } else if (word == "sqlite") {
                // Exactly two words, database then SQL file.
                std::vector<std::string> w = Words(rest);
                if (w.size() != 2) return fail("sqlite DATABASE SQLFILE");
                suite.sqlite.push_back({w[0], w[1]});
            } else if (word == "http") {
                std::string afterAddress;
                const std::string address = SplitWord(rest, afterAddress);
                std::string body;
                const std::string path = SplitWord(afterAddress, body);
                std::string tail;
                const std::string status = SplitWord(body, tail);
                // The last colon separates the port, so host is everything before it.
                const size_t colon = address.rfind(':');
                char* end = nullptr;
                const long code = std::strtol(status.c_str(), &end, 10);
                const bool codeOk = !status.empty() && *end == 0 && code >= 100 && code <= 599;
                char* portEnd = nullptr;
                const long port = colon == std::string::npos
                                      ? 0
                                      : std::strtol(address.c_str() + colon + 1, &portEnd, 10);
                const std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
                if (colon == std::string::npos || *portEnd != 0 || port < 1 || port > 65535 ||
                    path.empty() || path[0] != '/' || !codeOk)
                    return fail("http HOST:PORT PATH STATUS [BODY]");
                // Both loopback names are accepted, and both are stored as 127.0.0.1.
                if (host != "127.0.0.1" && host != "localhost")
                    return fail("the http stub listens on loopback only (127.0.0.1)");
                suite.http.push_back({"127.0.0.1", static_cast<int>(port), path,
                                      static_cast<int>(code), tail});
            } else {
                return fail("'" + word + "' before the first flow (script, workdir, line, charset, sqlite, http)");
            }
            continue;
        }
        FlowStep step;
        std::string why;
        // why is set by ParseStep and gets the file and line prefixed.
        if (!ParseStep(line, step, why)) return fail(why);
        step.fileLine = number;
        // The trimmed line is kept for failure messages.
        step.source = line;
        FlowCase& current = suite.cases.back();
        // Every flow must open with a call, since steps are matched inside calls.
        if (current.steps.empty() && step.kind != FlowStep::Kind::kCall)
            return fail("a flow starts with a call");
        current.steps.push_back(std::move(step));
    }
    if (suite.script.empty()) {
        number = 0;
        return fail("no script named");
    }
    if (suite.cases.empty()) {
        number = 0;
        return fail("no flow");
    }
    // A flow without steps is reported at the line of its flow statement.
    for (const FlowCase& flow : suite.cases) {
        if (flow.steps.empty()) {
            number = flow.fileLine;
            return fail("flow '" + flow.name + "' has no steps");
        }
    }
    return true;
}

// A nonzero return from ReadWholeFile, including a file over kMaxFlowFile, becomes the "cannot be
// read" error.
bool ReadFlowFile(const std::string& file, FlowSuite& suite, std::string& error) {
    std::string text;
    if (platform::ReadWholeFile(file, kMaxFlowFile, text) != 0) {
        error = file + ": cannot be read";
        return false;
    }
    return ParseFlowText(text, file, suite, error);
}

}  // namespace app
