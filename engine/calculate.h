// The operations an expression compiles into.
//
// TagCalculate computes one operator of the language into a cell (a
// temporary, the assignment target or target[key]). TagExpre runs a list of
// them in order: the compiler flattens every expression into such a list, so
// no tree is walked while a script runs. TagMulPlus is the shortcut for a
// long chain of "+" (a + b + c + d ...).
//
// Integer arithmetic wraps in 32 bits. A division or remainder that cannot be
// computed, and an operator without a meaning for the operand types, leave
// the destination as it was; a text result longer than the text bound
// (engine/text_limit.h) is the empty text. Nothing here fails or throws at
// run time.
//
// Operations hold direct references to the cells of their instance and run
// on the line's run thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/map_element_cache.h"
#include "engine/tag_oper.h"
#include "engine/tag_var.h"

namespace engine {

// Operator codes stored in a calculation (the source form in the comment).
enum CalcOp : char {
    kOpCopy = 0,            // the left operand itself
    kOpAdd = '+',           // +
    kOpSub = '-',           // - (binary, and prefix with no right operand)
    kOpMul = '*',           // *
    kOpDiv = '/',           // /
    kOpRem = '%',           // %
    kOpEqual = '=',         // == (and a single = inside an expression)
    kOpNotEqual = '#',      // !=
    kOpGreater = '>',       // >
    kOpLess = '<',          // <
    kOpGreaterEqual = 'g',  // >=
    kOpLessEqual = 'l',     // <=
    kOpAnd = 'a',           // &&
    kOpOr = 'o',            // ||
    kOpBitAnd = '&',        // &
    kOpBitOr = '|',         // |
    kOpBitXor = '^',        // ^
    kOpShiftLeft = 'L',     // <<
    kOpShiftRight = 'R',    // >>
    kOpNot = '!',           // ! (prefix)
    kOpBitNot = '~',        // ~ (prefix)
    kOpElement = '[',       // a[k]
    kOpEmbedded = 'f',      // the integer result of an embedded operation
};

class TagCalculate : public TagOper {
  public:
    TagCalculate() = default;
    TagCalculate(char op, TagVar* left, TagVar* right, TagVar* dest, TagVar* destKey = nullptr)
        : op(op), left(left), right(right), dest(dest), destKey(destKey) {}

    // Computes the operator; answers 1, the number of calculations done.
    int Run() override;
    // The computation itself, without the virtual call (TagExpre's loop and
    // the run loop). Two integers into a plain cell and the equality of two
    // texts are done here, inline; everything else goes through the full rules.
    [[gnu::always_inline]] void Compute() {
        if (HasTwoOperands()) {
            ComputeTwoOperands();
        } else {
            ComputeAnyTypes();
        }
    }
    // Two operands into a plain cell: left, right and dest set, no destKey.
    bool HasTwoOperands() const {
        return destKey == nullptr && right != nullptr && left != nullptr && dest != nullptr;
    }
    // Compute() of a calculation known to have two operands (the lowered
    // loop checks that once, when it lowers the calculation).
    [[gnu::always_inline]] void ComputeTwoOperands() {
        const int typeLeft = left->Type();
        const int typeRight = right->Type();
        if (typeLeft == kTypeInt && typeRight == kTypeInt) [[likely]] {
            if (ComputeIntegers(left->IntField(), right->IntField())) return;
        } else if (typeLeft == kTypeString && typeRight == kTypeString) {
            if (op == kOpEqual) {
                dest->SetInt(TextsEqual(*left, *right) ? 1 : 0);
                return;
            }
            if (CompareTexts()) return;
        } else if (typeLeft == kTypeMap && op == kOpElement) {
            if (!ReadCachedElement()) ReadElement();
            return;
        }
        ComputeAnyTypes();
    }

    // value = a op b for the operators of two integers whose result needs no
    // further rule (32-bit wrapping arithmetic, comparisons, bit operators);
    // false for the others.
    [[gnu::always_inline]] static bool IntegerValue(char op, int32_t a, int32_t b,
                                                    int32_t& value) {
        const uint32_t ua = static_cast<uint32_t>(a);
        const uint32_t ub = static_cast<uint32_t>(b);
        if (op == kOpAdd) [[likely]] {  // the most frequent, ahead of the jump table
            value = static_cast<int32_t>(ua + ub);
            return true;
        }
        switch (op) {
            case kOpSub:
                value = static_cast<int32_t>(ua - ub);
                return true;
            case kOpMul:
                value = static_cast<int32_t>(ua * ub);
                return true;
            case kOpLess:
                value = a < b;
                return true;
            case kOpGreater:
                value = a > b;
                return true;
            case kOpLessEqual:
                value = a <= b;
                return true;
            case kOpGreaterEqual:
                value = a >= b;
                return true;
            case kOpEqual:
                value = a == b;
                return true;
            case kOpNotEqual:
                value = a != b;
                return true;
            case kOpBitAnd:
                value = a & b;
                return true;
            case kOpBitOr:
                value = a | b;
                return true;
            case kOpBitXor:
                value = a ^ b;
                return true;
            default:
                return false;
        }
    }

