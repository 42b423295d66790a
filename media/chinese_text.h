// Preparing a text for speech: a text in the traditional Chinese Big5 code page becomes
// simplified Chinese in GBK, the code page of every other text of the system.
//
// Any thread may call these; the converter is opened once and used under a lock.
#pragma once

#include <string>
#include <string_view>

namespace media {

// True when the text holds a double-byte character whose second byte lies between 0x40
// and 0x7E, which marks it as Big5 text.
bool LooksLikeBig5(std::string_view text);

// The text to speak: Big5 text converted to GBK and mapped to simplified characters;
// any other text as it is.
std::string PrepareSpeechText(std::string_view text);

}  // namespace media
