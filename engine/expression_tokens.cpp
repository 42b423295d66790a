// The tokenizer of expressions and the operator tables.
#include "engine/expression_tokens.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace engine {

namespace {

// These three message texts are the only values Tokenize ever stores in TokenizeResult::error; an
// empty error means the whole text was read.
constexpr char kUnterminatedString[] = "语法错误: 字符串没有结束";
constexpr char kIllegalChar[] = "非法字符";
constexpr char kCannotFollow[] = "语法错误, 缺少操作符!";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Outside a string literal such a byte stops Tokenize with the illegal-character error; inside
// quotes ReadString copies it as part of a two-byte pair.
bool IsHighByte(char c) {
    return static_cast<unsigned char>(c) > 128;
}

// The first byte of a two-byte GBK character, and its possible second byte
// (which may look like a backslash or a quote and must not be read as one).
bool IsLeadByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x81 && u <= 0xFE;
}
bool IsTrailByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x40 && u <= 0xFE && u != 0x7F;
}

// Bytes that end a name or a number.
bool EndsRun(char c) {
    // Numbers and names both end here; ';' is included because Tokenize treats it as the end of
    // the expression.
    return IsBlank(c) || IsOperatorChar(c) || c == ';';
}

// string -> '"' { char | escape } '"'; pos is at the opening quote. Returns
// false when the text or the line ends first.
bool ReadString(std::string_view text, size_t& pos, std::string& out) {
    // Scanning starts after the opening quote; pos moves only on success, so on failure it still
    // points at the quote.
    size_t i = pos + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        // A raw line break inside quotes makes the literal unterminated rather than part of it.
        if (c == '\r' || c == '\n') return false;
        // The pair test runs before the escape and quote tests, so a trail byte that equals a
        // backslash or a quote is copied with its lead byte and never ends the literal.
        if (IsLeadByte(c) && i + 1 < text.size() && IsTrailByte(text[i + 1])) {
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        // A backslash as the very last byte fails this test, is copied as-is, and the loop then
        // ends without a closing quote.
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            // For example, the source bytes a\qb give the four bytes a, \, q, b, while \n gives
            // one line-feed byte.
            switch (e) {
                case '\\':
                    out += '\\';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case '"':
                    out += '"';
                    break;
                default:  // an unknown escape keeps the backslash
                    out += '\\';
                    out += e;
                    break;
            }
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return false;
}

// The length of the operator at text[pos]: the two-character forms first.
size_t OperatorLength(std::string_view text, size_t pos) {
    // The two-byte forms are tried only when a second byte exists; ">=" gives 2, while "=>" gives
    // 1, so '=' and '>' become two tokens.
    if (pos + 1 < text.size()) {
        static constexpr const char* kPairs[] = {"||", "&&", "==", ">=", "<=", ">>", "<<", "!="};
        for (const char* pair : kPairs) {
            if (text[pos] == pair[0] && text[pos + 1] == pair[1]) return 2;
        }
    }
    return 1;
}

}  // namespace

bool IsOperatorChar(char c) {
    // strchr would also find the string's terminating zero, so '\0' is excluded explicitly.
    return c != '\0' && std::strchr("+-*/%><!=()|&[],^~", c) != nullptr;
}

bool IsNameForbiddenChar(char c) {
    // The '\0' check is needed for the same reason as in IsOperatorChar.
    return c != '\0' && std::strchr("!\"'();[]{}", c) != nullptr;
}

bool IsValidName(std::string_view name) {
    // For example, "9a" is rejected for its leading digit, while "a9" and "a.b" are accepted.
    if (name.empty() || name[0] == '"' || IsDigit(name[0])) return false;
    for (char c : name) {
        if (IsNameForbiddenChar(c)) return false;
    }
    return true;
}