    // The element fast paths of the lowered loop: each does the whole
    // calculation and answers true when the site's element cache holds the
    // element, and does nothing and answers false otherwise (Compute() then
    // takes the full rules).
    // dest = left[right] for an element read (op kOpElement, no destKey).
    [[gnu::always_inline]] bool ReadCachedElement() {
        if (left->Type() != kTypeMap) [[unlikely]]
            return false;
        const TagVar* cell = elementCache.Hit(left->MapHandle(), *right);
        if (cell == nullptr) [[unlikely]]
            return false;
        if (cell->Type() == kTypeInt && dest->Type() == kTypeInt) {
            dest->SetInt(cell->IntField());
        } else {
            TakeElement(*cell);
        }
        return true;
    }
    // dest[destKey] = left op right for two integers and a writable map in dest.
    [[gnu::always_inline]] bool WriteCachedIntegers() {
        if (left->Type() != kTypeInt || right->Type() != kTypeInt ||
            dest->Type() != kTypeMap || dest->IsReadOnly()) [[unlikely]]
            return false;
        int32_t value;
        if (!IntegerValue(op, left->IntField(), right->IntField(), value)) return false;
        TagVar* cell = elementCache.Hit(dest->MapHandle(), *destKey);
        if (cell == nullptr) return false;
        cell->SetInt(value);
        return true;
    }
    // dest = (left == right) for two texts; does nothing and answers false
    // for other types.
    [[gnu::always_inline]] bool EqualTexts() {
        if (left->Type() != kTypeString || right->Type() != kTypeString) [[unlikely]]
            return false;
        dest->SetInt(TextsEqual(*left, *right) ? 1 : 0);
        return true;
    }
    // dest = left[right] by the full rules: through the element cache, the
    // shared NULL cell when left is not a map or has no such key.
    void ReadElement();

    char op = kOpCopy;
    TagVar* left = nullptr;   // the only operand of a prefix operator or a copy
    TagVar* right = nullptr;  // null for prefix operators and copies
    TagVar* dest = nullptr;
    TagVar* destKey = nullptr;  // when set, the result goes to dest[destKey]
    TagOper* embedded = nullptr;
    // The element this site reached last: of dest[destKey] when destKey is
    // set, else of left[right] for an element read (engine/map_element_cache.h).
    ElementCache elementCache;

  private:
    // The operators whose integer result needs no further rule; false for
    // the others (division and remainder check their divisor, shifts of a
    // map erase).
    [[gnu::always_inline]] bool ComputeIntegers(int32_t a, int32_t b) {
        int32_t value;
        if (!IntegerValue(op, a, b, value)) return false;
        dest->SetInt(value);
        return true;
    }
    // Text equality as strcmp() sees it. Texts whose first bytes differ, and
    // two short texts of the same length (the integer field of a string) and
    // the same bytes, are compared here.
    [[gnu::always_inline]] static bool TextsEqual(const TagVar& a, const TagVar& b) {
        if (a.Text()[0] != b.Text()[0]) return false;
        const int32_t size = a.IntField();  // length + 1
        if (size == b.IntField() && size <= kShortText + 1 &&
            SameBytes(a.Text(), b.Text(), static_cast<size_t>(size - 1))) [[likely]]
            return true;
        return std::strcmp(a.Text(), b.Text()) == 0;
    }
    static constexpr int32_t kShortText = 16;
    // The order comparisons and inequality of two texts (Compute() does
    // equality inline); false for the other operators.
    bool CompareTexts();
    // dest = element, the element read.
    [[gnu::always_inline]] void TakeElement(const TagVar& element) {
        // A text equal to the one the destination holds (a record's field read
        // into the same temporary on every round) needs no copy.
        if (element.Type() == kTypeString && dest->Type() == kTypeString &&
            element.IntField() == dest->IntField() &&
            SameBytes(element.Text(), dest->Text(), static_cast<size_t>(element.IntField())))
            [[likely]] {
            return;
        }
        dest->Assign(element);
    }
    void ComputeAnyTypes();
};

class TagExpre final : public TagOper {
  public:
    // Runs the calculations in order; answers their number.
    [[gnu::always_inline]] int Run() override {
        for (TagCalculate& calculation : calculations)
            calculation.Compute();
        return static_cast<int>(calculations.size());
    }

    std::vector<TagCalculate> calculations;
    TagVar* result = nullptr;  // the destination of the last calculation
};

class TagMulPlus : public TagOper {
  public:
    static constexpr int kMaxOperands = 40;

    // Adds the operands left to right with the "+" rules and assigns the sum
    // to dest (or dest[destKey]); answers the operand count, or -1 without
    // effect when there are fewer than 3 (or more than 40) operands.
    int Run() override;

    int count = 0;
    std::array<TagVar*, kMaxOperands> operands{};
    TagVar* dest = nullptr;
    TagVar* destKey = nullptr;

  private:
    TagVar sum_;  // the running result; holds no map between runs
};

// out = a + b by the "+" rules; out may be a or b. Leaves out unchanged for
// the combinations "+" gives no meaning to.
void AddValues(const TagVar& a, const TagVar& b, TagVar& out);

}  // namespace engine
