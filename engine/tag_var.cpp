// TagVar: storage, writes, assignment, conversions and comparisons of the
// script value cell. Map elements and map text go through the registry
// (engine/map_registry.cpp); everything else a cell does is here.
//
// Writes that replace a map reference always put the new value in place
// before releasing the old map: releasing may destroy the map that owns the
// bytes being copied, or the cell itself when it is an element of a map that
// only the old map kept alive.
#include "engine/tag_var.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/map_registry.h"

namespace engine {

namespace {

// Largest byte count a string can hold: its length + 1 must fit the
// 32-bit integer field.
constexpr size_t kMaxTextBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1;

// The six characters isspace treats as white space in the C locale, tested directly so the result
// does not depend on the current locale.
bool IsCSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading decimal integer of a text: optional white space and sign, then
// digits. Values beyond the 32-bit range saturate, as atol does with a 32-bit
// long.
int32_t TextToInt32(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (IsCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Once the value reaches 2^32 it stops growing, which already lies past both 32-bit bounds
    // after the sign; value * 10 + 9 from below 2^32 stays well inside int64.
    constexpr int64_t kCap = int64_t{1} << 32;  // beyond either bound; stop growing
    int64_t value = 0;
    // "  -12abc" gives -12 after the space and sign are skipped; "99999999999" passes 2^32 and
    // ends at INT32_MAX; a text without digits gives 0.
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value < kCap) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

// ---- construction

TagVar::TagVar() : text_(inline_), capacity_(kInlineText) {
    // An empty inline text keeps Text() zero-terminated for a cell that never held one.
    inline_[0] = '\0';
}

TagVar::~TagVar() {
    // Only a heap buffer is freed; inline_ is part of the object.
    if (text_ != inline_) delete[] text_;
    if (ownsDescription_) delete[] description_;
}

TagVar::TagVar(const TagVar& other)
    : name_(other.name_),
      text_(inline_),
      capacity_(kInlineText),
      int_(other.int_),
      float_(other.float_),
      map_(other.map_),
      function_(other.function_),
      type_(other.type_),
      readOnly_(other.readOnly_) {
    inline_[0] = '\0';
    // An owned description is copied again so the two cells never free the same bytes; a lasting
    // one is shared as is.
    if (other.ownsDescription_) {
        SetDescription(other.description_);
    } else {
        description_ = other.description_;
    }
    // Text is copied only for a string, whose integer field gives length + 1; for any other type
    // the new cell keeps an empty inline text.
    if (type_ == kTypeString) ReplaceBytes(other.text_, static_cast<size_t>(other.int_ - 1));
}

TagVar::TagVar(TagVar&& other) noexcept
    : name_(std::move(other.name_)),
      description_(other.description_),
      text_(inline_),
      capacity_(kInlineText),
      int_(other.int_),
      float_(other.float_),
      map_(other.map_),
      function_(other.function_),
      type_(other.type_),
      readOnly_(other.readOnly_),
      ownsDescription_(other.ownsDescription_) {
    other.description_ = nullptr;
    other.ownsDescription_ = false;
    // A heap buffer changes owner without copying; the other cell falls back to its inline buffer
    // so its destructor frees nothing.
    if (other.text_ != other.inline_) {
        text_ = other.text_;
        capacity_ = other.capacity_;
        other.text_ = other.inline_;
        other.capacity_ = kInlineText;
    } else {
        // All inline bytes are copied, not just up to the first zero, because a string may hold
        // zero bytes before its end.
        std::memcpy(inline_, other.inline_, kInlineText);
    }
    other.inline_[0] = '\0';
    other.int_ = 0;
    other.float_ = 0.0;
    other.map_ = 0;
    other.function_ = nullptr;
    other.type_ = kTypeNull;
}

void TagVar::SetDescription(const char* description) {
    // The copy is made before the old description is freed, so passing this cell's own
    // Description() still works.
    char* copy = nullptr;
    if (description != nullptr) {
        const size_t size = std::strlen(description) + 1;
        copy = new char[size];
        std::memcpy(copy, description, size);
    }
    if (ownsDescription_) delete[] description_;
    description_ = copy;
    // A null description leaves nothing owned, so the destructor frees nothing.
    ownsDescription_ = copy != nullptr;
}

void TagVar::SetLastingDescription(const char* description) {
    if (ownsDescription_) delete[] description_;
    description_ = description;
    ownsDescription_ = false;
}

std::string_view TagVar::Bytes() const {
    if (type_ != kTypeString) return {};
    // The integer field minus one is the stored length, so embedded zeros are part of the view.
    return std::string_view(text_, static_cast<size_t>(int_ - 1));
}

// ---- storage

// Copies count bytes (which may lie inside the current buffer) and the
// terminating zero; sets the integer field to count + 1.
void TagVar::ReplaceBytes(const char* data, size_t count) {
    // A null source writes an empty text.
    if (data == nullptr) count = 0;
    // The clamp keeps count + 1 within the 32-bit integer field.
    if (count > kMaxTextBytes) count = kMaxTextBytes;
    const size_t need = count + 1;
    // Texts of up to 23 bytes go inline; memmove allows data that already lies in inline_.
    if (need <= kInlineText) {
        if (count > 0) std::memmove(inline_, data, count);
        inline_[count] = '\0';
        if (text_ != inline_) delete[] text_;
        text_ = inline_;
        capacity_ = kInlineText;
    } else if (text_ != inline_ && need <= capacity_ && capacity_ / 4 <= need) {
        std::memmove(text_, data, count);
        text_[count] = '\0';
    } else {
        // The bytes are copied before the old buffer is freed, since data may point into it.
        char* buffer = new char[need];
        std::memcpy(buffer, data, count);
        buffer[count] = '\0';
        if (text_ != inline_) delete[] text_;
        text_ = buffer;
        capacity_ = static_cast<uint32_t>(need);
    }
    int_ = static_cast<int32_t>(need);
}

void TagVar::AppendBytes(const char* data, size_t count) {
    if (readOnly_ || type_ != kTypeString || data == nullptr) return;
    const size_t length = static_cast<size_t>(int_ - 1);
    // The append is cut so the total length stays within kMaxTextBytes.
    if (count > kMaxTextBytes - length) count = kMaxTextBytes - length;
    const size_t need = length + count + 1;
    // The current buffer, inline or heap, has room; memmove because data may overlap text_.
    if (need <= capacity_) {
        std::memmove(text_ + length, data, count);
    } else {
        // Doubling: capacity 24 and need 30 gives 48, so a run of appends copies linear bytes in
        // total.
        size_t grown = std::max(need, static_cast<size_t>(capacity_) * 2);
        grown = std::min(grown, kMaxTextBytes + 1);
        char* buffer = new char[grown];
        std::memcpy(buffer, text_, length);
        std::memcpy(buffer + length, data, count);  // before the old buffer goes
        if (text_ != inline_) delete[] text_;
        text_ = buffer;
        capacity_ = static_cast<uint32_t>(grown);
    }
    // The terminator goes at the new length on either path.
    text_[length + count] = '\0';
    int_ = static_cast<int32_t>(need);
}

void TagVar::ResetTextToEmpty() {
    // Type and integer field are left unchanged; only the buffer returns to an empty inline text.
    if (text_ != inline_) delete[] text_;
    text_ = inline_;
    capacity_ = kInlineText;
    inline_[0] = '\0';
}

int TagVar::DetachMap() {
    // Only a map cell has a handle to give up; map_ and the type are cleared so the cell no longer
    // names the handle it returns.
    if (type_ != kTypeMap) return 0;
    const int handle = map_;
    map_ = 0;
    type_ = kTypeNull;
    return handle;
}

void TagVar::ReleaseMap(int handle) {
    // Handle 0 means no map, so nothing is released.
    if (handle != 0) TagMapObject::Instance().Release(handle);
}

// ---- writes

void TagVar::SetText(const char* text) {
    if (readOnly_) return;
    // A null text is written as an empty string.
    SetBytes(text, text == nullptr ? 0 : std::strlen(text));
}

void TagVar::SetBytes(const char* data, size_t count) {
    if (readOnly_) return;
    // The new bytes are in place before the old map is released, since data may lie inside that
    // map's cells.
    ReplaceBytes(data, count);
    const int held = DetachMap();
    type_ = kTypeString;
    ReleaseMap(held);
}

void TagVar::SetIntChangingType(int32_t value) {
    if (readOnly_) return;
    const int held = DetachMap();
    type_ = kTypeInt;
    int_ = value;
    ReleaseMap(held);
}

void TagVar::SetFloat(double value) {
    if (readOnly_) return;
    const int held = DetachMap();
    type_ = kTypeFloat;
    float_ = value;
    ReleaseMap(held);
}

void TagVar::SetNull() {
    if (readOnly_) return;
    const int held = DetachMap();
    type_ = kTypeNull;
    int_ = 0;
    float_ = 0.0;
    // The function pointer is cleared as well; the text buffer is left as it is.
    function_ = nullptr;
    ReleaseMap(held);
}

void TagVar::SetMap(int handle) {
    if (readOnly_) return;
    // Reassigning the held map skips the registry, so its count stays unchanged.
    if (type_ == kTypeMap && map_ == handle) return;
    // The new reference is taken before the old one is released, so a map reachable only through
    // the old map survives until this cell holds it.
    TagMapObject::Instance().Acquire(handle);
    const int held = DetachMap();
    type_ = kTypeMap;
    map_ = handle;
    ReleaseMap(held);
}

void TagVar::AssignAnyTypes(const TagVar& source) {
    if (this == &source || readOnly_) return;
    // Same map on both sides: no acquire and no detach, so the count is left as it is and never
    // passes through zero.
    const bool sameMap = type_ == kTypeMap && source.type_ == kTypeMap && map_ == source.map_;
    // Acquired before the old map goes, since the source may be an element of the map this cell
    // releases.
    if (source.type_ == kTypeMap && !sameMap) TagMapObject::Instance().Acquire(source.map_);
    const int held = sameMap ? 0 : DetachMap();
    if (source.type_ == kTypeString) {
        // A string's bytes are copied while the source is still alive; the integer field becomes
        // length + 1, and the float, map and function fields keep their old values.
        ReplaceBytes(source.text_, static_cast<size_t>(source.int_ - 1));
    } else {
        int_ = source.int_;
        float_ = source.float_;
        map_ = source.map_;
        function_ = source.function_;
    }
    // The type is written last; for a map source the cell now names source.map_ with the reference
    // taken above.
    type_ = source.type_;
    ReleaseMap(held);
}

// ---- definitions

void TagVar::DefineInt(std::string_view name, const char* description, int32_t value,
                       bool readOnly) {
    SetName(name);
    SetDescription(description);
    // Read-only is cleared so the Set call is not ignored, then set as requested; this lets a
    // definition overwrite a constant.
    readOnly_ = false;
    SetInt(value);
    readOnly_ = readOnly;
}

void TagVar::DefineFloat(std::string_view name, const char* description, double value,
                         bool readOnly) {
    SetName(name);
    SetDescription(description);
    readOnly_ = false;
    SetFloat(value);
    readOnly_ = readOnly;
}

void TagVar::DefineText(std::string_view name, const char* description, const char* text,
                        bool readOnly) {
    SetName(name);
    SetDescription(description);
    readOnly_ = false;
    SetText(text);
    readOnly_ = readOnly;
}

void TagVar::DefineFunction(std::string_view name, const char* description,
                            ScriptFunction* function, bool readOnly) {
    SetName(name);
    SetDescription(description);
    readOnly_ = false;
    // SetNull releases any held map and clears the fields before the type becomes function.
    SetNull();
    type_ = kTypeFunction;
    function_ = function;
    readOnly_ = readOnly;
}

// ---- conversions

int32_t TagVar::ToIntOtherType() const {
    switch (type_) {
        case kTypeInt:
            return int_;
        case kTypeFloat:
            return FloatToInt32(float_);
        case kTypeString:
            // The leading decimal integer: "42px" gives 42, "x" gives 0.
            return TextToInt32(text_);
        case kTypeMap:
            // A map converts to its handle number.
            return map_;
        default:
            // NULL and function give 0.
            return 0;
    }
}

double TagVar::ToFloat() const {
    switch (type_) {
        case kTypeInt:
            return int_;
        case kTypeFloat:
            return float_;
        case kTypeString:
            // strtod reads the leading number; text with none gives 0.0.
            return std::strtod(text_, nullptr);
        case kTypeMap:
            return map_;
        default:
            return 0.0;
    }
}

std::string TagVar::ToText(bool quoted) const {
    std::string out;
    AppendText(out, quoted);
    return out;
}

void TagVar::AppendText(std::string& out, bool quoted) const {
    switch (type_) {
        case kTypeString:
            if (quoted) out += '"';
            out.append(Bytes());
            if (quoted) out += '"';
            break;
        case kTypeInt:
            out += std::to_string(int_);
            break;
        case kTypeFloat:
            AppendFloatText(out, float_);
            break;
        case kTypeFunction:
            out += "function ";
            // A function value with no pointer prints just "function ".
            if (function_ != nullptr) out += function_->FunctionName();
            break;
        case kTypeMap:
            TagMapObject::Instance().AppendTextForm(map_, out);
            break;
        default:
            out += "NULL";
            break;
    }
}

int TagVar::Length() const {
    switch (type_) {
        case kTypeString:
            // A string's length is its integer field minus one; the guard gives 0 when the field
            // is not above 1.
            return int_ > 1 ? int_ - 1 : 0;
        case kTypeMap: {
            const int size = TagMapObject::Instance().Size(map_);
            // A negative size from the registry counts as 0.
            return size < 0 ? 0 : size;
        }
        default:
            return 4;
    }
}

// ---- map elements

TagVar& TagVar::Element(const TagVar& key) {
    // A read-only cell must not become a map, so the write goes to the shared NULL cell.
    if (readOnly_) return TagMapObject::NullCell();
    TagMapObject& registry = TagMapObject::Instance();
    if (type_ != kTypeMap) {
        // The key may be this very cell (a[a] = ...): read it before the
        // cell turns into a map.
        if (&key == this) {
            // The copy has its own address, so the recursive call takes the other path and turns
            // this cell into a map.
            const TagVar keyCopy(key);
            return Element(keyCopy);
        }
        // The registry's new map starts with no references; SetMap takes the one this cell holds.
        SetMap(registry.Create());
    }
    TagVar* element = registry.ElementForWrite(map_, key);
    return element != nullptr ? *element : TagMapObject::NullCell();
}

const TagVar& TagVar::ElementForRead(const TagVar& key) const {
    if (type_ != kTypeMap) return TagMapObject::NullCell();
    const TagVar* element = TagMapObject::Instance().ElementForRead(map_, key);
    return element != nullptr ? *element : TagMapObject::NullCell();
}

const char* TagVar::TypeName(int type) {
    switch (type) {
        case kTypeNull:
            return "空";
        case kTypeString:
            return "字符串";
        case kTypeInt:
            return "整型";
        case kTypeFloat:
            return "浮点型";
        case kTypeMap:
            return "字典(数组)型";
        case kTypeFunction:
            return "函数型";
        default:
            return "未知类型";
    }
}

// ---- comparisons

bool VarEqual(const TagVar& a, const TagVar& b) {
    const int ta = a.Type();
    const int tb = b.Type();
    // Two NULLs are equal; a NULL or a function never equals a value of another type.
    if (ta == kTypeNull && tb == kTypeNull) return true;
    if (ta != tb &&
        (ta == kTypeNull || tb == kTypeNull || ta == kTypeFunction || tb == kTypeFunction)) {
        return false;
    }
    // Any float side compares as floats: integer 2 equals float 2.0, and string "2.5" equals float
    // 2.5.
    if (ta == kTypeFloat || tb == kTypeFloat) return a.ToFloat() == b.ToFloat();
    // Otherwise any integer side compares as integers: string "12abc" equals integer 12, and a map
    // equals an integer that matches its handle number.
    if (ta == kTypeInt || tb == kTypeInt) return a.ToInt() == b.ToInt();
    // The remaining pairs of different types, such as a map and a string, are unequal.
    if (ta != tb) return false;
    switch (ta) {
        case kTypeMap:
            // Maps are equal only when both cells share one map.
            return a.MapHandle() == b.MapHandle();
        case kTypeString:
            return std::strcmp(a.Text(), b.Text()) == 0;
        case kTypeFunction:
            return a.Function() == b.Function();
        default:
            return false;
    }
}

// One rule for > and <: order > 0 asks whether a is greater, < 0 whether a
// is less.
static bool VarOrdered(const TagVar& a, const TagVar& b, int order) {
    const int ta = a.Type();
    const int tb = b.Type();
    // The same numeric promotion as VarEqual; a NULL against a number converts to 0, so NULL < 1
    // holds.
    if (ta == kTypeFloat || tb == kTypeFloat) {
        return order > 0 ? a.ToFloat() > b.ToFloat() : a.ToFloat() < b.ToFloat();
    }
    if (ta == kTypeInt || tb == kTypeInt) {
        return order > 0 ? a.ToInt() > b.ToInt() : a.ToInt() < b.ToInt();
    }
    int cmp;
    if (ta == kTypeMap && tb == kTypeMap) {
        // Two maps are ordered by element count.
        cmp = a.Length() - b.Length();
    } else if (ta == kTypeString && tb == kTypeString) {
        cmp = std::strcmp(a.Text(), b.Text());
    } else {
        // Any other pair (two NULLs, a map with a string, functions) is neither greater nor less.
        return false;
    }
    return order > 0 ? cmp > 0 : cmp < 0;
}

bool VarGreater(const TagVar& a, const TagVar& b) {
    return VarOrdered(a, b, 1);
}

bool VarLess(const TagVar& a, const TagVar& b) {
    return VarOrdered(a, b, -1);
}

// ---- number helpers

int32_t FloatToInt32(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kTwo63 = 9223372036854775808.0;
    int64_t truncated;
    // Bounds are checked before the cast because converting a double outside the int64 range is
    // undefined; -2^63 itself converts exactly.
    if (value >= kTwo63) {
        truncated = std::numeric_limits<int64_t>::max();
    } else if (value < -kTwo63) {
        truncated = std::numeric_limits<int64_t>::min();
    } else {
        truncated = static_cast<int64_t>(value);
    }
    // Keeps the low 32 bits: 3e9 truncates to 3000000000, whose low 32 bits read as -1294967296.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(truncated)));
}

void AppendFloatText(std::string& out, double value) {
    // "%f" of the largest double needs 317 characters.
    char buffer[400];
    int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    if (n < 0) return;
    // A result longer than the buffer is clamped to the bytes actually written.
    size_t length =
        static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
    // Only text with a point loses trailing zeros, so "inf" and "nan" stay whole; 2.5 prints as
    // "2.500000" and becomes "2.5".
    if (std::memchr(buffer, '.', length) != nullptr) {
        while (length > 0 && buffer[length - 1] == '0')
            --length;
    }
    out.append(buffer, length);
}

}  // namespace engine
