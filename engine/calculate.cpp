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

// Where a calculation's result goes: dest, or dest[key] when key is set; the
// site's element cache for dest[key], or null.
struct Out {
    TagVar& dest;
    TagVar* key;
    ElementCache* cache;
};

// The element of dest for key, for writing: through the site's cache when dest
// already is a writable map, else as TagVar::Element does (which may make dest
// a map).
TagVar& ElementForWrite(TagVar& dest, const TagVar& key, ElementCache* cache) {
    if (cache == nullptr || dest.Type() != kTypeMap || dest.IsReadOnly()) return dest.Element(key);
    if (TagVar* cell = cache->Hit(dest.MapHandle(), key)) return *cell;
    TagVar* cell = TagMapObject::Instance().ElementForWrite(dest.MapHandle(), key, cache);
    return cell != nullptr ? *cell : TagMapObject::NullCell();
}

// The element of map for key, for reading, through the site's cache: the shared
// NULL cell when map is not a map or has no such key.
const TagVar& ElementForRead(const TagVar& map, const TagVar& key, ElementCache& cache) {
    if (map.Type() != kTypeMap) return TagMapObject::NullCell();
    if (const TagVar* cell = cache.Hit(map.MapHandle(), key)) return *cell;
    const TagVar* cell = TagMapObject::Instance().ElementForRead(map.MapHandle(), key, &cache);
    return cell != nullptr ? *cell : TagMapObject::NullCell();
}

// Where a result goes: the destination, or its element for writing.
TagVar& Sink(const Out& out) {
    return out.key != nullptr ? ElementForWrite(out.dest, *out.key, out.cache) : out.dest;
}

void PutInt(const Out& out, int32_t value) {
    Sink(out).SetInt(value);
}
void PutFloat(const Out& out, double value) {
    Sink(out).SetFloat(value);
}
void PutBool(const Out& out, bool value) {
    Sink(out).SetInt(value ? 1 : 0);
}
void PutBytes(const Out& out, std::string_view bytes) {
    Sink(out).SetBytes(bytes.data(), bytes.size());
}

void PutCell(const Out& out, const TagVar& source) {
    if (out.key != nullptr && &source == &out.dest) {
        // dest[key] = dest: take the value before the element turns dest into a map.
        TagVar value;
        value.Assign(source);
        Sink(out).Assign(value);
        value.SetNull();
        return;
    }
    Sink(out).Assign(source);
}

// A map the registry just made (count 0): a holder keeps it alive while it is
// assigned, so that a write lost on a read-only destination frees it again.
void PutNewMap(const Out& out, int handle) {
    if (handle < 0) return;
    TagVar holder;
    holder.SetMap(handle);
    PutCell(out, holder);
    holder.SetNull();
}

// A text result beyond the text bound is not built: the destination gets the empty text
// and the run log says why (engine/text_limit.h).
bool RefuseLongText(const char* what, size_t bytes, const Out& out) {
    if (TextFits(bytes)) return false;
    ReportTextTooLong(what, bytes);
    PutBytes(out, {});
    return true;
}

void Add(const TagVar& l, const TagVar& r, const Out& out) {
    const int tl = l.Type();
    const int tr = r.Type();
    if (tl == kTypeString && (tr == kTypeString || tr == kTypeInt || tr == kTypeFloat)) {
        std::string number;
        if (tr != kTypeString) r.AppendText(number);
        const std::string_view piece = tr == kTypeString ? r.Bytes() : std::string_view(number);
        if (RefuseLongText("\"+\"", l.Bytes().size() + piece.size(), out)) return;
        if (&out.dest == &l && out.key == nullptr && !l.IsReadOnly()) {
            // s = s + piece: append in place instead of copying the whole text.
            out.dest.AppendBytes(piece.data(), piece.size());
            return;
        }
        std::string joined;
        joined.reserve(l.Bytes().size() + piece.size());
        joined.append(l.Bytes());
        joined.append(piece);
        PutBytes(out, joined);
    } else if (tl == kTypeString && tr == kTypeNull) {
        PutCell(out, l);
    } else if (tl == kTypeMap && tr == kTypeMap) {
        PutNewMap(out, TagMapObject::Instance().Union(l.MapHandle(), r.MapHandle()));
    } else if (IsFloat(tl) || IsFloat(tr)) {
        PutFloat(out, l.ToFloat() + r.ToFloat());
    } else if (IsInt(tl) || IsInt(tr)) {
        PutInt(out, WrapAdd(l.ToInt(), r.ToInt()));
    }
}

