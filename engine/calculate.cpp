// The meaning of every operator for every combination of value types, and
// the run of the expression operations.
//
// Every result is computed completely before the destination is touched:
// reaching dest[key] may turn dest into a map, and dest may be an operand.
#include "engine/calculate.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "engine/map_registry.h"
#include "engine/text_limit.h"

namespace engine {

namespace {

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// 32-bit wrapping arithmetic, done on unsigned values (no overflow UB).
int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t WrapNeg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
// The shift count is taken modulo 32.
int32_t ShiftLeft(int32_t a, int32_t count) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << (static_cast<uint32_t>(count) & 31u));
}
int32_t ShiftRight(int32_t a, int32_t count) {
    return a >> (static_cast<uint32_t>(count) & 31u);  // arithmetic on negative values
}

bool IsFloat(int type) {
    return type == kTypeFloat;
}
bool IsInt(int type) {
    return type == kTypeInt;
}

// Where a result goes: the destination, or its element for writing.
TagVar& Sink(TagVar& dest, TagVar* key) {
    return key != nullptr ? dest.Element(*key) : dest;
}

void PutInt(TagVar& dest, TagVar* key, int32_t value) {
    Sink(dest, key).SetInt(value);
}
void PutFloat(TagVar& dest, TagVar* key, double value) {
    Sink(dest, key).SetFloat(value);
}
void PutBool(TagVar& dest, TagVar* key, bool value) {
    Sink(dest, key).SetInt(value ? 1 : 0);
}
void PutBytes(TagVar& dest, TagVar* key, std::string_view bytes) {
    Sink(dest, key).SetBytes(bytes.data(), bytes.size());
}

void PutCell(TagVar& dest, TagVar* key, const TagVar& source) {
    if (key != nullptr && &source == &dest) {
        // dest[key] = dest: take the value before the element turns dest into a map.
        TagVar value;
        value.Assign(source);
        dest.Element(*key).Assign(value);
        value.SetNull();
        return;
    }
    Sink(dest, key).Assign(source);
}

// A map the registry just made (count 0): a holder keeps it alive while it is
// assigned, so that a write lost on a read-only destination frees it again.
void PutNewMap(TagVar& dest, TagVar* key, int handle) {
    if (handle < 0) return;
    TagVar holder;
    holder.SetMap(handle);
    PutCell(dest, key, holder);
    holder.SetNull();
}

// A text result beyond the text bound is not built: the destination gets the empty text
// and the run log says why (engine/text_limit.h).
bool RefuseLongText(const char* what, size_t bytes, TagVar& dest, TagVar* key) {
    if (TextFits(bytes)) return false;
    ReportTextTooLong(what, bytes);
    PutBytes(dest, key, {});
    return true;
}

void Add(const TagVar& l, const TagVar& r, TagVar& dest, TagVar* key) {
    const int tl = l.Type();
    const int tr = r.Type();
    if (tl == kTypeString && (tr == kTypeString || tr == kTypeInt || tr == kTypeFloat)) {
        std::string number;
        if (tr != kTypeString) r.AppendText(number);
        const std::string_view piece = tr == kTypeString ? r.Bytes() : std::string_view(number);
        if (RefuseLongText("\"+\"", l.Bytes().size() + piece.size(), dest, key)) return;
        if (&dest == &l && key == nullptr && !dest.IsReadOnly()) {
            // s = s + piece: append in place instead of copying the whole text.
            dest.AppendBytes(piece.data(), piece.size());
            return;
        }
        std::string joined;
        joined.reserve(l.Bytes().size() + piece.size());
        joined.append(l.Bytes());
        joined.append(piece);
        PutBytes(dest, key, joined);
    } else if (tl == kTypeString && tr == kTypeNull) {
        PutCell(dest, key, l);
    } else if (tl == kTypeMap && tr == kTypeMap) {
        PutNewMap(dest, key, TagMapObject::Instance().Union(l.MapHandle(), r.MapHandle()));
    } else if (IsFloat(tl) || IsFloat(tr)) {
        PutFloat(dest, key, l.ToFloat() + r.ToFloat());
    } else if (IsInt(tl) || IsInt(tr)) {
        PutInt(dest, key, WrapAdd(l.ToInt(), r.ToInt()));
    }
}

