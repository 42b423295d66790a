// The fax resource files from the T.4 tables and GNU Unifont.
#include "media/fax_resources.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "media/fax_code.h"
#include "media/fax_page.h"
#include "platform/code_page.h"
#include "platform/whole_file.h"

namespace media {
namespace {

// Passed to ReadWholeFile as the most bytes it reads from the .hex file: 64 << 20, that is 64 MiB.
constexpr size_t kMaxHexFile = size_t{64} << 20;
// GB2312 lead bytes taken into "hzk16": 0xF7 - 0xA1 + 1 = 87 rows of characters.
constexpr int kGbFirstLead = 0xA1, kGbLastLead = 0xF7;
// Trail bytes 0xA1 .. 0xFE give 94 positions in each row, so "hzk16" is 87 * 94 * 32 = 261696
// bytes.
constexpr int kGbRowChars = 94;

// Returns -1 for any character that is not a hex digit; callers treat that as a bad line.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The glyphs of a .hex file: code point to bitmap bytes (16 or 32).
using Glyphs = std::unordered_map<uint32_t, std::string>;

// Reads line by line and keeps a line only if it has 1 to 6 hex digits before the colon and
// exactly 32 or 64 hex digits after it. For example, "0041:" followed by 32 digits gives code 0x41
// and 16 bytes.
Glyphs ParseHex(const std::string& text) {
    Glyphs glyphs;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // Steps past the newline; on a last line without one, pos becomes text.size() + 1 and the
        // loop ends.
        pos = end + 1;
        // Strips the carriage return of CRLF files, so the digit count below still comes to 32 or
        // 64.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon > 6) continue;
        uint32_t code = 0;
        bool ok = true;
        // ok stops the loop at the first non-hex character, and the check below then skips the
        // line.
        for (size_t i = 0; i < colon && ok; ++i) {
            const int d = HexDigit(line[i]);
            ok = d >= 0;
            code = code * 16 + static_cast<uint32_t>(d);
        }
        const std::string_view bits = line.substr(colon + 1);
        if (!ok || (bits.size() != 32 && bits.size() != 64)) continue;
        std::string bytes;
        // bits.size() is even here, so bits[i + 1] is always inside the string.
        for (size_t i = 0; i < bits.size() && ok; i += 2) {
            const int hi = HexDigit(bits[i]), lo = HexDigit(bits[i + 1]);
            ok = hi >= 0 && lo >= 0;
            bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        // A code point that appears again replaces the glyph read earlier.
        if (ok) glyphs[code] = std::move(bytes);
    }
    return glyphs;
}

// The 32 bytes of a 16x16 cell for a glyph of either width.
std::string Cell16(const std::string& glyph) {
    // A 16x16 glyph already has the cell layout of two bytes a row.
    if (glyph.size() == 32) return glyph;
    std::string cell(32, '\0');
    for (int r = 0; r < 16; ++r) {
        // Shifting the 8-bit row left by 4 leaves four blank columns on each side. For example,
        // row 0xFF becomes 0x0FF0, stored as the bytes 0x0F and 0xF0.
        const unsigned row = static_cast<unsigned char>(glyph[static_cast<size_t>(r)]) << 4;  // centred
        cell[static_cast<size_t>(2 * r)] = static_cast<char>(row >> 8);
        cell[static_cast<size_t>(2 * r + 1)] = static_cast<char>(row & 0xFF);
    }
    return cell;
}

bool WriteFile(const std::string& path, const std::string& data, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // A failing fclose also counts as a failure, since buffered bytes may not have been written.
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
    return ok;
}

}  // namespace

bool BuildFaxResources(const std::string& dir, const std::string& hexPath, std::string& error) {
    std::string text;
    if (const int e = platform::ReadWholeFile(hexPath, kMaxHexFile, text); e != 0) {
        error = "cannot read " + hexPath + ": " + std::strerror(e);
        return false;
    }
    const Glyphs glyphs = ParseHex(text);
    if (glyphs.empty()) {
        error = hexPath + " holds no glyph";
        return false;
    }
    // Creates only the last directory level; a directory that already exists is accepted.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Adds a '/' unless dir already ends with one, so the file names below can be appended
    // directly.
    const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";

    // All 256 cells start blank. A glyph for code c goes at c * 16, so 'A' (0x41) lands at byte
    // 1040. Only 8x16 glyphs fit.
    std::string asc16(kAsc16Bytes, '\0');
    for (uint32_t c = 0x20; c <= 0x7E; ++c) {
        auto it = glyphs.find(c);
        if (it != glyphs.end() && it->second.size() == 16) asc16.replace(c * 16, 16, it->second);
    }

    std::string hzk16(static_cast<size_t>(kGbLastLead - kGbFirstLead + 1) * kGbRowChars * kHzk16Glyph, '\0');
    for (int lead = kGbFirstLead; lead <= kGbLastLead; ++lead) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            const char gb[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            // A position is skipped unless it converts to a single UTF-16 unit that is neither the
            // replacement character nor in the private-use range 0xE000 .. 0xF8FF.
            const std::u16string u = platform::GbkToUtf16(std::string_view(gb, 2));
            if (u.size() != 1 || u[0] == 0xFFFD || (u[0] >= 0xE000 && u[0] <= 0xF8FF)) continue;
            auto it = glyphs.find(u[0]);
            if (it == glyphs.end()) continue;
            // The cell offset matches FaxFonts: lead 0xB0 with trail 0xA1 gives (15 * 94 + 0) * 32
            // = 45120.
            const size_t at = (static_cast<size_t>(lead - kGbFirstLead) * kGbRowChars + (trail - 0xA1)) * kHzk16Glyph;
            hzk16.replace(at, kHzk16Glyph, Cell16(it->second));
        }
    }
    // The && chain stops at the first failed write and leaves that file's message in error; files
    // written before it stay on disk.
    return WriteFile(base + "huffman.cod", FaxCodeTable::Standard().Serialize(), error) &&
           WriteFile(base + "asc16", asc16, error) && WriteFile(base + "hzk16", hzk16, error);
}

}  // namespace media
