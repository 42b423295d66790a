// One configured line of the line host (`TagTelLine`): its number, its display name, the
// script file it runs, the card that made it, its channel (owned) and its interpreter.
// A card's make-line operation creates the record with its channel; the line host keeps
// it in its line table, indexed by line number, until it frees the lines at shutdown.
//
// Threads. The number, name, card and channel do not change after construction. The
// interpreter reference and the loaded byte are written by the thread that loads or
// rebuilds the line's interpreter and by the host when it stops all scripts, and read by
// other threads (the main window, other lines, the monitor): they are atomic (relaxed),
// and readers tolerate a null interpreter. The script file name is the loading thread's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "telephony/kv_call.h"

namespace engine {
class TagTelBasic;
}

namespace telephony {

class TagKvCard;

struct TagTelLine {
    static constexpr size_t kMaxName = 83;

    // The line numbered lineNo (its index in the host's table), named name (cut to
    // kMaxName characters), made by card with its channel call.
    TagTelLine(int lineNo, std::string_view name, TagKvCard* card, std::unique_ptr<TagKvCall> call)
        : lineNo(lineNo), name(name.substr(0, kMaxName)), card(card), pKvCall(std::move(call)) {}
    TagTelLine(const TagTelLine&) = delete;
    TagTelLine& operator=(const TagTelLine&) = delete;

    int lineNo;
    std::string name;
    std::string scriptFile;  // the line section's value; empty until loaded
    // 1 on construction; 0 while a load replaces the interpreter, 1 again once it exists.
    std::atomic<uint8_t> loaded{1};
    TagKvCard* card;
    std::unique_ptr<TagKvCall> pKvCall;                 // deleted with the line
    std::atomic<engine::TagTelBasic*> pBasic{nullptr};  // null until loaded
};

}  // namespace telephony
