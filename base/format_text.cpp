// Formatting into strings and formatted run-log lines (format_text.h).
#include "base/format_text.h"

#include <cstdio>

#include "base/log.h"

namespace base {

std::string FormatTextV(const char* format, va_list args) {
    // The first vsnprintf pass only measures, and measuring uses up a va_list, so it runs on a
    // copy and args stays fresh for the second pass that writes.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative result is an encoding error and zero is an empty text; both give an empty string.
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

void WriteRunLogF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatTextV(format, args);
    va_end(args);
    WriteRunLog(text.c_str());
}

}  // namespace base
