// PCRE2 wrapper, match iteration and replacement escapes.
#include "builtins/regex_match.h"

namespace builtins {

// Compiles with no options and the default compile context. If compiling fails, the other pointers
// stay null. A failure to create the match data or the context also leaves Valid() false.
Regex::Regex(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                          &errorOffset, nullptr);
    if (code_ == nullptr) return;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groupCount_);
    matchData_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    context_ = pcre2_match_context_create(nullptr);
    if (context_ != nullptr) {
        // These limits live in the context that every Match call passes to pcre2_match.
        pcre2_set_match_limit(context_, kMatchLimit);
        pcre2_set_depth_limit(context_, kDepthLimit);
        pcre2_set_heap_limit(context_, kHeapLimitKib);
    }
}

// The PCRE2 free functions return at once on null, so a partly built Regex is destroyed without
// extra checks.
Regex::~Regex() {
    pcre2_match_context_free(context_);
    pcre2_match_data_free(matchData_);
    pcre2_code_free(code_);
}

// The name is copied because the PCRE2 lookup takes a zero-terminated string. Any negative result,
// such as an unknown name, becomes -1.
int Regex::GroupNumber(std::string_view name) const {
    if (!Valid()) return -1;
    const std::string zeroTerminated(name);
    const int n = pcre2_substring_number_from_name(
        code_, reinterpret_cast<PCRE2_SPTR>(zeroTerminated.c_str()));
    return n < 0 ? -1 : n;
}

bool Regex::Match(std::string_view subject, size_t start, uint32_t options) {
    // Both flags are reset on every call, so a failed attempt never shows the previous match's
    // values.
    limitReached_ = false;
    highestGroup_ = 0;
    // A start equal to the subject size is allowed, so an empty match at the very end can still be
    // found.
    if (!Valid() || start > subject.size()) return false;
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, options, matchData_, context_);
    // Reaching a limit or running out of memory is kept apart from no match; any other
    // non-positive rc is just false.
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_NOMEMORY) {
        limitReached_ = true;
        return false;
    }
    if (rc <= 0) return false;
    // rc is one more than the highest group that took part.
    highestGroup_ = static_cast<uint32_t>(rc - 1);
    return true;
}

bool Regex::Group(uint32_t i, size_t& begin, size_t& end) const {
    if (!Valid() || i > groupCount_) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(matchData_);
    // Both an index past the ovector and an unset pair mean the group did not take part.
    if (i >= pcre2_get_ovector_count(matchData_) || ov[2 * i] == PCRE2_UNSET) return false;
    begin = ov[2 * i];
    end = ov[2 * i + 1];
    // \K in a lookbehind can end a match before its start; such a group is
    // taken as empty rather than inverted.
    if (end < begin) end = begin;
    return true;
}

int64_t ForEachMatch(Regex& regex, std::string_view subject, int64_t maxCount,
                     const std::function<bool()>& onMatch) {
    int64_t matches = 0;
    size_t offset = 0;
    uint32_t options = 0;
    // A maxCount of 0 makes no attempt at all and returns 0.
    while (maxCount < 0 || matches < maxCount) {
        if (!regex.Match(subject, offset, options)) {
            // A failure with no options means there are no more matches. A limit stops the walk
            // even right after an empty match.
            if (options == 0 || regex.LimitReached()) break;
            // No non-empty match where the empty one was: move one byte on.
            if (offset >= subject.size()) break;
            ++offset;
            options = 0;
            continue;
        }
        size_t begin = 0;
        size_t end = 0;
        regex.Group(0, begin, end);
        if (end < offset) end = offset;  // the walk never goes back
        ++matches;
        if (!onMatch()) break;
        offset = end;
        // After an empty match, the next attempt is anchored at the same place and must be
        // non-empty; if it fails, the walk steps one byte on. Example: "x*" on "ab" matches empty
        // at 0, 1 and 2, and the walk ends at offset 2 with 3 matches.
        options = begin == end ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    }
    return matches;
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The output of one replacement, which refuses to grow past its bound.
class BoundedOut {
  public:
    BoundedOut(std::string& out, size_t maxSize) : out_(out), maxSize_(maxSize) {}
    bool Full() const { return full_; }
    void Append(std::string_view text) {
        if (full_) return;
        // The check compares against maxSize_ minus the text's size only after ensuring the text
        // fits, so the subtraction cannot wrap.
        if (text.size() > maxSize_ || out_.size() > maxSize_ - text.size()) {
            full_ = true;
            return;
        }
        out_.append(text);
    }
    void AppendGroup(const Regex& regex, std::string_view subject, uint32_t i) {
        size_t begin = 0;
        size_t end = 0;
        if (regex.Group(i, begin, end)) Append(subject.substr(begin, end - begin));
    }

  private:
    std::string& out_;
    size_t maxSize_;
    bool full_ = false;
};

}  // namespace

