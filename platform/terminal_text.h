// Text for the standard streams. The system's texts are GBK bytes; a terminal,
// pipe or service journal under a UTF-8 locale reads UTF-8, so what goes to
// standard output and standard error is converted there and nowhere else.
// Files keep their GBK bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// True when the locale the environment selects for character types
// (LC_ALL, else LC_CTYPE, else LANG) names UTF-8. Read from the environment,
// so the process locale is never changed.
bool LocaleIsUtf8();

// GBK text as the standard streams want it: UTF-8 under a UTF-8 locale,
// else the bytes unchanged.
std::string ForStream(std::string_view gbk);

// Writes GBK text to a standard stream, converted as ForStream says.
void WriteToStream(std::FILE* stream, std::string_view gbk);

}  // namespace platform