void Subtract(const TagVar& l, const TagVar& r, const Out& out) {
    const int tl = l.Type();
    const int tr = r.Type();
    if (tl == kTypeMap && tr == kTypeMap) {
        PutNewMap(out, TagMapObject::Instance().Difference(l.MapHandle(), r.MapHandle()));
    } else if (IsFloat(tl) || IsFloat(tr)) {
        PutFloat(out, l.ToFloat() - r.ToFloat());
    } else if (IsInt(tl) || IsInt(tr)) {
        PutInt(out, WrapSub(l.ToInt(), r.ToInt()));
    }
}

void Negate(const TagVar& l, const Out& out) {
    if (l.Type() == kTypeFloat) {
        PutFloat(out, -l.FloatField());
    } else {
        PutInt(out, WrapNeg(l.ToInt()));
    }
}

// string * count: the string repeated; a count of 0 or less gives "", a result beyond the
// text bound too.
void Repeat(const TagVar& l, int32_t count, const Out& out) {
    const std::string_view text = l.Bytes();
    if (count <= 0 || text.empty()) {
        PutBytes(out, {});
        return;
    }
    const size_t times = static_cast<size_t>(count);
    // Both factors are below 2^31: the product fits 64 bits.
    if (RefuseLongText("\"*\"", text.size() * times, out)) return;
    // Fill by doubling what is already there: log2(count) copies.
    const size_t total = text.size() * times;
    std::string repeated(total, '\0');
    std::memcpy(repeated.data(), text.data(), text.size());
    for (size_t filled = text.size(); filled < total;) {
        const size_t chunk = filled < total - filled ? filled : total - filled;
        std::memcpy(repeated.data() + filled, repeated.data(), chunk);
        filled += chunk;
    }
    PutBytes(out, repeated);
}

void Multiply(const TagVar& l, const TagVar& r, const Out& out) {
    const int tl = l.Type();
    const int tr = r.Type();
    if (tl == kTypeString && tr == kTypeInt) {
        Repeat(l, r.IntField(), out);
    } else if (IsFloat(tl) || IsFloat(tr)) {
        PutFloat(out, l.ToFloat() * r.ToFloat());
    } else if (IsInt(tl) || IsInt(tr)) {
        PutInt(out, WrapMul(l.ToInt(), r.ToInt()));
    } else if (tl == kTypeMap && tr == kTypeMap) {
        PutNewMap(out, TagMapObject::Instance().Intersection(l.MapHandle(), r.MapHandle()));
    }
}

void Divide(const TagVar& l, const TagVar& r, const Out& out) {
    const int tl = l.Type();
    const int tr = r.Type();
    if (IsFloat(tl) || IsFloat(tr)) {
        const double divisor = r.ToFloat();
        if (divisor > 0.001 || divisor < -0.001) PutFloat(out, l.ToFloat() / divisor);
    } else if (IsInt(tl) || IsInt(tr)) {
        const int32_t divisor = r.ToInt();
        const int32_t dividend = l.ToInt();
        if (divisor == 0) return;
        // INT_MIN / -1 wraps to INT_MIN.
        PutInt(out, divisor == -1 ? WrapNeg(dividend) : dividend / divisor);
    }
}

void Remainder(const TagVar& l, const TagVar& r, const Out& out) {
    const int32_t divisor = r.ToInt();
    const int32_t dividend = l.ToInt();
    if (divisor == 0) return;
    PutInt(out, divisor == -1 ? 0 : dividend % divisor);
}

