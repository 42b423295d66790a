// Text inspection and small text edits: Strlen(, Len(, Strstr(, StrstrEx(,
// Strcmp(, Asc(, Substr(, Chr(, Trim(, Upper( and Lower(.
//
// Search and comparison read texts as zero-terminated, the way scripts see
// them; a number or NULL passed where a text is expected is read in its text
// form.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "builtins/builtin_oper.h"
#include "builtins/gbk_text.h"

namespace builtins {
namespace {

using engine::TagVar;

// The text a search or comparison works on.
std::string SearchText(const TagVar& cell) {
    if (IsText(cell)) return std::string(CText(cell));
    return cell.ToText();
}

int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Three-way comparison of zero-terminated byte texts, at most limit bytes.
int CompareBytes(std::string_view a, std::string_view b, size_t limit) {
    for (size_t i = 0; i < limit; ++i) {
        const int ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const int cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

// Strlen(v, out), Len(v, out)
class TagStrlen : public BuiltinOper {
  public:
    TagStrlen(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const int length = Arg(0).Length();
        Arg(1).SetInt(length);
        return length;
    }
};

// Strstr(s, sub, out)
class TagStrstr : public BuiltinOper {
  public:
    TagStrstr(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const std::string s = SearchText(Arg(0));
        const size_t at = s.find(SearchText(Arg(1)));
        const int position = at == std::string::npos ? 0 : static_cast<int>(at) + 1;
        Arg(2).SetInt(position);
        return position;
    }
};

// StrstrEx(s, from, sub, out)
class TagStrstrEx : public BuiltinOper {
  public:
    TagStrstrEx(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const TagVar& s = Arg(0);
        const int32_t from = Arg(1).ToInt();
        if (!IsText(s) || from < 0 || from >= s.IntField()) return 0;
        // From a start past an embedded zero the search reads up to the
        // next zero, as the C search does.
        const std::string rest(s.Text() + from);
        const size_t at = rest.find(SearchText(Arg(2)));
        const int position = at == std::string::npos ? 0 : from + static_cast<int>(at) + 1;
        Arg(3).SetInt(position);
        return position;
    }
};

// Strcmp(a, b, n, nocase)
class TagStrcmp : public BuiltinOper {
  public:
    TagStrcmp(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const TagVar& a = Arg(0);
        const TagVar& b = Arg(1);
        const int32_t n = Arg(2).ToInt();
        const bool noCase = Arg(3).ToInt() != 0;
        std::string ta;
        std::string tb;
        size_t limit;
        if (n <= 0) {
            ta = SearchText(a);
            tb = SearchText(b);
            limit = std::max(ta.size(), tb.size()) + 1;
        } else {
            // The size counts the terminating zero, which takes part.
            if (!IsText(a) || !IsText(b) || a.IntField() < n || b.IntField() < n) return -2;
            ta = CText(a).substr(0, static_cast<size_t>(n));
            tb = CText(b).substr(0, static_cast<size_t>(n));
            limit = static_cast<size_t>(n);
        }
        if (noCase) {
            GbkAsciiLower(ta);
            GbkAsciiLower(tb);
        }
        return Sign(CompareBytes(ta, tb, limit));
    }
};

// Asc(s, pos, out)
class TagAsc : public BuiltinOper {
  public:
    TagAsc(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const TagVar& s = Arg(0);
        const int32_t pos = Arg(1).ToInt();
        if (!IsText(s) || pos < 0 || pos > s.Length()) return -1;
        const int byte = static_cast<unsigned char>(s.Text()[pos]);
        Arg(2).SetInt(byte);
        return byte;
    }
};

// Substr(s, start, len, out), kind 'v'
class TagSubstr : public ValueBuiltinOper {
  public:
    TagSubstr(engine::BuiltinArgs args, engine::TagTelBasic*) : ValueBuiltinOper(args) {}
    int Run() override {
        const TagVar& s = Arg(0);
        const int64_t start = Arg(1).IntField();
        int64_t count = Arg(2).IntField();
        const int64_t length = s.Length();
        if (IsText(s) && start >= 0 && start + count > length) count = length - start;
        if (!IsText(s) || start < 0 || count <= 0) {
            Arg(3).SetText("");
            value_.SetText("");
            return -2;
        }
        TagVar& out = Arg(3);
        const char* part = s.Text() + start;
        const size_t size = static_cast<size_t>(count);
        value_.SetBytes(part, size);
        // From the value: the out cell may be s itself.
        out.SetBytes(value_.Text(), size);
        return 0;
    }
};

// Chr(code, out), kind 'v'
class TagChr : public ValueBuiltinOper {
  public:
    TagChr(engine::BuiltinArgs args, engine::TagTelBasic*) : ValueBuiltinOper(args) {}
    int Run() override {
        const int32_t code = Arg(0).ToInt();
        const char byte = static_cast<char>(static_cast<uint32_t>(code) & 0xFF);
        const size_t count = byte == '\0' ? 0 : 1;
        Arg(1).SetBytes(&byte, count);
        value_.SetBytes(&byte, count);
        return code;
    }
};

// The checks shared by the in-place edits: -1 read-only, -2 not a text.
int InPlaceCheck(const TagVar& cell) {
    if (cell.IsReadOnly()) return -1;
    if (!IsText(cell)) return -2;
    return 0;
}

// Trim(var)
class TagTrim : public BuiltinOper {
  public:
    TagTrim(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        TagVar& var = Arg(0);
        if (const int rc = InPlaceCheck(var); rc != 0) return rc;
        const std::string_view text = var.Bytes();
        const size_t first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            var.SetText("");
            return 0;
        }
        const size_t last = text.find_last_not_of(" \t");
        const std::string trimmed(text.substr(first, last - first + 1));
        var.SetBytes(trimmed.data(), trimmed.size());
        return 0;
    }
};

// Upper(var), Lower(var): ASCII letters only, never a byte of a double-byte
// character.
template <bool kUpper>
class CaseOper : public BuiltinOper {
  public:
    using BuiltinOper::BuiltinOper;
    int Run() override {
        TagVar& var = Arg(0);
        if (const int rc = InPlaceCheck(var); rc != 0) return rc;
        std::string text(var.Bytes());
        if (kUpper) {
            GbkAsciiUpper(text);
        } else {
            GbkAsciiLower(text);
        }
        var.SetBytes(text.data(), text.size());
        return 0;
    }
};

class TagUpper : public CaseOper<true> {
  public:
    TagUpper(engine::BuiltinArgs args, engine::TagTelBasic*) : CaseOper(args) {}
};

class TagLower : public CaseOper<false> {
  public:
    TagLower(engine::BuiltinArgs args, engine::TagTelBasic*) : CaseOper(args) {}
};

// Each of these reads and writes its argument cells alone: quick built-ins,
// which the lowered run loop runs in place.
const engine::BuiltinEntry kEntries[] = {
    {"Strlen(", &engine::MakeQuickBuiltin<TagStrlen>},
    {"Len(", &engine::MakeQuickBuiltin<TagStrlen>},
    {"Strstr(", &engine::MakeQuickBuiltin<TagStrstr>},
    {"StrstrEx(", &engine::MakeQuickBuiltin<TagStrstrEx>},
    {"Strcmp(", &engine::MakeQuickBuiltin<TagStrcmp>},
    {"Asc(", &engine::MakeQuickBuiltin<TagAsc>},
    {"Substr(", &engine::MakeQuickBuiltin<TagSubstr>},
    {"Chr(", &engine::MakeQuickBuiltin<TagChr>},
    {"Trim(", &engine::MakeQuickBuiltin<TagTrim>},
    {"Upper(", &engine::MakeQuickBuiltin<TagUpper>},
    {"Lower(", &engine::MakeQuickBuiltin<TagLower>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
