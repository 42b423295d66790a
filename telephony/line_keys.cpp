// Keys given to a line by its number (line_keys.h).
#include "telephony/line_keys.h"

#include "telephony/call_directory.h"
#include "telephony/kv_call.h"

namespace telephony {

namespace {

TagKvCall* CallOfLine(int lineNo) {
    // GetCall fills kind, which this lookup does not use.
    uint8_t kind = kCardNone;
    CallDirectory* directory = GetCallDirectory();
    // Null when no directory is installed or no line has that number.
    return directory != nullptr ? directory->GetCall(lineNo, kind) : nullptr;
}

}  // namespace

TypeKeysResult TypeLineKeys(int lineNo, std::string_view keys, size_t limit) {
    TagKvCall* call = CallOfLine(lineNo);
    if (call == nullptr) return TypeKeysResult::kNoLine;
    if (!call->Keys().AppendAll(keys, limit)) return TypeKeysResult::kTooMany;
    // The wake comes after the append, so a script waiting for keys finds them; a rejected append
    // wakes nobody.
    call->Wake().Notify();
    return TypeKeysResult::kTyped;
}

bool ReplaceLineKeys(int lineNo, std::string_view keys) {
    TagKvCall* call = CallOfLine(lineNo);
    if (call == nullptr) return false;
    // Replace takes no limit.
    call->Keys().Replace(keys);
    // Wakes the line even when the new keys are empty.
    call->Wake().Notify();
    return true;
}

}  // namespace telephony
