// Character stepping for GBK byte strings.
#include "builtins/gbk_text.h"

namespace builtins {
namespace {

// Steps by whole characters, so only single-byte characters reach change, and a trail byte that
// equals an ASCII letter stays as it is. A lone lead byte also has a step of 1, but neither lambda
// touches bytes outside a-z and A-Z.
template <class Change>
void ChangeAsciiLetters(std::string& text, Change change) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t step = GbkCharLength(text, pos);
        if (step == 1) text[pos] = change(static_cast<unsigned char>(text[pos]));
        pos += step;
    }
}

}  // namespace

size_t GbkCharLength(std::string_view text, size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // A lead byte at the last position or before an invalid trail byte counts as one byte.
    if (IsGbkLead(lead) && pos + 1 < text.size() &&
        IsGbkTrail(static_cast<unsigned char>(text[pos + 1]))) {
        return 2;
    }
    return 1;
}

void GbkAsciiUpper(std::string& text) {
    ChangeAsciiLetters(text, [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    });
}

void GbkAsciiLower(std::string& text) {
    ChangeAsciiLetters(text, [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
}

size_t GbkCutLength(std::string_view text, size_t max) {
    if (text.size() <= max) return text.size();
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t step = GbkCharLength(text, pos);
        // "a" followed by one two-byte character with max 2 stops at pos 1, because 1+2 > 2, and
        // returns 1.
        if (pos + step > max) break;
        pos += step;
    }
    return pos;
}

}  // namespace builtins
