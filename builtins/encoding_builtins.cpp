// Text encodings: StrToUnicode( and UnicodeToStr(, between the system code
// page (GBK) and UTF-16 little-endian, UTF-8, UTF-7, percent-encoding and
// Base64.
//
// Modes: 0 (and any other number) UTF-16LE, 1 UTF-8, 2 UTF-7, 3 percent,
// 4 Base64. Texts are read as zero-terminated, except that Base64 encoding
// takes every stored byte and UTF-16 decoding every stored byte pair.
#include <cstdint>
#include <string>
#include <string_view>

#include "builtins/builtin_oper.h"
#include "platform/code_page.h"

namespace builtins {
namespace {

using engine::TagVar;
using platform::GbkToUtf16;
using platform::Utf16FromLeBytes;
using platform::Utf16LeBytes;
using platform::Utf16ToGbk;
using platform::Utf16ToUtf7;
using platform::Utf16ToUtf8;
using platform::Utf7ToUtf16;
using platform::Utf8ToUtf16;

// The switches treat every value other than 1 to 4 as kUtf16, negatives included.
enum Mode : int32_t { kUtf16 = 0, kUtf8 = 1, kUtf7 = 2, kPercent = 3, kBase64 = 4 };

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The kept characters are printable ASCII from '!' to '~' except '%' and '+'. Space, control bytes
// and every byte from 0x80 up are escaped.
bool KeptByPercent(unsigned char c) {
    return (c >= 0x21 && c <= 0x24) || (c >= 0x26 && c <= 0x2A) || (c >= 0x2C && c <= 0x7E);
}

std::string PercentEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Three output bytes per input byte is the most an all-escaped text needs.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (KeptByPercent(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High nibble then low nibble in upper case, so a space becomes "%20" and the byte
            // 0xB0 becomes "%B0".
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0x0F]);
        }
    }
    return out;
}

int HexDigitValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// A '%' without two hexadecimal digits after it is kept as it is.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The test needs both digits to lie inside the text, so a trailing "%4" is copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexDigitValue(text[i + 1]);
            const int lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%41" gives 'A'. The i += 2 together with the loop's ++i steps past both digits.
                out.push_back(static_cast<char>(hi << 4 | lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Each started group of three bytes produces four characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indices into the alphabet.
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64Alphabet[v >> 18 & 63]);
        out.push_back(kBase64Alphabet[v >> 12 & 63]);
        out.push_back(kBase64Alphabet[v >> 6 & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    // A tail of one byte gives two characters and "==", and a tail of two bytes gives three
    // characters and "=". For example, "M" (0x4D) gives indices 19 and 16, which is "TQ==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kBase64Alphabet[v >> 18 & 63]);
        out.push_back(kBase64Alphabet[v >> 12 & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[v >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// A character outside the alphabet counts as zero bits.
uint32_t Base64Value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return static_cast<uint32_t>(ch - 'A');
    if (ch >= 'a' && ch <= 'z') return static_cast<uint32_t>(ch - 'a' + 26);
    if (ch >= '0' && ch <= '9') return static_cast<uint32_t>(ch - '0' + 52);
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    // The '=' padding maps to zero here too, so padded positions add only zero bits.
    return 0;
}

// The caller has checked that the length is a multiple of 4.
std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const uint32_t v = Base64Value(text[i]) << 18 | Base64Value(text[i + 1]) << 12 |
                           Base64Value(text[i + 2]) << 6 | Base64Value(text[i + 3]);
        size_t count = 3;
        // Padding shortens only the last group. For example, "TQ==" rebuilds 0x4D0000 and keeps
        // one byte, "M". An '=' in an earlier group decodes as zero bits and keeps all three
        // bytes.
        if (i + 4 == text.size() && text[i + 3] == '=') count = text[i + 2] == '=' ? 1 : 2;
        const char group[3] = {static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
                               static_cast<char>(v & 0xFF)};
        out.append(group, count);
    }
    return out;
}

// The text a conversion reads: a string up to its first zero, any other
// value in its text form.
std::string ConvertedText(const TagVar& cell) {
    if (IsText(cell)) return std::string(CText(cell));
    return cell.ToText();
}

// What the script sees of a converted text: it ends at its first zero.
std::string UpToZero(std::string text) {
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

// StrToUnicode(s, mode, out)
class TagStrToUnicode : public BuiltinOper {
  public:
    TagStrToUnicode(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const TagVar& s = Arg(0);
        const int32_t mode = Arg(1).ToInt();
        TagVar& out = Arg(2);
        // A read-only output refuses with -100 before any conversion.
        if (out.IsReadOnly()) return -100;
        // For a string holding a zero byte, Base64 encodes the bytes after the zero too, while the
        // other modes stop at it.
        const std::string text = mode == kBase64 ? TextOf(s) : ConvertedText(s);
        // An empty input returns 0 and leaves out untouched.
        if (text.empty()) return 0;
        std::string encoded;
        int result;
        // Only UTF-8 and UTF-7 count one more than the stored bytes. For example, "AB" gives 3 in
        // mode 1, 4 in mode 0 (four UTF-16 bytes) and 4 in mode 4 ("QUI=").
        switch (mode) {
            case kUtf8:
                encoded = Utf16ToUtf8(GbkToUtf16(text));
                result = static_cast<int>(encoded.size()) + 1;  // with its zero
                break;
            case kUtf7:
                encoded = Utf16ToUtf7(GbkToUtf16(text));
                result = static_cast<int>(encoded.size()) + 1;
                break;
            case kPercent:
                encoded = PercentEncode(text);
                result = static_cast<int>(encoded.size());
                break;
            case kBase64:
                encoded = Base64Encode(text);
                result = static_cast<int>(encoded.size());
                break;
            default:
                encoded = Utf16LeBytes(GbkToUtf16(text));
                result = static_cast<int>(encoded.size());
                break;
        }
        // The limit is checked on the finished encoding; on refusal out keeps its old value.
        if (encoded.size() > MaxProducedText())
            return RefuseTextTooLong("StrToUnicode(", encoded.size());
        out.SetBytes(encoded.data(), encoded.size());
        return result;
    }
};

// UnicodeToStr(mode, s, out)
class TagUnicodeToStr : public BuiltinOper {
  public:
    TagUnicodeToStr(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const int32_t mode = Arg(0).ToInt();
        const TagVar& s = Arg(1);
        std::string decoded;
        switch (mode) {
            case kPercent:
                decoded = PercentDecode(ConvertedText(s));
                break;
            case kBase64: {
                const std::string text = ConvertedText(s);
                // A length that is not a multiple of 4 answers -1 and leaves out unchanged. An
                // empty text passes the check and yields an empty result.
                if (text.size() % 4 != 0) return -1;
                decoded = Base64Decode(text);
                break;
            }
            case kUtf8:
            case kUtf7: {
                const std::string text = ConvertedText(s);
                std::u16string units = mode == kUtf8 ? Utf8ToUtf16(text) : Utf7ToUtf16(text);
                // Nothing decoded: the bytes are UTF-16 after all.
                if (units.empty() || units[0] == u'\0') units = Utf16FromLeBytes(TextOf(s));
                // UTF-8 and UTF-7 results are cut at the first zero, as UTF-16 results are;
                // percent and Base64 results are not.
                decoded = UpToZero(Utf16ToGbk(units));
                break;
            }
            default:
                // Modes 0 and any unknown number read every stored byte pair as one UTF-16
                // little-endian unit.
                decoded = UpToZero(Utf16ToGbk(Utf16FromLeBytes(TextOf(s))));
                break;
        }
        // The result is the number of bytes stored, zero bytes from percent or Base64 decoding
        // included.
        Arg(2).SetBytes(decoded.data(), decoded.size());
        return static_cast<int>(decoded.size());
    }
};

// Both names keep their opening parenthesis and are registered during static initialisation
// through kRegistrar.
const engine::BuiltinEntry kEntries[] = {
    {"StrToUnicode(", &engine::MakeBuiltin<TagStrToUnicode>},
    {"UnicodeToStr(", &engine::MakeBuiltin<TagUnicodeToStr>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
