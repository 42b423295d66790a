// The one bound on the size of a text value, set by the run key MAX_TEXT_SIZE (MiB,
// default 64). Every operator and built-in that can make a text longer than the texts it
// was given asks TextFits() before it builds the text, so no script can make one line
// allocate gigabytes through a text:
//
//   - an operator ("+" concatenation, "*" repetition, a long "+" chain) whose text result
//     would pass the bound gives the empty text instead;
//   - a built-in (Repeatstr(, Str(, Hex(, StrToUnicode(, EregRepl(, FileRead( ...) returns
//     kTextTooLong (-3) and writes nothing.
//
// Either way ReportTextTooLong() writes one run log line (at most one a second per thread, so
// a script that retries in a loop cannot flood the log).
//
// Threads: the bound is one atomic value; any thread may read it, the configuration reader
// sets it at start and on a reload.
#pragma once

#include <cstddef>

namespace engine {

inline constexpr size_t kDefaultMaxTextBytes = size_t{64} << 20;
// MAX_TEXT_SIZE is taken in MiB within these ends (a larger value is clamped).
inline constexpr int kMinTextSizeMiB = 1;
inline constexpr int kMaxTextSizeMiB = 1024;
// The result of a built-in whose text would pass the bound.
inline constexpr int kTextTooLong = -3;

// The largest text, in bytes, a script may build.
size_t MaxTextBytes();
// Sets the bound (the configuration reader; tests). 0 gives the default.
void SetMaxTextBytes(size_t bytes);

// True when a text of `bytes` bytes may be built.
inline bool TextFits(size_t bytes) {
    return bytes <= MaxTextBytes();
}

// Writes "Text too long: <what> would make <bytes> bytes; MAX_TEXT_SIZE allows <bound>" to
// the run log, unless this thread wrote one less than a second ago.
void ReportTextTooLong(const char* what, size_t bytes);

}  // namespace engine