// Each loop pass reads one token, chosen by its first byte. Scanning stops at ';', at the end of
// the text, or at the first error; tokens read before an error stay in result.
TokenizeResult Tokenize(std::string_view text) {
    TokenizeResult result;
    std::vector<TagToken>& tokens = result.tokens;
    // Most expressions are short: one allocation instead of several doublings.
    tokens.reserve(std::min<size_t>(text.size(), 16));
    // An operand may start here: at the beginning and after any operator but
    // a closing bracket.
    auto operandExpected = [&tokens] {
        // For example, in "3-1" the '-' follows an operand, so it is an operator; in "(-1" or
        // "a*-2" it follows an operator, so "-1" and "-2" are single number tokens.
        if (tokens.empty()) return true;
        const TagToken& last = tokens.back();
        return last.kind == kTokenOperator && last.text != ")" && last.text != "]";
    };

    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        const char c = text[pos];
        // Anything after ';' is left unread; result.length records where reading stopped.
        if (c == ';') break;
        if (IsBlank(c)) {
            ++pos;
            continue;
        }
        if (IsHighByte(c)) {
            result.error = kIllegalChar;
            break;
        }
        TagToken token;
        token.offset = pos;
        if (c == '"') {
            token.kind = kTokenOperand;
            token.form = OperandForm::kString;
            // On success ReadString leaves pos one past the closing quote, and the unescaped bytes
            // are in token.text.
            if (!ReadString(text, pos, token.text)) {
                result.error = kUnterminatedString;
                break;
            }
        } else if (IsDigit(c) || (c == '.' && pos + 1 < n && IsDigit(text[pos + 1])) ||
                   (c == '-' && pos + 1 < n && IsDigit(text[pos + 1]) && operandExpected())) {
            // number -> ['-'] (digit | '.')+
            size_t i = pos + 1;
            // The run may mix digits and points; any point makes the number a float, so ".5" and
            // "-3.5" are kFloat and "12" is kInt.
            bool point = c == '.';
            while (i < n && (IsDigit(text[i]) || text[i] == '.')) {
                point = point || text[i] == '.';
                ++i;
            }
            // For example, "12a" gives the missing-operator error, and "12" directly followed by a
            // high byte gives the illegal-character error.
            if (i < n && !EndsRun(text[i])) {
                result.error = IsHighByte(text[i]) ? kIllegalChar : kCannotFollow;
                break;
            }
            token.kind = kTokenOperand;
            token.form = point ? OperandForm::kFloat : OperandForm::kInt;
            token.text.assign(text.substr(pos, i - pos));
            pos = i;
        } else if (IsOperatorChar(c)) {
            const size_t length = OperatorLength(text, pos);
            token.kind = kTokenOperator;
            token.text.assign(text.substr(pos, length));
            // Only a lone "=" sets this flag; "==", ">=" and "<=" are read as two-byte tokens and
            // never set it.
            if (token.text == "=") result.singleEqual = true;
            pos += length;
        } else {
            // name -> any run up to a blank, a tab or an operator character
            size_t i = pos;
            // The first byte always qualifies, because every other branch above has already been
            // ruled out, so a name is never empty and pos always advances.
            while (i < n && !EndsRun(text[i]) && text[i] != '"' && !IsHighByte(text[i]))
                ++i;
            // A name directly followed by a quote, as in abc"x", is an error instead of two
            // operands.
            if (i < n && text[i] == '"') {
                result.error = kCannotFollow;
                break;
            }
            token.kind = kTokenOperand;
            token.form = OperandForm::kName;
            token.text.assign(text.substr(pos, i - pos));
            pos = i;
        }
        token.end = pos;
        tokens.push_back(std::move(token));
    }
    // pos is at the ';', at the start of the token that failed, or equal to n.
    result.length = pos < n ? pos : n;
    return result;
}

// Only an optional '-' and the leading digits are read, so "3.9" gives 3, "-3.9" gives -3, and
// empty text gives 0.
int32_t NumberTokenInt(const TagToken& token) {
    const std::string& t = token.text;
    size_t i = 0;
    const bool negative = !t.empty() && t[0] == '-';
    if (negative) i = 1;
    int64_t value = 0;
    // Accumulation stops once value reaches 2^32. This keeps the int64 far from overflow and still
    // above the int32 range, so for example "99999999999" clamps to INT32_MAX and "-99999999999"
    // clamps to INT32_MIN.
    constexpr int64_t kCap = int64_t{1} << 32;
    for (; i < t.size() && IsDigit(t[i]); ++i) {
        if (value < kCap) value = value * 10 + (t[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

double NumberTokenFloat(const TagToken& token) {
    return std::strtod(token.text.c_str(), nullptr);
}

// Both "=" and "==" map to '='. Tokens such as "!", "~", "(" or "," are not in the table and give
// 0.
char BinaryOperatorCode(std::string_view op) {
    struct Entry {
        const char* text;
        char code;
    };
    static constexpr Entry kCodes[] = {
        {"||", 'o'}, {"&&", 'a'}, {"&", '&'},  {"^", '^'},  {"|", '|'},  {"==", '='}, {"=", '='},
        {">", '>'},  {"<", '<'},  {">=", 'g'}, {"<=", 'l'}, {"!=", '#'}, {"<<", 'L'}, {">>", 'R'},
        {"+", '+'},  {"-", '-'},  {"*", '*'},  {"/", '/'},  {"%", '%'},
    };
    for (const Entry& e : kCodes) {
        if (op == e.text) return e.code;
    }
    return 0;
}

// For example, in "a || b == c" the "==" is at level 3 and binds tighter than "||" at level 1;
// shifts at level 4 sit between the comparisons and + or -.
int BinaryOperatorLevel(std::string_view op) {
    switch (BinaryOperatorCode(op)) {
        case 'o':
        case 'a':
            return 1;
        case '&':
        case '^':
        case '|':
            return 2;
        case '=':
        case '>':
        case '<':
        case 'g':
        case 'l':
        case '#':
            return 3;
        case 'L':
        case 'R':
            return 4;
        case '+':
        case '-':
            return 5;
        case '*':
        case '/':
        case '%':
            return 6;
        default:
            return 0;
    }
}

}  // namespace engine
