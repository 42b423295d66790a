// Common base of the built-in operations of this folder: the argument cells
// of the call site, kept by reference and read at each run, and for the
// built-ins that produce a value of any type, the value cell the run loop
// hands on to the statement's result.
//
// Also the bound on produced texts: a built-in that would make a text longer
// than MaxProducedText() bytes (a repeat count, a field width, a replacement
// that grows without limit) refuses with kResultTooLong and writes nothing,
// so that no script can exhaust the process's memory through one call. The
// bound is the one of every text (engine/text_limit.h, MAX_TEXT_SIZE).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/arg_oper.h"
#include "engine/tag_var.h"
#include "engine/text_limit.h"

namespace builtins {

inline size_t MaxProducedText() {
    return engine::MaxTextBytes();
}
inline constexpr int kResultTooLong = engine::kTextTooLong;

// Logs that `builtin` would have made a text of `bytes` bytes; answers kResultTooLong.
inline int RefuseTextTooLong(const char* builtin, size_t bytes) {
    engine::ReportTextTooLong(builtin, bytes);
    return kResultTooLong;
}

class BuiltinOper : public engine::ArgOper {
  public:
    using ArgOper::ArgOper;
};

// A built-in of kind 'v': its run also leaves its value in ValueCell().
class ValueBuiltinOper : public BuiltinOper {
  public:
    using BuiltinOper::BuiltinOper;
    engine::TagVar* ValueCell() override { return &value_; }

  protected:
    engine::TagVar value_;
};

// The bytes a text argument stands for: a string's stored bytes, any other
// value's text form.
std::string TextOf(const engine::TagVar& cell);

// The text of a string cell up to its first zero byte, as the C string
// functions see it. Only meaningful for string cells.
inline std::string_view CText(const engine::TagVar& cell) {
    return std::string_view(cell.Text());
}

inline bool IsText(const engine::TagVar& cell) {
    return cell.Type() == engine::kTypeString;
}

}  // namespace builtins
