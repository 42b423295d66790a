// Spotting UTF-8 scripts read as GBK.
#include "app/charset_hint.h"

#include "base/run_cfg.h"
#include "platform/code_page.h"
#include "platform/whole_file.h"

namespace app {
namespace {

// Only the byte shape is checked: either ASCII alone, or a lead byte 0x81..0xFE followed by a
// trail byte 0x40..0xFE other than 0x7F. A lead byte at the very end fails.
bool ValidGbk(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) continue;
        if (b == 0x80 || b == 0xFF || i + 1 >= text.size()) return false;
        const auto t = static_cast<unsigned char>(text[++i]);
        if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
    }
    return true;
}

}  // namespace

// Each lead byte 0xE0..0xEF adds 3 to threeByte. For example, two Chinese characters give high = 6
// and threeByte = 6. Because 12 < 6 is false, the hint is given even when the text passes
// ValidGbk.
bool LooksLikeUtf8ReadAsGbk(std::string_view text, int& line) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return false;
    size_t firstHigh = std::string_view::npos;
    size_t high = 0;       // non-ASCII bytes
    size_t threeByte = 0;  // bytes in three-byte UTF-8 characters
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) continue;
        if (firstHigh == std::string_view::npos) firstHigh = i;
        ++high;
        if ((b & 0xF0) == 0xE0) threeByte += 3;
    }
    if (high == 0 || platform::FirstInvalidUtf8(text) != std::string_view::npos) return false;
    if (ValidGbk(text) && threeByte * 2 < high) return false;
    line = 1;
    // The line is 1 plus the number of line feeds before the first non-ASCII byte.
    for (size_t i = 0; i < firstHigh; ++i)
        if (text[i] == '\n') ++line;
    return true;
}

std::string Utf8ReadAsGbkWarning(const std::string& file) {
    if (platform::NamesUtf8Charset(base::RunKeyText("SCRIPT_CHARSET", ""))) return {};
    std::string text;
    // A file that cannot be read, or that is larger than 64 MiB, gives no hint.
    if (platform::ReadWholeFile(file, size_t{64} << 20, text) != 0) return {};
    int line = 0;
    if (!LooksLikeUtf8ReadAsGbk(text, line)) return {};
    return "[Warning]" + file + "(" + std::to_string(line) +
           "): the file is UTF-8 but is read as GBK, so its Chinese texts come out garbled: "
           "use --charset UTF-8, or SCRIPT_CHARSET = UTF-8 in RoRurRun.cfg\n";
}

}  // namespace app
