// Regular-expression matching for the Ereg built-ins, on PCRE2 (8-bit
// library): patterns are compiled with no options and match bytes, so a
// double-byte character is two bytes.
//
// Every match runs under limits, so that a pattern with catastrophic
// backtracking cannot hold a line: at most kMatchLimit steps of the matcher,
// a backtracking depth of kDepthLimit and kHeapLimitKib KiB of backtracking
// memory per match attempt. An attempt that reaches a limit counts as no
// match (LimitReached() tells it apart).
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace builtins {

inline constexpr uint32_t kMatchLimit = 1000000;
inline constexpr uint32_t kDepthLimit = 100000;
inline constexpr uint32_t kHeapLimitKib = 64 * 1024;

class Regex {
  public:
    // Compiles the pattern; Valid() is false when it does not compile.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool Valid() const { return code_ != nullptr && matchData_ != nullptr && context_ != nullptr; }
    // Number of capturing groups of the pattern.
    uint32_t GroupCount() const { return groupCount_; }
    // Number of the group of that name, or -1.
    int GroupNumber(std::string_view name) const;

    // Looks for a match at or after start, with extra PCRE2 match options.
    // False for no match, a start beyond the subject or a limit reached.
    bool Match(std::string_view subject, size_t start, uint32_t options = 0);
    bool LimitReached() const { return limitReached_; }

    // Bounds of group i (0 the whole match) of the last match; false when
    // the group did not take part.
    bool Group(uint32_t i, size_t& begin, size_t& end) const;
    // The highest-numbered group that took part in the last match (0 when
    // only the whole match did).
    uint32_t HighestGroup() const { return highestGroup_; }

  private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* matchData_ = nullptr;
    pcre2_match_context* context_ = nullptr;
    uint32_t groupCount_ = 0;
    uint32_t highestGroup_ = 0;
    bool limitReached_ = false;
};

// Calls onMatch after each successive match of regex in subject, left to
// right, at most maxCount times (all when maxCount is negative), until it
// returns false. After an empty match the next attempt is a non-empty match
// at the same place and then the search goes on one byte further, so the
// walk always ends. Returns the number of matches.
int64_t ForEachMatch(Regex& regex, std::string_view subject, int64_t maxCount,
                     const std::function<bool()>& onMatch);

// Appends the replacement text for the last match of regex, with its '$'
// escapes expanded. Stops, and returns false, where out would grow past
// maxSize: every escape may insert the whole subject, so a short
// replacement can ask for many times the subject's size.
bool AppendReplacement(const Regex& regex, std::string_view subject, std::string_view replacement,
                       std::string& out, size_t maxSize);

}  // namespace builtins
