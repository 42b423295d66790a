// The single-operator assignment and the long "+" chain.
#include "engine/assignment_shortcuts.h"

#include <cstring>
#include <vector>

#include "engine/expression_compiler.h"
#include "engine/expression_tokens.h"

namespace engine {

namespace {

constexpr char kUnsupported[] = "不支持的操作符";
constexpr char kMultiple[] = "操作符错误: 出现多个操作符";
constexpr char kUnterminated[] = "语法错误: 字符串没有结束";
constexpr char kNoOperator[] = "语法错误: 缺少操作符";
constexpr char kSyntax[] = "语法错误";
constexpr char kUnknownName[] = "表达式中的变量没有预先赋值:";

// An apostrophe, comma, colon or question mark outside string literals.
bool HasUnsupportedOperator(std::string_view text) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char u = static_cast<unsigned char>(c);
        if (inString) {
            // A lead byte in 0x81–0xFE starts a two-byte character, and its second byte is skipped
            // so a '"' there does not end the string.
            if (u >= 0x81 && u <= 0xFE) {
                ++i;  // a two-byte character: its second byte is no quote
            } else if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == ';') break;
        if (c == '"') {
            inString = true;
        } else if (c != '\0' && std::strchr("',:?", c) != nullptr) {
            return true;
        }
    }
    return false;
}

SingleOperatorResult Failed(std::string message, ShortcutStatus status = ShortcutStatus::kError) {
    SingleOperatorResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

bool Resolve(NameScope& scope, const TagToken& token, TagVar*& cell, std::string& message) {
    bool invalidName = false;
    cell = ResolveOperandToken(scope, token, invalidName);
    if (cell != nullptr) return true;
    message = invalidName ? std::string(kSyntax) : kUnknownName + token.text;
    return false;
}

}  // namespace

// single -> operand | prefix operand | operand binop operand | operand "[" operand "]"
SingleOperatorResult CompileSingleOperator(NameScope& scope, std::string_view text, TagVar& target,
                                           TagVar* key) {
    if (HasUnsupportedOperator(text)) return Failed(kUnsupported);
    TokenizeResult tokenized = Tokenize(text);
    // Only the two tokenizer texts that match this function's messages are passed through; every
    // other tokenizer error becomes kSyntax.
    if (!tokenized.error.empty()) {
        if (tokenized.error == kUnterminated) return Failed(kUnterminated);
        if (tokenized.error == "语法错误, 缺少操作符!") return Failed(kNoOperator);
        return Failed(kSyntax);
    }

    // kExpectOperand waits for an operand, kAfterOperand has one, kExpectCloser follows the key of
    // "a[k" and kClosed follows its "]".
    enum State { kExpectOperand, kAfterOperand, kExpectCloser, kClosed };
    State state = kExpectOperand;
    const TagToken* operands[2] = {nullptr, nullptr};
    int operandCount = 0;
    const TagToken* prefix = nullptr;
    const TagToken* binary = nullptr;
    bool element = false;
    int operators = 0;
    for (const TagToken& token : tokenized.tokens) {
        if (token.kind == kTokenOperand) {
            // Two operands in a row, or an operand after a closed "a[k]", give kNoOperator.
            if (state != kExpectOperand) return Failed(kNoOperator);
            operands[operandCount++] = &token;
            state = element && operandCount == 2 ? kExpectCloser : kAfterOperand;
            continue;
        }
        if (state == kExpectCloser && token.text == "]") {
            state = kClosed;
            continue;
        }
        // A second operator or any parenthesis returns kNotApplicable, so the caller falls back to
        // the expression compiler; the "]" of a subscript is handled above and never counted.
        if (operators == 1 || token.text == "(" || token.text == ")") {
            return Failed(kMultiple, ShortcutStatus::kNotApplicable);
        }
        ++operators;
        if (state == kExpectOperand) {
            const bool isPrefix =
                token.text == "-" || token.text == "+" || token.text == "~" || token.text == "!";
            // A prefix is accepted only before the first operand: in "a - b" the "-" comes after
            // an operand and is taken as binary.
            if (operandCount != 0 || !isPrefix) return Failed(kSyntax);
            prefix = &token;
        } else if (token.text == "[") {
            element = true;
            state = kExpectOperand;
        } else if (BinaryOperatorCode(token.text) != 0) {
            binary = &token;
            state = kExpectOperand;
        } else {
            return Failed(kSyntax);
        }
    }
    // Rejects empty text, a trailing operator such as "a +", and an unclosed "a[k".
    if (state == kExpectOperand || state == kExpectCloser) return Failed(kSyntax);

    SingleOperatorResult result;
    TagVar* cells[2] = {nullptr, nullptr};
    for (int i = 0; i < operandCount; ++i) {
        if (!Resolve(scope, *operands[i], cells[i], result.message)) return result;
    }
    // Traces: "a" copies; "+a" also copies; "-a" uses '-'; "a * b" uses the code of "*"; "a[k]"
    // uses kOpElement with cells a and k.
    char op = kOpCopy;
    if (binary != nullptr) {
        op = BinaryOperatorCode(binary->text);
    } else if (element) {
        op = kOpElement;
    } else if (prefix != nullptr && prefix->text != "+") {
        op = prefix->text[0];
    }
    result.status = ShortcutStatus::kCompiled;
    // A missing second cell stays null for the copy and prefix forms.
    result.calculation = TagCalculate(op, cells[0], cells[1], &target, key);
    return result;
}

// sum -> operand "+" operand "+" operand { "+" operand }
MulPlusResult CompileMulPlus(NameScope& scope, std::string_view text, TagVar& target, TagVar* key) {
    MulPlusResult result;
    TokenizeResult tokenized = Tokenize(text);
    const std::vector<TagToken>& tokens = tokenized.tokens;
    // An even token count cannot alternate operand, "+", operand, so it is not this form.
    if (!tokenized.error.empty() || tokens.size() % 2 == 0) return result;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const bool wantOperand = i % 2 == 0;
        if (wantOperand != (tokens[i].kind == kTokenOperand)) return result;
        if (!wantOperand && tokens[i].text != "+") return result;
    }
    // For "a+b+c+d" the 7 tokens give 7/2+1 = 4 operands.
    const size_t count = tokens.size() / 2 + 1;
    // Sums of two or three operands stay kNotApplicable for the other compilers.
    if (count < 4) return result;
    // Too many operands is an error, not a fallback.
    if (count > TagMulPlus::kMaxOperands) {
        result.status = ShortcutStatus::kError;
        result.message = kSyntax;
        return result;
    }
    auto operation = std::make_unique<TagMulPlus>();
    for (size_t i = 0; i < count; ++i) {
        // Operands sit at the even token positions; on the first unresolved one the partly filled
        // operation is dropped.
        if (!Resolve(scope, tokens[2 * i], operation->operands[i], result.message)) {
            result.status = ShortcutStatus::kError;
            return result;
        }
    }
    operation->count = static_cast<int>(count);
    operation->dest = &target;
    operation->destKey = key;
    result.status = ShortcutStatus::kCompiled;
    result.operation = std::move(operation);
    return result;
}

}  // namespace engine
