// Text files to fax page files: reading and checking the text, building the lines, drawing
// and coding them.
#include "media/txt2fax.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "media/chinese_text.h"
#include "media/fax_code.h"
#include "media/fax_page.h"
#include "platform/code_page.h"
#include "platform/native_path.h"
#include "platform/whole_file.h"

namespace media {
namespace {

// The largest text file converted (about 4,000 pages).
constexpr size_t kMaxTextBytes = size_t{16} << 20;
// Bytes of the text read for one line at most.
constexpr size_t kLinePiece = 215;
constexpr size_t kIndent = 5;
constexpr size_t kTabSpaces = 4;

bool ContainsNoCase(std::string_view text, std::string_view what) {
    for (size_t i = 0; i + what.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < what.size()) {
            char c = text[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != what[k]) break;
            ++k;
        }
        if (k == what.size()) return true;
    }
    return false;
}

// Makes the text GBK (a UTF-16 file is converted); false when it is refused.
bool PrepareText(std::string& text) {
    if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF && static_cast<uint8_t>(text[1]) == 0xFE) {
        text = platform::Utf16ToGbk(platform::Utf16FromLeBytes(std::string_view(text).substr(2)));
        return true;
    }
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
    for (size_t i = 0; i < text.size() && i < 80; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x80 && c <= 0x9F) return false;
    }
    return true;
}

// The next piece of the text, as a line is read in text mode: up to and including a line
// feed, at most kLinePiece bytes, never ending inside a double-byte character.
std::string_view NextPiece(std::string_view text, size_t& pos) {
    const size_t start = pos;
    while (pos < text.size() && pos - start < kLinePiece) {
        const auto c = static_cast<uint8_t>(text[pos]);
        if (c == '\n') {
            ++pos;
            break;
        }
        if (c > 0x80 && pos + 1 < text.size() && static_cast<uint8_t>(text[pos + 1]) >= 0x40) {
            if (pos + 2 - start > kLinePiece) break;
            pos += 2;
            continue;
        }
        ++pos;
    }
    return text.substr(start, pos - start);
}

// Five spaces, the text with tabs expanded, cut at a carriage return or line feed, at most
// kFaxMaxLineChars bytes (not ending inside a double-byte character).
std::string BuildLine(std::string_view piece) {
    std::string line(kIndent, ' ');
    for (size_t i = 0; i < piece.size() && line.size() < kFaxMaxLineChars; ++i) {
        const char c = piece[i];
        if (c == '\r' || c == '\n') break;
        if (c == '\t') {
            line.append(kTabSpaces, ' ');
        } else if (static_cast<uint8_t>(c) > 0x80 && i + 1 < piece.size()) {
            if (line.size() + 2 > kFaxMaxLineChars) break;
            line.push_back(c);
            line.push_back(piece[++i]);
        } else {
            line.push_back(c);
        }
    }
    if (line.size() > kFaxMaxLineChars) line.resize(kFaxMaxLineChars);
    return line;
}

}  // namespace

TagTxtCvtFax::TagTxtCvtFax(std::string resourceDir) : dir_(std::move(resourceDir)) {
    if (dir_.empty() || (dir_.back() != '\\' && dir_.back() != '/')) dir_.push_back('\\');
}

int TagTxtCvtFax::Convert(const std::string& textFile, const std::string& faxFile) {
    FaxCodeTable table;
    if (!table.Load(dir_ + "huffman.cod")) return kTxtFaxNoCodeTable;
    FaxFonts fonts;
    if (fonts.Load(dir_) != FaxFonts::kLoaded) return kTxtFaxNoFont;

    std::string text;
    if (platform::ReadWholeFile(platform::NativePath(textFile), kMaxTextBytes, text) != 0) return kTxtFaxBadText;
    if (!PrepareText(text)) return kTxtFaxBadText;

    FaxPageFile page(table, ContainsNoCase(faxFile, ".TIF"));
    if (!page.Create(faxFile)) return kTxtFaxBadText;
    std::vector<uint8_t> rows(static_cast<size_t>(kFaxGlyphRows) * kFaxRowBytes);
    const std::vector<uint8_t> blank(kFaxRowBytes, 0);
    size_t pos = 0;
    while (pos < text.size()) {
        std::string line = BuildLine(NextPiece(text, pos));
        const bool traditional = LooksLikeBig5(line);
        if (traditional) line = BuildLine(Big5ToSimplifiedGbk(line.substr(kIndent)));
        DrawMem(line, fonts, traditional, rows.data());
        for (int r = 0; r < kFaxGlyphRows; ++r) page.AddRow(rows.data() + r * kFaxRowBytes);
        page.AddRow(blank.data());
    }
    return page.Finish() ? kTxtFaxOk : kTxtFaxBadText;
}

}  // namespace media
