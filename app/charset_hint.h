// The hint for a script saved as UTF-8 and read as GBK: its Chinese texts would reach the
// callers, the logs and the grid as mojibake, and nothing else would tell. A file earns the
// hint when it has non-ASCII bytes, no byte-order mark, is valid UTF-8, and reads badly as
// GBK: bytes that are no GBK character, or UTF-8's three-byte characters (what Chinese
// takes in UTF-8) making up most of it. GBK text is almost never valid UTF-8, so GBK files
// do not earn it.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Whether text looks like UTF-8 that is being read as GBK; line is the first line with a
// non-ASCII byte (1-based).
bool LooksLikeUtf8ReadAsGbk(std::string_view text, int& line);

// "[Warning]FILE(LINE): ..." with a line end when the file earns the hint and the scripts
// are read as GBK (SCRIPT_CHARSET); empty otherwise.
std::string Utf8ReadAsGbkWarning(const std::string& file);

}  // namespace app
