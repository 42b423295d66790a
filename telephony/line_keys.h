// Keys given to a line by its number from outside the line: the operator's key box and a
// script's PcSetKeys. They go into that line's key queue (its channel's, found through the
// call directory) and wake the line's script if it waits for keys.
#pragma once

#include <cstddef>
#include <string_view>

namespace telephony {

enum class TypeKeysResult {
    kTyped,    // appended
    kNoLine,   // no line has that number
    kTooMany,  // the queue would hold more than the limit: nothing appended
};

// Appends keys to line lineNo's key queue when it then holds at most limit keys. Any thread.
TypeKeysResult TypeLineKeys(int lineNo, std::string_view keys, size_t limit);

// Replaces the keys waiting in line lineNo's key queue; false when no line has that number.
// Any thread.
bool ReplaceLineKeys(int lineNo, std::string_view keys);

}  // namespace telephony