void Subtract(const TagVar& l, const TagVar& r, TagVar& dest, TagVar* key) {
    const int tl = l.Type();
    const int tr = r.Type();
    if (tl == kTypeMap && tr == kTypeMap) {
        PutNewMap(dest, key, TagMapObject::Instance().Difference(l.MapHandle(), r.MapHandle()));
    } else if (IsFloat(tl) || IsFloat(tr)) {
        PutFloat(dest, key, l.ToFloat() - r.ToFloat());
    } else if (IsInt(tl) || IsInt(tr)) {
        PutInt(dest, key, WrapSub(l.ToInt(), r.ToInt()));
    }
}

void Negate(const TagVar& l, TagVar& dest, TagVar* key) {
    if (l.Type() == kTypeFloat) {
        PutFloat(dest, key, -l.FloatField());
    } else {
        PutInt(dest, key, WrapNeg(l.ToInt()));
    }
}

// string * count: the string repeated; a count of 0 or less gives "", a result beyond the
// text bound too.
void Repeat(const TagVar& l, int32_t count, TagVar& dest, TagVar* key) {
    const std::string_view text = l.Bytes();
    if (count <= 0 || text.empty()) {
        PutBytes(dest, key, {});
        return;
    }
    const size_t times = static_cast<size_t>(count);
    // Both factors are below 2^31: the product fits 64 bits.
    if (RefuseLongText("\"*\"", text.size() * times, dest, key)) return;
    // Fill by doubling what is already there: log2(count) copies.
    const size_t total = text.size() * times;
    std::string repeated(total, '\0');
    std::memcpy(repeated.data(), text.data(), text.size());
    for (size_t filled = text.size(); filled < total;) {
        const size_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(repeated.data() + filled, repeated.data(), chunk);
        filled += chunk;
    }
    PutBytes(dest, key, repeated);
}

void Multiply(const TagVar& l, const TagVar& r, TagVar& dest, TagVar* key) {
    const int tl = l.Type();
    const int tr = r.Type();
    if (tl == kTypeString && tr == kTypeInt) {
        Repeat(l, r.IntField(), dest, key);
    } else if (IsFloat(tl) || IsFloat(tr)) {
        PutFloat(dest, key, l.ToFloat() * r.ToFloat());
    } else if (IsInt(tl) || IsInt(tr)) {
        PutInt(dest, key, WrapMul(l.ToInt(), r.ToInt()));
    } else if (tl == kTypeMap && tr == kTypeMap) {
        PutNewMap(dest, key, TagMapObject::Instance().Intersection(l.MapHandle(), r.MapHandle()));
    }
}

void Divide(const TagVar& l, const TagVar& r, TagVar& dest, TagVar* key) {
    const int tl = l.Type();
    const int tr = r.Type();
    if (IsFloat(tl) || IsFloat(tr)) {
        const double divisor = r.ToFloat();
        if (divisor > 0.001 || divisor < -0.001) PutFloat(dest, key, l.ToFloat() / divisor);
    } else if (IsInt(tl) || IsInt(tr)) {
        const int32_t divisor = r.ToInt();
        const int32_t dividend = l.ToInt();
        if (divisor == 0) return;
        // INT_MIN / -1 wraps to INT_MIN.
        PutInt(dest, key, divisor == -1 ? WrapNeg(dividend) : dividend / divisor);
    }
}

void Remainder(const TagVar& l, const TagVar& r, TagVar& dest, TagVar* key) {
    const int32_t divisor = r.ToInt();
    const int32_t dividend = l.ToInt();
    if (divisor == 0) return;
    PutInt(dest, key, divisor == -1 ? 0 : dividend % divisor);
}

// m >> key on a map erases the entry and gives the map itself.
void ShiftRightOrErase(const TagVar& l, const TagVar& r, TagVar& dest, TagVar* key) {
    if (l.Type() == kTypeMap) {
        TagMapObject::Instance().Erase(l.MapHandle(), r);
        PutCell(dest, key, l);
    } else {
        PutInt(dest, key, ShiftRight(l.ToInt(), r.ToInt()));
    }
}

}  // namespace

void AddValues(const TagVar& a, const TagVar& b, TagVar& out) {
    Add(a, b, out, nullptr);
}

