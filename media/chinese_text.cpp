// Big5 to simplified GBK: iconv from Big5 to UTF-8, OpenCC's traditional-to-simplified
// table, then the system code page.
#include "media/chinese_text.h"

#include <iconv.h>
#include <opencc/opencc.h>

#include <cerrno>
#include <mutex>

#include "platform/code_page.h"

namespace media {

namespace {

// Big5 bytes as UTF-8; an undecodable byte is dropped.
std::string Big5ToUtf8(std::string_view big5) {
    iconv_t cd = iconv_open("UTF-8", "BIG5");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(big5);
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(big5.data());
    size_t left = big5.size();
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        const size_t r = iconv(cd, &in, &left, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ++in;  // EILSEQ or a character cut off at the end
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

// Traditional to simplified Chinese in UTF-8; the text as it is when the table is missing.
std::string ToSimplified(const std::string& utf8) {
    static std::mutex lock;
    static opencc_t converter = opencc_open(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
    if (converter == reinterpret_cast<opencc_t>(-1)) return utf8;
    std::lock_guard<std::mutex> hold(lock);
    char* converted = opencc_convert_utf8(converter, utf8.data(), utf8.size());
    if (converted == nullptr) return utf8;
    std::string result(converted);
    opencc_convert_utf8_free(converted);
    return result;
}

}  // namespace

bool LooksLikeBig5(std::string_view text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x81 || c == 0xFF) continue;
        const auto next = static_cast<uint8_t>(text[i + 1]);
        if (next >= 0x40 && next <= 0x7E) return true;
        ++i;
    }
    return false;
}

std::string Big5ToSimplifiedGbk(std::string_view big5) {
    return platform::Utf16ToGbk(platform::Utf8ToUtf16(ToSimplified(Big5ToUtf8(big5))));
}

std::string PrepareSpeechText(std::string_view text) {
    if (!LooksLikeBig5(text)) return std::string(text);
    return Big5ToSimplifiedGbk(text);
}

}  // namespace media