// m >> key on a map erases the entry and gives the map itself.
void ShiftRightOrErase(const TagVar& l, const TagVar& r, const Out& out) {
    if (l.Type() == kTypeMap) {
        TagMapObject::Instance().Erase(l.MapHandle(), r);
        PutCell(out, l);
    } else {
        PutInt(out, ShiftRight(l.ToInt(), r.ToInt()));
    }
}

}  // namespace

void AddValues(const TagVar& a, const TagVar& b, TagVar& out) {
    Add(a, b, Out{out, nullptr, nullptr});
}

bool TagCalculate::CompareTexts() {
    switch (op) {
        case kOpNotEqual:
            dest->SetInt(TextsEqual(*left, *right) ? 0 : 1);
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

void TagCalculate::ReadElement() {
    TakeElement(ElementForRead(*left, *right, elementCache));
}

void TagCalculate::ComputeAnyTypes() {
    if (dest == nullptr || (left == nullptr && op != kOpEmbedded)) return;
    if (destKey == nullptr) {
        // x = m[k]: the element through the site's cache.
        if (op == kOpElement && right != nullptr) {
            ReadElement();
            return;
        }
    } else if (right != nullptr && left->Type() == kTypeInt && right->Type() == kTypeInt) {
        // m[k] = a op b of two integers: the value first (dest may be an operand),
        // then the element through the site's cache.
        int32_t value;
        if (IntegerValue(op, left->IntField(), right->IntField(), value)) {
            ElementForWrite(*dest, *destKey, &elementCache).SetInt(value);
            return;
        }
    }
    // The result's sink; a write into dest[destKey] goes through the site's cache.
    const Out out{*dest, destKey, &elementCache};
    switch (op) {
        case kOpCopy:
            PutCell(out, *left);
            return;
        case kOpNot:
            PutBool(out, left->ToInt() == 0);
            return;
        case kOpBitNot:
            PutInt(out, ~left->ToInt());
            return;
        case kOpEmbedded:
            if (embedded != nullptr) PutInt(out, embedded->Run());
            return;
        case kOpSub:
            if (right == nullptr) {
                Negate(*left, out);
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
            Add(l, r, out);
            break;
        case kOpSub:
            Subtract(l, r, out);
            break;
        case kOpMul:
            Multiply(l, r, out);
            break;
        case kOpDiv:
            Divide(l, r, out);
            break;
        case kOpRem:
            Remainder(l, r, out);
            break;
        case kOpEqual:
            PutBool(out, VarEqual(l, r));
            break;
        case kOpNotEqual:
            PutBool(out, !VarEqual(l, r));
            break;
        case kOpGreater:
            PutBool(out, VarGreater(l, r));
            break;
        case kOpLess:
            PutBool(out, VarLess(l, r));
            break;
        case kOpGreaterEqual:
            PutBool(out, VarGreater(l, r) || VarEqual(l, r));
            break;
        case kOpLessEqual:
            PutBool(out, VarLess(l, r) || VarEqual(l, r));
            break;
        case kOpAnd:
            PutBool(out, l.ToInt() != 0 && r.ToInt() != 0);
            break;
        case kOpOr:
            PutBool(out, l.ToInt() != 0 || r.ToInt() != 0);
            break;
        case kOpBitAnd:
            PutInt(out, l.ToInt() & r.ToInt());
            break;
        case kOpBitOr:
            PutInt(out, l.ToInt() | r.ToInt());
            break;
        case kOpBitXor:
            PutInt(out, l.ToInt() ^ r.ToInt());
            break;
        case kOpShiftLeft:
            PutInt(out, ShiftLeft(l.ToInt(), r.ToInt()));
            break;
        case kOpShiftRight:
            ShiftRightOrErase(l, r, out);
            break;
        case kOpElement:
            // A calculation that reads and writes elements (a[k] = b[j]) keeps
            // its cache for the write.
            PutCell(out, destKey == nullptr ? ElementForRead(l, r, elementCache)
                                            : l.ElementForRead(r));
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
    PutCell(Out{*dest, destKey, nullptr}, sum_);
    if (sum_.Type() == kTypeMap) sum_.SetNull();
    return count;
}

}  // namespace engine
