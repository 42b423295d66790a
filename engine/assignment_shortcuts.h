// The two short forms of an assignment's right side, which give the same
// results as the expression compiler with fewer operations:
//
// - at most one operator: one calculation straight into the target, without
//   temporaries (x = a, x = -a, x = a op b, x = a[k]);
// - a chain of 4 to 40 plain operands joined only by "+": one TagMulPlus.
//
// The statement compiler tries them in that order and falls back to the
// expression compiler (engine/expression_compiler.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/calculate.h"
#include "engine/name_scope.h"
#include "engine/tag_var.h"

namespace engine {

enum class ShortcutStatus {
    kCompiled,
    // The text is not of the short form: for the single-operator form, a
    // second operator ("操作符错误: 出现多个操作符" in message); for the sum,
    // anything but a chain of 4 or more operands joined by "+".
    kNotApplicable,
    kError,  // message says why
};

struct SingleOperatorResult {
    ShortcutStatus status = ShortcutStatus::kError;
    std::string message;
    TagCalculate calculation;  // dest is the target, destKey the key
};

// Messages: "不支持的操作符" (apostrophe, comma, colon, question mark),
// "操作符错误: 出现多个操作符", "语法错误: 字符串没有结束",
// "语法错误: 缺少操作符" (two operands in a row), "表达式中的变量没有预先赋值:"
// + name, "语法错误" for anything else. A single "=" is an equality here too.
SingleOperatorResult CompileSingleOperator(NameScope& scope, std::string_view text, TagVar& target,
                                           TagVar* key);

struct MulPlusResult {
    ShortcutStatus status = ShortcutStatus::kNotApplicable;
    std::string message;
    std::unique_ptr<TagMulPlus> operation;
};

// Messages: "语法错误" for more than 40 operands, "表达式中的变量没有预先赋值:"
// + name, "语法错误" for an operand that is not a valid name.
MulPlusResult CompileMulPlus(NameScope& scope, std::string_view text, TagVar& target, TagVar* key);

}  // namespace engine
