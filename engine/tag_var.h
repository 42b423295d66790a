// TagVar: the script value cell. Every variable, pooled constant, system
// variable, expression temporary, parameter and map element is one of these.
//
// A cell is dynamically typed (NULL, string, integer, float, map, function).
// Strings are byte strings (GBK) with a stored length: the integer field of a
// string cell is its length + 1 and the text buffer always ends with a zero at
// index integer - 1, so a string may hold zero bytes. Short texts live in an
// inline buffer: every temporary of every expression is a TagVar, and most
// of their texts never touch the heap.
//
// Maps are shared by reference: a map cell holds only a handle into the
// process-wide registry (engine/map_registry.h); Assign() keeps the map's
// reference count. Destroying a cell does not release its map: the owner of
// the cell sets it to NULL or integer 0 first (end of a run, map destruction).
//
// Read-only cells (constants, system variables) ignore every write.
//
// Threading: a cell belongs to the thread of the line whose interpreter owns
// it; nothing here locks except the registry calls for maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

// A function value refers to the interpreter instance of a script function.
// The interpreter implements this; a value needs only the function's name.
class TagTelBasic;
class ScriptFunction {
  public:
    virtual const char* FunctionName() const = 0;
    // The interpreter instance that runs the function; null for a value
    // that names a function without one.
    virtual TagTelBasic* Instance() { return nullptr; }

  protected:
    ~ScriptFunction() = default;
};

// Type codes of a cell; the numbers are visible to scripts and the debugger.
enum VarType : int {
    kTypeNull = 0,
    kTypeString = 1,
    kTypeInt = 2,
    kTypeFloat = 3,
    kTypeMap = 4,
    kTypeFunction = 5,
};

class TagVar {
  public:
    TagVar();
    ~TagVar();
    // An independent cell with the same name, description, read-only byte,
    // type and value; a map handle is copied without touching its count.
    TagVar(const TagVar& other);
    // Takes over the other cell's value (a held map reference moves with it);
    // the other cell is left NULL. Used when cells are built inside containers.
    TagVar(TagVar&& other) noexcept;
    // Script assignment has its own rules: use Assign().
    TagVar& operator=(const TagVar&) = delete;
    TagVar& operator=(TagVar&&) = delete;

    // ---- fields
    const char* Name() const { return name_.c_str(); }
    std::string_view NameView() const { return name_; }
    void SetName(std::string_view name) { name_.assign(name); }
    const char* Description() const { return description_; }
    void SetDescription(const char* description);  // copied; null clears it
    // A description the program keeps for its whole life (a literal): not copied.
    void SetLastingDescription(const char* description);
    bool IsReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    int Type() const { return type_; }
    // The text buffer, always zero-terminated (a single zero for non-strings
    // that never held text; an old text may remain after a type change).
    const char* Text() const { return text_; }
    // The raw integer field: the value of an integer, length + 1 for a string.
    int32_t IntField() const { return int_; }
    double FloatField() const { return float_; }
    int MapHandle() const { return map_; }
    ScriptFunction* Function() const { return function_; }
    // The stored bytes of a string (without the terminating zero); empty for
    // every other type.
    std::string_view Bytes() const;

    // ---- writes; each is ignored when the cell is read-only. A map held
    // before the write is released (the cell stops referring to it).
    void SetText(const char* text);
    void SetBytes(const char* data, size_t count);
    // Appends count bytes to a string cell in place (data may lie inside the
    // cell's own text); the buffer grows geometrically, so building a long
    // text by repeated appends costs linear time. Ignored unless the cell is
    // a writable string.
    void AppendBytes(const char* data, size_t count);
    void SetInt(int32_t value) {
        // An integer cell holds no map to release: the value is all that changes.
        if (type_ == kTypeInt) [[likely]] {
            if (!readOnly_) [[likely]]
                int_ = value;
            return;
        }
        SetIntChangingType(value);
    }
    void SetFloat(double value);
    void SetNull();
    // Makes the cell hold the map handle and acquires one reference to it
    // (the maps made by the registry start with none).
    void SetMap(int handle);
    // Script assignment: target <- source, with map reference counting.
    void Assign(const TagVar& source) {
        // A number or NULL into a cell that holds no map: the fields are all.
        if (source.type_ != kTypeString && source.type_ != kTypeMap && type_ != kTypeMap) {
            if (readOnly_) return;
            int_ = source.int_;
            float_ = source.float_;
            map_ = source.map_;
            function_ = source.function_;
            type_ = source.type_;
            return;
        }
        AssignAnyTypes(source);
    }

