// Byte-wise text handling that respects double-byte GBK characters.
//
// A GBK character is either one byte below 0x80 or a lead byte 0x81-0xFE
// followed by a trail byte 0x40-0x7E or 0x80-0xFE. A trail byte may equal an
// ASCII letter, a backslash or a '|', so functions that change case or look
// for a single-byte character must step over whole characters. A lead byte
// without a valid trail byte after it is taken as a character of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace builtins {

constexpr bool IsGbkLead(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}
constexpr bool IsGbkTrail(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
}

// Bytes taken by the character that starts at pos (1 or 2); pos < text.size().
size_t GbkCharLength(std::string_view text, size_t pos);

// Changes the ASCII letters of text to upper or lower case; the bytes of
// double-byte characters stay as they are.
void GbkAsciiUpper(std::string& text);
void GbkAsciiLower(std::string& text);

// The largest length not above max that does not end inside a double-byte
// character.
size_t GbkCutLength(std::string_view text, size_t max);

}  // namespace builtins
