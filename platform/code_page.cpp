// iconv-based conversions with replacement of undecodable input.
#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr const char* kGbk = "GBK";
constexpr const char* kUtf16 = "UTF-16LE";
constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kUtf7 = "UTF-7";

// The descriptors this thread has opened, one per encoding pair; closed when
// the thread ends.
class IconvCache {
  public:
    ~IconvCache() {
        for (Entry& e : entries_)
            if (e.cd != reinterpret_cast<iconv_t>(-1)) iconv_close(e.cd);
    }

    // A descriptor in its initial shift state, or (iconv_t)-1 when the pair
    // is not supported by the C library.
    iconv_t Get(const char* from, const char* to) {
        for (Entry& e : entries_) {
            if (e.from == from && e.to == to) {
                if (e.cd != reinterpret_cast<iconv_t>(-1))
                    iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        }
        entries_.push_back({from, to, iconv_open(to, from)});
        return entries_.back().cd;
    }

  private:
    struct Entry {
        const char* from;
        const char* to;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
};

IconvCache& Cache() {
    thread_local IconvCache cache;
    return cache;
}

// Bytes to step over at an undecodable place: one code unit, or both units
// of a surrogate pair (a character the target cannot show is replaced once).
size_t SkipLength(const char* src, size_t left, size_t unit) {
    if (left < unit) return left;
    if (unit == 2 && left >= 4) {
        const unsigned hi = static_cast<unsigned char>(src[1]);
        const unsigned lo = static_cast<unsigned char>(src[3]);
        if (hi >= 0xD8 && hi <= 0xDB && lo >= 0xDC && lo <= 0xDF) return 4;
    }
    return unit;
}

// Converts in from one encoding to another. unit is the size of one code
// unit of the source (1 or 2): an undecodable unit is skipped and the
// replacement (already in the target encoding) is written in its place.
std::string Convert(std::string_view in, const char* from, const char* to, size_t unit,
                    std::string_view replacement) {
    std::string out;
    if (in.empty()) return out;
    iconv_t cd = Cache().Get(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    out.reserve(in.size() * 2 + 16);
    char buffer[4096];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    bool flushed = false;
    while (!flushed) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t rc;
        if (srcLeft > 0) {
            rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        } else {
            // Ends a pending shift sequence (UTF-7 closes its base64 run here).
            rc = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
            if (rc != static_cast<size_t>(-1)) flushed = true;
        }
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if ((errno == EILSEQ || errno == EINVAL) && srcLeft > 0) {
            // Undecodable input, or a sequence cut short at the end.
            const size_t skip = SkipLength(src, srcLeft, unit);
            src += skip;
            srcLeft -= skip;
            // A pending shift state is written out first (an encoder in the
            // middle of a UTF-7 base64 run closes it).
            dst = buffer;
            dstLeft = sizeof buffer;
            iconv(cd, nullptr, nullptr, &dst, &dstLeft);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            out.append(replacement);
            continue;
        }
        break;  // no other error is documented; keep what was converted
    }
    return out;
}

const std::string& Utf16Replacement() {
    static const std::string r("\xFD\xFF", 2);  // U+FFFD in UTF-16LE
    return r;
}

}  // namespace

std::string Utf16LeBytes(std::u16string_view units) {
    std::string bytes;
    bytes.resize(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    return bytes;
}

std::u16string Utf16FromLeBytes(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return units;
}

std::u16string GbkToUtf16(std::string_view gbk) {
    return Utf16FromLeBytes(Convert(gbk, kGbk, kUtf16, 1, Utf16Replacement()));
}

std::string Utf16ToGbk(std::u16string_view units) {
    // "//TRANSLIT" is not used: an unmappable character must become exactly
    // one '?', never a spelled-out approximation.
    return Convert(Utf16LeBytes(units), kUtf16, kGbk, 2, "?");
}

std::string Utf16ToUtf8(std::u16string_view units) {
    return Convert(Utf16LeBytes(units), kUtf16, kUtf8, 2, "\xEF\xBF\xBD");
}

std::string Utf16ToUtf7(std::u16string_view units) {
    return Convert(Utf16LeBytes(units), kUtf16, kUtf7, 2, "+//0-");
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    return Utf16FromLeBytes(Convert(utf8, kUtf8, kUtf16, 1, Utf16Replacement()));
}

std::u16string Utf7ToUtf16(std::string_view utf7) {
    return Utf16FromLeBytes(Convert(utf7, kUtf7, kUtf16, 1, Utf16Replacement()));
}

std::string GbkToUtf8(std::string_view gbk) {
    return Utf16ToUtf8(GbkToUtf16(gbk));
}

bool NamesUtf8Charset(std::string_view name) {
    std::string plain;
    for (char c : name)
        if (c != '-' && c != '_') plain += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return plain == "UTF8";
}

size_t FirstInvalidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return i;
        }
        if (i + length > n || p[i + 1] < low || p[i + 1] > high) return i;
        for (size_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return i;
        i += length;
    }
    return std::string_view::npos;
}

}  // namespace platform
