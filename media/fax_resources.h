// Building the fax resource files from free sources: "huffman.cod" from the T.4 code tables
// built into the program, "asc16" and "hzk16" from a GNU Unifont .hex file (Debian's
// unifont package installs /usr/share/unifont/unifont.hex).
//
// A .hex line is "XXXX:BITS": the code point in hex, then 32 hex digits (an 8x16 glyph,
// one byte a row) or 64 (a 16x16 glyph, two bytes a row). "asc16" takes the 8x16 glyphs of
// the printable ASCII characters 0x20 .. 0x7E (the other 193 codes stay blank); "hzk16"
// takes, for every GB2312 position (lead 0xA1 .. 0xF7, trail 0xA1 .. 0xFE), the glyph of
// the character the position stands for, an 8x16 glyph centred in the 16x16 cell;
// positions without a character, or whose character the font lacks, stay blank.
#pragma once

#include <string>

namespace media {

inline constexpr const char* kUnifontHex = "/usr/share/unifont/unifont.hex";

// Writes the three files into dir (a native directory path, created when missing). false
// with a message when the .hex file cannot be read or holds no glyph, or a file cannot be
// written.
bool BuildFaxResources(const std::string& dir, const std::string& hexPath, std::string& error);

}  // namespace media
