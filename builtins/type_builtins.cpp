// Type tests, number conversions and map enumeration: Type(, Int(, Float(,
// Str(, Hex( and GetMapItem(.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builtins/builtin_oper.h"
#include "engine/map_registry.h"

namespace builtins {
namespace {

using engine::TagVar;

bool IsHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(unsigned char c) {
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// A hexadecimal number as the C library's "%X" scan reads it: optional white
// space and sign, an optional "0x", hex digits. Keeps the low 32 bits; no
// digits give 0.
int32_t ScanHex(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHexDigit(p[2])) p += 2;
    uint32_t value = 0;
    for (; IsHexDigit(*p); ++p)
        value = (value << 4) | HexValue(*p);
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

// Formats with a width and a precision, or refuses when the text would pass
// the bound. The size is worked out from the widest "%f" text: sign, 309
// integer digits, the point and the precision.
bool FormatNumber(double value, int32_t width, int32_t precision, std::string& out) {
    const int64_t widthAbs = width < 0 ? -static_cast<int64_t>(width) : width;
    const int64_t digits = 311 + (precision < 0 ? 6 : static_cast<int64_t>(precision));
    const int64_t bound = widthAbs > digits ? widthAbs : digits;
    if (bound > static_cast<int64_t>(MaxProducedText())) {
        engine::ReportTextTooLong("Str(", static_cast<size_t>(bound));
        return false;
    }
    std::vector<char> buffer(static_cast<size_t>(bound) + 1);
    const int n =
        width != 0 ? std::snprintf(buffer.data(), buffer.size(), "%*.*f", width, precision, value)
                   : std::snprintf(buffer.data(), buffer.size(), "%.*f", precision, value);
    if (n < 0) return false;
    out.assign(buffer.data(), std::min(static_cast<size_t>(n), buffer.size() - 1));
    return true;
}

// Type(v, out)
class TagType : public BuiltinOper {
  public:
    TagType(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const int type = Arg(0).Type();
        Arg(1).SetInt(type);
        return type;
    }
};

// Int(v, out)
class TagInt : public BuiltinOper {
  public:
    TagInt(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const TagVar& v = Arg(0);
        int32_t value;
        if (v.Type() == engine::kTypeString && v.IntField() >= 3 && v.Text()[0] == '0' &&
            (v.Text()[1] == 'x' || v.Text()[1] == 'X')) {
            value = ScanHex(v.Text() + 2);
        } else {
            value = v.ToInt();  // floats truncate, texts read as atol
        }
        Arg(1).SetInt(value);
        return value;
    }
};

// Float(v, out), kind 'v'
class TagFloat : public ValueBuiltinOper {
  public:
    TagFloat(engine::BuiltinArgs args, engine::TagTelBasic*) : ValueBuiltinOper(args) {}
    int Run() override {
        const TagVar& v = Arg(0);
        double value;
        if (v.Type() == engine::kTypeString) {
            // Thousands separators are dropped from the first 80 bytes.
            std::string digits;
            for (char c : CText(v).substr(0, 80))
                if (c != ',') digits.push_back(c);
            value = std::strtod(digits.c_str(), nullptr);
        } else {
            value = v.ToFloat();
        }
        Arg(1).SetFloat(value);
        value_.SetFloat(value);
        return engine::FloatToInt32(value);
    }
};

// Str(v, width, precision, out), kind 'v'
class TagStr : public ValueBuiltinOper {
  public:
    TagStr(engine::BuiltinArgs args, engine::TagTelBasic*) : ValueBuiltinOper(args) {}
    int Run() override {
        const TagVar& v = Arg(0);
        std::string text;
        switch (v.Type()) {
            case engine::kTypeString:
            case engine::kTypeMap:
            case engine::kTypeFunction:
                text = TextOf(v);
                break;
            default:
                if (!FormatNumber(v.ToFloat(), Arg(1).IntField(), Arg(2).IntField(), text)) {
                    value_.SetText("");
                    return kResultTooLong;
                }
                break;
        }
        Arg(3).SetBytes(text.data(), text.size());
        value_.SetBytes(text.data(), text.size());
        return 0;
    }
};

// Hex(v, width, out)
class TagHex : public BuiltinOper {
  public:
    TagHex(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const auto value = static_cast<uint32_t>(Arg(0).ToInt());
        const int32_t width = Arg(1).IntField();
        const int64_t widthAbs = width < 0 ? -static_cast<int64_t>(width) : width;
        if (widthAbs > static_cast<int64_t>(MaxProducedText()))
            return RefuseTextTooLong("Hex(", static_cast<size_t>(widthAbs));
        std::vector<char> buffer(static_cast<size_t>(widthAbs > 8 ? widthAbs : 8) + 1);
        const int n = width != 0 ? std::snprintf(buffer.data(), buffer.size(), "%0*x", width, value)
                                 : std::snprintf(buffer.data(), buffer.size(), "%x", value);
        if (n < 0) return kResultTooLong;
        Arg(2).SetBytes(buffer.data(), std::min(static_cast<size_t>(n), buffer.size() - 1));
        return 0;
    }
};

// GetMapItem(map, index, keyOut, valueOut)
class TagGetMapItem : public BuiltinOper {
  public:
    TagGetMapItem(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const TagVar& map = Arg(0);
        if (map.Type() != engine::kTypeMap) return -1;
        return engine::TagMapObject::Instance().EntryAt(map.MapHandle(), Arg(1).ToInt(), Arg(2),
                                                        Arg(3));
    }
};

// The type tests and conversions read and write their argument cells alone: quick
// built-ins, which the lowered run loop runs in place. GetMapItem( goes through the map
// registry's enumeration and stays general.
const engine::BuiltinEntry kEntries[] = {
    {"Type(", &engine::MakeQuickBuiltin<TagType>},
    {"Int(", &engine::MakeQuickBuiltin<TagInt>},
    {"Float(", &engine::MakeQuickBuiltin<TagFloat>},
    {"Str(", &engine::MakeQuickBuiltin<TagStr>},
    {"Hex(", &engine::MakeQuickBuiltin<TagHex>},
    {"GetMapItem(", &engine::MakeBuiltin<TagGetMapItem>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
