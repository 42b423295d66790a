// The card driver of the virtual lines.
#include "telephony/vir_card.h"

#include <cstdio>

#include "telephony/vir_call.h"

namespace telephony {

TagVirCard::TagVirCard(int count, int englishNames) : englishNames(englishNames) {
    // A count of 0 stays 0, and MakeLine then refuses every index.
    telCount = count < 0 ? 1 : count;
    status = 0;
}

int TagVirCard::LineName(int index, std::string& name) {
    // snprintf cuts a longer name to kMaxLineName bytes, so the text always fits and ends in a
    // terminator.
    char text[kMaxLineName + 1];
    std::snprintf(text, sizeof text, englishNames != 0 ? "VirtualLine%d#" : "虚拟线路%d#", index);
    name = text;
    return 0;
}

std::unique_ptr<TagTelLine> TagVirCard::MakeLine(int index, int lineNo) {
    if (index < 0 || index >= telCount) return nullptr;
    std::string name;
    LineName(index, name);
    // The record and its channel both take lineNo, the host's table index, not the card-local
    // index.
    return std::make_unique<TagTelLine>(lineNo, name, this,
                                        std::make_unique<TagVirCall>(this, lineNo, name));
}

}  // namespace telephony
