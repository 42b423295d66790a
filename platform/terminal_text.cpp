// Standard-stream text: the locale test and the conversion at that boundary.
#include "platform/terminal_text.h"

#include <cctype>
#include <cstdlib>

#include "platform/code_page.h"

namespace platform {

namespace {

// Case and hyphens are ignored, so "C.UTF-8" becomes "c.utf8" and matches, as do the other two
// examples.
bool NamesUtf8(std::string_view name) {
    // "C.UTF-8", "zh_CN.utf8", "en_US.UTF-8@euro"
    std::string lower;
    for (char c : name) {
        if (c != '-') lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return lower.find("utf8") != std::string::npos;
}

const char* SelectedLocale() {
    // The first variable that is set and non-empty decides; when none is, the empty name makes
    // LocaleIsUtf8 answer false.
    for (const char* key : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(key);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return "";
}

}  // namespace

bool LocaleIsUtf8() {
    return NamesUtf8(SelectedLocale());
}

std::string ForStream(std::string_view gbk) {
    if (!LocaleIsUtf8()) return std::string(gbk);
    return GbkToUtf8(gbk);
}

// A null stream writes nothing; the environment is read again on each call, through ForStream.
void WriteToStream(std::FILE* stream, std::string_view gbk) {
    if (stream == nullptr) return;
    const std::string text = ForStream(gbk);
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace platform
