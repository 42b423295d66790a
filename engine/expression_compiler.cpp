// TagComplexExpre: parsing and flattening, and the helpers built on it.
#include "engine/expression_compiler.h"

#include <algorithm>
#include <utility>

namespace engine {

namespace {

constexpr char kEmpty[] = "语法错误, 表达式为空！";
constexpr char kMissingOperator[] = "语法错误, 缺少操作符:";
constexpr char kUnmatched[] = "没有匹配的括号 ";
constexpr char kCallInside[] = "复杂表达式内暂不支持函数调用 ";
constexpr char kUnknownName[] = "表达式中的变量没有预先赋值:";
constexpr char kSyntax[] = "语法错误:";
constexpr char kNoOperand[] = "没有可操作的变量.";
constexpr char kEqualWarning[] = "'='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较";

// Strips only spaces and tabs, for the texts quoted in error messages.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsPrefixOperator(const TagToken& token) {
    return token.kind == kTokenOperator &&
           (token.text == "-" || token.text == "+" || token.text == "~" || token.text == "!");
}

}  // namespace

// Keeps the first error: later failures while the recursion unwinds do not overwrite it.
void TagComplexExpre::Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
}

bool TagComplexExpre::AtOperator(const char* text) const {
    const TagToken* t = Current();
    return t != nullptr && t->kind == kTokenOperator && t->text == text;
}

// Each operator gets a fresh temporary as its destination, with no key; Compile later retargets
// the last one.
TagVar* TagComplexExpre::Emit(char op, TagVar* left, TagVar* right) {
    TagVar& temporary = scope_.NewTemporary();
    calculations_.emplace_back(op, left, right, &temporary, nullptr);
    return &temporary;
}

TagVar* TagComplexExpre::Operand(const TagToken& token) {
    bool invalidName = false;
    TagVar* cell = ResolveOperandToken(scope_, token, invalidName);
    if (cell == nullptr) Fail((invalidName ? kSyntax : kUnknownName) + token.text);
    return cell;
}

// levelN -> levelN+1 { op levelN+1 }, for the binary levels 1 to 6.
TagVar* TagComplexExpre::ParseLevel(int level) {
    // Levels above 6 fall to the unary rule. For "a+b*c", level 5 parses "a", sees "+", and its
    // right operand at level 6 emits b*c into t1 first; then a+t1 is emitted into t2.
    if (level > 6) return ParseUnary();
    TagVar* left = ParseLevel(level + 1);
    while (left != nullptr) {
        const TagToken* t = Current();
        // An operator of another level stops the loop, leaving it for the caller's level; this is
        // what makes each level left-associative.
        if (t == nullptr || t->kind != kTokenOperator || BinaryOperatorLevel(t->text) != level) {
            break;
        }
        const char code = BinaryOperatorCode(t->text);
        ++pos_;
        TagVar* right = ParseLevel(level + 1);
        if (right == nullptr) return nullptr;
        left = Emit(code, left, right);
    }
    return left;
}

// unary -> ["+" | "-" | "~" | "!"] postfix; the prefix "+" computes nothing.
TagVar* TagComplexExpre::ParseUnary() {
    const TagToken* t = Current();
    // A prefix applies to a postfix only, so "-a*b" is (-a)*b; and "--a" fails with kNoOperand,
    // because the second '-' is not a primary.
    if (t == nullptr || !IsPrefixOperator(*t)) return ParsePostfix();
    const char code = t->text[0];
    ++pos_;
    TagVar* operand = ParsePostfix();
    // A unary operator emits its operand as left and null as right.
    if (operand == nullptr || code == '+') return operand;
    return Emit(code, operand, nullptr);
}

