// Code-page conversions through iconv: the system code page
// (GBK, double-byte Chinese) to and from UTF-16 little-endian, and UTF-16 to
// and from UTF-8 and UTF-7.
//
// Conversions never fail: a byte sequence that is not valid in the source
// encoding becomes U+FFFD (one per undecodable byte, or per unpaired
// surrogate code unit), and a character that the system code page cannot
// show becomes '?'. Descriptors are opened once per thread and encoding pair.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string GbkToUtf16(std::string_view gbk);
std::string Utf16ToGbk(std::u16string_view units);

std::string Utf16ToUtf8(std::u16string_view units);
// GBK text as UTF-8, for what is shown outside the system (stderr, the web
// console).
std::string GbkToUtf8(std::string_view gbk);
std::string Utf16ToUtf7(std::u16string_view units);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::u16string Utf7ToUtf16(std::string_view utf7);

// The bytes of UTF-16 code units in little-endian order, and back (an odd
// last byte is dropped).
std::string Utf16LeBytes(std::u16string_view units);
std::u16string Utf16FromLeBytes(std::string_view bytes);

// True for a character-set name that means UTF-8 ("UTF-8", "utf8", any case).
bool NamesUtf8Charset(std::string_view name);
// The offset of the first byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF included),
// or npos when the whole text is well-formed.
size_t FirstInvalidUtf8(std::string_view text);

}  // namespace platform
