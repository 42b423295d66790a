// printf-style formatting into a string, and a formatted run-log line: the one way the
// layers format their log lines, instead of a local buffer and vsnprintf each.
#pragma once

#include <cstdarg>
#include <string>

namespace base {

// The formatted text, whole (no fixed buffer cuts it).
std::string FormatTextV(const char* format, va_list args);
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// WriteRunLog of the formatted text.
void WriteRunLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace base
