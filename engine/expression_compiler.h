// TagComplexExpre: the expression compiler. It flattens an expression at
// compile time into a list of calculations in evaluation order (post-order:
// left operand, right operand, operator), each computing one operator into a
// new temporary "__m%d"; the last one writes the target directly.
//
// Grammar, from the loosest binding to the tightest (binary levels are
// left-associative):
//   expr    -> level1
//   level1  -> level2 { ("||" | "&&") level2 }
//   level2  -> level3 { ("&" | "^" | "|") level3 }
//   level3  -> level4 { ("==" | "=" | ">" | "<" | ">=" | "<=" | "!=") level4 }
//   level4  -> level5 { ("<<" | ">>") level5 }
//   level5  -> level6 { ("+" | "-") level6 }
//   level6  -> unary { ("*" | "/" | "%") unary }
//   unary   -> ["+" | "-" | "~" | "!"] postfix
//   postfix -> primary { "[" expr "]" }
//   primary -> "(" expr ")" | literal | name
//
// Names resolve through a NameScope once, here; literals become pooled
// constants. The compiler is used once per text and then discarded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/calculate.h"
#include "engine/expression_tokens.h"
#include "engine/name_scope.h"
#include "engine/tag_var.h"

namespace engine {

class TagComplexExpre {
  public:
    // Deepest nesting of "(" and "[" accepted; deeper text is a syntax error
    // (the parser recurses, and line threads have small stacks).
    static constexpr int kMaxNesting = 64;

    explicit TagComplexExpre(NameScope& scope) : scope_(scope) {}

    // Compiles text so that its value goes to target (or target[key] when
    // key is set). True on success; otherwise Error() says why.
    bool Compile(std::string_view text, TagVar& target, TagVar* key);
    // The same with the target given by name: looked up, and created with
    // the description when missing (only once the text compiled).
    bool Compile(std::string_view text, std::string_view targetName, TagVar* key,
                 const char* description);

    const std::string& Error() const { return error_; }
    const std::string& Warning() const { return warning_; }
    std::vector<TagCalculate>& Calculations() { return calculations_; }
    // The calculations as one operation (empty after a failed compile).
    std::unique_ptr<TagExpre> TakeExpre();

  private:
    TagVar* ParseLevel(int level);
    TagVar* ParseUnary();
    TagVar* ParsePostfix();
    TagVar* ParsePrimary();
    bool ExpectCloser(const char* closer);
    TagVar* Emit(char op, TagVar* left, TagVar* right);
    TagVar* Operand(const TagToken& token);
    void Fail(std::string message);

    const TagToken* Current() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
    bool AtOperator(const char* text) const;

    NameScope& scope_;
    std::string_view text_;  // the expression, without what follows ";"
    std::vector<TagToken> tokens_;
    size_t pos_ = 0;  // the current token
    int parenDepth_ = 0;
    int bracketDepth_ = 0;
    std::vector<TagCalculate> calculations_;
    std::string error_;
    std::string warning_;
    TagVar* result_ = nullptr;
};

// The cell of an operand token: a pooled constant for a literal, the cell a
// name denotes. Null when a name is not valid (invalidName set) or resolves
// to nothing.
TagVar* ResolveOperandToken(NameScope& scope, const TagToken& token, bool& invalidName);

// One operand given as text (a literal or a name) to its cell: a pooled
// constant or the cell the name denotes. Null with the message in error for
// anything else ("表达式中的变量没有预先赋值:" + name for an unknown name,
// "语法错误" for text that is not one literal or name).
TagVar* CompileOperand(NameScope& scope, std::string_view text, std::string& error);

// True when the text reads as more than a single operand (it holds an
// operator or more than one token, or does not tokenize).
bool HasOperator(std::string_view text);

// Compiles text against scope into target and runs the calculations once.
// The temporary counter is put back afterwards, so repeated evaluations meet
// the same temporaries again. False (target unchanged) when the text does not
// compile; error and warning receive the compiler's texts when given.
// interrupted, when given, is asked every few thousand calculations; when it
// says so the evaluation stops there and returns false (error: kInterrupted).
bool EvaluateExpression(NameScope& scope, std::string_view text, TagVar& target,
                        std::string* error = nullptr, std::string* warning = nullptr,
                        const std::function<bool()>& interrupted = {});
inline constexpr char kInterrupted[] = "interrupted";

}  // namespace engine