// postfix -> primary { "[" expr "]" }
TagVar* TagComplexExpre::ParsePostfix() {
    TagVar* cell = ParsePrimary();
    while (cell != nullptr && AtOperator("[")) {
        // Brackets and parentheses share the kMaxNesting budget.
        if (parenDepth_ + bracketDepth_ >= kMaxNesting) {
            Fail(kSyntax + std::string(text_));
            return nullptr;
        }
        ++pos_;
        ++bracketDepth_;
        TagVar* key = ParseLevel(1);
        if (key == nullptr || !ExpectCloser("]")) return nullptr;
        --bracketDepth_;
        cell = Emit(kOpElement, cell, key);
    }
    if (cell == nullptr) return nullptr;
    const TagToken* t = Current();
    // An operand right after a complete operand, as in "a b", has no operator between them: the
    // message quotes the text before it and the operand itself.
    if (t != nullptr && t->kind == kTokenOperand) {
        std::string message = kMissingOperator;
        message += TrimBlanks(text_.substr(0, t->offset));
        message += ' ';
        message += text_.substr(t->offset, t->end - t->offset);
        Fail(std::move(message));
        return nullptr;
    }
    // A "(" after a bracket or a parenthesised operand, as in "(a)(b)", also reads as a call.
    if (AtOperator("(")) {
        Fail(kCallInside);
        return nullptr;
    }
    return cell;
}

// primary -> "(" expr ")" | literal | name
TagVar* TagComplexExpre::ParsePrimary() {
    const TagToken* t = Current();
    if (t == nullptr) {
        Fail(kNoOperand);
        return nullptr;
    }
    if (t->kind == kTokenOperand) {
        ++pos_;
        // A name directly followed by "(" is a call, whether or not the name is known:
        // say so, rather than report an unassigned variable.
        if (t->form == OperandForm::kName && AtOperator("(")) {
            Fail(kCallInside);
            return nullptr;
        }
        return Operand(*t);
    }
    if (t->text != "(") {
        Fail(kNoOperand);
        return nullptr;
    }
    // Same nesting limit as for brackets, checked before recursing.
    if (parenDepth_ + bracketDepth_ >= kMaxNesting) {
        Fail(kSyntax + std::string(text_));
        return nullptr;
    }
    ++pos_;
    ++parenDepth_;
    TagVar* inner = ParseLevel(1);
    if (inner == nullptr || !ExpectCloser(")")) return nullptr;
    --parenDepth_;
    return inner;
}

bool TagComplexExpre::ExpectCloser(const char* closer) {
    if (AtOperator(closer)) {
        ++pos_;
        return true;
    }
    const TagToken* t = Current();
    // The end of the text or the wrong closer is reported as unmatched; any other token is a plain
    // syntax error quoting it.
    if (t == nullptr || t->text == ")" || t->text == "]") {
        Fail(std::string(TrimBlanks(text_)) + kUnmatched);
    } else {
        Fail(kSyntax + t->text);
    }
    return false;
}

bool TagComplexExpre::Compile(std::string_view text, TagVar& target, TagVar* key) {
    // Every field is reset, so one compiler may compile again; the previous calculations are
    // discarded.
    calculations_.clear();
    error_.clear();
    warning_.clear();
    pos_ = 0;
    parenDepth_ = 0;
    bracketDepth_ = 0;
    result_ = nullptr;

    TokenizeResult tokenized = Tokenize(text);
    // text_ keeps only the tokenized length, the part that error messages quote.
    text_ = text.substr(0, tokenized.length);
    // The '=' warning is set before any failure, so it survives a failed compile.
    if (tokenized.singleEqual) warning_ = kEqualWarning;
    if (!tokenized.error.empty()) {
        error_ = std::move(tokenized.error);
        return false;
    }
    tokens_ = std::move(tokenized.tokens);
    if (tokens_.empty()) {
        Fail(kEmpty);
        return false;
    }
    // Each operator computes at most one calculation; none at all is one copy.
    size_t operators = 0;
    for (const TagToken& token : tokens_) {
        if (token.kind == kTokenOperator && token.text != "(" && token.text != ")" &&
            token.text != "]") {
            ++operators;
        }
    }
    calculations_.reserve(std::max<size_t>(operators, 1));

    TagVar* value = ParseLevel(1);
    // Tokens left after a complete expression: "a)" is unmatched, "a (" a syntax error.
    if (value != nullptr && Current() != nullptr) {
        // Only a closer or an operator that joins nothing can be left over.
        const TagToken& t = *Current();
        if (t.text == ")" || t.text == "]") {
            Fail(std::string(TrimBlanks(text_)) + kUnmatched);
        } else {
            Fail(kSyntax + t.text);
        }
    }
    if (!error_.empty()) {
        calculations_.clear();
        return false;
    }

    // A lone operand, as in "a", becomes one copy into target; otherwise the last calculation
    // writes target (and key) directly and its temporary is given back, so "a+b" needs no copy.
    if (calculations_.empty()) {
        calculations_.emplace_back(kOpCopy, value, nullptr, &target, key);
    } else {
        TagCalculate& last = calculations_.back();
        scope_.RemoveTemporary(*last.dest);
        last.dest = &target;
        last.destKey = key;
    }
    result_ = &target;
    return true;
}

