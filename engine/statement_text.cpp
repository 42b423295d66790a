// Source text helpers of the statement compiler.
#include "engine/statement_text.h"

namespace engine {

namespace {

constexpr char kUnterminated[] = "语法错误: 字符串没有结束";
constexpr char kBraceInside[] = "语法错误: '{'或'}'必需单独一行";
constexpr char kTooMany[] = "语法错误: 太多的参数";
constexpr char kEmptyArgument[] = "参数不可以为空";

}  // namespace

// Only spaces and tabs count as blanks, so other whitespace stays; the result is a view into the
// same bytes, and all-blank input yields an empty view.
std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && IsBlankChar(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && IsBlankChar(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view Trim(std::string_view text) {
    return TrimRight(TrimLeft(text));
}

// A lead byte on the last position has no trail and counts as one byte. For example, bytes 0x81
// 0x5C form one character even though 0x5C is a backslash, so the scanners step over both.
bool IsDoubleByteAt(std::string_view text, size_t i) {
    if (i + 1 >= text.size()) return false;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const unsigned char trail = static_cast<unsigned char>(text[i + 1]);
    return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

size_t FindCommentStart(std::string_view text) {
    size_t found = std::string_view::npos;
    ScanOutsideStrings(text, [&](size_t i) {
        if (text[i] == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
            found = i;
            return false;
        }
        return true;
    });
    return found;
}

// The flag is rewritten at each byte, but the scan stops as soon as it becomes true, so it ends
// true only when a brace was met.
bool HasBraceOutsideStrings(std::string_view text) {
    bool found = false;
    ScanOutsideStrings(text, [&](size_t i) {
        found = text[i] == '{' || text[i] == '}';
        return !found;
    });
    return found;
}

// The callback never stops the walk, so the result is only whether the last string literal ended.
bool StringsAreClosed(std::string_view text) {
    return ScanOutsideStrings(text, [](size_t) { return true; });
}

// For example, `"a, b" , 1 ) ;` loses its blanks, the ";" and the ")", then splits into `"a, b"`
// and `1`, because the comma inside the quotes is skipped.
SplitArgs SplitArguments(std::string_view text, char separator) {
    SplitArgs result;
    if (!StringsAreClosed(text)) {
        result.error = kUnterminated;
        return result;
    }
    if (HasBraceOutsideStrings(text)) {
        result.error = kBraceInside;
        return result;
    }
    text = TrimRight(text);
    if (!text.empty() && text.back() == ';') text = TrimRight(text.substr(0, text.size() - 1));
    if (text.empty() || text.back() != ')') {
        result.error = kEmptyArgument;
        return result;
    }
    text.remove_suffix(1);
    // Text such as "( )" gives no arguments and no error.
    if (Trim(text).empty()) return result;

    size_t start = 0;
    bool tooMany = false;
    // With 41 arguments, 40 are stored and the 41st take finds the limit and sets tooMany; exactly
    // 40 pass.
    auto take = [&](size_t end) {
        if (result.args.size() == kMaxArguments) {
            tooMany = true;
            return false;
        }
        result.args.push_back(Trim(text.substr(start, end - start)));
        start = end + 1;
        return true;
    };
    // Non-separator bytes keep the walk going; a separator's take result stops it once the limit
    // is hit.
    ScanOutsideStrings(text, [&](size_t i) { return text[i] != separator || take(i); });
    // The piece after the last separator, or the whole text when there is none.
    if (!tooMany) take(text.size());
    if (tooMany) {
        result.args.clear();
        result.error = kTooMany;
        return result;
    }
    // A doubled or trailing separator leaves an empty argument, which fails the whole list.
    for (std::string_view arg : result.args) {
        if (arg.empty()) {
            result.args.clear();
            result.error = kEmptyArgument;
            break;
        }
    }
    return result;
}

}  // namespace engine
