// TagToken and the tokenizer of expressions.
//
// Operands are string literals (with backslash escapes), number literals
// (digits and points; a "-" directly before a digit where an operand starts
// belongs to the number) and names (any other run of characters up to a
// blank, a tab or an operator character). Operator characters are
// + - * / % > < ! = ( ) | & [ ] , ^ ~ with the two-character forms
// || && == >= <= >> << !=. A ";" ends the expression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum TokenKind : int {
    kTokenOperator = 1,
    kTokenOperand = 2,
};

// What an operand token is.
enum class OperandForm {
    kNone,  // operator tokens
    kName,
    kInt,
    kFloat,
    kString,
};

struct TagToken {
    // Operator: its source form ("==", "+"). Name and number: the source
    // text. String: the bytes after escapes, without the quotes.
    std::string text;
    int kind = kTokenOperator;
    OperandForm form = OperandForm::kNone;
    size_t offset = 0;  // where the token starts in the expression text
    size_t end = 0;     // one past its last byte there
};

struct TokenizeResult {
    std::vector<TagToken> tokens;
    std::string error;         // empty on success
    bool singleEqual = false;  // a single "=" was read (an equality)
    size_t length = 0;         // bytes of the text before the ending ";"
};

bool IsOperatorChar(char c);
// True for the characters a name must not contain: the double quote, the
// apostrophe, the semicolon, round and square brackets, braces and "!".
bool IsNameForbiddenChar(char c);
// A name as the language accepts it: not empty, not starting with a double
// quote or a digit, and no forbidden character.
bool IsValidName(std::string_view name);

// Messages: "语法错误: 字符串没有结束", "非法字符", "语法错误, 缺少操作符!".
TokenizeResult Tokenize(std::string_view text);

// The value of a number token: integers by the atol rules (saturating at the
// 32-bit bounds), floats by strtod.
int32_t NumberTokenInt(const TagToken& token);
double NumberTokenFloat(const TagToken& token);

// The operator code a binary operator token computes, 0 when it is none.
char BinaryOperatorCode(std::string_view op);
// Binding level of a binary operator (1 the loosest, 6 the tightest), 0 for
// anything else.
int BinaryOperatorLevel(std::string_view op);

}  // namespace engine
