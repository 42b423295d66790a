// The channel's log lines: every message of a channel goes to the system log prefixed
// with the line number, as "lcnt=<line>, <text>".
#include "engine/line_channel.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/format_text.h"
#include "base/log.h"

namespace engine {

namespace {

std::string WithLinePrefix(int lineNo, const char* text) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "lcnt=%d, ", lineNo);
    return std::string(prefix) + (text ? text : "");
}

}  // namespace

void LineChannel::WriteLog(const char* text) const {
    base::WriteRunLog(WithLinePrefix(lineNo, text).c_str());
}

void LineChannel::WriteLogDetail(const char* text) const {
    base::WriteRunLogDetail(WithLinePrefix(lineNo, text).c_str());
}

void LineChannel::Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::string text = base::FormatTextV(format, args);
    va_end(args);
    WriteLog(text.c_str());
}

void LineChannel::LogDetail(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::string text = base::FormatTextV(format, args);
    va_end(args);
    WriteLogDetail(text.c_str());
}

}  // namespace engine
