// Texts in the traditional Chinese Big5 code page (speech, fax pages) become simplified
// Chinese in GBK, the code page of every other text of the system.
//
// Any thread may call these; the converter is opened once and used under a lock.
#pragma once

#include <string>
#include <string_view>

namespace media {

// True when the text holds a double-byte character whose second byte lies between 0x40
// and 0x7E, which marks it as Big5 text (GB2312 never uses such a trail byte).
bool LooksLikeBig5(std::string_view text);

// Big5 text in GBK, traditional characters simplified where a simplified form is known.
std::string Big5ToSimplifiedGbk(std::string_view big5);

// The text to speak: Big5 text converted to GBK and mapped to simplified characters;
// any other text as it is.
std::string PrepareSpeechText(std::string_view text);

}  // namespace media
