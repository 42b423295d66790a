// The run log as the board drivers write it: one line of text, or a printf-style line.
#pragma once

#include <cstdio>

#include "base/log.h"

namespace telephony {

inline void BoardLog(const char* text) {
    base::WriteRunLog(text);
}

template <class... Args>
void BoardLogF(const char* format, Args... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    base::WriteRunLog(text);
}

}  // namespace telephony