bool TagComplexExpre::Compile(std::string_view text, std::string_view targetName, TagVar* key,
                              const char* description) {
    // The text compiles into a throwaway cell first, so a text that fails creates no variable;
    // only then is the named target found or created and the last calculation redirected to it.
    TagVar placeholder;
    if (!Compile(text, placeholder, key)) return false;
    TagVar* target = scope_.FindName(targetName);
    if (target == nullptr) target = &scope_.CreateVariable(targetName, description);
    calculations_.back().dest = target;
    result_ = target;
    return true;
}

std::unique_ptr<TagExpre> TagComplexExpre::TakeExpre() {
    auto expre = std::make_unique<TagExpre>();
    expre->calculations = std::move(calculations_);
    // result stays null after a failed compile, since that leaves no calculations.
    expre->result = expre->calculations.empty() ? nullptr : result_;
    calculations_.clear();
    return expre;
}

TagVar* ResolveOperandToken(NameScope& scope, const TagToken& token, bool& invalidName) {
    invalidName = false;
    // Literals become pooled constants; names fall through to validation; any other form counts as
    // an invalid name.
    switch (token.form) {
        case OperandForm::kString:
            return &scope.PoolText(token.text);
        case OperandForm::kInt:
            return &scope.PoolInt(NumberTokenInt(token));
        case OperandForm::kFloat:
            return &scope.PoolFloat(NumberTokenFloat(token));
        case OperandForm::kName:
            break;
        default:
            invalidName = true;
            return nullptr;
    }
    if (!IsValidName(token.text)) {
        invalidName = true;
        return nullptr;
    }
    // A valid name that the scope does not know yields null with invalidName false, the
    // unassigned-variable case.
    return scope.FindName(token.text);
}

TagVar* CompileOperand(NameScope& scope, std::string_view text, std::string& error) {
    TokenizeResult tokenized = Tokenize(text);
    // Accepts exactly one operand token: "x" or "5" pass, "x+1" or "a b" fail with the plain
    // syntax message.
    if (!tokenized.error.empty() || tokenized.tokens.size() != 1 ||
        tokenized.tokens[0].kind != kTokenOperand) {
        error = "语法错误";
        return nullptr;
    }
    const TagToken& token = tokenized.tokens[0];
    bool invalidName = false;
    TagVar* cell = ResolveOperandToken(scope, token, invalidName);
    if (cell == nullptr) error = invalidName ? std::string("语法错误") : kUnknownName + token.text;
    return cell;
}

bool HasOperator(std::string_view text) {
    TokenizeResult tokenized = Tokenize(text);
    // A tokenize error also counts as an operator, so callers reject such text as computed.
    return !tokenized.error.empty() || tokenized.tokens.size() != 1 ||
           tokenized.tokens[0].kind != kTokenOperand;
}

bool EvaluateExpression(NameScope& scope, std::string_view text, TagVar& target, std::string* error,
                        std::string* warning, const std::function<bool()>& interrupted) {
    constexpr size_t kCheckEvery = 4096;
    // Compiling creates temporaries; restoring the counter afterwards lets the next evaluation
    // reuse the same ones.
    const int counter = scope.TemporaryCounter();
    TagComplexExpre compiler(scope);
    const bool ok = compiler.Compile(text, target, nullptr);
    scope.SetTemporaryCounter(counter);
    if (error != nullptr) *error = compiler.Error();
    if (warning != nullptr) *warning = compiler.Warning();
    if (!ok) return false;
    size_t done = 0;
    for (TagCalculate& calculation : compiler.Calculations()) {
        // done advances only when a callback is given; the check runs before every 4096th
        // calculation, so the final write to target never happens after an interruption and target
        // keeps its old value.
        if (interrupted && ++done % kCheckEvery == 0 && interrupted()) {
            if (error != nullptr) *error = kInterrupted;
            return false;
        }
        calculation.Compute();
    }
    return true;
}

}  // namespace engine
