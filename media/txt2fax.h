// Text to fax: `TagTxtCvtFax` turns a plain text file into a fax page file, drawing each
// text line with the bitmap fonts of a resource directory and coding the rows with the T.4
// modified Huffman code (docs/fax.md).
//
// Each text line becomes 16 pixel rows and one blank row: five spaces of indent, tabs as
// four spaces, at most 216 characters. The text is GBK; a UTF-16 file (byte-order mark
// FF FE) is converted to GBK first; a UTF-8 file with its byte-order mark, or a text
// holding a byte 0x80 .. 0x9F in its first 80 bytes, is refused. A line holding Big5
// (traditional) characters is converted to GB2312 and drawn with "hzk16f" when present.
//
// Safe on any thread; it keeps no state between conversions.
#pragma once

#include <string>

namespace media {

inline constexpr int kTxtFaxOk = 0;
inline constexpr int kTxtFaxNoCodeTable = -1;
inline constexpr int kTxtFaxNoFont = -2;
inline constexpr int kTxtFaxBadText = -3;

class TagTxtCvtFax {
  public:
    // The resource directory as the script gave it; a separator is added when missing.
    explicit TagTxtCvtFax(std::string resourceDir);

    // Converts textFile into faxFile: the TIFF layout when the name contains ".TIF" in any
    // case, otherwise the raw layout. 0, or kTxtFaxNoCodeTable, kTxtFaxNoFont, kTxtFaxBadText
    // (the text cannot be read or is of no usable encoding, or the fax file cannot be
    // created or written).
    int Convert(const std::string& textFile, const std::string& faxFile);

  private:
    std::string dir_;
};

}  // namespace media
