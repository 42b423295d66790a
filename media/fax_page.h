// Fax pages: the bitmap fonts text is drawn with, drawing a text line into pixel rows
// (`DrawMem`), and the two file layouts a coded page is written in.
//
// Fonts, from the resource directory: "asc16" (8x16, 16 bytes a character, 256 characters in
// code order), "hzk16" (16x16 GB2312, 32 bytes a character at (lead - 0xA1) * 94 +
// (trail - 0xA1)) and the optional "hzk16f" (the same layout with the traditional forms).
// Glyph rows are most significant bit leftmost. Glyphs are drawn at twice their width.
//
// Files: the TIFF layout (little-endian, one strip of T.4 one-dimensional rows, fill order
// least significant bit first, 204 x 196 dots per inch) and the raw layout (a 2048-byte
// "BIT  FAX" header). Both hold the coded image: an initial end-of-line, the rows, the end of
// page. `FaxPageFile` writes the placeholder start, then the rows as they come, then the
// final header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "media/fax_code.h"

namespace media {

inline constexpr int kFaxGlyphRows = 16;
inline constexpr int kFaxLeftMargin = 40;   // pixels before the first character cell
inline constexpr size_t kFaxMaxLineChars = 216;
inline constexpr size_t kFaxFontBuffer = size_t{1} << 20;
inline constexpr size_t kAsc16Bytes = 256 * 16;
inline constexpr size_t kHzk16Glyph = 32;
inline constexpr long kFaxTiffImageOffset = 238;
inline constexpr long kFaxRawImageOffset = 2048;

class FaxFonts {
  public:
    enum LoadResult { kLoaded = 0, kNoAsc16 = 1, kNoHzk16 = 2 };
    // Loads "asc16", "hzk16" and, when present, "hzk16f" from dir (ending with a separator).
    LoadResult Load(const std::string& dir);
    bool HasTraditional() const { return hzk16fBytes_ > 0; }

    // The 16 rows of a single-byte character; of a GB2312 character (nullptr when the font
    // does not hold it).
    const uint8_t* Single(uint8_t code) const;
    const uint8_t* Double(uint8_t lead, uint8_t trail, bool traditional) const;

  private:
    std::vector<uint8_t> buffer_;  // asc16, then hzk16, then hzk16f
    size_t hzk16At_ = 0, hzk16Bytes_ = 0;
    size_t hzk16fAt_ = 0, hzk16fBytes_ = 0;
};

// Draws a built text line (GBK bytes) into 16 rows of kFaxRowBytes bytes each (cleared
// first): the first cell at pixel kFaxLeftMargin; bytes of 0xA0 or below are single-byte
// characters 16 pixels wide; a pair of bytes above 0xA0 is a GB2312 character 32 pixels
// wide; a byte above 0xA0 followed by another GBK trail byte is a character of neither font
// and takes a blank 32-pixel cell. A cell that does not fit in the row is not drawn.
void DrawMem(std::string_view line, const FaxFonts& fonts, bool traditional, uint8_t* rows);

class FaxPageFile {
  public:
    FaxPageFile(const FaxCodeTable& table, bool tiff) : coder_(table), tiff_(tiff) {}
    ~FaxPageFile();

    // Creates the file (native path) and writes the placeholder start and the initial
    // end-of-line. false when it cannot be created.
    bool Create(const std::string& path);
    void AddRow(const uint8_t* row);
    // Writes the end of page and the final header and closes the file; false on a write
    // error.
    bool Finish();
    long Rows() const { return rows_; }

  private:
    void Flush(size_t atLeast);

    TagCvtFax coder_;
    bool tiff_;
    std::FILE* file_ = nullptr;
    long rows_ = 0;
    bool failed_ = false;
};

}  // namespace media
