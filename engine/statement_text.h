// Byte-level helpers the statement compiler reads source text with: blanks,
// trimming, GBK two-byte characters, string literals, the start of a comment
// and the splitting of an argument list.
//
// Every scan here is DBCS-aware inside string literals and comments' search:
// the second byte of a GBK character may look like a backslash or a quote
// and is never read as one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

inline bool IsBlankChar(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
std::string_view Trim(std::string_view text);

// True when text[i] and text[i + 1] form one two-byte GBK character.
bool IsDoubleByteAt(std::string_view text, size_t i);

// Walks text outside and inside string literals: a double quote toggles, a
// backslash inside a string escapes the next byte. Calls on(i) for every
// byte position outside strings (quotes excluded); stops early when on
// returns false. Returns false when a string is still open at the end.
template <class F>
bool ScanOutsideStrings(std::string_view text, F&& on) {
    bool inString = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (inString) {
            if (IsDoubleByteAt(text, i)) {
                i += 2;
                continue;
            }
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '"') inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            ++i;
            continue;
        }
        if (!on(i)) return true;
        i += IsDoubleByteAt(text, i) ? 2 : 1;
    }
    return !inString;
}

// Where the first "//" or "/*" outside string literals starts, or npos.
size_t FindCommentStart(std::string_view text);

// Whether a "{" or "}" stands outside string literals.
bool HasBraceOutsideStrings(std::string_view text);

// Whether every string literal of text ends.
bool StringsAreClosed(std::string_view text);

// Most arguments a statement may have.
inline constexpr size_t kMaxArguments = 40;

struct SplitArgs {
    std::vector<std::string_view> args;  // trimmed, in order; views into the text
    std::string error;                   // empty on success
};

// Splits the text after a keyword's "(" into arguments at the separator ("," or
// ";") outside string literals. The text loses its trailing blanks, one final
// ";" and then one final ")" (a missing ")" is an error); an empty remainder
// is no argument at all. Errors: "语法错误: 字符串没有结束", "语法错误: '{'或'}'必需单独一行",
// "语法错误: 太多的参数" (more than 40), "参数不可以为空" (an empty argument or
// no closing ")").
SplitArgs SplitArguments(std::string_view text, char separator);

}  // namespace engine