bool TagCalculate::CompareTexts() {
    switch (op) {
        case kOpEqual:
            dest->SetInt(std::strcmp(left->Text(), right->Text()) == 0);
            return true;
        case kOpNotEqual:
            dest->SetInt(std::strcmp(left->Text(), right->Text()) != 0);
            return true;
        case kOpLess:
            dest->SetInt(std::strcmp(left->Text(), right->Text()) < 0);
            return true;
        case kOpGreater:
            dest->SetInt(std::strcmp(left->Text(), right->Text()) > 0);
            return true;
        case kOpLessEqual:
            dest->SetInt(std::strcmp(left->Text(), right->Text()) <= 0);
            return true;
        case kOpGreaterEqual:
            dest->SetInt(std::strcmp(left->Text(), right->Text()) >= 0);
            return true;
        default:
            return false;
    }
}

void TagCalculate::ComputeAnyTypes() {
    if (dest == nullptr || (left == nullptr && op != kOpEmbedded)) return;
    TagVar& d = *dest;
    switch (op) {
        case kOpCopy:
            PutCell(d, destKey, *left);
            return;
        case kOpNot:
            PutBool(d, destKey, left->ToInt() == 0);
            return;
        case kOpBitNot:
            PutInt(d, destKey, ~left->ToInt());
            return;
        case kOpEmbedded:
            if (embedded != nullptr) PutInt(d, destKey, embedded->Run());
            return;
        case kOpSub:
            if (right == nullptr) {
                Negate(*left, d, destKey);
                return;
            }
            break;
        default:
            break;
    }
    if (right == nullptr) return;
    const TagVar& l = *left;
    const TagVar& r = *right;
    switch (op) {
        case kOpAdd:
            Add(l, r, d, destKey);
            break;
        case kOpSub:
            Subtract(l, r, d, destKey);
            break;
        case kOpMul:
            Multiply(l, r, d, destKey);
            break;
        case kOpDiv:
            Divide(l, r, d, destKey);
            break;
        case kOpRem:
            Remainder(l, r, d, destKey);
            break;
        case kOpEqual:
            PutBool(d, destKey, VarEqual(l, r));
            break;
        case kOpNotEqual:
            PutBool(d, destKey, !VarEqual(l, r));
            break;
        case kOpGreater:
            PutBool(d, destKey, VarGreater(l, r));
            break;
        case kOpLess:
            PutBool(d, destKey, VarLess(l, r));
            break;
        case kOpGreaterEqual:
            PutBool(d, destKey, VarGreater(l, r) || VarEqual(l, r));
            break;
        case kOpLessEqual:
            PutBool(d, destKey, VarLess(l, r) || VarEqual(l, r));
            break;
        case kOpAnd:
            PutBool(d, destKey, l.ToInt() != 0 && r.ToInt() != 0);
            break;
        case kOpOr:
            PutBool(d, destKey, l.ToInt() != 0 || r.ToInt() != 0);
            break;
        case kOpBitAnd:
            PutInt(d, destKey, l.ToInt() & r.ToInt());
            break;
        case kOpBitOr:
            PutInt(d, destKey, l.ToInt() | r.ToInt());
            break;
        case kOpBitXor:
            PutInt(d, destKey, l.ToInt() ^ r.ToInt());
            break;
        case kOpShiftLeft:
            PutInt(d, destKey, ShiftLeft(l.ToInt(), r.ToInt()));
            break;
        case kOpShiftRight:
            ShiftRightOrErase(l, r, d, destKey);
            break;
        case kOpElement:
            PutCell(d, destKey, l.ElementForRead(r));
            break;
        default:
            break;
    }
}

int TagCalculate::Run() {
    Compute();
    return 1;
}

int TagMulPlus::Run() {
    if (count < 3 || count > kMaxOperands || dest == nullptr) return -1;
    for (int i = 0; i < count; ++i) {
        if (operands[i] == nullptr) return -1;
    }
    sum_.SetNull();
    AddValues(*operands[0], *operands[1], sum_);
    for (int i = 2; i < count; ++i)
        AddValues(sum_, *operands[i], sum_);
    PutCell(*dest, destKey, sum_);
    if (sum_.Type() == kTypeMap) sum_.SetNull();
    return count;
}

}  // namespace engine