bool AppendReplacement(const Regex& regex, std::string_view subject, std::string_view replacement,
                       std::string& out, size_t maxSize) {
    // Expands $$, $&, $`, $', $+, $_, ${name} and $n with one to three digits. Any other character
    // is copied one byte at a time.
    BoundedOut bounded(out, maxSize);
    size_t matchBegin = 0;
    size_t matchEnd = 0;
    regex.Group(0, matchBegin, matchEnd);
    size_t i = 0;
    while (i < replacement.size() && !bounded.Full()) {
        const char c = replacement[i];
        if (c != '$' || i + 1 >= replacement.size()) {
            bounded.Append(replacement.substr(i, 1));
            ++i;
            continue;
        }
        const char e = replacement[i + 1];
        switch (e) {
            case '$':
                bounded.Append("$");
                i += 2;
                continue;
            case '&':
                bounded.AppendGroup(regex, subject, 0);
                i += 2;
                continue;
            case '`':
                bounded.Append(subject.substr(0, matchBegin));
                i += 2;
                continue;
            case '\'':
                bounded.Append(subject.substr(matchEnd));
                i += 2;
                continue;
            case '+':
                // Appends nothing when only the whole match took part.
                if (regex.HighestGroup() > 0)
                    bounded.AppendGroup(regex, subject, regex.HighestGroup());
                i += 2;
                continue;
            case '_':
                bounded.Append(subject);
                i += 2;
                continue;
            case '{': {
                const size_t close = replacement.find('}', i + 2);
                if (close != std::string_view::npos) {
                    const int n = regex.GroupNumber(replacement.substr(i + 2, close - i - 2));
                    if (n >= 0) {
                        bounded.AppendGroup(regex, subject, static_cast<uint32_t>(n));
                        i = close + 1;
                        continue;
                    }
                }
                // A missing '}' has the same effect: '$' is written and the rest follows as plain
                // text.
                break;  // an unknown name stays as written
            }
            default:
                if (IsDigit(e)) {
                    // Up to three digits, dropped from the right until the
                    // number names a group.
                    size_t digits = 1;
                    while (digits < 3 && i + 1 + digits < replacement.size() &&
                           IsDigit(replacement[i + 1 + digits])) {
                        ++digits;
                    }
                    const auto number = [&](size_t count) {
                        uint32_t n = 0;
                        for (size_t k = 0; k < count; ++k)
                            n = n * 10 + static_cast<uint32_t>(replacement[i + 1 + k] - '0');
                        return n;
                    };
                    while (digits > 0 && number(digits) > regex.GroupCount())
                        --digits;
                    if (digits > 0) {
                        bounded.AppendGroup(regex, subject, number(digits));
                        i += 1 + digits;
                        continue;
                    }
                }
                break;
        }
        // Every escape that breaks out of the switch writes its '$' as itself, and the next
        // character is handled on the following pass.
        bounded.Append("$");
        ++i;
    }
    // False only when the bound was hit. out keeps what was appended before the refused piece.
    return !bounded.Full();
}

}  // namespace builtins