    // ---- conversions; they never change the cell and never fail.
    int32_t ToInt() const { return type_ == kTypeInt ? int_ : ToIntOtherType(); }
    double ToFloat() const;
    std::string ToText(bool quoted = false) const;
    // Appends the text form to out (used by map printing and concatenation);
    // a string appends all its stored bytes, zeros included.
    void AppendText(std::string& out, bool quoted = false) const;
    // String: text length; map: element count; any other type: 4.
    int Length() const;

    // ---- map elements
    // The element for key, making this cell a map and creating the element
    // as needed; on a read-only cell the shared NULL cell (the write is lost).
    TagVar& Element(const TagVar& key);
    // The element for key, or the shared NULL cell when this cell is not a
    // map or has no such key. Never creates anything.
    const TagVar& ElementForRead(const TagVar& key) const;

    // ---- definitions: set name, description and read-only byte and replace
    // the previous value (even when the cell was read-only before).
    void DefineInt(std::string_view name, const char* description, int32_t value, bool readOnly);
    void DefineFloat(std::string_view name, const char* description, double value, bool readOnly);
    void DefineText(std::string_view name, const char* description, const char* text,
                    bool readOnly);
    void DefineFunction(std::string_view name, const char* description, ScriptFunction* function,
                        bool readOnly);

    // The debugger's name of a type code ("未知类型" for an unknown code).
    static const char* TypeName(int type);

  private:
    static constexpr size_t kInlineText = 24;

    void SetIntChangingType(int32_t value);
    void AssignAnyTypes(const TagVar& source);
    int32_t ToIntOtherType() const;
    void ReplaceBytes(const char* data, size_t count);
    // The handle of a held map (0 when none), which the caller releases with
    // ReleaseMap once the new value is in place: the old map may own the
    // bytes being copied, or even this cell.
    int DetachMap();
    static void ReleaseMap(int handle);
    void ResetTextToEmpty();

    std::string name_;
    const char* description_ = nullptr;  // a copy of its own when ownsDescription_
    char* text_;         // inline_ or a heap buffer of capacity_ bytes
    uint32_t capacity_;  // bytes available at text_
    int32_t int_ = 0;
    double float_ = 0.0;
    int map_ = 0;
    ScriptFunction* function_ = nullptr;
    int type_ = kTypeNull;
    bool readOnly_ = false;
    bool ownsDescription_ = false;
    char inline_[kInlineText];
};

// Comparison rules of the language (==, !=, >, <, >=, <=, switch/case).
bool VarEqual(const TagVar& a, const TagVar& b);
bool VarGreater(const TagVar& a, const TagVar& b);
bool VarLess(const TagVar& a, const TagVar& b);

// Float to 32-bit integer as the language converts: truncation toward zero,
// keeping the low 32 bits of the 64-bit truncation. NaN gives 0; values beyond
// the 64-bit range saturate to INT64_MIN/INT64_MAX before the low 32 bits are
// taken (so +inf gives -1 and -inf gives 0).
int32_t FloatToInt32(double value);

// The float text form: "%f", then trailing zeros after a point removed (the
// point stays: 3.0 gives "3.").
void AppendFloatText(std::string& out, double value);

}  // namespace engine
