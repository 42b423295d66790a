// Protected script files: a script text stored scrambled so that it cannot be read or edited
// casually. This hides the text; it is not encryption and gives no security.
//
// Layout: byte 0 is 1 (the mark), bytes 1-4 are the key field, and every following byte is
// a text byte XOR the key byte. The key byte is the XOR of the four key field bytes and 0xA5.
// Any file whose first byte is not 1 is a plain script.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

inline constexpr char kProtectedMark = 1;
inline constexpr size_t kProtectedHeaderBytes = 5;

// The byte every text byte is combined with, derived from the four key field bytes.
uint8_t ProtectedKeyByte(const std::array<uint8_t, 4>& keyField);

// True when the file bytes carry the protected mark.
bool IsProtectedScript(std::string_view fileBytes);

// The plain text of a protected file, or nothing when the bytes are not a protected file or
// hold no text after the header.
std::optional<std::string> UnprotectScript(std::string_view fileBytes);

// The protected file bytes for a plain text, with the given key field.
std::string ProtectScript(std::string_view plain, const std::array<uint8_t, 4>& keyField);

// The same with a key field derived from the text itself, so that protecting a text twice
// writes the same file; the derived key byte is never 0 (which would leave the text readable).
std::string ProtectScript(std::string_view plain);

}  // namespace engine
